// The desktop named in a user-dirs.dirs file. Whatever the text, the desktop
// found is an absolute path or none; an assignment added after the text is
// the one that counts, as the shell that sources the file takes the last; and
// a path quoted as the file writes it (\" and \\ escaped) reads back as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "posix.h"

namespace {

using platform::posix::desktop_in_user_dirs;

const std::string home = "/home/player";

std::string quoted(const std::string& path) {
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string desktop = desktop_in_user_dirs(text, home);
    if (!desktop.empty() && desktop[0] != '/') std::abort();

    if (desktop_in_user_dirs(text + "\nXDG_DESKTOP_DIR=\"$HOME/Desk top\"\n", home) != home + "/Desk top") std::abort();

    // The text as one path on one line.
    std::string path = "/";
    for (const char c : text)
        if (c != '\n') path += c;
    if (desktop_in_user_dirs("XDG_DESKTOP_DIR=" + quoted(path), home) != path) std::abort();
    if (desktop_in_user_dirs(" \tXDG_DESKTOP_DIR=" + quoted("$HOME" + path) + " # comment\n", home) != home + path)
        std::abort();
    return 0;
}
