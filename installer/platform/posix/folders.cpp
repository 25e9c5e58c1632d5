// The held folders: a held folder is a descriptor of the folder, opened as
// soon as its path is known, and the path it was opened by. A rename cannot
// be refused here, so every file of the folder is reached through the
// descriptor (openat, linkat, renameat, unlinkat), and each operation first
// checks that the path still leads to the same folder: the record and the
// shortcut name it by that path.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>

#include "posix.h"

namespace platform {

namespace posix {

HeldPath* held(FolderHandle folder) { return folder == no_folder ? nullptr : reinterpret_cast<HeldPath*>(folder); }

int held_descriptor(FolderHandle folder) {
    const HeldPath* hold = held(folder);
    if (!hold) return -1;
    struct stat now {};
    if (::stat(hold->path.c_str(), &now) != 0 || now.st_dev != hold->device || now.st_ino != hold->inode) return -1;
    return hold->fd.get();
}

}  // namespace posix

HoldResult hold_folder(const std::string& path, HeldFolder& folder) {
    folder.reset();
    // A descriptor that only locates the folder: the files are made, moved
    // and deleted through it, which needs the folder's write and search
    // rights and never its read right. A folder the user may write into but
    // not list is as good a folder as any.
    posix::Fd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // Nothing there, or a file where the folder or a parent should be: no
    // folder holds the installer's files there.
    if (fd.get() < 0) return errno == ENOENT || errno == ENOTDIR ? HoldResult::absent : HoldResult::failed;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return HoldResult::failed;
    auto hold = std::make_unique<posix::HeldPath>();
    hold->fd.reset(fd.release());
    hold->path = path;
    hold->device = status.st_dev;
    hold->inode = status.st_ino;
    hold->readable.reset(::openat(hold->fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The handle owns the hold from here on; release_folder takes it back.
    folder.reset(reinterpret_cast<FolderHandle>(hold.release()));
    return HoldResult::held;
}

void release_folder(FolderHandle folder) { const std::unique_ptr<posix::HeldPath> hold(posix::held(folder)); }

}  // namespace platform
