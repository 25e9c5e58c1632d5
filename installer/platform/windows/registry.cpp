// The record: one key under HKEY_CURRENT_USER and its string value.
#include <cstdint>
#include <string>

#include "windows_backend.h"

namespace platform {

namespace {

HKEY key_of(const RegistryKey& key) { return static_cast<HKEY>(key.get()); }

// A key opened as the key of its name itself, never as the key a registry
// link there leads to (REG_OPTION_OPEN_LINK, OBJ_OPENLINK), is kept only
// when it is no such link: any program of the user's can make the record's
// key one, and the installer writes and deletes with administrator rights.
// A link is refused, not followed.
LSTATUS keep_unless_link(HKEY handle, RegistryKey& key) {
    key.reset(handle);
    DWORD type = REG_NONE;
    if (RegQueryValueExW(handle, L"SymbolicLinkValue", nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS &&
        type == REG_LINK) {
        key.reset();
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

// Opens `subkey` of the current user's key one level at a time, each level
// as the key of its name itself and kept only when it is no link: a link at
// any level (SOFTWARE as much as the record's own key) would lead the
// installer's writes and deletes to another key. The last level is opened
// with `access`; with `create`, each level is made when missing and opened
// when there in one call, which takes a link at the name for the key itself:
// were the key looked for first and made by its name after, a link put at
// the name between the two would have a key made where it leads. (Wine's
// RegCreateKeyEx takes no REG_OPTION_OPEN_LINK; the system's own calls take
// their OBJ_OPENLINK on both systems.) A failure's status is the system's
// own, never zero.
LSTATUS open_levels(const char* subkey, ACCESS_MASK access, bool create, RegistryKey& key) {
    WCHAR name[max_path];
    const int length = MultiByteToWideChar(CP_ACP, 0, subkey, -1, name, max_path) - 1;
    if (length <= 0) return ERROR_INVALID_PARAMETER;
    const ACCESS_MASK through = create ? KEY_QUERY_VALUE | KEY_CREATE_SUB_KEY : KEY_QUERY_VALUE;
    HKEY user = nullptr;
    LSTATUS status = RegOpenCurrentUser(through, &user);
    if (status != ERROR_SUCCESS) return status;
    key.reset(user);
    for (int start = 0; start < length; ++start) {
        int end = start;
        while (end < length && name[end] != L'\\') ++end;
        UNICODE_STRING level;
        level.Buffer = name + start;
        level.Length = static_cast<USHORT>((end - start) * sizeof(WCHAR));
        level.MaximumLength = level.Length;
        OBJECT_ATTRIBUTES attributes{};
        attributes.Length = sizeof attributes;
        attributes.RootDirectory = key.get();
        attributes.ObjectName = &level;
        attributes.Attributes = OBJ_CASE_INSENSITIVE | OBJ_OPENLINK;
        const ACCESS_MASK wanted = end == length ? access | KEY_QUERY_VALUE : through;
        HANDLE handle = nullptr;
        const NTSTATUS opened = create ? windows::native<NtCreateKeyFunction>("NtCreateKey")(
                                             &handle, wanted, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr)
                                       : windows::native<NtOpenKeyFunction>("NtOpenKey")(&handle, wanted, &attributes);
        if (opened < 0) {
            key.reset();
            return opened;
        }
        status = keep_unless_link(static_cast<HKEY>(handle), key);
        if (status != ERROR_SUCCESS) return status;
        start = end;
    }
    return status;
}

}  // namespace

long create_key_for_setting(const char* subkey, RegistryKey& key) {
    return open_levels(subkey, KEY_SET_VALUE, true, key);
}

long set_string_value(const RegistryKey& key, const char* name, const std::string& data) {
    return RegSetValueExA(key_of(key), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>(data.size() + 1));
}

long open_key_for_reading(const char* subkey, RegistryKey& key) { return open_levels(subkey, KEY_READ, false, key); }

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
    const LSTATUS status = open_levels(subkey, DELETE, false, key);
    if (status != ERROR_SUCCESS) return status;
    // Through the handle: the key opened and checked above, whatever its
    // name leads to by now. A key with subkeys refuses.
    return windows::native<NtDeleteKeyFunction>("NtDeleteKey")(static_cast<HANDLE>(key.get()));
}

void close_key(RegistryHandle handle) { RegCloseKey(static_cast<HKEY>(handle)); }

}  // namespace platform
