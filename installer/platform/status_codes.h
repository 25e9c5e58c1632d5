// The Windows system error codes that the stand-in backends (POSIX and the
// fake) return for the failures they share with Windows, so that a status
// means the same whichever backend gave it. The core itself only tells zero
// from non-zero.
#pragma once

namespace platform {

constexpr long error_file_not_found = 2;
constexpr long error_access_denied = 5;
constexpr long error_gen_failure = 31;
constexpr long error_invalid_parameter = 87;
constexpr long error_more_data = 234;
constexpr long error_no_unicode_translation = 1113;
constexpr long error_unsupported_type = 1630;

}  // namespace platform
