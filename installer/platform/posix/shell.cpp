// The shell: the folder dialog, the desktop folder and the shortcut on it.
#include <sys/stat.h>
#include <termios.h>

#include <cstring>
#include <string>

#include "posix.h"

namespace platform {

namespace {

using posix::write_text;

struct FolderDialog {
    char* display_name = nullptr;
    std::string title;
};
FolderDialog folder_dialog;

// Like the shell, the link records the target's size and times when the
// target is there to see.
posix::LinkTarget link_target(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    posix::LinkTarget target;
    target.seen = true;
    // No birth time in stat: the creation time is the modification time.
    target.creation_time = posix::filetime_from(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
    target.access_time = posix::filetime_from(status.st_atim.tv_sec, status.st_atim.tv_nsec);
    target.write_time = posix::filetime_from(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
    target.size = static_cast<std::uint32_t>(status.st_size & 0xFFFFFFFF);
    return target;
}

}  // namespace

void zero_folder_dialog() { folder_dialog = FolderDialog{}; }

void fill_folder_dialog(char* display_name, const char* title) {
    folder_dialog.display_name = display_name;
    folder_dialog.title = title ? title : "";
}

FolderChoice browse_for_folder(char* path) {
    const int tty = posix::terminal_fd();
    // Keys typed before the dialog opened were meant for the console prompt.
    ::tcflush(tty, TCIFLUSH);
    const posix::LineEditing editing(true);
    write_text(tty, folder_dialog.title + "\nType the folder's path and press Enter (an empty line cancels): ");
    const std::string folder = posix::typed_folder(tty);
    if (folder.empty()) {
        // The shell's dialog is a window beside the console, whose prompt
        // naming the keys stays in view; here the dialog's lines have pushed
        // that prompt up, and the installer waits for one of those keys.
        write_text(tty, "No folder chosen: press y to type a folder again, n to exit.\n");
        return FolderChoice::none;
    }
    // As the shell does: the display name goes into the descriptor's buffer,
    // then the path into the caller's, which is usually the same one.
    if (folder_dialog.display_name) {
        const std::string display_name = folder == "/" ? folder : folder.substr(folder.rfind('/') + 1);
        std::memcpy(folder_dialog.display_name, display_name.c_str(), display_name.size() + 1);
    }
    std::memcpy(path, folder.c_str(), folder.size() + 1);
    return FolderChoice::chosen;
}

bool hold_desktop_folder(HeldFolder& folder) {
    folder.reset();
    // The user's own settings name it: found and held as the user would.
    const posix::UserRights as_user;
    const std::string desktop = as_user.held() ? posix::desktop_path() : "";
    if (desktop.empty() || hold_folder(desktop, folder) != HoldResult::held) return false;
    posix::held(folder.get())->users_place = true;
    return true;
}

void save_desktop_shortcut(const ShortcutFields& fields, FolderHandle desktop, const char* link_name) {
    // Written as the payload's files are, through the held desktop: its
    // path is checked again as the file is created and again right before
    // the link takes its name. The target is seen with the installer's
    // rights, the desktop written with the user's.
    const std::string link = posix::shell_link(fields, link_target(fields.target_path));
    const posix::UserRights as_user;
    if (!as_user.held()) return;
    replace_file(desktop, link_name, reinterpret_cast<const unsigned char*>(link.data()), link.size());
}

}  // namespace platform
