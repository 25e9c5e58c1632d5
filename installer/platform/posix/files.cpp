// Descriptors, file I/O and paths of the POSIX backend.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>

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

}  // namespace posix

using posix::write_all;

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

}  // namespace platform
