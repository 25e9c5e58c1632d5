// The control of the planted-DLL case: a program that does what the installer
// must not, so that its markers prove the rig loads DLLs from a program's
// folder as Windows does. It imports winmm, and loads dwmapi.dll by name
// under the default search.
#include <windows.h>

#include <mmsystem.h>

int main(void) {
    // Its address is taken, so the import stays; the planted copy has no
    // such function to call.
    DWORD(WINAPI* volatile imported)(void) = timeGetTime;
    (void)imported;
    return LoadLibraryW(L"dwmapi.dll") != NULL ? 0 : 1;
}
