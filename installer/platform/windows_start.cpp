// The steps of the C runtime's start-up and end that the Windows installer
// does without: applying pseudo-relocations, and running thread-key destructors.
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

// The C runtime's thread-key destructors. Its TLS callback runs, as the
// process and each thread end, the destructors that its own thread support
// registered for thread keys (___w64_mingwthr_add_key_dtor). Nothing linked
// into the installer registers one: whatever did would pull in the
// runtime's member that defines that function together with this callback,
// and the link would fail on the callback's second definition. With no key
// there is nothing to run, and the member, with its critical section, its
// allocations and their imports, is some 600 bytes of code.
extern "C" int __mingw_TLScallback(void*, unsigned long, void*) { return 1; }
