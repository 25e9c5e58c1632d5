// The POSIX backend of platform.h only: the stand-in that runs the installer in
// any terminal. Keys come from the controlling terminal, the folder dialog is
// a line typed on it, the registry is a directory tree in the user's
// configuration folder and the shortcut is a Shell Link binary file. This is
// the one file of the native installer that includes POSIX headers.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"

namespace platform {

namespace {

// --- Descriptors ------------------------------------------------------------------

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
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

bool write_all(int fd, const void* data, std::size_t size) {
    auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void write_text(int fd, const std::string& text) { write_all(fd, text.data(), text.size()); }

// Owns an open directory stream.
struct CloseDir {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// Reads a whole file of at most `limit` bytes.
bool read_file(const std::string& path, std::string& contents, std::size_t limit) {
    const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return false;
    contents.clear();
    char block[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        contents.append(block, static_cast<std::size_t>(got));
        if (contents.size() > limit) {
            errno = EFBIG;
            return false;
        }
    }
}

// Writes `bytes` to a new file in `folder`, created exclusively so that
// nothing already there, a planted link included, is written through.
// Returns its path, or "" when it could not be fully written.
std::string write_temporary_in(const std::string& folder, const std::string& bytes) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string path = folder + "/.zorp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
        Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (file.get() < 0 && errno == EEXIST) continue;
        if (file.get() < 0) return "";
        const bool written = write_all(file.get(), bytes.data(), bytes.size());
        if (::close(file.release()) == 0 && written) return path;
        ::unlink(path.c_str());
        return "";
    }
    return "";
}

// --- Terminal ---------------------------------------------------------------------

// The controlling terminal, from which keys are read with echo and line
// editing off, and the mode it had when the installer started. The one
// instance has static storage, so its destructor puts the original mode back
// on exit() from anywhere as well as after main returns; the signal handlers
// below do it for the signals that end or stop the process.
//
// Outside the normal course of the run the mode is only set while the
// installer's process group is the terminal's foreground group: in the
// background the terminal belongs to someone else (the shell, another job),
// and setting its mode from there would stop the process with SIGTTOU.
// Unless SIGTTOU was ignored from the start: then the system lets the mode
// be set from the background, and the installer has set it from there.
class Terminal {
public:
    constexpr Terminal() = default;
    ~Terminal() { restore(); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Opens the terminal and reads its mode; on failure says why in `why`.
    bool open(std::string& why) {
        fd_.reset(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (fd_.get() < 0 || ::tcgetattr(fd_.get(), &original_) != 0) {
            why = std::strerror(errno);
            return false;
        }
        // Only echo and line editing go: Ctrl-C still interrupts and output
        // post-processing stays, so a line end returns to the margin. A read
        // waits for one byte, and is only made once a poll has seen it.
        keys_ = original_;
        keys_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        keys_.c_cc[VMIN] = 1;
        keys_.c_cc[VTIME] = 0;
        // The normal editing for a line the user types: the original mode,
        // with its own control characters, plus editing and echo.
        line_ = original_;
        line_.c_lflag |= ICANON | ECHO;
        return true;
    }

    int fd() const { return fd_.get(); }

    // SIGTTOU is ignored: setting the mode never stops the process.
    void set_from_background() { from_background_ = 1; }

    // From here until the end the original mode is owed back.
    void take_over() {
        owed_ = 1;
        key_mode();
    }
    // The installer's mode is noted before it is set, so that a stop between
    // the two comes back to the right one.
    void key_mode() {
        reading_line_ = 0;
        ::tcsetattr(fd_.get(), TCSANOW, &keys_);
    }
    void line_mode() {
        reading_line_ = 1;
        ::tcsetattr(fd_.get(), TCSANOW, &line_);
    }

    // The rest is async-signal-safe. TCSANOW, not TCSAFLUSH: a key left
    // unread stays for whoever reads the terminal next.

    // For good: the normal end, an early exit, a signal that ends the process.
    void restore() {
        if (!owed_) return;
        owed_ = 0;
        if (may_set_mode()) ::tcsetattr(fd_.get(), TCSANOW, &original_);
    }
    // While the process is stopped the terminal is left as it was found.
    void suspend() {
        if (owed_ && may_set_mode()) ::tcsetattr(fd_.get(), TCSANOW, &original_);
    }
    // Continued: the mode of whatever the installer was doing comes back.
    void resume() {
        if (owed_ && may_set_mode()) ::tcsetattr(fd_.get(), TCSANOW, reading_line_ ? &line_ : &keys_);
    }

private:
    bool may_set_mode() const { return from_background_ || ::tcgetpgrp(fd_.get()) == ::getpgrp(); }

    Fd fd_;
    termios original_{};
    termios keys_{};
    termios line_{};
    volatile sig_atomic_t owed_ = 0;
    volatile sig_atomic_t reading_line_ = 0;
    volatile sig_atomic_t from_background_ = 0;
};

Terminal terminal;

// Normal line editing and echo while the user types a line; key mode again
// afterwards, however the reading ends.
class LineEditing {
public:
    explicit LineEditing(bool wanted) : wanted_(wanted) {
        if (wanted_) terminal.line_mode();
    }
    ~LineEditing() {
        if (wanted_) terminal.key_mode();
    }
    LineEditing(const LineEditing&) = delete;
    LineEditing& operator=(const LineEditing&) = delete;

private:
    bool wanted_;
};

// SA_RESETHAND has put the default action back and SA_NODEFER leaves the
// signal unblocked, so raising it again ends the process as the signal would
// have ended it, once the terminal has its mode back.
void restore_and_reraise(int signal_number) {
    terminal.restore();
    ::raise(signal_number);
}

// Ctrl-Z (SIGTSTP), or a read or a mode change tried in the background
// (SIGTTIN, SIGTTOU): the terminal gets its original mode back, then the
// signal stops the process with its default action, as it would any program.
// Once continued the handler is put back and the installer's mode set again.
void restore_and_stop(int signal_number) {
    const int saved_errno = errno;
    terminal.suspend();
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction ours {};
    ::sigaction(signal_number, &stop, &ours);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    ::raise(signal_number);  // stopped here until SIGCONT
    // Blocked again until the handler is back, so that another stop in
    // between also finds the terminal restored first.
    ::sigprocmask(SIG_BLOCK, &just_this, nullptr);
    ::sigaction(signal_number, &ours, nullptr);
    terminal.resume();
    errno = saved_errno;
}

// Continued, after a stop of any kind (SIGSTOP too): whoever had the
// terminal meanwhile may have set its own mode.
void set_mode_again(int) {
    const int saved_errno = errno;
    terminal.resume();
    errno = saved_errno;
}

// Installs `handler` for each signal, except one ignored from the start (as
// nohup ignores SIGHUP, or a shell without job control SIGINT and SIGQUIT
// for a command in the background), which stays ignored.
void handle_signals(std::initializer_list<int> signal_numbers, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    for (const int signal_number : signal_numbers) {
        struct sigaction previous {};
        if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(signal_number, &action, nullptr);
    }
}

// The signals a user or the system sends to end or stop a terminal program.
void restore_terminal_on_signals() {
    handle_signals({SIGINT, SIGTERM, SIGHUP, SIGQUIT}, restore_and_reraise, SA_RESETHAND | SA_NODEFER);
    handle_signals({SIGTSTP, SIGTTIN, SIGTTOU}, restore_and_stop, SA_RESTART);
    struct sigaction mode_change {};
    if (::sigaction(SIGTTOU, nullptr, &mode_change) == 0 && mode_change.sa_handler == SIG_IGN)
        terminal.set_from_background();
    // Ignoring SIGCONT would not keep the process from being continued, so
    // its handler goes in whatever the disposition was.
    struct sigaction continued {};
    continued.sa_handler = set_mode_again;
    sigemptyset(&continued.sa_mask);
    continued.sa_flags = SA_RESTART;
    ::sigaction(SIGCONT, &continued, nullptr);
}

// The terminal hung up: no key will ever come, so polling on would never end.
[[noreturn]] void key_input_gone() { exit_process(0); }

// --- Standard input ---------------------------------------------------------------

// Standard input a block at a time, as a stream buffer takes it: what follows
// the word in the block stays unread by the installer.
struct InputBuffer {
    unsigned char bytes[512];
    std::size_t next = 0;
    std::size_t end = 0;
    bool ended = false;
};
InputBuffer input;

// Standard input is the controlling terminal (not a pipe, a file or another
// terminal): tcgetpgrp succeeds only on the calling process's own terminal.
bool input_is_terminal() { return ::isatty(0) && ::tcgetpgrp(0) != -1; }

void fill_input() {
    const LineEditing editing(input_is_terminal());
    ssize_t got;
    while ((got = ::read(0, input.bytes, sizeof input.bytes)) < 0 && errno == EINTR) {
    }
    if (got <= 0) {
        input.ended = true;
        return;
    }
    input.next = 0;
    input.end = static_cast<std::size_t>(got);
}

// --- Timing -----------------------------------------------------------------------

std::int64_t now_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The end of the last pause; zero before the first.
std::int64_t deadline_ns = 0;

// --- Folder dialog ----------------------------------------------------------------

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

// `typed` made absolute against the current folder and tidied as text: no
// "." or ".." parts, no doubled or trailing separator, the root stays "/".
// Links are not resolved: the folder keeps the path the user reached it by.
// "" when the current folder is unknown.
std::string absolute_tidy_path(const std::string& typed) {
    std::string full = typed;
    if (full.empty() || full[0] != '/') {
        const std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
        if (!cwd) return "";
        full = std::string(cwd.get()) + "/" + typed;
    }
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= full.size();) {
        std::size_t end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        const std::string part = full.substr(start, end - start);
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

// --- User folders -----------------------------------------------------------------

std::string home_folder() {
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

// An XDG folder variable counts only when it holds an absolute path, as the
// XDG base directory rules say.
std::string xdg_variable(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? value : "";
}

std::string config_folder() {
    const std::string config = xdg_variable("XDG_CONFIG_HOME");
    if (!config.empty()) return config;
    const std::string home = home_folder();
    return home.empty() ? "" : home + "/.config";
}

// XDG_DESKTOP_DIR from the user's user-dirs.dirs, a file of shell
// assignments such as XDG_DESKTOP_DIR="$HOME/Desktop": the value is in
// double quotes and is either $HOME followed by a path or an absolute path.
// Like the shell that sources the file, the last assignment counts.
std::string desktop_from_user_dirs() {
    const std::string config = config_folder();
    std::string text;
    if (config.empty() || !read_file(config + "/user-dirs.dirs", text, 64 * 1024)) return "";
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
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
            desktop = home_folder() + value.substr(5);
        else if (!value.empty() && value[0] == '/')
            desktop = value;
    }
    return desktop;
}

// --- Shell link -------------------------------------------------------------------

void put16(std::string& bytes, std::uint16_t value) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>(value >> 8);
}
void put32(std::string& bytes, std::uint32_t value) {
    put16(bytes, static_cast<std::uint16_t>(value & 0xFFFF));
    put16(bytes, static_cast<std::uint16_t>(value >> 16));
}
void put64(std::string& bytes, std::uint64_t value) {
    put32(bytes, static_cast<std::uint32_t>(value & 0xFFFFFFFF));
    put32(bytes, static_cast<std::uint32_t>(value >> 32));
}

// UTF-16 code units of a narrow text, read as UTF-8 (the usual encoding of
// names on this system); a byte that is not part of valid UTF-8 becomes
// U+FFFD.
std::u16string utf16_from_narrow(const std::string& text) {
    std::u16string units;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length != 0 && at + length <= text.size();
        for (std::size_t i = 1; valid && i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && code >= smallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            units += u'\xFFFD';
            ++at;
            continue;
        }
        if (code >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(code);
        }
        at += length;
    }
    return units;
}

void put_utf16(std::string& bytes, const std::u16string& units) {
    for (const char16_t unit : units) put16(bytes, unit);
}

// A StringData entry: a count of UTF-16 code units, then the units.
void put_counted_string(std::string& bytes, const std::string& text) {
    std::u16string units = utf16_from_narrow(text);
    units.resize(std::min<std::size_t>(units.size(), 0xFFFF));
    put16(bytes, static_cast<std::uint16_t>(units.size()));
    put_utf16(bytes, units);
}

std::uint64_t filetime_from(const timespec& time) {
    constexpr std::int64_t seconds_from_1601_to_1970 = 11644473600;
    const std::int64_t ticks = (std::int64_t{time.tv_sec} + seconds_from_1601_to_1970) * 10'000'000 + time.tv_nsec / 100;
    return ticks > 0 ? static_cast<std::uint64_t>(ticks) : 0;
}

// The LinkInfo structure: the target as a local path on a fixed volume, in
// the narrow form and, for names beyond ASCII, in UTF-16 too.
std::string link_info(const std::string& local_path) {
    constexpr std::uint32_t header_size = 0x24;  // with the Unicode offsets
    constexpr std::uint32_t volume_id_and_local_base_path = 0x1;
    constexpr std::uint32_t drive_fixed = 3;

    std::string volume_id;
    put32(volume_id, 0x11);  // its own size: 16 bytes of fields and an empty label
    put32(volume_id, drive_fixed);
    put32(volume_id, 0);     // serial number
    put32(volume_id, 0x10);  // label offset
    volume_id += '\0';

    std::string unicode_path;
    put_utf16(unicode_path, utf16_from_narrow(local_path));
    put16(unicode_path, 0);

    const auto volume_id_offset = header_size;
    const auto local_base_path_offset = volume_id_offset + static_cast<std::uint32_t>(volume_id.size());
    const auto common_path_suffix_offset = local_base_path_offset + static_cast<std::uint32_t>(local_path.size() + 1);
    const auto local_base_path_offset_unicode = common_path_suffix_offset + 1;
    const auto common_path_suffix_offset_unicode = local_base_path_offset_unicode + static_cast<std::uint32_t>(unicode_path.size());
    const auto size = common_path_suffix_offset_unicode + 2;

    std::string bytes;
    put32(bytes, size);
    put32(bytes, header_size);
    put32(bytes, volume_id_and_local_base_path);
    put32(bytes, volume_id_offset);
    put32(bytes, local_base_path_offset);
    put32(bytes, 0);  // no network location
    put32(bytes, common_path_suffix_offset);
    put32(bytes, local_base_path_offset_unicode);
    put32(bytes, common_path_suffix_offset_unicode);
    bytes += volume_id;
    bytes += local_path;
    bytes += '\0';
    bytes += '\0';  // empty common path suffix
    bytes += unicode_path;
    put16(bytes, 0);  // empty common path suffix, UTF-16
    return bytes;
}

// A Shell Link binary file (.lnk) with the fields the shell link object was
// given. Like the shell, it records the target's size and times when the
// target is there to see.
std::string shell_link(const ShortcutFields& fields) {
    constexpr std::uint32_t has_link_info = 0x02, has_name = 0x04, has_working_dir = 0x10,
                            has_icon_location = 0x40, is_unicode = 0x80;
    constexpr unsigned char link_clsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                              0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    constexpr std::uint32_t file_attribute_archive = 0x20;
    constexpr std::uint32_t show_normal = 1;

    struct stat target {};
    const bool seen = ::stat(fields.target_path.c_str(), &target) == 0 && S_ISREG(target.st_mode);

    std::string bytes;
    put32(bytes, 0x4C);  // header size
    bytes.append(reinterpret_cast<const char*>(link_clsid), sizeof link_clsid);
    put32(bytes, has_link_info | has_name | has_working_dir | has_icon_location | is_unicode);
    put32(bytes, seen ? file_attribute_archive : 0);
    put64(bytes, seen ? filetime_from(target.st_mtim) : 0);  // creation: no birth time in stat
    put64(bytes, seen ? filetime_from(target.st_atim) : 0);
    put64(bytes, seen ? filetime_from(target.st_mtim) : 0);
    put32(bytes, seen ? static_cast<std::uint32_t>(target.st_size & 0xFFFFFFFF) : 0);
    put32(bytes, static_cast<std::uint32_t>(fields.icon_index));
    put32(bytes, show_normal);
    put16(bytes, 0);  // hot key
    put16(bytes, 0);  // reserved
    put32(bytes, 0);
    put32(bytes, 0);

    bytes += link_info(fields.target_path);
    // StringData in its fixed order: name, working directory, icon location.
    put_counted_string(bytes, fields.description);
    put_counted_string(bytes, fields.working_directory);
    put_counted_string(bytes, fields.icon_path);
    put32(bytes, 0);  // terminal block: no extra data
    return bytes;
}

// --- Registry ---------------------------------------------------------------------

// Windows' codes for the same failures.
constexpr long error_file_not_found = 2;
constexpr long error_access_denied = 5;
constexpr long error_gen_failure = 31;
constexpr long error_invalid_parameter = 87;
constexpr long error_more_data = 234;
constexpr long error_unsupported_type = 1630;

long status_from(int error) {
    if (error == ENOENT || error == ENOTDIR) return error_file_not_found;
    if (error == EACCES || error == EPERM || error == EROFS) return error_access_denied;
    if (error == EFBIG) return error_more_data;
    return error_gen_failure;
}

// The file name suffixes of the value types, in the order a value's file is
// looked for.
constexpr const char* value_types[] = {
    "REG_SZ",        "REG_EXPAND_SZ",     "REG_MULTI_SZ",      "REG_BINARY",
    "REG_DWORD",     "REG_DWORD_BIG_ENDIAN", "REG_QWORD",      "REG_NONE",
    "REG_LINK",      "REG_RESOURCE_LIST", "REG_FULL_RESOURCE_DESCRIPTOR", "REG_RESOURCE_REQUIREMENTS_LIST"};

// The folder that stands for `subkey` of HKEY_CURRENT_USER: each part of the
// key name one level. "" for a name with a part no folder could stand for.
std::string key_folder(const char* subkey) {
    const std::string config = config_folder();
    if (config.empty() || !subkey) return "";
    std::string folder = config + "/zorp-installer/registry/HKEY_CURRENT_USER";
    const std::string name = subkey;
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = name.find('\\', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos) return "";
        folder += "/" + part;
        start = end + 1;
    }
    return folder;
}

const std::string& folder_of(const RegistryKey& key) { return *static_cast<const std::string*>(key.get()); }

bool valid_value_name(const char* name) { return name && !std::strchr(name, '/'); }

// %NAME% replaced by the environment variable's value, as the system expands
// an expandable string; a name that is not set stays as it was written.
std::string expand_environment(const std::string& text) {
    std::string expanded;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('%', at);
        const std::size_t close = open == std::string::npos ? std::string::npos : text.find('%', open + 1);
        if (close == std::string::npos) break;
        expanded.append(text, at, open - at);
        const std::string name = text.substr(open + 1, close - open - 1);
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value) {
            expanded += value;
            at = close + 1;
        } else {
            expanded += '%' + name;
            at = close;  // the closing % may open the next name
        }
    }
    expanded.append(text, at, std::string::npos);
    return expanded;
}

}  // namespace

// --- Process ----------------------------------------------------------------------

void start_console() {
    std::string why;
    if (!terminal.open(why)) {
        write_text(2, "ZORP2.2INS: no terminal to read keys from (/dev/tty: " + why + ")\n");
        std::exit(1);
    }
    // Output errors are ignored: a closed pipe must not end the run.
    ::signal(SIGPIPE, SIG_IGN);
    restore_terminal_on_signals();
    terminal.take_over();
    // Standard input and output are read and written straight through their
    // descriptors, so no stream ties them and nothing waits in a buffer.
}

void initialize_com() {}

void exit_process(int status) { std::exit(status); }

// --- Console ----------------------------------------------------------------------

void write_char(char c) {
    while (::write(1, &c, 1) < 0 && errno == EINTR) {
    }
}

bool key_waiting() {
    pollfd terminal_poll{terminal.fd(), POLLIN, 0};
    int ready;
    while ((ready = ::poll(&terminal_poll, 1, 0)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) return false;
    if (terminal_poll.revents & POLLIN) return true;
    if (terminal_poll.revents & (POLLHUP | POLLERR | POLLNVAL)) key_input_gone();
    return false;
}

int read_key() {
    for (;;) {
        unsigned char key;
        const ssize_t got = ::read(terminal.fd(), &key, 1);
        if (got == 1) return key;
        if (got < 0 && errno == EINTR) continue;
        key_input_gone();  // end of input, or EIO after a hang-up
    }
}

int peek_input() {
    if (input.next == input.end && !input.ended) fill_input();
    return input.next == input.end ? end_of_input : input.bytes[input.next];
}

void skip_input() {
    if (input.next < input.end) ++input.next;
}

void sleep_ms(std::int32_t ms) {
    if (ms <= 0) return;
    const std::int64_t pause = std::int64_t{ms} * 1'000'000;
    const std::int64_t now = now_ns();
    // Within one pause of the last deadline the pauses form one chain, so
    // the overshoot of each sleep is not added up; after a longer gap (the
    // user typing a word) the chain starts afresh.
    deadline_ns = deadline_ns != 0 && now - deadline_ns < pause ? deadline_ns + pause : now + pause;
    const timespec deadline{static_cast<time_t>(deadline_ns / 1'000'000'000), static_cast<long>(deadline_ns % 1'000'000'000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// --- Shell ------------------------------------------------------------------------

void zero_folder_dialog() { folder_dialog = FolderDialog{}; }

void fill_folder_dialog(char* display_name, const char* title) {
    folder_dialog.display_name = display_name;
    folder_dialog.title = title ? title : "";
}

bool browse_for_folder(char* path) {
    const int tty = terminal.fd();
    // Keys typed before the dialog opened were meant for the console prompt.
    ::tcflush(tty, TCIFLUSH);
    const LineEditing editing(true);
    write_text(tty, folder_dialog.title + "\nType the folder's path and press Enter (an empty line cancels): ");
    std::string typed;
    if (!read_line(tty, typed) || typed.empty()) return false;

    const std::string folder = absolute_tidy_path(typed);
    if (folder.empty()) {
        write_text(tty, "The current folder is unknown, so \"" + typed + "\" cannot be found.\n");
        return false;
    }
    if (folder.size() + 1 > max_path) {
        write_text(tty, "The path is too long (at most " + std::to_string(max_path - 1) + " bytes): " + folder + "\n");
        return false;
    }
    struct stat status {};
    if (folder.find('\0') != std::string::npos || ::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        write_text(tty, "Not an existing folder: " + folder + "\n");
        return false;
    }
    // As the shell does: the display name goes into the descriptor's buffer,
    // then the path into the caller's, which is usually the same one.
    if (folder_dialog.display_name) {
        const std::string display_name = folder == "/" ? folder : folder.substr(folder.rfind('/') + 1);
        std::memcpy(folder_dialog.display_name, display_name.c_str(), display_name.size() + 1);
    }
    std::memcpy(path, folder.c_str(), folder.size() + 1);
    return true;
}

bool desktop_folder(char* path) {
    std::string desktop = xdg_variable("XDG_DESKTOP_DIR");
    if (desktop.empty()) desktop = desktop_from_user_dirs();
    if (desktop.empty() && !home_folder().empty()) desktop = home_folder() + "/Desktop";
    // The shell gives the folder without a trailing separator.
    while (desktop.size() > 1 && desktop.back() == '/') desktop.pop_back();
    if (desktop.empty() || desktop.size() + 1 > max_path) return false;
    std::memcpy(path, desktop.c_str(), desktop.size() + 1);
    return true;
}

void save_desktop_shortcut(const ShortcutFields& fields, const char* link_name) {
    char desktop[max_path];
    if (!desktop_folder(desktop)) return;
    const std::string temporary = write_temporary_in(desktop, shell_link(fields));
    if (temporary.empty()) return;
    if (!replace_file(temporary, std::string(desktop) + "/" + link_name)) ::unlink(temporary.c_str());
}

// --- Paths ------------------------------------------------------------------------

char path_separator() { return '/'; }

bool is_absolute_path(const std::string& path) { return !path.empty() && path[0] == '/'; }

// --- Files ------------------------------------------------------------------------
// A file's read-only attribute is the absence of its owner's write bit.

CreateResult create_new_file(const std::string& path, FileHandle& file) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        file = fd;
        return CreateResult::created;
    }
    return errno == EEXIST ? CreateResult::name_taken : CreateResult::failed;
}

bool write_file(FileHandle file, const unsigned char* data, std::size_t size) {
    return write_all(static_cast<int>(file), data, size);
}

bool close_file(FileHandle file) { return ::close(static_cast<int>(file)) == 0; }

bool replace_file(const std::string& from, const std::string& to) {
    // Windows refuses to replace a read-only file. rename() replaces a link
    // at `to` itself and leaves its target alone.
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && !(existing.st_mode & S_IWUSR)) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool delete_file(const std::string& path, bool clear_read_only) {
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) != 0) return false;
    if (S_ISREG(existing.st_mode) && !(existing.st_mode & S_IWUSR) && !clear_read_only) return false;
    // Clearing the attribute before the unlink would change nothing here but
    // the mode of any other hard link to the same file: unlink needs no write
    // permission on the file, so the name is simply removed.
    return ::unlink(path.c_str()) == 0;
}

// --- Registry ---------------------------------------------------------------------
// One folder per key under the user's configuration folder, one file per
// value named <value name>.<type name>, holding the data bytes as stored.

long create_key_for_setting(const char* subkey, RegistryKey& key) {
    const std::string folder = key_folder(subkey);
    if (folder.empty()) return error_invalid_parameter;
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string level = folder.substr(0, slash);
        if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return status_from(errno);
        if (slash == std::string::npos) break;
    }
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return error_access_denied;
    key.reset(new std::string(folder));
    return 0;
}

long set_string_value(const RegistryKey& key, const char* name, const std::string& data) {
    if (!key.get() || !valid_value_name(name)) return error_invalid_parameter;
    const std::string& folder = folder_of(key);
    std::string bytes = data;
    bytes += '\0';
    const std::string temporary = write_temporary_in(folder, bytes);
    if (temporary.empty()) return error_access_denied;
    const std::string value = folder + "/" + name + ".";
    if (::rename(temporary.c_str(), (value + "REG_SZ").c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return status_from(error);
    }
    // A value has one type: whatever type it had before goes.
    for (const char* type : value_types)
        if (std::strcmp(type, "REG_SZ") != 0) ::unlink((value + type).c_str());
    return 0;
}

long open_key_for_reading(const char* subkey, RegistryKey& key) {
    const std::string folder = key_folder(subkey);
    if (folder.empty()) return error_invalid_parameter;
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return status_from(errno);
    if (!S_ISDIR(status.st_mode)) return error_file_not_found;
    key.reset(new std::string(folder));
    return 0;
}

long get_string_value(const RegistryKey& key, const char* name, char* buffer, std::uint32_t& size) {
    if (!key.get() || !valid_value_name(name)) return error_invalid_parameter;
    const std::string value = folder_of(key) + "/" + name + ".";
    std::string type;
    for (const char* candidate : value_types) {
        struct stat status {};
        if (::stat((value + candidate).c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            type = candidate;
            break;
        }
    }
    if (type.empty()) return error_file_not_found;
    if (type != "REG_SZ" && type != "REG_EXPAND_SZ") return error_unsupported_type;

    std::string data;
    constexpr std::size_t largest_value = 1024 * 1024;
    if (!read_file(value + type, data, largest_value)) return status_from(errno);
    // The caller always gets a terminated string: an expandable one comes
    // back expanded, and a string stored without its zero gets one.
    if (type == "REG_EXPAND_SZ") {
        data = expand_environment(data.substr(0, data.find('\0')));
        data += '\0';
    } else if (data.empty() || data.back() != '\0') {
        data += '\0';
    }
    if (data.size() > size) {
        size = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), UINT32_MAX));
        return error_more_data;
    }
    std::memcpy(buffer, data.data(), data.size());
    size = static_cast<std::uint32_t>(data.size());
    return 0;
}

long delete_key(const char* subkey) {
    const std::string folder = key_folder(subkey);
    if (folder.empty()) return error_invalid_parameter;
    const std::unique_ptr<DIR, CloseDir> key(::opendir(folder.c_str()));
    if (!key) return status_from(errno);
    std::vector<std::string> values;
    while (const dirent* entry = ::readdir(key.get())) {
        const std::string entry_name = entry->d_name;
        if (entry_name == "." || entry_name == "..") continue;
        struct stat status {};
        if (::fstatat(::dirfd(key.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return status_from(errno);
        // As on Windows, a key that has subkeys is not deleted.
        if (S_ISDIR(status.st_mode)) return error_access_denied;
        values.push_back(entry_name);
    }
    for (const auto& value : values)
        if (::unlinkat(::dirfd(key.get()), value.c_str(), 0) != 0 && errno != ENOENT) return status_from(errno);
    if (::rmdir(folder.c_str()) != 0) return status_from(errno);
    return 0;
}

void close_key(RegistryHandle handle) { delete static_cast<std::string*>(handle); }

}  // namespace platform
