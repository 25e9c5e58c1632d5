// The POSIX backend's own declarations, shared by its files and by its unit
// tests; nothing else includes this header.
//
// The backend is the stand-in that runs the installer in any terminal. Keys
// come from the controlling terminal, the folder dialog is a line typed on
// it, the registry is a directory tree in the user's configuration folder
// and the shortcut is a Shell Link binary file. Its files are the only ones
// of the native installer that include POSIX headers, one concern each:
//   files.cpp          descriptors, file I/O, temporary files, paths
//   terminal.cpp       the terminal's mode, the signals that must restore it,
//                      the process
//   console.cpp        keys, standard input and the line typed ahead, pacing
//   folder_dialog.cpp  the folder dialog as a line typed on the terminal
//   user_folders.cpp   the desktop and configuration folders, the shortcut
//   shell_link.cpp     the Shell Link bytes (no system call)
//   registry.cpp       the registry as a directory tree
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace platform::posix {

// --- Descriptors and files (files.cpp) -----------------------------------------

// Owns one file descriptor and closes it when it goes.
class Fd {
public:
    constexpr Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

bool write_all(int fd, const void* data, std::size_t size);
void write_text(int fd, const std::string& text);
// Reads a whole file of at most `limit` bytes.
bool read_file(const std::string& path, std::string& contents, std::size_t limit);
// Writes `bytes` to a new file in `folder`, created exclusively so that
// nothing already there, a planted link included, is written through.
// Returns its path, or "" when it could not be fully written.
std::string write_temporary_in(const std::string& folder, const std::string& bytes);
// Moves `from` over `to` in one step. As on Windows, a read-only file at `to`
// is not replaced; a link at `to` is replaced itself, its target untouched.
bool move_over(const std::string& from, const std::string& to);
// Removes the payload's temporary file if one is open under its name. For
// the handlers of the signals that end the process: async-signal-safe.
void remove_named_temporary();

// --- Terminal (terminal.cpp) ------------------------------------------------------

// The controlling terminal, open once start_console has run.
int terminal_fd();

// Normal line editing and echo while the user types a line; key mode again
// afterwards, however the reading ends.
class LineEditing {
public:
    explicit LineEditing(bool wanted);
    ~LineEditing();
    LineEditing(const LineEditing&) = delete;
    LineEditing& operator=(const LineEditing&) = delete;

private:
    bool wanted_;
};

// --- Console (console.cpp) ------------------------------------------------------

// Standard input is taken this many bytes at a time, as a stream buffer
// takes it; a line typed ahead fits in one block, its line end included.
constexpr std::size_t input_block = 512;
// The line typed ahead of the word: read from `input` a byte at a time up to
// its line end, and edited and echoed on the terminal `echo` as that
// terminal's line editing would (its erase, word-erase, kill and end-of-file
// characters); empty at the end of input.
std::string edited_line(int input, int echo);

// --- Folder dialog (folder_dialog.cpp) ------------------------------------------

// `path`, absolute, tidied as text: no "." or ".." parts, no doubled or
// trailing separator, the root stays "/". Links are not resolved: the folder
// keeps the path the user reached it by.
std::string tidy_absolute_path(const std::string& path);

// --- User folders (user_folders.cpp) --------------------------------------------

std::string home_folder();
// $XDG_CONFIG_HOME, else $HOME/.config; "" when neither is known.
std::string config_folder();
// The desktop that the text of a user-dirs.dirs file names, with `home` for
// $HOME; "" when it names none.
std::string desktop_in_user_dirs(const std::string& text, const std::string& home);

// --- Shell link (shell_link.cpp) --------------------------------------------------

// UTF-16 code units of a narrow text, read as UTF-8 (the usual encoding of
// names on this system); a byte that is not part of valid UTF-8 becomes
// U+FFFD.
std::u16string utf16_from_narrow(const std::string& text);

// A time in Windows' FILETIME units (100 ns since 1601) from one in POSIX
// seconds and nanoseconds; 0 for a time before 1601.
std::uint64_t filetime_from(std::int64_t seconds, std::int64_t nanoseconds);

// What the shell records of the link's target when it is there to see.
struct LinkTarget {
    bool seen = false;
    std::uint64_t creation_time = 0;
    std::uint64_t access_time = 0;
    std::uint64_t write_time = 0;
    std::uint32_t size = 0;
};

// A Shell Link binary file (.lnk) with the fields the shell link object was
// given and what was seen of the target.
std::string shell_link(const ShortcutFields& fields, const LinkTarget& target);

}  // namespace platform::posix
