#include "names.h"

#include "../platform/platform.h"

namespace footprint {

std::string install_directory(const std::string& folder) { return folder + platform::path_separator(); }

bool is_valid_record(const std::string& recorded) {
    return !recorded.empty() && recorded.back() == platform::path_separator() && platform::is_absolute_path(recorded);
}

}  // namespace footprint
