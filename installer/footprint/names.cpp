#include "names.h"

#include <algorithm>

#include "../platform/platform.h"

namespace footprint {

std::string install_directory(const std::string& folder) { return folder + platform::path_separator(); }

bool has_room_for_installed_files(const std::string& folder) {
    // The application's name is the longest, and each temporary name is as long as its file's.
    return platform::characters_in(install_directory(folder) + application_file_name) < platform::max_path;
}

bool is_valid_record(const std::string& recorded) {
    // The install wrote the folder the dialog gave and one separator after
    // it; before that separator, the record is that folder.
    const char separator = platform::path_separator();
    if (recorded.empty() || recorded.back() != separator) return false;
    const std::string folder = recorded.substr(0, recorded.size() - 1);
    const std::size_t root = platform::root_length(folder);
    if (root == 0) return false;
    // After its root the dialog's folder is a name for each level: a part
    // that is empty, "." or ".." makes a path that reads as one folder and
    // leads to another.
    for (std::size_t start = root; start < folder.size();) {
        const std::size_t end = std::min(folder.find(separator, start), folder.size());
        const std::string part = folder.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || end + 1 == folder.size()) return false;
        start = end + 1;
    }
    return platform::is_long_form(recorded);
}

}  // namespace footprint
