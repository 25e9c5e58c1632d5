// A stand-in for a system DLL, planted beside a program under a system DLL's
// name: whenever anything loads it, it leaves an empty file named after
// itself with ".loaded" added, and does nothing else. It exports nothing, so
// a program that then calls into it fails; by then the marker is written.
// Built without the C runtime, so that loading it loads nothing more.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    WCHAR marker[MAX_PATH + 8];
    const DWORD length = GetModuleFileNameW(module, marker, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return TRUE;
    lstrcatW(marker, L".loaded");
    const HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return TRUE;
}
