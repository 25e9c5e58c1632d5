// The fake's held folders: the install folder and the desktop, and the paths
// that lead to them through the links that swaps left.
#include <string>

#include "fake_backend.h"

namespace fake {

namespace {
// The folder `path` leads to now: through the links that swaps left at it
// or at a parent.
std::string resolved(std::string path) {
    for (int depth = 0; depth < 40; ++depth) {
        bool followed = false;
        for (const auto& [from, to] : world().folder_links) {
            if (path == from || path.rfind(path_in(from, ""), 0) == 0) {
                path = to + path.substr(from.size());
                followed = true;
                break;
            }
        }
        if (!followed) break;
    }
    return path;
}

// What has been swapped at `path` and at each of its parents: a hold's path
// leads to the held folder while this stays the same.
unsigned swaps_along(const std::string& path) {
    unsigned swaps = 0;
    for (const auto& [swapped, times] : world().folder_swaps)
        if (path == swapped || path.rfind(path_in(swapped, ""), 0) == 0) swaps += times;
    return swaps;
}
}  // namespace

bool folder_exists(const std::string& folder) {
    return world().folders.count(folder) || world().folders.count(folder + "\\");
}

std::string tidy_folder(std::string path) {
    while (!path.empty() && path.back() == '\\') path.pop_back();
    if (path.size() == 2 && path[1] == ':') path += '\\';
    return path;
}

std::string path_in(const std::string& folder, const std::string& name) {
    return folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

const HeldPath* held(platform::FolderHandle folder) {
    const auto found = live_folders.find(folder);
    if (found == live_folders.end() || swaps_along(found->second.path) != found->second.swaps) return nullptr;
    return &found->second;
}

}  // namespace fake

namespace platform {

using fake::world;

namespace {
HoldResult hold(const std::string& path, HeldFolder& folder) {
    auto& w = world();
    const std::string name = fake::tidy_folder(path);
    // As the Windows backend: a path that names another folder than it says
    // holds nothing, and its files count as absent.
    if (fake::names_another_file(name)) return HoldResult::absent;
    const std::string target = fake::resolved(name);
    if (w.unholdable_folders.count(name) || w.unholdable_folders.count(target)) return HoldResult::failed;
    // Nothing the installer writes can be under a file: a file is no folder.
    if (!fake::folder_exists(target)) return HoldResult::absent;
    const FolderHandle handle = ++fake::last_folder_handle;
    fake::live_folders[handle] = fake::HeldPath{name, target, fake::swaps_along(name)};
    ++w.open_folders;
    folder.reset(handle);
    w.holds.push_back({name, w.output.size()});
    if (w.after_hold) w.after_hold(w, name);
    return HoldResult::held;
}
}  // namespace

HoldResult hold_folder(const std::string& path, HeldFolder& folder) {
    folder.reset();
    return hold(path, folder);
}

void release_folder(FolderHandle folder) {
    if (fake::live_folders.erase(folder)) --world().open_folders;
}

}  // namespace platform
