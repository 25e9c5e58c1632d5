// The one step of the C runtime's start-up that the Windows installer does
// without: applying pseudo-relocations.
//
// The linker makes a pseudo-relocation wherever code refers to a variable of
// a DLL that was not declared dllimport (auto-import), and the start-up walks
// their list before main, making each patched page writable for the while.
// The installer reads no variable of a DLL that way, and its link is told to
// fail rather than make one (--disable-auto-import), so the list is always
// empty. The routine that walks it, with the section lookup and the error
// reporting it brings, is some 3 KB of the executable.
extern "C" void _pei386_runtime_relocator() {}
