// The user's folders: the configuration folder the registry lives in, and
// where the desktop the shortcut goes on is (XDG's user directories).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "posix.h"

namespace platform {

namespace posix {

namespace {

// An XDG folder variable counts only when it holds an absolute path, as the
// XDG base directory rules say.
std::string xdg_variable(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? value : "";
}

}  // namespace

// A relative HOME would put the configuration and the registry under
// whatever folder the installer was started in: it counts as no home, as a
// relative XDG variable counts as unset.
std::string home_folder() {
    const char* home = std::getenv("HOME");
    return home && home[0] == '/' ? home : "";
}

std::string config_folder() {
    const std::string config = xdg_variable("XDG_CONFIG_HOME");
    if (!config.empty()) return config;
    const std::string home = home_folder();
    return home.empty() ? "" : home + "/.config";
}

// user-dirs.dirs is a file of shell assignments such as
// XDG_DESKTOP_DIR="$HOME/Desktop": the value is in double quotes and is
// either $HOME followed by a path or an absolute path. Like the shell that
// sources the file, the last assignment that names a usable folder counts.
// Without a home, one from $HOME names none: "$HOME/Desktop" would be
// /Desktop.
std::string desktop_in_user_dirs(const std::string& text, const std::string& home) {
    const std::string key = "XDG_DESKTOP_DIR=\"";
    std::string desktop;
    std::size_t line_start = 0;
    while (line_start < text.size()) {
        std::size_t line_end = text.find('\n', line_start);
        if (line_end == std::string::npos) line_end = text.size();
        std::size_t at = text.find_first_not_of(" \t", line_start);
        const bool assignment = at < line_end && text.compare(at, key.size(), key) == 0;
        line_start = line_end + 1;
        if (!assignment) continue;
        std::string value;
        bool closed = false;
        for (at += key.size(); at < line_end; ++at) {
            if (text[at] == '"') {
                closed = true;
                break;
            }
            if (text[at] == '\\' && at + 1 < line_end) ++at;
            value += text[at];
        }
        if (!closed) continue;
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
            if (!home.empty()) desktop = home + value.substr(5);
        } else if (!value.empty() && value[0] == '/') {
            desktop = value;
        }
    }
    return desktop;
}

namespace {

// XDG_DESKTOP_DIR from the user's user-dirs.dirs.
std::string desktop_from_user_dirs() {
    const std::string config = config_folder();
    std::string text;
    if (config.empty() || !read_file(config + "/user-dirs.dirs", text, 64 * 1024)) return "";
    return desktop_in_user_dirs(text, home_folder());
}

}  // namespace

std::string desktop_path() {
    std::string desktop = xdg_variable("XDG_DESKTOP_DIR");
    if (desktop.empty()) desktop = desktop_from_user_dirs();
    if (desktop.empty() && !home_folder().empty()) desktop = home_folder() + "/Desktop";
    // The shell gives the folder without a trailing separator.
    while (desktop.size() > 1 && desktop.back() == '/') desktop.pop_back();
    if (characters_in(desktop) + 1 > max_path || desktop.size() + 1 > max_path_bytes) return "";
    return desktop;
}

}  // namespace posix

}  // namespace platform
