// The expansion of an expandable registry string, for the backends that
// expand it themselves: the POSIX stand-in and the fake. On Windows the
// system does it.
#pragma once

#include <functional>
#include <string>

namespace platform {

// The value of an environment variable, or nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const std::string& name)>;

// `text` with each %NAME% replaced by the value `lookup` gives for NAME, as
// the system expands an expandable string. A name that is not set stays as
// it was written, and its closing % may open the next name; "%%" names
// nothing.
std::string expand_environment_strings(const std::string& text, const EnvironmentLookup& lookup);

}  // namespace platform
