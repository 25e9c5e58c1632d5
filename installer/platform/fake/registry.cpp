// The fake's registry under HKEY_CURRENT_USER: the record's key and value,
// its strings expanded with the world's environment.
#include <cstring>
#include <memory>
#include <string>

#include "fake_backend.h"
#include "platform/environment_strings.h"
#include "platform/status_codes.h"

namespace platform {

using fake::world;

namespace {
// Each handle is a heap string holding the key's name, so its address is unique per opening even
// when one key is opened twice.
RegistryHandle open_handle(const std::string& key) {
    ++world().open_keys;
    // The handle owns the key's name from here on; close_key takes it back.
    std::string* const handle = std::make_unique<std::string>(key).release();
    fake::live_keys.insert(handle);
    return handle;
}
const std::string& key_of(const RegistryKey& key) { return *static_cast<std::string*>(key.get()); }

// Null tells the expansion that the name is not set. The pointer otherwise leads into the world's
// own map, so it holds only while that entry is unchanged.
const char* environment_variable(const std::string& name) {
    const auto& environment = world().environment;
    const auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
}
}  // namespace

long create_key_for_setting(const char* subkey, RegistryKey& key) {
    auto& w = world();
    if (w.registry_create_fails) return error_access_denied;
    // Indexing is enough to create the key: a missing one appears with no values, and an existing
    // one keeps its values.
    w.registry[subkey];
    key.reset(open_handle(subkey));
    return 0;
}

long set_string_value(const RegistryKey& key, const char* name, const std::string& data) {
    auto& w = world();
    if (w.registry_set_fails) return error_access_denied;
    // The zero is stored as part of the bytes, so "abc" takes four, and get_string_value later
    // finds the string terminated. Any earlier value of that name goes, its type included.
    w.registry[key_of(key)][name] = fake::Value{"REG_SZ", data + '\0'};
    return 0;
}

long open_key_for_reading(const char* subkey, RegistryKey& key) {
    if (!world().registry.count(subkey)) return error_file_not_found;
    key.reset(open_handle(subkey));
    return 0;
}

long get_string_value(const RegistryKey& key, const char* name, char* buffer, std::uint32_t& size) {
    const auto& values = world().registry.at(key_of(key));
    const auto found = values.find(name);
    if (found == values.end()) return error_file_not_found;
    const auto& value = found->second;
    if (value.type != "REG_SZ" && value.type != "REG_EXPAND_SZ") return error_unsupported_type;
    if (world().unnamable.count(value.bytes)) return error_no_unicode_translation;
    // Noted from the stored bytes before the text is cut at its first zero, since the cut loses
    // that information. An unterminated "ab" gives length 2, or 3 when the world supplies the
    // terminator; a terminated one gives 3.
    const bool terminated = value.bytes.find('\0') != std::string::npos;
    std::string text = value.bytes.substr(0, value.bytes.find('\0'));
    if (value.type == "REG_EXPAND_SZ") text = expand_environment_strings(text, environment_variable);
    // Some registries hand an unterminated string over as it is stored.
    const std::size_t length = text.size() + (terminated || world().registry_supplies_terminator ? 1 : 0);
    // A value that does not fit leaves the buffer untouched and reports the size it needs,
    // terminator counted if there is one.
    if (length > size) {
        size = static_cast<std::uint32_t>(length);
        return error_more_data;
    }
    std::memcpy(buffer, text.c_str(), length);
    size = static_cast<std::uint32_t>(length);
    return 0;
}

long delete_key(const char* subkey) {
    auto& registry = world().registry;
    if (!registry.count(subkey)) return error_file_not_found;
    // The separator keeps siblings apart: with "A\B" as the subkey, "A\B\C" blocks the deletion
    // but "A\BC" does not. The keys are sorted, so looking at the first one from the prefix
    // onwards settles it.
    const std::string prefix = std::string(subkey) + "\\";
    const auto next = registry.lower_bound(prefix);
    if (next != registry.end() && next->first.compare(0, prefix.size(), prefix) == 0) return error_access_denied;
    registry.erase(subkey);
    return 0;
}

void close_key(RegistryHandle handle) {
    const std::unique_ptr<std::string> key(static_cast<std::string*>(handle));
    // The string is freed in either case, but the count falls only for a handle still listed:
    // after forget_handles, a late close must not lower the count of a new world.
    if (fake::live_keys.erase(key.get())) --world().open_keys;
}

}  // namespace platform
