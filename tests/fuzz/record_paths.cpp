// The paths of the record: a folder as the dialog hands it over (typed, then
// tidied), the install directory made of it, and the check the uninstall
// makes of what it reads back. The tidied folder is absolute, has no empty,
// "." or ".." part and no trailing separator, and tidies to itself; the
// directory made of it is always a usable record; and a usable record is
// such a folder and the separator after it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "footprint/names.h"
#include "platform/platform.h"
#include "posix.h"

namespace {

bool has_part(const std::string& path, const std::string& part) {
    return path.find("/" + part + "/") != std::string::npos ||
           (path.size() >= part.size() + 1 &&
            path.compare(path.size() - part.size() - 1, std::string::npos, "/" + part) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const bool absolute = !text.empty() && text[0] == '/';
    if (platform::root_length(text) != (absolute ? 1u : 0u)) std::abort();
    const std::string recorded_folder = text.empty() ? text : text.substr(0, text.size() - 1);
    const bool usable = footprint::is_valid_record(text);
    if (usable != (absolute && text.back() == '/' &&
                   (recorded_folder.empty() || recorded_folder == "/" ||
                    (recorded_folder.back() != '/' && !has_part(recorded_folder, "") &&
                     !has_part(recorded_folder, ".") && !has_part(recorded_folder, "..")))))
        std::abort();

    const std::string folder = platform::posix::tidy_absolute_path("/" + text);
    if (platform::root_length(folder) != 1) std::abort();
    if (folder != "/" &&
        (folder.back() == '/' || has_part(folder, "") || has_part(folder, ".") || has_part(folder, "..")))
        std::abort();
    if (platform::posix::tidy_absolute_path(folder) != folder) std::abort();
    if (platform::posix::tidy_absolute_path(folder + "/.") != folder) std::abort();

    const std::string directory = footprint::install_directory(folder);
    if (directory != folder + platform::path_separator() || !footprint::is_valid_record(directory)) std::abort();
    return 0;
}
