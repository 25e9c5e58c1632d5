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

long get_string_value(const RegistryKey& key, const char* name, char* buffer, std::uint32_t& size) {
    DWORD dwType = REG_SZ;
    DWORD dwBufferSize = size;
    const LSTATUS status = RegGetValueA(key_of(key), nullptr, name, RRF_RT_REG_SZ, &dwType, buffer, &dwBufferSize);
    size = dwBufferSize;
    return status;
}

long delete_key(const char* subkey) { return RegDeleteKeyA(HKEY_CURRENT_USER, subkey); }

void close_key(RegistryHandle handle) { RegCloseKey(static_cast<HKEY>(handle)); }

}  // namespace platform
