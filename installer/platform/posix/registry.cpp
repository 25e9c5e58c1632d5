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
    if (error == ENOENT || error == ENOTDIR) return error_file_not_found;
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
constexpr const char* value_types[] = {
    "REG_SZ",        "REG_EXPAND_SZ",     "REG_MULTI_SZ",      "REG_BINARY",
    "REG_DWORD",     "REG_DWORD_BIG_ENDIAN", "REG_QWORD",      "REG_NONE",
    "REG_LINK",      "REG_RESOURCE_LIST", "REG_FULL_RESOURCE_DESCRIPTOR", "REG_RESOURCE_REQUIREMENTS_LIST"};

// The folder that stands for `subkey` of HKEY_CURRENT_USER: each part of the
// key name one level. "" for a name with a part no folder could stand for.
std::string key_folder(const char* subkey) {
    const std::string config = posix::config_folder();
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

const char* environment_variable(const std::string& name) { return std::getenv(name.c_str()); }

}  // namespace

// --- Registry ---------------------------------------------------------------------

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
    const std::string temporary = posix::write_temporary_in(folder, bytes);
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
    if (!posix::read_file(value + type, data, largest_value)) return status_from(errno);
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
