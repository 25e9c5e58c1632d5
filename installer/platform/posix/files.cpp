// Descriptors, file I/O, a file replaced through a temporary one, and paths
// of the POSIX backend.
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
#include <functional>
#include <memory>
#include <string>

#include "platform/temporary_names.h"
#include "posix.h"

namespace platform {

namespace posix {

void close_fd(int fd) { ::close(fd); }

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

namespace {

// One part of a path: a name within a folder, never a path of its own.
bool one_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

// --- Temporary files --------------------------------------------------------------
// A temporary file, a payload file's or the stand-in's own (the shortcut,
// a registry value), is written without a name (O_TMPFILE) where the file
// system can make one: until its commit links it in, the system frees it
// however the process ends, SIGKILL included. Elsewhere it is created under
// its temporary name, and the handlers of the signals that end the process
// remove that name, in the folder it was made in, before the signal ends it.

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
// installer writes one file at a time. The folder is the descriptor it was
// made through, which stays open as long as the file does. Changed only
// while signals are held.
struct NamedTemporary {
    volatile sig_atomic_t fd = -1;
    int folder = -1;
    char name[NAME_MAX + 1] = {};

    void remember(int named, int in, const std::string& file_name) {
        const std::size_t length = std::min(file_name.size(), sizeof name - 1);
        std::memcpy(name, file_name.data(), length);
        name[length] = '\0';
        folder = in;
        fd = named;
    }
    void forget() { fd = -1; }
};
NamedTemporary named_temporary;

// The errors with which a kernel or a file system without unnamed files
// refuses O_TMPFILE; any other error the named file would meet too.
bool no_unnamed_files_here(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Links an unnamed file in at `name` in `folder`, never over anything already
// there. /proc/self/fd serves any process; AT_EMPTY_PATH serves where there
// is no /proc but the process may link by descriptor.
bool give_name(int fd, int folder, const std::string& name) {
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, by_descriptor.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    return errno != EEXIST && ::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0;
}

// Links an unnamed file in at `name`, the name its creation found free; or,
// where that name has been taken since, at the next of the temporary names
// for `target` that is free, as the creation would have moved on. `name` is
// then the name it got.
bool give_free_name(int fd, int folder, const std::string& target, std::string& name) {
    if (give_name(fd, folder, name)) return true;
    bool taken = errno == EEXIST;
    bool past = false;
    for (unsigned attempt = 0; taken && attempt < max_temporary_attempts; ++attempt) {
        const std::string next = temporary_name_for(target, attempt);
        if (next.empty()) break;
        if (!past) {
            past = next == name;
            continue;
        }
        name = next;
        if (give_name(fd, folder, name)) return true;
        taken = errno == EEXIST;
    }
    return false;
}

// A file's read-only attribute is the absence of its owner's write bit.
bool read_only_file_at(int folder, const std::string& name) {
    struct stat existing {};
    return ::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode) &&
           !(existing.st_mode & S_IWUSR);
}

enum class CreateResult { created, name_taken, failed };

// Creates the temporary file `name` in `folder` for writing, never opening
// anything already at that name, a link included (name_taken). Where the
// file system can make a file without a name, the file has none until its
// commit, and `name` is only the name it passes through then.
CreateResult create_temporary(int folder, const std::string& name, int& fd) {
    // The name must be free now, as if the file were made under it, so that
    // the commit finds it free too unless someone takes it meanwhile.
    struct stat existing {};
    if (::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) return CreateResult::name_taken;
    if (errno != ENOENT) return CreateResult::failed;
    const int unnamed = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (unnamed >= 0) {
        fd = unnamed;
        return CreateResult::created;
    }
    if (!no_unnamed_files_here(errno) || named_temporary.fd >= 0 || name.size() > NAME_MAX) return CreateResult::failed;

    const SignalsHeld held;
    const int named = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (named < 0) return errno == EEXIST ? CreateResult::name_taken : CreateResult::failed;
    named_temporary.remember(named, folder, name);
    fd = named;
    return CreateResult::created;
}

// Removes a temporary file's name from its folder; where the name is still
// there, deleted once more. One the system keeps refusing stays, alone: its
// file's attempts are over.
void remove_temporary(int folder, const char* name) {
    if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) ::unlinkat(folder, name, 0);
}

// Puts the temporary file `fd`, created as `name` in `folder`, in place of
// `target` there with `move`, and closes it. On not_moved errno says why.
Replaced commit_temporary(int fd, int folder, const std::string& created_as, const std::string& target,
                          const Mover& move) {
    // From the link to the rename the file has its temporary name: a signal
    // that ends the process waits until the name is gone again.
    // The bytes reach the disk before any name does: a power cut after the
    // move finds the new file whole, never the target's name on lost data.
    const bool flushed = ::fsync(fd) == 0;
    const SignalsHeld held;
    std::string name = created_as;
    const bool named = named_temporary.fd == fd || give_free_name(fd, folder, target, name);
    named_temporary.forget();
    const bool closed = ::close(fd) == 0 && flushed;
    if (named && closed && move(folder, name, target)) return Replaced::done;
    const int error = errno;
    if (named) remove_temporary(folder, name.c_str());
    errno = error;
    return named && closed ? Replaced::not_moved : Replaced::not_written;
}

void discard_temporary(int fd, int folder, const std::string& name) {
    const SignalsHeld held;
    const bool named = named_temporary.fd == fd;
    named_temporary.forget();
    ::close(fd);
    if (named) remove_temporary(folder, name.c_str());
}

}  // namespace

bool move_over(int folder, const std::string& from, const std::string& to) {
    return !read_only_file_at(folder, to) && ::renameat(folder, from.c_str(), folder, to.c_str()) == 0;
}

bool move_in_held(FolderHandle held, int folder, const std::string& from, const std::string& to) {
    return held_descriptor(held) == folder && move_over(folder, from, to);
}

Replaced replace_file(int folder, const std::string& target, const unsigned char* data, std::size_t size,
                      const Mover& move, int readable) {
    int fd = -1;
    std::string name;
    for (unsigned attempt = 0; fd < 0 && attempt < max_temporary_attempts; ++attempt) {
        name = temporary_name_for(target, attempt);
        if (name.empty() || create_temporary(folder, name, fd) == CreateResult::failed) return Replaced::not_written;
    }
    if (fd < 0) return Replaced::not_written;
    if (!write_all(fd, data, size)) {
        discard_temporary(fd, folder, name);
        return Replaced::not_written;
    }
    const Replaced replaced = commit_temporary(fd, folder, name, target, move);
    // The move itself to the disk too: the folder's new entry. A folder that
    // may not be read is left to the system.
    if (replaced == Replaced::done && readable >= 0) ::fsync(readable);
    return replaced;
}

void remove_named_temporary() {
    if (named_temporary.fd >= 0) ::unlinkat(named_temporary.folder, named_temporary.name, 0);
}

}  // namespace posix

using posix::write_all;

// --- Paths ------------------------------------------------------------------------

char path_separator() { return '/'; }

// Names here are UTF-8, counted as Windows counts the same name.
std::size_t characters_in(const std::string& text) { return posix::utf16_from_narrow(text).size(); }

std::size_t root_length(const std::string& path) { return !path.empty() && path[0] == '/' ? 1 : 0; }

// A path is the names it is written with: no short forms, no streams.
bool is_long_form(const std::string&) { return true; }

// --- Files ------------------------------------------------------------------------

bool replace_file(FolderHandle folder, const std::string& name, const unsigned char* data, std::size_t size) {
    const int in = posix::held_descriptor(folder);
    if (in < 0 || !posix::one_name(name)) return false;
    const auto move = [folder](int within, const std::string& from, const std::string& to) {
        return posix::move_in_held(folder, within, from, to);
    };
    return posix::replace_file(in, name, data, size, move, posix::held(folder)->readable.get()) ==
           posix::Replaced::done;
}

DeleteResult delete_file(FolderHandle folder, const std::string& name, bool clear_read_only) {
    // A place of the user's own is deleted from with the user's rights.
    const posix::HeldPath* hold = posix::held(folder);
    const posix::UserRights as_user(hold && hold->users_place);
    if (!as_user.held()) return DeleteResult::stays;
    const int in = posix::held_descriptor(folder);
    if (in < 0) return DeleteResult::stays;
    if (!posix::one_name(name)) return DeleteResult::absent;
    // Only a name that the system says is free is absent: a folder that
    // refuses even a look (no search right) may well hold the file.
    struct stat existing {};
    if (::fstatat(in, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? DeleteResult::absent : DeleteResult::stays;
    if (S_ISREG(existing.st_mode) && !(existing.st_mode & S_IWUSR) && !clear_read_only) return DeleteResult::stays;
    // Clearing the attribute before the unlink would change nothing here but
    // the mode of any other hard link to the same file: unlink needs no write
    // permission on the file, so the name is simply removed.
    if (::unlinkat(in, name.c_str(), 0) == 0) return DeleteResult::deleted;
    const bool gone = ::fstatat(in, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    return gone ? DeleteResult::absent : DeleteResult::stays;
}

}  // namespace platform
