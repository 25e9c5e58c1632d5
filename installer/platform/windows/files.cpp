// The installer's files: a file replaced through a temporary one (the
// payload's and the shortcut's alike), deletions, and what makes a path. Each is
// reached by its name within a held folder (folders.cpp).
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string>

#include "platform/temporary_names.h"
#include "windows_backend.h"

namespace platform {

namespace windows {

namespace {

// A temporary file is deleted by the system whatever ends the process, as
// long as it is marked for deletion. Two moments lack the mark: from the
// mark's clearing to the end of the rename over the target, and, where the
// file cannot be marked from its creation, from the creation to the marking.
// The process must not end inside either, or the file would stay under its
// temporary name. Ctrl-C, Ctrl-Break, a closed
// console, log-off and shut-down end the process from a console control
// handler, on a thread the system starts for it; that handler takes this lock
// and never gives it back, so the process ends only between such moments and
// never enters another. Nothing else is shared with that thread.
SRWLOCK no_ending_lock = SRWLOCK_INIT;

class NoEndingHere {
public:
    NoEndingHere() { AcquireSRWLockExclusive(&no_ending_lock); }
    ~NoEndingHere() { ReleaseSRWLockExclusive(&no_ending_lock); }
    NoEndingHere(const NoEndingHere&) = delete;
    NoEndingHere& operator=(const NoEndingHere&) = delete;
};

}  // namespace

BOOL WINAPI end_between_file_steps(DWORD) {
    AcquireSRWLockExclusive(&no_ending_lock);
    // Not handled: the system's own handler comes next and ends the process
    // as it would have without this one. After a close, log-off or shut-down
    // the system allows some five seconds, and a rename takes far less.
    return FALSE;
}

namespace {

bool set_delete_disposition(HANDLE file, bool deleted) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// The mark that FILE_FLAG_DELETE_ON_CLOSE puts on a file from its creation;
// Windows 10 1709 and later can set it on a handle and take it off again.
bool set_delete_on_close(HANDLE file, bool deleted) {
    FILE_DISPOSITION_INFO_EX disposition{};
    disposition.Flags = FILE_DISPOSITION_FLAG_ON_CLOSE | (deleted ? FILE_DISPOSITION_FLAG_DELETE : 0);
    return SetFileInformationByHandle(file, file_disposition_info_ex, &disposition, sizeof disposition) != FALSE;
}

// The temporary file open now, when it was made marked from its creation:
// its mark comes off only as that one's does. Files are written one at a time.
HANDLE marked_from_creation = nullptr;

}  // namespace

CreateResult create_temporary(HANDLE folder, const WCHAR* name, HANDLE& file) {
    const NoEndingHere name_without_mark;
    // Created, never opened: a link planted at the name, even a dangling
    // one, takes the name and is left alone. DELETE access is what the marks
    // and the rename through the handle need.
    // Marked from its creation, the file goes however the process ends, even
    // at once. Where that mark cannot be taken off later (Windows before 10
    // 1709, some file systems, Wine), the file could never be kept: it goes
    // now, and a new one is marked right after its creation instead.
    for (const ULONG on_close : {ULONG{FILE_DELETE_ON_CLOSE}, ULONG{0}}) {
        const NTSTATUS status = open_in_folder(folder, name, GENERIC_WRITE | DELETE, 0, FILE_CREATE, on_close, file);
        if (status < 0) return status == status_name_collision ? CreateResult::name_taken : CreateResult::failed;
        if (on_close ? set_delete_on_close(file, true) : set_delete_disposition(file, true)) {
            if (on_close) marked_from_creation = file;
            return CreateResult::created;
        }
        CloseHandle(file);
        // Wine deletes it at the close by its path, and goes on when that
        // fails: a name still there is deleted again, and one the system
        // will not delete ends the attempts, or each would leave another.
        if (remove_from_folder(folder, name, false) == DeleteResult::stays) return CreateResult::failed;
    }
    // Created but never marked: nothing of it may stay.
    remove_from_folder(folder, name, false);
    return CreateResult::failed;
}

bool commit(HANDLE file, FolderHandle folder, const WCHAR* name, const WCHAR* target) {
    // Renamed through its handle rather than by name, so that what gets the
    // target's name is the file this process wrote, whatever has happened at
    // its temporary name meanwhile. A link at the target is replaced itself.
    const NoEndingHere name_without_mark;
    // The bytes reach the disk before the name does: a power cut after the
    // move finds the new file whole, never the target's name on lost data.
    // Still marked while it flushes, so an ending that came meanwhile would
    // delete it, but it waits: the move starts here.
    const bool flushed = FlushFileBuffers(file) != FALSE;
    const bool from_creation = file == marked_from_creation;
    marked_from_creation = nullptr;
    // The mark goes only for the rename: a file still marked when it took
    // the target's name would be deleted there when its handle closes.
    const bool unmarked = from_creation ? set_delete_on_close(file, false) : set_delete_disposition(file, false);
    // The path the folder was held by must still lead to it: the record and
    // the shortcut name the folder by that path, and Wine resolves a name
    // within a handle's folder by the path that handle was opened by.
    // Checked last, right before the rename.
    const HANDLE held = flushed && unmarked ? checked_folder(folder) : nullptr;
    const bool placed = held && rename_in_folder(file, held, target);
    // A file not placed is marked again (the plain mark serves both kinds;
    // one whose mark did not come off still has it), and the close deletes
    // it. A placed one keeps its place and the bytes the writes handed to
    // the system; a close cannot take either back.
    if (!placed) set_delete_disposition(file, true);
    CloseHandle(file);
    if (!placed) remove_left(folder, name);
    return placed;
}

DeleteResult remove_from_folder(HANDLE folder, const WCHAR* name, bool clear_read_only, bool as_user) {
    // Shared with everyone, as DeleteFile opens: a file that another process
    // holds without sharing its deletion refuses here.
    const ULONG everyone = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file;
    const NTSTATUS status = open_in_folder(
        folder, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | (as_user ? READ_CONTROL : 0), everyone,
        FILE_OPEN, 0, file);
    if (status == status_name_not_found || status == status_path_not_found) return DeleteResult::absent;
    // Windows lets whoever may delete the file, or delete within its folder, delete it.
    if (status >= 0 && (!is_entry_itself(folder, name, file) ||
                        (as_user && !user_may(file, DELETE) && !user_may(folder, FILE_DELETE_CHILD)))) {
        CloseHandle(file);
        return DeleteResult::stays;
    }
    // The attributes as found, put back where the file stays.
    FILE_BASIC_INFO basic;
    DWORD found = 0;
    if (status >= 0) {
        const unique_handle opened(file);
        // The attribute of the name's own file, a link's included, never of
        // what a link points to. Windows marks no read-only file for
        // deletion, so it is cleared first, and restored below if the
        // deletion does not happen.
        if (clear_read_only && GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
            (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
            found = basic.FileAttributes;
            basic.FileAttributes &= ~DWORD{FILE_ATTRIBUTE_READONLY};
            if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
            SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
        }
        set_delete_disposition(file, true);
    }
    // Refused (a running program, a file held without delete sharing, a
    // read-only one, a folder that lets nothing go), or deleted while
    // another process keeps it open under its name: whatever still answers
    // to the name stays, as it was.
    const NTSTATUS left = open_in_folder(folder, name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, everyone,
                                         FILE_OPEN, 0, file);
    if (left >= 0) {
        basic.FileAttributes = found;
        if (found && is_entry_itself(folder, name, file))
            SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
        CloseHandle(file);
    }
    if (left != status_name_not_found && left != status_path_not_found) return DeleteResult::stays;
    return status >= 0 ? DeleteResult::deleted : DeleteResult::absent;
}

void remove_left(FolderHandle folder, const WCHAR* name) {
    // Through the hold itself, unchecked: the file is this process's own,
    // in the folder it was made in, wherever that folder's path leads now.
    if (folder != no_folder) remove_from_folder(held_handle(folder), name, false);
}

// Windows drops a dot or a space that ends a part of a path, so "D:\Games.\x"
// opens "D:\Games\x": a folder of another name, perhaps someone else's. Such
// a path or name is refused rather than followed. "." and ".." keep their meaning.
bool names_another_file(const std::string& path) {
    std::size_t part_length = 0;
    char last = 0;
    bool dots_only = true;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        const char c = i < path.size() ? path[i] : '\\';
        if (c != '\\' && c != '/') {
            ++part_length;
            last = c;
            dots_only = dots_only && c == '.';
            continue;
        }
        const bool dot_or_dots = dots_only && part_length <= 2;
        if (part_length > 0 && (last == ' ' || (last == '.' && !dot_or_dots))) return true;
        part_length = 0;
        dots_only = true;
    }
    return false;
}

bool widen(const std::string& path, WCHAR (&wide)[wide_path_limit]) {
    return MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, wide_path_limit) > 1;
}

}  // namespace windows

// --- Paths -----------------------------------------------------------------------------------------------

char path_separator() { return '\\'; }

std::size_t characters_in(const std::string& text) {
    if (text.empty()) return 0;
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    return length > 0 ? static_cast<std::size_t>(length) : text.size();
}

std::size_t root_length(const std::string& path) {
    const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (path.size() >= 3 && is_letter(path[0]) && path[1] == ':' && path[2] == '\\') return 3;

    // \\server\share, then the end or a separator.
    if (path.size() < 2 || path[0] != '\\' || path[1] != '\\') return 0;
    const auto server_end = path.find('\\', 2);
    if (server_end == std::string::npos || server_end == 2) return 0;
    // \\?\ and \\.\ lead into the system's device namespaces, not to a share.
    if (server_end == 3 && (path[2] == '?' || path[2] == '.')) return 0;
    const auto share_end = std::min(path.find('\\', server_end + 1), path.size());
    if (share_end == server_end + 1) return 0;
    return share_end < path.size() ? share_end + 1 : share_end;
}

bool is_long_form(const std::string& path) {
    for (std::size_t i = 0; i < path.size(); ++i)
        if (path[i] == '/' || (path[i] == ':' && i != 1)) return false;
    WCHAR written[windows::wide_path_limit];
    WCHAR long_form[windows::wide_path_limit];
    if (!windows::widen(path, written)) return false;
    const DWORD length = GetLongPathNameW(written, long_form, windows::wide_path_limit);
    if (length > 0 && length < windows::wide_path_limit)
        return CompareStringOrdinal(written, -1, long_form, -1, TRUE) == CSTR_EQUAL;
    // A path that leads to nothing cannot be asked about, and the uninstall
    // finds nothing there to delete.
    const DWORD error = GetLastError();
    return length == 0 && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
}

// --- Files -----------------------------------------------------------------------------------------------

bool replace_file(FolderHandle folder, const std::string& name, const unsigned char* data, std::size_t size) {
    WCHAR target[windows::wide_path_limit];
    WCHAR temporary[windows::wide_path_limit];
    if (!windows::widen_name(name, target)) return false;
    for (unsigned attempt = 0; attempt < max_temporary_attempts; ++attempt) {
        const HANDLE held = windows::checked_folder(folder);
        if (!held || !windows::widen_name(temporary_name_for(name, attempt), temporary) ||
            (windows::is_users_place(folder) && !windows::user_may(held, FILE_ADD_FILE)))
            return false;
        HANDLE file;
        // Shared with no one: nothing else reads, writes or deletes it before its move.
        const windows::CreateResult created = windows::create_temporary(held, temporary, file);
        if (created == windows::CreateResult::name_taken) continue;
        if (created == windows::CreateResult::failed) return false;
        // One call takes less than 4 GiB, so a larger image goes in pieces; a
        // short write is carried on from where it stopped.
        bool written = true;
        while (written && size > 0) {
            const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
            DWORD done = 0;
            written = WriteFile(file, data, chunk, &done, nullptr) && done != 0;
            data += done;
            size -= done;
        }
        if (written) return windows::commit(file, folder, temporary, target);
        // It is marked for deletion: closing the handle deletes the file.
        CloseHandle(file);
        windows::remove_left(folder, temporary);
        return false;
    }
    return false;
}

DeleteResult delete_file(FolderHandle folder, const std::string& name, bool clear_read_only) {
    WCHAR wide[windows::wide_path_limit];
    // The install puts nothing at a name that is no plain name, so nothing is reported there.
    if (!windows::widen_name(name, wide)) return DeleteResult::absent;
    // A folder that no longer is where its path leads has nothing deleted from it.
    const HANDLE held = windows::checked_folder(folder);
    if (!held) return DeleteResult::stays;
    return windows::remove_from_folder(held, wide, clear_read_only, windows::is_users_place(folder));
}

}  // namespace platform
