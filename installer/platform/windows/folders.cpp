// The held folders: the install folder and the desktop, held from the
// moment the install folder's path is known, and every file reached
// relative to them.
#include <memory>
#include <string>

#include "windows_backend.h"

namespace platform {

namespace windows {

namespace {

// One hold: the folder's handle, the path it was held by, and what the
// system knows the folder by, to tell whether that path still leads to it.
struct Hold {
    HANDLE handle;
    FILE_ID_INFO id;
    bool users_place;
    WCHAR path[wide_path_limit];
};

Hold* hold_of(FolderHandle folder) { return reinterpret_cast<Hold*>(folder); }

// What the system knows the file by: the 64-bit volume serial and 128-bit
// id where the file system gives them (ReFS promises no unique 64-bit
// index); the older 32-bit serial and 64-bit index elsewhere, the rest zero.
// Its attributes, never 0, or 0 when it cannot be asked.
DWORD identify(HANDLE opened, FILE_ID_INFO& id) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(opened, &information)) return 0;
    if (!GetFileInformationByHandleEx(opened, FileIdInfo, &id, sizeof id)) {
        id = FILE_ID_INFO{};
        id.VolumeSerialNumber = information.dwVolumeSerialNumber;
        const DWORD index[2] = {information.nFileIndexLow, information.nFileIndexHigh};
        CopyMemory(id.FileId.Identifier, index, sizeof index);
    }
    return information.dwFileAttributes;
}

// The same id as the folder held is the folder held, a folder still.
bool same_folder(HANDLE opened, const Hold& hold) {
    FILE_ID_INFO id;
    return identify(opened, id) && RtlEqualMemory(&id, &hold.id, sizeof id);
}

}  // namespace

HoldResult hold(const WCHAR* path, HeldFolder& folder, bool users_place) {
    // Shared for reading and writing, never for deletion: while it is held,
    // no other program can rename, move or delete the folder. The handle
    // only locates the folder: the files in it are opened, renamed and
    // deleted relative to it, each with the rights that act asks of the
    // folder itself, so it asks for no right to list the folder. A place of
    // the user's also gives its descriptor, to ask what the user may do there.
    unique_handle handle(
        CreateFileW(path, FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE | (users_place ? READ_CONTROL : 0),
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) {
        // No folder there: nothing, a file where a parent should be, or a
        // name no folder can have (a file's name with a separator after it).
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME
                   ? HoldResult::absent
                   : HoldResult::failed;
    }
    FILE_ID_INFO id;
    const DWORD attributes = identify(handle.get(), id);
    const int length = lstrlenW(path);
    if (!attributes || length >= wide_path_limit) return HoldResult::failed;
    // A file is no folder, and nothing the installer writes is under one.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return HoldResult::absent;
    auto held = std::make_unique<Hold>();
    held->handle = handle.release();
    held->id = id;
    held->users_place = users_place;
    CopyMemory(held->path, path, (length + 1) * sizeof(WCHAR));
    // The handle owns the hold from here on; release_folder takes it back.
    folder.reset(reinterpret_cast<FolderHandle>(held.release()));
    return HoldResult::held;
}

bool is_users_place(FolderHandle folder) { return folder != no_folder && hold_of(folder)->users_place; }

HANDLE checked_folder(FolderHandle folder) {
    if (folder == no_folder) return nullptr;
    const Hold& held = *hold_of(folder);
    // The path, as the system resolves it now: the record and the shortcut
    // name the folder by it, so it must still lead to the folder held.
    const unique_handle now(CreateFileW(held.path, FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (now.get() == INVALID_HANDLE_VALUE || !same_folder(now.get(), held)) return nullptr;
    return held.handle;
}

HANDLE held_handle(FolderHandle folder) { return hold_of(folder)->handle; }

bool widen_name(const std::string& name, WCHAR (&wide)[wide_path_limit]) {
    if (!widen(name, wide)) return false;
    WCHAR last = 0;
    for (const WCHAR* c = wide; *c; ++c) {
        if (*c == L'\\' || *c == L'/' || *c == L':') return false;
        last = *c;
    }
    // Windows would drop a final dot or space and reach another file.
    return last != L'.' && last != L' ';
}

NTSTATUS open_in_folder(HANDLE folder, const WCHAR* name, ACCESS_MASK access, ULONG sharing, ULONG disposition,
                        ULONG options, HANDLE& file) {
    UNICODE_STRING object_name;
    object_name.Buffer = const_cast<WCHAR*>(name);
    object_name.Length = static_cast<USHORT>(lstrlenW(name) * sizeof(WCHAR));
    object_name.MaximumLength = object_name.Length;
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof attributes;
    attributes.RootDirectory = folder;
    attributes.ObjectName = &object_name;
    attributes.Attributes = OBJ_CASE_INSENSITIVE;
    IO_STATUS_BLOCK io;
    // Synchronous, as CreateFile's handles are, for WriteFile; a link at the
    // name is the file itself, never followed.
    const NTSTATUS status = native<decltype(&NtCreateFile)>("NtCreateFile")(
        &file, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, sharing, disposition,
        options | FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
    if (status < 0) file = INVALID_HANDLE_VALUE;
    return status;
}

namespace {
// The name the system knows an open file or folder by: where it found it.
// Asked of the system itself, as GetFinalPathNameByHandle's buffer of Wine 8
// holds no path longer than MAX_PATH. The folder may be reached through a
// link, a junction or a substituted drive whose real path is far longer than
// any the installer names, so the buffer holds the longest name the system
// can give (a counted string's 32,767 units).
struct ObjectName {
    OBJECT_NAME_INFORMATION info;
    WCHAR rest_of_name[0x8000];

    bool of(HANDLE handle) {
        ULONG size = 0;
        return native<decltype(&NtQueryObject)>("NtQueryObject")(handle, ObjectNameInformation, this, sizeof *this,
                                                                 &size) >= 0;
    }
    const WCHAR* text() const { return info.Name.Buffer; }
    int length() const { return info.Name.Length / sizeof(WCHAR); }
};
}  // namespace

bool is_entry_itself(HANDLE folder, const WCHAR* name, HANDLE file) {
    // Where the system found the file, against where the folder is: the
    // file itself, a link's included, is in the folder under `name`.
    ObjectName folder_name;
    ObjectName file_name;
    if (!folder_name.of(folder) || !file_name.of(file)) return false;
    int folder_length = folder_name.length();
    // A drive's root ends in its separator already.
    if (folder_length > 0 && folder_name.text()[folder_length - 1] == L'\\') --folder_length;
    const int name_length = lstrlenW(name);
    const WCHAR* found = file_name.text();
    return file_name.length() == folder_length + 1 + name_length && found[folder_length] == L'\\' &&
           CompareStringOrdinal(found, folder_length, folder_name.text(), folder_length, TRUE) == CSTR_EQUAL &&
           CompareStringOrdinal(found + folder_length + 1, name_length, name, name_length, TRUE) == CSTR_EQUAL;
}

bool rename_in_folder(HANDLE file, HANDLE folder, const WCHAR* name) {
    // By the folder's handle and the name within it: on Windows, the folder
    // the handle holds, whatever its path leads to now.
    struct {
        FILE_RENAME_INFORMATION info;
        WCHAR rest_of_name[wide_path_limit];  // the name runs on past the structure
    } rename{};
    const ULONG name_bytes = static_cast<ULONG>(lstrlenW(name)) * sizeof(WCHAR);
    rename.info.ReplaceIfExists = TRUE;
    rename.info.RootDirectory = folder;
    rename.info.FileNameLength = name_bytes;
    CopyMemory(rename.info.FileName, name, name_bytes + sizeof(WCHAR));
    IO_STATUS_BLOCK io;
    return native<decltype(&NtSetInformationFile)>("NtSetInformationFile")(file, &io, &rename, sizeof rename,
                                                                           FileRenameInformation) >= 0;
}

}  // namespace windows

HoldResult hold_folder(const std::string& path, HeldFolder& folder) {
    folder.reset();
    // Such a path leads to a folder of another name: nothing is there that
    // the installer could have put, so nothing is reported either.
    WCHAR wide[windows::wide_path_limit];
    if (windows::names_another_file(path)) return HoldResult::absent;
    if (!windows::widen(path, wide)) return HoldResult::failed;
    return windows::hold(wide, folder);
}

void release_folder(FolderHandle folder) {
    const std::unique_ptr<windows::Hold> held(windows::hold_of(folder));
    CloseHandle(held->handle);
}

}  // namespace platform
