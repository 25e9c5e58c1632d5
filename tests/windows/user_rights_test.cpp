// The Windows backend's checks of the user's own rights, under Wine: the
// token they are asked of. (What they answer for a folder the user may not
// write shows end to end, tests/wine/test_user_rights.py.)
#include <gtest/gtest.h>

#include "platform/windows/windows_backend.h"

namespace {

using platform::windows::unique_handle;

TOKEN_ELEVATION_TYPE elevation_of(HANDLE token) {
    TOKEN_ELEVATION_TYPE type{};
    DWORD size = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size));
    return type;
}

// Wine gives every process an elevated token with an unelevated one linked
// to it, as admin approval mode does: the checks must be asked of the
// linked one, never of the process's own, which would grant the
// administrator's rights.
TEST(WindowsUserRights, TheChecksAreAskedOfTheUnelevatedLinkedToken) {
    HANDLE process;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &process));
    const unique_handle own(process);
    ASSERT_EQ(elevation_of(process), TokenElevationTypeFull) << "this Wine runs the process unelevated";

    const unique_handle user = platform::windows::user_token();
    ASSERT_TRUE(user);
    EXPECT_EQ(elevation_of(user.get()), TokenElevationTypeLimited);
    SECURITY_IMPERSONATION_LEVEL level{};
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(user.get(), TokenImpersonationLevel, &level, sizeof level, &size));
    EXPECT_EQ(level, SecurityIdentification);
}

}  // namespace
