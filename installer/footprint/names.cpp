#include "names.h"

#include "../platform/platform.h"

namespace footprint {

std::string install_directory(const std::string& folder) { return folder + platform::path_separator(); }

bool has_room_for_installed_files(const std::string& folder) {
    // The application's name is the longest, and each temporary name is as long as its file's.
    return platform::characters_in(install_directory(folder) + application_file_name) < platform::max_path;
}

bool is_valid_record(const std::string& recorded) {
    const char separator = platform::path_separator();
    if (recorded.empty() || recorded.back() != separator) return false;
    std::size_t root = platform::root_length(recorded);
    if (root == 0) return false;
    // The install wrote the folder the dialog gave and one separator after
    // it: a share's root, "\\server\share", ends where that separator starts.
    const std::size_t folder_end = recorded.size() - 1;
    if (root > folder_end) root = folder_end;
    // After its root the dialog's folder is a name for each level: a part
    // that is empty, "." or ".." makes a path that reads as one folder and
    // leads to another.
    std::size_t length = 0;
    std::size_t dots = 0;
    for (std::size_t i = root; root < folder_end && i < recorded.size(); ++i) {
        if (recorded[i] != separator) {
            ++length;
            dots += recorded[i] == '.';
        } else if (length == dots && length <= 2) {
            return false;
        } else {
            length = dots = 0;
        }
    }
    return platform::is_long_form(recorded);
}

}  // namespace footprint
