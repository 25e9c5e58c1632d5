// Only the Windows and Windows-runtime headers, for the backend's files in windows/ alone: the one header of the installer that includes them.
#pragma once

// The installer needs none of what these leave out (sockets, cryptography,
// the min and max macros that would shadow the standard library's).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <windows.h>

#include <conio.h>     // _kbhit, _getch
#include <mmsystem.h>  // timeBeginPeriod, timeEndPeriod
#include <objbase.h>   // CoInitialize, CoCreateInstance, CoTaskMemFree
#include <objidl.h>    // IPersistFile
#include <shlobj.h>    // SHBrowseForFolderA, SHGetSpecialFolderPath*, IShellLinkA
#include <winternl.h>  // NtCreateFile, NtOpenFile, NtSetInformationFile, OBJECT_ATTRIBUTES

// Windows 10 1803 accepts this flag; the headers of older SDKs, mingw-w64's
// among them, do not name it yet.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// The information class that sets and clears FILE_FLAG_DELETE_ON_CLOSE's mark
// on a handle (Windows 10 1709 and later); mingw-w64 names it only for a
// later _WIN32_WINNT than the installer is built for.
constexpr FILE_INFO_BY_HANDLE_CLASS file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// The system's answers beneath the Windows API that the files relative to a
// held folder tell apart; <ntstatus.h> cannot be included beside <windows.h>.
constexpr NTSTATUS status_name_collision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS status_name_not_found = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS status_path_not_found = static_cast<NTSTATUS>(0xC000003A);

// The registry's calls beneath the Windows API that mingw-w64 does not
// declare: the creation and the opening of a key that can take a link at its
// name for the key itself (OBJ_OPENLINK), and the deletion of the key a
// handle names, not a key it links to.
using NtCreateKeyFunction = NTSTATUS(NTAPI*)(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                             ULONG title_index, PUNICODE_STRING key_class, ULONG options,
                                             PULONG disposition);
using NtOpenKeyFunction = NTSTATUS(NTAPI*)(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes);
using NtDeleteKeyFunction = NTSTATUS(NTAPI*)(HANDLE key);

// The policy that refuses links and junctions made by users without
// administrator rights (Windows 11, Windows 10 22H2), by the number the
// system knows it by.
static_assert(ProcessRedirectionTrustPolicy == 16, "the redirection trust policy's number");
using SetProcessMitigationPolicyFunction = BOOL(WINAPI*)(PROCESS_MITIGATION_POLICY policy, PVOID buffer, SIZE_T size);
