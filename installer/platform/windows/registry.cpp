// The record: one key under HKEY_CURRENT_USER and its string value.
#include <cstdint>
#include <string>

#include "windows_backend.h"

namespace platform {

namespace {

HKEY key_of(const RegistryKey& key) { return static_cast<HKEY>(key.get()); }

// The key of that name itself, never the key a registry link there leads
// to: any program of the user's can make the record's key such a link, and
// the installer writes and deletes with administrator rights. A link is
// refused, not followed.
LSTATUS open_unlinked(const char* subkey, REGSAM access, RegistryKey& key) {
    HKEY handle = nullptr;
    LSTATUS status = RegOpenKeyExA(HKEY_CURRENT_USER, subkey, REG_OPTION_OPEN_LINK, access | KEY_QUERY_VALUE, &handle);
    if (status != ERROR_SUCCESS) return status;
    key.reset(handle);
    DWORD type = REG_NONE;
    if (RegQueryValueExW(handle, L"SymbolicLinkValue", nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS &&
        type == REG_LINK) {
        key.reset();
        status = ERROR_ACCESS_DENIED;
    }
    return status;
}

}  // namespace

long create_key_for_setting(const char* subkey, RegistryKey& key) {
    LSTATUS status = open_unlinked(subkey, KEY_SET_VALUE, key);
    if (status != ERROR_FILE_NOT_FOUND) return status;
    // Made when missing, then opened as any other: a link put at the name
    // meanwhile is refused there. (Wine takes no REG_OPTION_OPEN_LINK in a
    // creation.)
    HKEY made = nullptr;
    status = RegCreateKeyExA(HKEY_CURRENT_USER, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_QUERY_VALUE, nullptr,
                             &made, nullptr);
    if (status != ERROR_SUCCESS) return status;
    RegCloseKey(made);
    return open_unlinked(subkey, KEY_SET_VALUE, key);
}

long set_string_value(const RegistryKey& key, const char* name, const std::string& data) {
    return RegSetValueExA(key_of(key), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>(data.size() + 1));
}

long open_key_for_reading(const char* subkey, RegistryKey& key) { return open_unlinked(subkey, KEY_READ, key); }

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

long delete_key(const char* subkey) {
    RegistryKey key;
    const LSTATUS status = open_unlinked(subkey, DELETE, key);
    if (status != ERROR_SUCCESS) return status;
    // Through the handle: the key opened and checked above, whatever its
    // name leads to by now. A key with subkeys refuses.
    const auto delete_opened = windows::function_of<NtDeleteKeyFunction>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey"));
    return delete_opened(static_cast<HANDLE>(key.get()));
}

void close_key(RegistryHandle handle) { RegCloseKey(static_cast<HKEY>(handle)); }

}  // namespace platform
