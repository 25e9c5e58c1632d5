// The record: one key under HKEY_CURRENT_USER and its string value.
#include <cstdint>
#include <string>

#include "windows_backend.h"

namespace platform {

namespace {
HKEY key_of(const RegistryKey& key) { return static_cast<HKEY>(key.get()); }
}  // namespace

long create_key_for_setting(const char* subkey, RegistryKey& key) {
    HKEY handle = nullptr;
    const LSTATUS status = RegCreateKeyExA(HKEY_CURRENT_USER, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_SET_VALUE, nullptr, &handle, nullptr);
    if (status == ERROR_SUCCESS) key.reset(handle);
    return status;
}

long set_string_value(const RegistryKey& key, const char* name, const std::string& data) {
    return RegSetValueExA(key_of(key), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>(data.size() + 1));
}

long open_key_for_reading(const char* subkey, RegistryKey& key) {
    HKEY handle = nullptr;
    const LSTATUS status = RegOpenKeyExA(HKEY_CURRENT_USER, subkey, 0, KEY_READ, &handle);
    if (status == ERROR_SUCCESS) key.reset(handle);
    return status;
}

// Read in UTF-16, as the system holds it, and converted exactly or not at
// all (windows/names.cpp): a look-alike of the recorded folder would be
// another folder. One unit is kept spare, so that a value stored without its
// zero, which the read may hand over as it is, still ends in one here.
long get_string_value(const RegistryKey& key, const char* name, char* buffer, std::uint32_t& size) {
    WCHAR wide_name[max_path];
    if (!MultiByteToWideChar(CP_ACP, 0, name, -1, wide_name, max_path)) return ERROR_INVALID_PARAMETER;
    WCHAR value[max_path_bytes + 1] = {};
    DWORD dwType = REG_SZ;
    DWORD dwBufferSize = sizeof value - sizeof(WCHAR);
    const LSTATUS status = RegGetValueW(key_of(key), nullptr, wide_name, RRF_RT_REG_SZ, &dwType, value, &dwBufferSize);
    if (status != ERROR_SUCCESS) return status;
    const std::size_t narrow_size = windows::narrow_name(value, buffer, size);
    if (narrow_size == 0) return ERROR_NO_UNICODE_TRANSLATION;
    size = static_cast<std::uint32_t>(narrow_size);
    return ERROR_SUCCESS;
}

long delete_key(const char* subkey) { return RegDeleteKeyA(HKEY_CURRENT_USER, subkey); }

void close_key(RegistryHandle handle) { RegCloseKey(static_cast<HKEY>(handle)); }

}  // namespace platform
