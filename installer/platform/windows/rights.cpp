// The user's own rights: what the user could do in a place of the user's
// own without elevation, asked of the system before the elevated process acts
// there.
#include "windows_backend.h"

namespace platform::windows {

unique_handle user_token() {
    HANDLE process;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &process)) return nullptr;
    const unique_handle own(process);
    DWORD size;
    TOKEN_ELEVATION_TYPE elevation;
    if (!GetTokenInformation(process, TokenElevationType, &elevation, sizeof elevation, &size)) return nullptr;
    // Elevated in admin approval mode: the user's unelevated token is the one
    // linked to this one, at identification level, which serves AccessCheck.
    // Without it, better no rights than the administrator's.
    if (elevation == TokenElevationTypeFull) {
        TOKEN_LINKED_TOKEN linked;
        return unique_handle(GetTokenInformation(process, TokenLinkedToken, &linked, sizeof linked, &size)
                                 ? linked.LinkedToken
                                 : nullptr);
    }
    // Otherwise the process's token is the user's own (over-the-shoulder
    // elevation's is the administrator's, as the system hands it);
    // AccessCheck takes it as an impersonation token.
    HANDLE duplicate;
    return unique_handle(DuplicateToken(process, SecurityIdentification, &duplicate) ? duplicate : nullptr);
}

bool user_may(HANDLE object, ACCESS_MASK access) {
    const unique_handle token = user_token();
    // A descriptor too large for this counts as one that grants nothing.
    alignas(void*) unsigned char descriptor[0x1000];
    DWORD size;
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    PRIVILEGE_SET privileges;
    DWORD privileges_size = sizeof privileges;
    DWORD granted = 0;
    BOOL allowed = FALSE;
    return token &&
           GetKernelObjectSecurity(object,
                                   OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                       LABEL_SECURITY_INFORMATION,
                                   descriptor, sizeof descriptor, &size) &&
           AccessCheck(descriptor, token.get(), access, &mapping, &privileges, &privileges_size, &granted, &allowed) &&
           allowed;
}

}  // namespace platform::windows
