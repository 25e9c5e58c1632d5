// The fake's replacement of a file through a temporary one, its deletions, paths.
#include <algorithm>
#include <cctype>
#include <string>

#include "fake_backend.h"
#include "platform/temporary_names.h"

namespace fake {

bool names_another_file(const std::string& path) {
    std::size_t part_start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '\\') continue;
        const std::string part = path.substr(part_start, i - part_start);
        if (!part.empty() && part != "." && part != ".." && (part.back() == '.' || part.back() == ' ')) return true;
        part_start = i + 1;
    }
    return false;
}

}  // namespace fake

namespace platform {

using fake::world;

char path_separator() { return '\\'; }

// Names are UTF-8 here, as in a process whose code page is UTF-8.
std::size_t characters_in(const std::string& text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) ++units;  // each character's first byte
        if (byte >= 0xF0) ++units;           // beyond the first plane: a surrogate pair
    }
    return units;
}

std::size_t root_length(const std::string& path) {
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && path[2] == '\\')
        return 3;
    if (path.size() < 3 || path[0] != '\\' || path[1] != '\\' || path[2] == '\\' || path.rfind("\\\\?\\", 0) == 0 ||
        path.rfind("\\\\.\\", 0) == 0)
        return 0;
    const std::size_t server_end = path.find('\\', 2);
    if (server_end == std::string::npos || server_end + 1 == path.size() || path[server_end + 1] == '\\') return 0;
    const std::size_t share_end = path.find('\\', server_end + 1);
    return share_end == std::string::npos ? path.size() : share_end + 1;
}

bool is_long_form(const std::string& path) {
    for (std::size_t i = 0; i < path.size(); ++i)
        if (path[i] == '/' || (path[i] == ':' && i != 1)) return false;
    for (const auto& [short_path, long_path] : world().long_names)
        if (path.rfind(short_path, 0) == 0 && (path.size() == short_path.size() || path[short_path.size()] == '\\'))
            return false;
    return true;
}

namespace {
// A name names one file in its folder: no separator, nothing the system
// would read as another name.
bool one_name(const std::string& name) {
    return !name.empty() && name.find('\\') == std::string::npos && !fake::names_another_file(name);
}

enum class Created { created, name_taken, failed };

// Creates the temporary file `name` in `folder` at `path`, removed when the process ends.
Created create_temporary(FolderHandle folder, const std::string& name, std::string& path) {
    fake::maybe_end_here();
    auto& w = world();
    const auto* held = fake::held(folder);
    if (!held || !one_name(name)) return Created::failed;
    path = fake::path_in(held->folder, name);
    if (w.files.count(path)) return Created::name_taken;
    if (characters_in(fake::path_in(held->path, name)) >= max_path || !fake::folder_exists(held->folder) ||
        w.unwritable_folders.count(held->folder))
        return Created::failed;
    w.files[path].removed_at_end = true;
    ++w.open_files;
    return Created::created;
}

// Writes the open temporary file at `path`, as far as the world lets it.
bool write_temporary(const std::string& path, const unsigned char* data, std::size_t size) {
    fake::maybe_end_here();
    auto& w = world();
    std::size_t room = size;
    if (w.fail_write_after) room = std::min(size, *w.fail_write_after);
    w.files[path].data.append(reinterpret_cast<const char*>(data), room);
    if (w.fail_write_after) *w.fail_write_after -= room;
    return room == size;
}

// One step, as the system's rename: the target is its old self up to here
// and the whole new file from here. The file is closed either way, and goes
// where it is not moved.
bool move_temporary(FolderHandle folder, const std::string& path, const std::string& target) {
    fake::maybe_end_here();
    auto& w = world();
    --w.open_files;
    const auto source = w.files.find(path);
    const auto* held = fake::held(folder);
    const std::string target_path = held ? fake::path_in(held->folder, target) : "";
    const auto existing = w.files.find(target_path);
    const bool refused = w.fail_close || source == w.files.end() || !held || !one_name(target) ||
                         (existing != w.files.end() && (existing->second.read_only || existing->second.busy));
    if (refused) {
        if (source != w.files.end()) w.files.erase(source);
        return false;
    }
    fake::File placed = source->second;
    placed.removed_at_end = false;
    w.files.erase(source);
    w.files[target_path] = placed;
    return true;
}
}  // namespace

// Each step is one of the calls at which the tests may end the process
// (World::end_at_file_call): each creation, the write and the move.
bool replace_file(FolderHandle folder, const std::string& name, const unsigned char* data, std::size_t size) {
    std::string path;
    for (unsigned attempt = 0; attempt < max_temporary_attempts; ++attempt) {
        const std::string temporary = temporary_name_for(name, attempt);
        if (temporary.empty()) return false;
        const Created created = create_temporary(folder, temporary, path);
        if (created == Created::name_taken) continue;
        if (created == Created::failed) return false;
        if (write_temporary(path, data, size)) return move_temporary(folder, path, name);
        // Closed and removed: the system lets it go. No end of the process
        // here, as ending now is the same as ending inside the write.
        world().files.erase(path);
        --world().open_files;
        return false;
    }
    return false;
}

DeleteResult delete_file(FolderHandle folder, const std::string& name, bool clear_read_only) {
    auto& w = world();
    const auto* held = fake::held(folder);
    if (!held) return DeleteResult::stays;
    // The install puts nothing at such a name, so nothing is reported there.
    if (!one_name(name)) return DeleteResult::absent;
    const auto found = w.files.find(fake::path_in(held->folder, name));
    if (found == w.files.end()) return DeleteResult::absent;
    // A file that stays keeps its attributes as they were: a read-only one
    // is cleared only on its way out.
    if ((found->second.read_only && !clear_read_only) || found->second.busy) return DeleteResult::stays;
    w.files.erase(found);
    return DeleteResult::deleted;
}

}  // namespace platform
