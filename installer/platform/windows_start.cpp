// The steps of the C runtime's start-up and end that the Windows installer
// does without: applying pseudo-relocations, thread-local storage, and turning
// exceptions into C signals.
//
// The linker makes a pseudo-relocation wherever code refers to a variable of
// a DLL that was not declared dllimport (auto-import), and the start-up walks
// their list before main, making each patched page writable for the while.
// The installer reads no variable of a DLL that way, and its link is told to
// fail rather than make one (--disable-auto-import); should a pseudo-relocation
// come about all the same, the linker script fails the link
// (cmake/fold-sections.py), so the list is always empty. The routine that
// walks it, with the section lookup and the error reporting it brings, is
// some 3 KB of the executable.
extern "C" void _pei386_runtime_relocator() {}

// The C runtime's thread-local storage: the TLS directory with its template
// and its callbacks, which run the thread-key destructors and the dynamic
// initialisers of thread-local variables as each thread starts and ends.
// The installer has one thread and no thread-local variable, and nothing it
// links registers a thread-key destructor. The start-up names the runtime's
// TLS member only through these three markers and the callback it calls
// once before main, so defining them keeps the member, and its TLS
// directory, out of the executable. Whatever linked code did use
// thread-local storage would refer to the member's own symbols (_tls_index,
// the template's bounds, ___w64_mingwthr_add_key_dtor), which would then
// pull it in beside these and fail the link on their second definition.
extern "C" {
int __mingw_initltsdrot_force = 0;
int __mingw_initltsdyn_force = 0;
int __mingw_initltssuo_force = 0;
// Declared first, or the constant would have internal linkage.
extern void (*const __dyn_tls_init_callback)(void*, unsigned long, void*);
void (*const __dyn_tls_init_callback)(void*, unsigned long, void*) = nullptr;
}

// The C runtime's unhandled-exception filter. It turns an access violation,
// an illegal instruction or a floating-point fault into the C signal that
// signal() set a handler for, and passes everything else on to the filter
// that was there before it (__mingw_oldexcpt_handler, which the start-up
// sets). Nothing in the installer calls signal(), so there is never a
// handler to turn an exception into, and the filter only ever passes it on:
// this one does just that, without the runtime's member (some 550 bytes with
// its imports of signal and _fpreset). Whatever linked in signal() would not
// change that: the runtime's own filter would be linked beside this one and
// the link would fail on the second definition.
using ExceptionFilter = long (*)(void* exception);
extern "C" {
ExceptionFilter __mingw_oldexcpt_handler = nullptr;
long _gnu_exception_handler(void* exception) {
    // EXCEPTION_CONTINUE_SEARCH: the system's own handling, as without a filter.
    return __mingw_oldexcpt_handler ? __mingw_oldexcpt_handler(exception) : 0;
}
}
