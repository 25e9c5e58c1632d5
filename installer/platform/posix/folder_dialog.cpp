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

namespace posix {

std::string typed_folder(int tty) {
    std::string typed;
    return read_line(tty, typed) && !typed.empty() ? existing_folder(tty, typed) : "";
}

}  // namespace posix

}  // namespace platform
