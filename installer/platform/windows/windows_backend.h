// The Windows backend's own declarations, shared by its files; nothing else
// includes this header.
//
// The backend speaks to the system directly (WriteFile, ReadFile,
// CreateFile) and uses no standard stream: the executable must stay small
// next to its payload, and the stream and locale machinery alone would weigh
// more than the rest of the installer. One concern per file; a seam
// function is in the file of the same name in every backend:
//   process.cpp   the library search, COM, the process's end
//   names.cpp     the system's names in the installer's narrow text
//   console.cpp   standard output and its console conversion, standard
//                 input, keys, the console's control events
//   pacing.cpp    the pauses
//   folders.cpp   the held folders, and files reached relative to them
//   files.cpp     the temporary files and their commits, deletions, paths
//   shell.cpp     the folder dialog, the desktop and its shortcut
//   rights.cpp    the user's own rights in the user's own places
//   registry.cpp  the record's key and value
#pragma once

#include <memory>
#include <string>
#include <type_traits>

#include "platform/platform.h"
#include "windows_api.h"

namespace platform::windows {

// --- Owners ----------------------------------------------------------------------------------------------

struct CloseHandleDeleter {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using unique_handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, CloseHandleDeleter>;

// Item identifiers come from the shell's allocator and go back to it.
struct CoTaskMemDeleter {
    void operator()(void* memory) const { CoTaskMemFree(memory); }
};
using unique_item = std::unique_ptr<std::remove_pointer_t<PIDLIST_ABSOLUTE>, CoTaskMemDeleter>;

struct FreeLibraryDeleter {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
using unique_module = std::unique_ptr<std::remove_pointer_t<HMODULE>, FreeLibraryDeleter>;

// Holds one reference to a COM interface and releases it when it goes or is reset.
template <class Interface>
class com_ptr {
public:
    com_ptr() = default;
    ~com_ptr() { reset(); }
    com_ptr(const com_ptr&) = delete;
    com_ptr& operator=(const com_ptr&) = delete;

    Interface* operator->() const { return interface_; }
    Interface* get() const { return interface_; }
    explicit operator bool() const { return interface_ != nullptr; }

    void reset() {
        // Emptied before the release, so that nothing reached from Release
        // can see an interface that is already gone.
        if (Interface* held = interface_) {
            interface_ = nullptr;
            held->Release();
        }
    }
    // The slot for an out-parameter (CoCreateInstance, QueryInterface): a
    // reference held until now is released first, or it would leak.
    void** put() {
        reset();
        return reinterpret_cast<void**>(&interface_);
    }

private:
    Interface* interface_ = nullptr;
};

// GetProcAddress hands every function out under one type; the caller names the real one.
template <class Function>
Function function_of(FARPROC address) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

// The calls beneath the Windows API are taken from ntdll, which every
// process has loaded, by name: the import table names KnownDLLs only.
template <class Function>
Function native(const char* name) {
    return function_of<Function>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name));
}

// --- Names (names.cpp) -------------------------------------------------------------------------------------

// `wide` in the process's narrow text (its ANSI code page) into `narrow`, of
// `size` bytes; the bytes written with the zero. None, and never a
// look-alike, when a character has no exact counterpart there or the text
// does not fit.
std::size_t narrow_name(const WCHAR* wide, char* narrow, std::size_t size);

// --- Files (files.cpp) -------------------------------------------------------------------------------------

// The console control handler that start_console installs: whatever ends the
// process from the console waits until no file is between its steps.
BOOL WINAPI end_between_file_steps(DWORD event);

// Both the payload's files and the shortcut's go through replace_file and these, by wide
// names and paths of fewer than wide_path_limit characters.
constexpr int wide_path_limit = 2 * max_path;
bool widen(const std::string& path, WCHAR (&wide)[wide_path_limit]);
// True for a path or name that the system would take to name another file:
// one with a part ending in a dot or a space.
bool names_another_file(const std::string& path);
// Creates the temporary file `name` in the held folder `folder` for writing
// and deletion, shared with no one, never through anything already at that
// name (name_taken), and marked so that the system deletes it however the
// process ends. `failed` too where a file the creation made and had to
// delete again could not be deleted.
enum class CreateResult { created, name_taken, failed };
CreateResult create_temporary(HANDLE folder, const WCHAR* name, HANDLE& file);
// Takes the mark off, renames the file through its handle over `target` in
// `folder` and closes it; on failure the target stays as it was and the file goes.
bool commit(HANDLE file, FolderHandle folder, const WCHAR* name, const WCHAR* target);
// Deletes `name` in the held folder `folder` through a handle of its own;
// `as_user`, only where the user's own token may delete it.
DeleteResult remove_from_folder(HANDLE folder, const WCHAR* name, bool clear_read_only, bool as_user = false);
// After a temporary file's deletion by its close: where the system left its
// name in the held folder, deletes it again (see remove_from_folder).
void remove_left(FolderHandle folder, const WCHAR* name);

// --- Held folders (folders.cpp) ---------------------------------------------------------------------------

// Holds the folder `path` leads to now. A place of the user's own (the
// desktop, which the user's own settings name) is acted on only as far as
// the user could act there unelevated: a file is added to it, or deleted
// from it, only where the user's own token may do so.
HoldResult hold(const WCHAR* path, HeldFolder& folder, bool users_place = false);
// True for a hold of a place of the user's own.
bool is_users_place(FolderHandle folder);
// The held folder's own handle, once the path it was held by has been seen
// to lead to it still; null when it does not (or nothing is held).
HANDLE checked_folder(FolderHandle folder);
// The held folder's own handle, its path unchecked.
HANDLE held_handle(FolderHandle folder);
// `name` in UTF-16 when it is a plain name within a folder: one part, and
// not one that names another file.
bool widen_name(const std::string& name, WCHAR (&wide)[wide_path_limit]);
// Opens or creates the file `name` within the held folder's handle, never
// through a link at that name; the system's status.
NTSTATUS open_in_folder(HANDLE folder, const WCHAR* name, ACCESS_MASK access, ULONG sharing, ULONG disposition,
                        ULONG options, HANDLE& file);
// Renames the open `file` to `name` within the held folder's handle,
// replacing what is there.
bool rename_in_folder(HANDLE file, HANDLE folder, const WCHAR* name);
// True when `file`, opened as `name` in `folder`, is that entry itself: a
// link at the name opened as the link, not as what it points to. Windows
// opens the link itself when asked to; Wine 8 follows a Unix link all the
// same (and lists it as a plain file), so a deletion through the handle
// would delete its target: the name the system found the file by tells.
bool is_entry_itself(HANDLE folder, const WCHAR* name, HANDLE file);

// --- The user's rights (rights.cpp) ------------------------------------------------------------------

// The token of the user the process acts for, at identification level: the
// unelevated token linked to an elevated one, or else the process's own.
// Null when none can be had.
unique_handle user_token();
// True when the user's token is granted `access` (specific rights of files
// and folders) to `object`, opened with READ_CONTROL, by its descriptor.
bool user_may(HANDLE object, ACCESS_MASK access);

}  // namespace platform::windows
