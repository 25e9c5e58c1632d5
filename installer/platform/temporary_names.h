// The one rule by which every temporary file of the installer is named: the
// payload's files and the backends' own (the shortcut, the stand-in's
// registry values). A temporary file sits beside its target in the same held
// folder, under a name no longer than the target's, so whatever the target's
// name fits, the temporary's fits too.
#pragma once

#include <string>

namespace platform {

// A name beside the file named `target` (a name, not a path), for attempt
// number `attempt`: its first character "~", its end the attempt's number.
// Empty when the name has no room for another attempt. Attempts go up to
// max_temporary_attempts, at a creation and at a commit alike.
std::string temporary_name_for(const std::string& target, unsigned attempt);
constexpr unsigned max_temporary_attempts = 1000;

}  // namespace platform
