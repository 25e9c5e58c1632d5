// The shell: the folder dialog, the desktop folder and the shortcut on it.
#include <string>
#include <string_view>

#include "platform/link_location.h"
#include "windows_backend.h"

namespace platform {

namespace {

using windows::com_ptr;
using windows::unique_item;

BROWSEINFOA file_open_dialog;

// The bytes the link object saves, taken from a stream in memory.
bool saved_bytes(IPersistStream& link, std::string& bytes) {
    com_ptr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, reinterpret_cast<IStream**>(stream.put())))) return false;
    if (FAILED(link.Save(stream.get(), TRUE))) return false;
    ULARGE_INTEGER size;
    LARGE_INTEGER origin{};
    if (FAILED(stream->Seek(origin, STREAM_SEEK_CUR, &size)) || size.QuadPart > 0x100000) return false;
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    ULONG read = 0;
    return SUCCEEDED(stream->Seek(origin, STREAM_SEEK_SET, nullptr)) &&
           SUCCEEDED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read)) && read == bytes.size();
}

// The shortcut's bytes, its target named so that every program reads the
// true path. Other programs read the location record's narrow path in their
// own code page, the system's, not in this process's UTF-8: there it is in
// the system's code page where that carries the name exactly, and empty
// where it cannot, never a look-alike; the Unicode path beside it, and the
// ID list, always name it exactly.
bool shortcut_bytes(IPersistStream& link, const std::string& target, std::string& bytes) {
    WCHAR wide[max_path];
    const int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, target.c_str(), -1, wide, max_path) - 1;
    if (length < 0 || !saved_bytes(link, bytes)) return false;
    DWORD code_page = 0;
    char ansi[2 * max_path];
    BOOL used_default = FALSE;
    int ansi_length = 0;
    // Wine 8 refuses GetLocaleInfoEx's name of the system's locale (error
    // 87); both systems answer to its number.
    if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                       reinterpret_cast<LPWSTR>(&code_page), sizeof code_page / sizeof(WCHAR)) != 0)
        // UTF-8 refuses the flag, and so does a locale without a code page
        // of its own, whose 0 is this process's code page: no narrow path.
        ansi_length = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide, length, ansi, sizeof ansi, nullptr,
                                          &used_default);
    if (ansi_length <= 0 || used_default) ansi_length = 0;
    return relocate_link_target(bytes, std::string_view(ansi, static_cast<std::size_t>(ansi_length)),
                                std::string_view(reinterpret_cast<const char*>(wide), length * sizeof(WCHAR)));
}

}  // namespace

void zero_folder_dialog() { file_open_dialog = BROWSEINFOA{}; }

void fill_folder_dialog(char* display_name, const char* title) {
    file_open_dialog.hwndOwner = nullptr;
    file_open_dialog.pidlRoot = nullptr;
    file_open_dialog.pszDisplayName = display_name;
    file_open_dialog.lpszTitle = title;
    file_open_dialog.ulFlags = BIF_RETURNFSANCESTORS;
    file_open_dialog.lpfn = nullptr;
    file_open_dialog.lParam = 0;
    file_open_dialog.iImage = 0;
}

FolderChoice browse_for_folder(char* path) {
    const unique_item item(SHBrowseForFolderA(&file_open_dialog));
    if (!item) return FolderChoice::none;
    // A virtual folder (Control Panel, a library) has no path: no folder for
    // us, as if the dialog had been cancelled.
    WCHAR folder[max_path];
    if (!SHGetPathFromIDListW(item.get(), folder)) return FolderChoice::none;
    return windows::narrow_name(folder, path, max_path_bytes) ? FolderChoice::chosen : FolderChoice::unnamable;
}

bool hold_desktop_folder(HeldFolder& folder) {
    folder.reset();
    WCHAR DesktopPath[max_path];
    // A desktop that the narrow text cannot name gets no shortcut, as it
    // always has: the shortcut names its folders in that text.
    char narrow_desktop[max_path_bytes];
    return SHGetSpecialFolderPathW(nullptr, DesktopPath, CSIDL_DESKTOPDIRECTORY, FALSE) &&
           windows::narrow_name(DesktopPath, narrow_desktop, sizeof narrow_desktop) &&
           windows::hold(DesktopPath, folder, true) == HoldResult::held;
}

void save_desktop_shortcut(const ShortcutFields& fields, FolderHandle desktop, const char* link_name) {
    // Without the held desktop, better no shortcut than a stray one.
    if (desktop == no_folder) return;

    com_ptr<IShellLinkA> pShortcutLink;
    CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, pShortcutLink.put());
    if (!pShortcutLink) return;
    pShortcutLink->SetPath(fields.target_path.c_str());
    pShortcutLink->SetIconLocation(fields.icon_path.c_str(), fields.icon_index);
    pShortcutLink->SetWorkingDirectory(fields.working_directory.c_str());
    pShortcutLink->SetDescription(fields.description.c_str());

    // IPersistFile::Save would open the name itself and write through
    // whatever link is planted there, with administrator rights. The same
    // bytes, saved to a stream, go into a file of our own instead.
    com_ptr<IPersistStream> pPersistStream;
    pShortcutLink->QueryInterface(IID_IPersistStream, pPersistStream.put());
    // Written whole into a new temporary file beside the name, then put in
    // its place, as the payload's files are: a link at the name is replaced
    // itself, never written through.
    std::string link_bytes;
    if (pPersistStream && shortcut_bytes(*pPersistStream.get(), fields.target_path, link_bytes))
        replace_file(desktop, link_name, reinterpret_cast<const unsigned char*>(link_bytes.data()), link_bytes.size());
    pPersistStream.reset();
    pShortcutLink.reset();
}

}  // namespace platform
