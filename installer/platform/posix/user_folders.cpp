// The user's folders: the configuration folder the registry lives in, and the
// desktop the shortcut goes on.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/temporary_names.h"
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

// Like the shell, the link records the target's size and times when the
// target is there to see.
LinkTarget link_target(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    LinkTarget target;
    target.seen = true;
    // No birth time in stat: the creation time is the modification time.
    target.creation_time = filetime_from(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
    target.access_time = filetime_from(status.st_atim.tv_sec, status.st_atim.tv_nsec);
    target.write_time = filetime_from(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
    target.size = static_cast<std::uint32_t>(status.st_size & 0xFFFFFFFF);
    return target;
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

// --- Shell ------------------------------------------------------------------------

void save_desktop_shortcut(const ShortcutFields& fields, FolderHandle desktop, const char* link_name) {
    // Written as the payload's files are, through the held desktop: its
    // path is checked again as the file is created and again right before
    // the link takes its name. The target is seen with the installer's
    // rights, the desktop written with the user's.
    const std::string link = posix::shell_link(fields, posix::link_target(fields.target_path));
    const posix::UserRights as_user;
    if (!as_user.held()) return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(link.data());
    for (unsigned attempt = 0; attempt < max_temporary_attempts; ++attempt) {
        const std::string temporary = temporary_name_for(link_name, attempt);
        FileHandle file = no_file;
        const CreateResult created = create_temporary_file(desktop, temporary, file);
        if (created == CreateResult::name_taken) continue;
        if (created == CreateResult::created) {
            if (write_file(file, bytes, link.size()))
                commit_file(file, desktop, temporary, link_name);
            else
                discard_file(file, desktop, temporary);
        }
        return;
    }
}

}  // namespace platform
