// The installer's files: the payload's temporary files and their commits,
// the shortcut's file, deletions, and what makes a path.
#include <cstddef>
#include <memory>
#include <string>

#include "windows_backend.h"

namespace platform {

namespace windows {

namespace {

// A temporary file is deleted by the system whatever ends the process, as
// long as its delete disposition is set. Two moments lack it: from the
// file's creation to the setting, and from the clearing to the end of the
// rename over the target. The process must not end inside either, or the
// file would stay under its temporary name. Ctrl-C, Ctrl-Break, a closed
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

// Renamed through its handle rather than by name, so that what gets the
// target's name is the file this process wrote, whatever has happened at its
// temporary name meanwhile. A link at the target is replaced itself.
bool rename_over(HANDLE file, const std::string& target) {
    const int characters = MultiByteToWideChar(CP_ACP, 0, target.c_str(), -1, nullptr, 0);  // with the zero
    if (characters <= 1) return false;
    const DWORD name_bytes = static_cast<DWORD>(characters - 1) * sizeof(WCHAR);
    const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(WCHAR);
    // Whole structures, so that the handle inside is aligned.
    const std::unique_ptr<FILE_RENAME_INFO[]> rename(
        new FILE_RENAME_INFO[(size + sizeof(FILE_RENAME_INFO) - 1) / sizeof(FILE_RENAME_INFO)]());
    rename[0].ReplaceIfExists = TRUE;
    rename[0].RootDirectory = nullptr;
    rename[0].FileNameLength = name_bytes;
    if (MultiByteToWideChar(CP_ACP, 0, target.c_str(), -1, rename[0].FileName, characters) != characters) return false;
    return SetFileInformationByHandle(file, FileRenameInfo, rename.get(), static_cast<DWORD>(size)) != FALSE;
}

}  // namespace

// The new file is named as the payload's are while they are written: the
// name's first character becomes "~", its last the attempt number.
bool replace_with_new_file(const WCHAR* path, const std::string& bytes) {
    WCHAR temporary[2 * max_path];
    const int length = lstrlenW(path);
    if (length >= static_cast<int>(2 * max_path)) return false;
    CopyMemory(temporary, path, (length + 1) * sizeof(WCHAR));
    int name_start = length;
    while (name_start > 0 && temporary[name_start - 1] != L'\\') --name_start;
    if (length - name_start < 2) return false;
    temporary[name_start] = L'~';
    for (WCHAR attempt = L'0'; attempt <= L'9'; ++attempt) {
        temporary[length - 1] = attempt;
        const HANDLE created = CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (created == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return false;
        }
        unique_handle file(created);
        DWORD written = 0;
        const bool whole = WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                           written == bytes.size();
        const bool closed = CloseHandle(file.release()) != FALSE;
        if (whole && closed && MoveFileExW(temporary, path, MOVEFILE_REPLACE_EXISTING)) return true;
        DeleteFileW(temporary);
        return false;
    }
    return false;
}

}  // namespace windows

using windows::NoEndingHere;

// --- Paths -----------------------------------------------------------------------------------------------

char path_separator() { return '\\'; }

bool is_absolute_path(const std::string& path) {
    const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (path.size() >= 3 && is_letter(path[0]) && path[1] == ':' && path[2] == '\\') return true;

    // \\server\share, then the end or a separator.
    if (path.compare(0, 2, "\\\\") != 0) return false;
    const auto server_end = path.find('\\', 2);
    if (server_end == std::string::npos || server_end == 2) return false;
    const auto share_end = path.find('\\', server_end + 1);
    if ((share_end == std::string::npos ? path.size() : share_end) == server_end + 1) return false;
    // \\?\ and \\.\ lead into the system's device namespaces, not to a share.
    const std::string server = path.substr(2, server_end - 2);
    return server != "?" && server != ".";
}

// --- Files -----------------------------------------------------------------------------------------------

namespace {
// Windows drops a dot or a space that ends a part of a path, so "D:\Games.\x"
// opens "D:\Games\x": a folder of another name, perhaps someone else's. Such
// a path is refused rather than followed. "." and ".." keep their meaning.
bool names_another_file(const std::string& path) {
    std::size_t part_start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '\\' && path[i] != '/') continue;
        const std::string part = path.substr(part_start, i - part_start);
        if (!part.empty() && part != "." && part != ".." && (part.back() == '.' || part.back() == ' ')) return true;
        part_start = i + 1;
    }
    return false;
}
}  // namespace

CreateResult create_temporary_file(const std::string& path, FileHandle& file) {
    if (names_another_file(path)) return CreateResult::failed;
    const NoEndingHere name_without_disposition;
    // Deny-none sharing, as any stream the runtime opens. The reparse-point
    // flag keeps CREATE_NEW from following a dangling link planted at the
    // name and creating the file wherever it points. DELETE access is what
    // the delete disposition and the rename through the handle need.
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE | DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? CreateResult::name_taken
                                                                           : CreateResult::failed;
    }
    // From here the system deletes the file when its handle closes, which it
    // does for a process that ends in any way, TerminateProcess included.
    if (!windows::set_delete_disposition(handle, true)) {
        CloseHandle(handle);
        DeleteFileA(path.c_str());
        return CreateResult::failed;
    }
    file = reinterpret_cast<FileHandle>(handle);
    return CreateResult::created;
}

bool write_file(FileHandle file, const unsigned char* data, std::size_t size) {
    const HANDLE handle = reinterpret_cast<HANDLE>(file);
    // One call takes less than 4 GiB, so a larger image goes in pieces; a
    // short write is carried on from where it stopped.
    while (size > 0) {
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

bool commit_file(FileHandle file, const std::string& path, const std::string& target) {
    const HANDLE handle = reinterpret_cast<HANDLE>(file);
    const NoEndingHere name_without_disposition;
    // The disposition goes only for the rename: a file still marked when it
    // took the target's name would be deleted there when its handle closes.
    const bool placed = windows::set_delete_disposition(handle, false) && windows::rename_over(handle, target);
    if (!placed && !windows::set_delete_disposition(handle, true)) {
        CloseHandle(handle);
        DeleteFileA(path.c_str());
        return false;
    }
    // A file not placed has its disposition again, and the close deletes it.
    // A placed one keeps its place and the bytes the writes handed to the
    // system; a close cannot take either back.
    CloseHandle(handle);
    return placed;
}

void discard_file(FileHandle file, const std::string&) {
    // Its delete disposition is set: closing the handle deletes the file.
    CloseHandle(reinterpret_cast<HANDLE>(file));
}

DeleteResult delete_file(const std::string& path, bool clear_read_only) {
    // The install puts nothing at such a name, so nothing is reported there.
    if (names_another_file(path)) return DeleteResult::absent;
    if (clear_read_only) {
        const DWORD attributes = GetFileAttributesA(path.c_str());
        // Attributes set through a link's name may land on its target, so a
        // link is never touched here; deleting it removes the link alone.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
            !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            const DWORD cleared = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
            SetFileAttributesA(path.c_str(), cleared != 0 ? cleared : FILE_ATTRIBUTE_NORMAL);
        }
    }
    const bool deleted = DeleteFileA(path.c_str()) != FALSE;
    // Refused (a running program, a file held without delete sharing), or
    // deleted while another process keeps it open under its name.
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return DeleteResult::stays;
    return deleted ? DeleteResult::deleted : DeleteResult::absent;
}

}  // namespace platform
