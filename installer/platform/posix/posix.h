// The POSIX backend's own declarations, shared by its files and by its unit
// tests; nothing else includes this header.
//
// The backend is the stand-in that runs the installer in any terminal. Keys
// come from the controlling terminal, the folder dialog is a line typed on
// it, the registry is a directory tree in the user's configuration folder
// and the shortcut is a Shell Link binary file. Its files are the only ones
// of the native installer that include POSIX headers. A seam function is in
// the file of the same name in every backend:
//   process.cpp        the library search, COM, the process's exit
//   console.cpp        the console's start, standard output, keys, standard
//                      input
//   pacing.cpp         the pauses
//   folders.cpp        the held folders
//   files.cpp          descriptors, file I/O, temporary files, deletions,
//                      paths
//   shell.cpp          the folder dialog, the desktop and its shortcut
//   registry.cpp       the registry as a directory tree
// and the stand-in's own, beside them:
//   terminal.cpp       the terminal's mode, the signals that must restore it
//   line_editor.cpp    a line edited as the terminal's line mode edits it
//                      (no system call)
//   folder_dialog.cpp  the folder dialog's line, typed on the terminal
//   user_folders.cpp   the desktop and configuration folders (XDG)
//   shell_link.cpp     the Shell Link bytes (no system call)
//   user_rights.cpp    the user's own rights in the user's own places
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

struct termios;

namespace platform::posix {

// --- Descriptors and files (files.cpp) -----------------------------------------

// Closes a descriptor; Fd calls it.
void close_fd(int fd);
// Owns one file descriptor and closes it when it goes.
using Fd = Owner<int, -1, close_fd>;

bool write_all(int fd, const void* data, std::size_t size);
void write_text(int fd, const std::string& text);
// Reads a whole file of at most `limit` bytes.
bool read_file(const std::string& path, std::string& contents, std::size_t limit);
// Reads the rest of an open file, at most `limit` bytes.
bool read_all(int fd, std::string& contents, std::size_t limit);
// Moves `from` over `to` in `folder` in one step. As on Windows, a read-only
// file at `to` is not replaced; a link at `to` is replaced itself, its
// target untouched.
bool move_over(int folder, const std::string& from, const std::string& to);
// move_over in the folder open as `folder` of the hold `held`, only while the
// path it was held by still leads to it: platform::replace_file's move.
bool move_in_held(FolderHandle held, int folder, const std::string& from, const std::string& to);
// Puts a temporary file in place of a target in the same folder, or says why
// not: errno then tells what the move met.
using Mover = std::function<bool(int folder, const std::string& from, const std::string& to)>;
enum class Replaced { done, not_written, not_moved };
// Puts `size` bytes of `data` in place of the file `target` in the folder
// open as `folder` in one step, with `move`: move_over, or a plain rename
// where a read-only file at `target` means nothing. They are written first to a temporary
// file in `folder`, named as temporary_name_for says, with the payload
// files' care: never through anything already at its name, a planted link
// included; without a name until the move where the file system allows, and
// otherwise removed by the handlers of the signals that end the process.
// After the move the folder is flushed too, through `readable`, the folder
// open for reading (-1: left to the system). This is the form under
// platform::replace_file, and the registry's values use it as well.
Replaced replace_file(int folder, const std::string& target, const unsigned char* data, std::size_t size,
                      const Mover& move, int readable);
// Removes the temporary file open under its name, if there is one. For the
// handlers of the signals that end the process: async-signal-safe.
void remove_named_temporary();

// --- Held folders (folders.cpp) ----------------------------------------------------

// One hold: the folder's descriptor, the path it was held by, and what the
// system knows the folder by, to tell whether that path still leads to it.
struct HeldPath {
    Fd fd;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    bool users_place = false;  // reached with the user's rights (UserRights)
    // The same folder opened for reading, for fsync, which refuses an O_PATH
    // descriptor; none where the folder may not be read.
    Fd readable;
};
// The hold a handle stands for; null for no_folder.
HeldPath* held(FolderHandle folder);
// The descriptor of a held folder while the path it was held by still leads
// to it; -1 when it holds none, or the path leads elsewhere now.
int held_descriptor(FolderHandle folder);

// --- Pacing (pacing.cpp) --------------------------------------------------------------

// The monotonic clock, in nanoseconds.
std::int64_t now_ns();

// --- Console (console.cpp) ------------------------------------------------------------

// Takes the keys typed ahead of the word as they come until `deadline_ns`
// (now_ns), and on while output is stopped; nothing once none is taken.
void take_keys_ahead_until(std::int64_t deadline_ns);

// --- The user's rights (user_rights.cpp) -------------------------------------------

// Started through sudo as root (SUDO_UID or SUDO_GID set, the real user
// root), the stand-in reaches the user's own places, the desktop and the
// record, with the file-system rights of the user sudo runs it for, as
// Windows' installer asks what the user's unelevated token may do there:
// while one of these lives, every file act has that user's rights (file
// system user, group and the user's groups), and root's again afterwards.
// Elsewhere, or where not `wanted`, it changes nothing. One thread: the
// groups are the process's.
class UserRights {
public:
    explicit UserRights(bool wanted = true);
    ~UserRights();
    UserRights(const UserRights&) = delete;
    UserRights& operator=(const UserRights&) = delete;

    // False where sudo's variables name no user of this system, or the
    // rights could not be taken: nothing is done in the user's places then.
    bool held() const { return held_; }

private:
    bool held_ = true;
    bool changed_ = false;
    unsigned saved_uid_ = 0;
    unsigned saved_gid_ = 0;
    std::vector<gid_t> saved_groups_;
};

// --- Terminal (terminal.cpp) ------------------------------------------------------

// Opens the controlling terminal and reads its mode; on failure says why.
bool open_terminal(std::string& why);
// Puts the installer's key mode on the terminal, and the handlers of the
// signals that must restore it first.
void take_over_terminal();
// The controlling terminal, open once start_console has run.
int terminal_fd();

// Key mode: a key at a time, not echoed, the terminal's signal and
// flow-control characters and its line-end mapping applied as keys arrive.
void key_mode();
// Key mode for keys typed ahead of a line, which the installer takes as they
// arrive and edits (LineEditor): the terminal applies neither its signal and
// flow-control characters nor its line-end mapping, which the editor does.
void typing_ahead_mode();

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

// --- Line editing (line_editor.cpp) ------------------------------------------------

// A control character that the terminal's echo shows as ^ and a letter
// (^[ for ESC, ^? for DEL) where ECHOCTL is set: all but the tab.
bool shown_as_caret(unsigned char c);

constexpr int no_key = -1;

// What a terminal's line mode edits a line with: its control characters
// (no_key when off) and the flags that its editing and echo follow. Echo
// itself is on.
struct LineRules {
    int erase = no_key;            // VERASE
    int word_erase = no_key;       // VWERASE
    int kill = no_key;             // VKILL
    int end_of_file = no_key;      // VEOF
    int end_of_line = no_key;      // VEOL
    int end_of_line_2 = no_key;    // VEOL2
    int literal_next = no_key;     // VLNEXT
    int reprint = no_key;          // VREPRINT
    bool echo_erase = false;       // ECHOE
    bool echo_kill = false;        // ECHOK
    bool echo_kill_erase = false;  // ECHOKE
    bool echo_control = false;     // ECHOCTL
    bool echo_print = false;       // ECHOPRT
    bool utf8 = false;             // IUTF8
    int interrupt = no_key;        // VINTR, with ISIG
    int quit = no_key;             // VQUIT, with ISIG
    int suspend = no_key;          // VSUSP, with ISIG
    int start = no_key;            // VSTART, with IXON
    int stop = no_key;             // VSTOP, with IXON
    bool restart_any = false;      // IXANY
    bool ignore_cr = false;        // IGNCR
    bool cr_to_nl = false;         // ICRNL
    bool nl_to_cr = false;         // INLCR
    bool keep_on_signal = false;   // NOFLSH
};

// The rules of `mode` with line editing on, as the Linux terminal applies
// them (the extensions only with IEXTEN).
LineRules line_rules_of(const termios& mode);
// The rules of the installer's line mode on its terminal (terminal.cpp).
LineRules line_rules();

// A line edited key by key as the Linux terminal's line mode (n_tty) edits
// it, its echo as the terminal would echo it. The keys are the bytes as they
// arrive: the editor applies the terminal's flow control, signal characters
// and line-end mapping itself, so that a key after literal-next escapes
// them as it escapes the editing keys.
class LineEditor {
public:
    // `column`: where the cursor is when the line starts.
    LineEditor(const LineRules& rules, unsigned column);

    // Takes one key; true once the line is complete: ended by a line end,
    // which line() keeps, or by the end-of-file character, which it does
    // not (an empty line so ended is the end of input).
    bool take(unsigned char key);
    const std::string& line() const { return line_; }
    // What is to be echoed for the keys taken since the last call; nothing
    // while output is stopped.
    std::string take_echo();
    // The signal that the last key stands for (SIGINT, SIGQUIT, SIGTSTP), or
    // 0. The line and the echo not yet taken are gone with it, unless
    // NOFLSH keeps them.
    int signal_raised() const { return signal_; }
    // The stop key stopped output, and no start key (or, with IXANY, any
    // key) has started it again.
    bool output_stopped() const { return stopped_; }
    // No key taken has left a trace: no text, no echo to come, no key
    // pending (literal-next), output not stopped.
    bool holds_nothing() const { return line_.empty() && echo_.empty() && !literal_ && !erasing_ && !stopped_; }

private:
    void insert(unsigned char key);
    void erase(unsigned char key);
    void erase_tab();
    void finish_erasing();
    void echo_char(unsigned char c);
    void echo_raw(const std::string& bytes);
    bool continues_character(unsigned char c) const;

    LineRules rules_;
    std::string line_;
    std::string echo_;
    unsigned column_;
    unsigned canon_column_ = 0;  // the column the line's first character was echoed in
    bool literal_ = false;       // the next key is taken as it is
    bool stopped_ = false;       // output stopped by the stop key
    int signal_ = 0;             // the signal of the last key taken
    bool erasing_ = false;       // between the \ and the / of ECHOPRT's erase echo
};

// --- Folder dialog (folder_dialog.cpp) ------------------------------------------

// `path`, absolute, tidied as text: no "." or ".." parts, no doubled or
// trailing separator, the root stays "/". Links are not resolved: the folder
// keeps the path the user reached it by.
std::string tidy_absolute_path(const std::string& path);
// The existing folder whose path the user types as one line on `tty`,
// absolute and tidied; "" for an empty line, the end of input, or once the
// terminal has been told why the line names none.
std::string typed_folder(int tty);

// --- User folders (user_folders.cpp) --------------------------------------------

std::string home_folder();
// The desktop folder: $XDG_DESKTOP_DIR, else the one user-dirs.dirs names,
// else $HOME/Desktop; without a trailing separator. "" when none is known or
// its path is longer than the system's longest.
std::string desktop_path();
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
