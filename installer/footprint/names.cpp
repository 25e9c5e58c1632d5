#include "names.h"

#include "../platform/platform.h"

namespace footprint {

std::string install_directory(const std::string& folder) { return folder + platform::path_separator(); }

bool has_room_for_installed_files(const std::string& folder) {
    // The application's name is the longest, and each temporary name is as long as its file's.
    return platform::characters_in(install_directory(folder) + application_file_name) < platform::max_path;
}

bool is_valid_record(const std::string& recorded) {
    return !recorded.empty() && recorded.back() == platform::path_separator() && platform::is_absolute_path(recorded);
}

}  // namespace footprint
