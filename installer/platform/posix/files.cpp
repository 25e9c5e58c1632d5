// Descriptors, file I/O, temporary files and paths of the POSIX backend.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "footprint/payload_stream.h"
#include "posix.h"

namespace platform {

namespace posix {

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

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

bool read_file(const std::string& path, std::string& contents, std::size_t limit) {
    const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return file.get() >= 0 && read_all(file.get(), contents, limit);
}

bool read_all(int fd, std::string& contents, std::size_t limit) {
    contents.clear();
    char block[4096];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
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

// --- Temporary files --------------------------------------------------------------
// A temporary file, a payload file's or the stand-in's own (the shortcut,
// a registry value), is written without a name (O_TMPFILE) where the file
// system can make one: until its commit links it in, the system frees it
// however the process ends, SIGKILL included. Elsewhere it is created under
// its temporary name, and the handlers of the signals that end the process
// remove that name before the signal ends it.

namespace {

// Every signal waits while it is held: the few calls in which a temporary
// name exists that no handler knows of, or that a handler would wrongly
// remove, are one step for them.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, &previous_);
    }
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// The one temporary file open under its name, for the signal handlers: the
// installer writes one file at a time. Changed only while signals are held.
struct NamedTemporary {
    volatile sig_atomic_t fd = -1;
    char path[PATH_MAX] = {};

    void remember(int named, const std::string& name) {
        const std::size_t length = std::min(name.size(), sizeof path - 1);
        std::memcpy(path, name.data(), length);
        path[length] = '\0';
        fd = named;
    }
    void forget() { fd = -1; }
};
NamedTemporary named_temporary;

// The errors with which a kernel or a file system without unnamed files
// refuses O_TMPFILE; any other error the named file would meet too.
bool no_unnamed_files_here(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

std::string folder_of(const std::string& path) {
    const auto cut = path.rfind('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

// Links an unnamed file in at `path`, never over anything already there.
// /proc/self/fd serves any process; AT_EMPTY_PATH serves where there is no
// /proc but the process may link by descriptor.
bool give_name(int fd, const std::string& path) {
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, by_descriptor.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    return errno != EEXIST && ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

// The names a temporary file may take, in the order its creation tries
// them: the attempt-th for `base`, or "" where there is none.
struct TemporaryNames {
    std::string (*name_for)(const std::string& base, unsigned attempt);
    const std::string& base;
    unsigned attempts;
};

// Links an unnamed file in at `name`, the name its creation found free; or,
// where that name has been taken since, at the next name of the same
// sequence that is free, as the creation would have moved on. `name` is
// then the name it got.
bool give_free_name(int fd, const TemporaryNames& names, std::string& name) {
    if (give_name(fd, name)) return true;
    bool taken = errno == EEXIST;
    bool past = false;
    for (unsigned attempt = 0; taken && attempt < names.attempts; ++attempt) {
        const std::string next = names.name_for(names.base, attempt);
        if (next.empty()) break;
        if (!past) {
            past = next == name;
            continue;
        }
        name = next;
        if (give_name(fd, name)) return true;
        taken = errno == EEXIST;
    }
    return false;
}

// A file's read-only attribute is the absence of its owner's write bit.
bool read_only_file_at(const std::string& path) {
    struct stat existing {};
    return ::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && !(existing.st_mode & S_IWUSR);
}

// The stand-in's own temporary names in `folder`: hidden, and told apart
// from another run's by the process id.
std::string own_temporary_name(const std::string& folder, unsigned attempt) {
    return folder + "/.zorp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
}
constexpr unsigned own_temporary_attempts = 100;

// Creates the temporary file `path` (see create_temporary_file).
CreateResult create_temporary(const std::string& path, int& fd) {
    // The name must be free now, as if the file were made under it, so that
    // the commit finds it free too unless someone takes it meanwhile.
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) return CreateResult::name_taken;
    if (errno != ENOENT) return CreateResult::failed;
    const int unnamed = ::open(folder_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (unnamed >= 0) {
        fd = unnamed;
        return CreateResult::created;
    }
    if (!no_unnamed_files_here(errno) || named_temporary.fd >= 0) return CreateResult::failed;

    const SignalsHeld held;
    const int named = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (named < 0) return errno == EEXIST ? CreateResult::name_taken : CreateResult::failed;
    named_temporary.remember(named, path);
    fd = named;
    return CreateResult::created;
}

// Puts the temporary file `fd`, created as `path` of `names`, in place of
// `target` with `move`, and closes it. On not_moved errno says why.
Replaced commit_temporary(int fd, const std::string& path, const TemporaryNames& names, const std::string& target,
                          Mover move) {
    // From the link to the rename the file has its temporary name: a signal
    // that ends the process waits until the name is gone again.
    const SignalsHeld held;
    std::string name = path;
    const bool named = named_temporary.fd == fd || give_free_name(fd, names, name);
    named_temporary.forget();
    const bool closed = ::close(fd) == 0;
    if (named && closed && move(name, target)) return Replaced::done;
    const int error = errno;
    if (named) ::unlink(name.c_str());
    errno = error;
    return named && closed ? Replaced::not_moved : Replaced::not_written;
}

void discard_temporary(int fd, const std::string& path) {
    const SignalsHeld held;
    const bool named = named_temporary.fd == fd;
    named_temporary.forget();
    ::close(fd);
    if (named) ::unlink(path.c_str());
}

}  // namespace

bool move_over(const std::string& from, const std::string& to) {
    return !read_only_file_at(to) && ::rename(from.c_str(), to.c_str()) == 0;
}

Replaced replace_file(const std::string& folder, const std::string& target, const std::string& bytes, Mover move) {
    const TemporaryNames names{own_temporary_name, folder, own_temporary_attempts};
    int fd = -1;
    std::string path;
    for (unsigned attempt = 0; fd < 0 && attempt < names.attempts; ++attempt) {
        path = own_temporary_name(folder, attempt);
        if (create_temporary(path, fd) == CreateResult::failed) return Replaced::not_written;
    }
    if (fd < 0) return Replaced::not_written;
    if (!write_all(fd, bytes.data(), bytes.size())) {
        discard_temporary(fd, path);
        return Replaced::not_written;
    }
    return commit_temporary(fd, path, names, target, move);
}

void remove_named_temporary() {
    if (named_temporary.fd >= 0) ::unlink(named_temporary.path);
}

}  // namespace posix

using posix::write_all;

// --- Paths ------------------------------------------------------------------------

char path_separator() { return '/'; }

// Names here are UTF-8, counted as Windows counts the same name.
std::size_t characters_in(const std::string& text) { return posix::utf16_from_narrow(text).size(); }

bool is_absolute_path(const std::string& path) { return !path.empty() && path[0] == '/'; }

// --- Files ------------------------------------------------------------------------

CreateResult create_temporary_file(const std::string& path, FileHandle& file) {
    int fd = -1;
    const CreateResult created = posix::create_temporary(path, fd);
    if (created == CreateResult::created) file = fd;
    return created;
}

bool write_file(FileHandle file, const unsigned char* data, std::size_t size) {
    return write_all(static_cast<int>(file), data, size);
}

bool commit_file(FileHandle file, const std::string& path, const std::string& target) {
    using namespace posix;
    const TemporaryNames names{footprint::temporary_name_for, target, footprint::max_temporary_attempts};
    return commit_temporary(static_cast<int>(file), path, names, target, move_over) == Replaced::done;
}

void discard_file(FileHandle file, const std::string& path) { posix::discard_temporary(static_cast<int>(file), path); }

DeleteResult delete_file(const std::string& path, bool clear_read_only) {
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) != 0) return DeleteResult::absent;
    if (S_ISREG(existing.st_mode) && !(existing.st_mode & S_IWUSR) && !clear_read_only) return DeleteResult::stays;
    // Clearing the attribute before the unlink would change nothing here but
    // the mode of any other hard link to the same file: unlink needs no write
    // permission on the file, so the name is simply removed.
    if (::unlink(path.c_str()) == 0) return DeleteResult::deleted;
    return ::lstat(path.c_str(), &existing) == 0 ? DeleteResult::stays : DeleteResult::absent;
}

}  // namespace platform
