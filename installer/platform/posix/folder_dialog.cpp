// The folder dialog's stand-in: a line typed on the terminal, taken as the
// path of an existing folder.
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "posix.h"

namespace platform {

namespace posix {

std::string tidy_absolute_path(const std::string& path) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    if (parts.empty()) return "/";
    std::string tidy;
    for (const auto& part : parts) tidy += "/" + part;
    return tidy;
}

}  // namespace posix

namespace {

using posix::write_text;

struct FolderDialog {
    char* display_name = nullptr;
    std::string title;
};
FolderDialog folder_dialog;

// One line typed on the terminal in canonical mode, without its line end;
// false at end of input before any text.
bool read_line(int fd, std::string& line) {
    line.clear();
    char block[512];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return !line.empty();
        line.append(block, static_cast<std::size_t>(got));
        if (line.back() == '\n') {
            line.pop_back();
            return true;
        }
    }
}

// `typed` made absolute against the current folder and tidied as text; ""
// when the current folder is unknown.
std::string absolute_tidy_path(const std::string& typed) {
    std::string full = typed;
    if (full.empty() || full[0] != '/') {
        const std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
        if (!cwd) return "";
        full = std::string(cwd.get()) + "/" + typed;
    }
    return posix::tidy_absolute_path(full);
}

// The existing folder that `typed` names, absolute and tidied; "" once the
// terminal has been told why there is none.
std::string existing_folder(int tty, const std::string& typed) {
    const std::string folder = absolute_tidy_path(typed);
    if (folder.empty()) {
        write_text(tty, "The current folder is unknown, so \"" + typed + "\" cannot be found.\n");
        return "";
    }
    // As the shell's dialog, which names no folder longer than the system's
    // longest path.
    if (characters_in(folder) + 1 > max_path || folder.size() + 1 > max_path_bytes) {
        write_text(tty,
                   "The path is too long (at most " + std::to_string(max_path - 1) + " characters): " + folder + "\n");
        return "";
    }
    struct stat status {};
    if (folder.find('\0') != std::string::npos || ::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        write_text(tty, "Not an existing folder: " + folder + "\n");
        return "";
    }
    return folder;
}

}  // namespace

// --- Shell ------------------------------------------------------------------------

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
    std::string typed;
    const std::string folder = read_line(tty, typed) && !typed.empty() ? existing_folder(tty, typed) : "";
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

}  // namespace platform
