// The registry as a directory tree: one folder per key under the user's
// configuration folder, one file per value named <value name>.<type name>,
// holding the data bytes as stored.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/environment_strings.h"
#include "platform/status_codes.h"
#include "posix.h"

namespace platform {

namespace {

long status_from(int error) {
    // A link where a key's folder should be is no key (see open_levels).
    if (error == ENOENT || error == ENOTDIR || error == ELOOP) return error_file_not_found;
    if (error == EACCES || error == EPERM || error == EROFS) return error_access_denied;
    if (error == EFBIG) return error_more_data;
    return error_gen_failure;
}

// Owns an open directory stream.
struct CloseDir {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// The file name suffixes of the value types, in the order a value's file is
// looked for.
// clang-format off
constexpr const char* value_types[] = {
    "REG_SZ",        "REG_EXPAND_SZ",     "REG_MULTI_SZ",      "REG_BINARY",
    "REG_DWORD",     "REG_DWORD_BIG_ENDIAN", "REG_QWORD",      "REG_NONE",
    "REG_LINK",      "REG_RESOURCE_LIST", "REG_FULL_RESOURCE_DESCRIPTOR", "REG_RESOURCE_REQUIREMENTS_LIST"};
// clang-format on

// The levels below the configuration folder that stand for `subkey` of
// HKEY_CURRENT_USER, each part of the key name one level. False for a name
// with a part no folder could stand for, or without a configuration folder.
bool key_levels(const char* subkey, std::string& config, std::vector<std::string>& levels) {
    config = posix::config_folder();
    if (config.empty() || !subkey) return false;
    levels = {"zorp-installer", "registry", "HKEY_CURRENT_USER"};
    const std::string name = subkey;
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = name.find('\\', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos) return false;
        levels.push_back(part);
        start = end + 1;
    }
    return true;
}

// Opens the folder of the first `count` levels, one level at a time from the
// configuration folder, and never through a link: a link in the tree leads
// out of the registry, and the uninstall deletes whatever it finds in a key.
// (The configuration folder itself may be a link, as dotfile managers make
// it.) With `create`, missing levels are made. -1 with errno on failure.
int open_levels(const std::string& config, const std::vector<std::string>& levels, std::size_t count, bool create) {
    posix::Fd folder(::open(config.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t i = 0; i < count && folder.get() >= 0; ++i) {
        if (create && ::mkdirat(folder.get(), levels[i].c_str(), 0700) != 0 && errno != EEXIST) return -1;
        folder.reset(::openat(folder.get(), levels[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return folder.release();
}

// An open key: its folder, opened level by level without following a link.
// Its values are read and written, and a value's files of other types
// deleted, through it, never by a path: a key folder swapped for a link
// after its open sends nothing through the link.
struct Key {
    posix::Fd fd;
};

const Key& key_of(const RegistryKey& key) { return *static_cast<const Key*>(key.get()); }

RegistryHandle new_key(int fd) {
    auto key = std::make_unique<Key>();
    key->fd.reset(fd);
    // The handle owns the key from here on; close_key takes it back.
    return key.release();
}

// A value's file has no read-only attribute of its own to keep.
bool rename_over(int folder, const std::string& from, const std::string& to) {
    return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0;
}

bool valid_value_name(const char* name) { return name && !std::strchr(name, '/'); }

const char* environment_variable(const std::string& name) { return std::getenv(name.c_str()); }

}  // namespace

// --- Registry ---------------------------------------------------------------------
// The record is the user's own: every act on it has the user's rights
// (UserRights), so what it makes in the user's home is the user's.

long create_key_for_setting(const char* subkey, RegistryKey& key) {
    const posix::UserRights as_user;
    if (!as_user.held()) return error_access_denied;
    std::string config;
    std::vector<std::string> levels;
    if (!key_levels(subkey, config, levels)) return error_invalid_parameter;
    for (std::size_t slash = config.find('/', 1);; slash = config.find('/', slash + 1)) {
        const std::string level = config.substr(0, slash);
        if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return status_from(errno);
        if (slash == std::string::npos) break;
    }
    const int folder = open_levels(config, levels, levels.size(), true);
    if (folder < 0) return errno == ELOOP || errno == ENOTDIR ? error_access_denied : status_from(errno);
    key.reset(new_key(folder));
    return 0;
}

long set_string_value(const RegistryKey& key, const char* name, const std::string& data) {
    const posix::UserRights as_user;
    if (!as_user.held()) return error_access_denied;
    if (!key.get() || !valid_value_name(name)) return error_invalid_parameter;
    const int folder = key_of(key).fd.get();
    std::string bytes = data;
    bytes += '\0';
    const std::string value = std::string(name) + ".";
    switch (posix::replace_file(folder, value + "REG_SZ", reinterpret_cast<const unsigned char*>(bytes.data()),
                                bytes.size(), rename_over, folder)) {
        case posix::Replaced::done:
            break;
        case posix::Replaced::not_written:
            return error_access_denied;
        case posix::Replaced::not_moved:
            return status_from(errno);
    }
    // A value has one type: whatever type it had before goes.
    for (const char* type : value_types)
        if (std::strcmp(type, "REG_SZ") != 0) ::unlinkat(folder, (value + type).c_str(), 0);
    return 0;
}

long open_key_for_reading(const char* subkey, RegistryKey& key) {
    const posix::UserRights as_user;
    if (!as_user.held()) return error_access_denied;
    std::string config;
    std::vector<std::string> levels;
    if (!key_levels(subkey, config, levels)) return error_invalid_parameter;
    const int folder = open_levels(config, levels, levels.size(), false);
    if (folder < 0) return status_from(errno);
    key.reset(new_key(folder));
    return 0;
}

long get_string_value(const RegistryKey& key, const char* name, char* buffer, std::uint32_t& size) {
    const posix::UserRights as_user;
    if (!as_user.held()) return error_access_denied;
    if (!key.get() || !valid_value_name(name)) return error_invalid_parameter;
    // Each candidate is opened first and looked at afterwards, in the key's
    // folder: never through a link (the uninstall deletes whatever folder
    // the value names), never waiting on a FIFO or a device, never becoming
    // a terminal's controlling process; what is not a plain file is no value.
    posix::Fd file;
    std::string type;
    for (const char* candidate : value_types) {
        const std::string file_name = std::string(name) + "." + candidate;
        file.reset(::openat(key_of(key).fd.get(), file_name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (file.get() < 0) {
            if (errno == ENOENT || errno == ELOOP || errno == ENXIO) continue;
            return status_from(errno);
        }
        struct stat status {};
        if (::fstat(file.get(), &status) != 0) return status_from(errno);
        if (S_ISREG(status.st_mode)) {
            type = candidate;
            break;
        }
    }
    if (type.empty()) return error_file_not_found;
    if (type != "REG_SZ" && type != "REG_EXPAND_SZ") return error_unsupported_type;

    std::string data;
    constexpr std::size_t largest_value = 1024 * 1024;
    if (!posix::read_all(file.get(), data, largest_value)) return status_from(errno);
    // The caller always gets a terminated string: an expandable one comes
    // back expanded, and a string stored without its zero gets one.
    if (type == "REG_EXPAND_SZ") {
        data = expand_environment_strings(data.substr(0, data.find('\0')), environment_variable);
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
    const posix::UserRights as_user;
    if (!as_user.held()) return error_access_denied;
    std::string config;
    std::vector<std::string> levels;
    if (!key_levels(subkey, config, levels)) return error_invalid_parameter;
    const posix::Fd parent(open_levels(config, levels, levels.size() - 1, false));
    if (parent.get() < 0) return status_from(errno);
    const char* name = levels.back().c_str();
    const int folder = ::openat(parent.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return status_from(errno);
    const std::unique_ptr<DIR, CloseDir> key(::fdopendir(folder));
    if (!key) {
        const int error = errno;
        ::close(folder);
        return status_from(error);
    }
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
    // All or nothing, as on Windows: the key leaves its name first, in one
    // step that its parent refuses (immutable, append-only, not writable)
    // before anything is lost, and only then loses its values. Where a value
    // is refused after that, the key takes its name back.
    const std::string aside = levels.back() + "~deleted";
    if (::renameat2(parent.get(), name, parent.get(), aside.c_str(), RENAME_NOREPLACE) != 0) return status_from(errno);
    for (const auto& value : values)
        if (::unlinkat(::dirfd(key.get()), value.c_str(), 0) != 0 && errno != ENOENT) {
            const long status = status_from(errno);
            ::renameat2(parent.get(), aside.c_str(), parent.get(), name, RENAME_NOREPLACE);
            return status;
        }
    if (::unlinkat(parent.get(), aside.c_str(), AT_REMOVEDIR) != 0) return status_from(errno);
    return 0;
}

void close_key(RegistryHandle handle) { const std::unique_ptr<Key> key(static_cast<Key*>(handle)); }

}  // namespace platform
