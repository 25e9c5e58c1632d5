// The world the tests script and inspect, its reset, the end of a process,
// the swaps of folders, the keys; the handles of the process now running.
#include <iterator>
#include <string>

#include "fake_backend.h"

namespace fake {

namespace {
World* current = new World;
}  // namespace

std::map<platform::FolderHandle, HeldPath> live_folders;
platform::FolderHandle last_folder_handle = 0;
std::set<std::string*> live_keys;

void forget_handles() {
    live_folders.clear();
    live_keys.clear();
}

World& world() { return *current; }

void reset() {
    forget_handles();
    delete current;
    current = new World;
}

void end_process() {
    auto& files = current->files;
    for (auto file = files.begin(); file != files.end();)
        file = file->second.removed_at_end ? files.erase(file) : std::next(file);
    current->open_files = 0;
    forget_handles();
}

void maybe_end_here() {
    if (world().at_file_call) world().at_file_call(world());
    auto& countdown = world().end_at_file_call;
    if (!countdown || --*countdown > 0) return;
    countdown.reset();
    fake::end_process();
    throw fake::ProcessEnded{};
}

void swap_folder(const std::string& path, const std::string& link_to) {
    const std::string name = tidy_folder(path);
    current->folder_links[name] = tidy_folder(link_to);
    ++current->folder_swaps[name];
}

void type_keys(const std::string& keys, std::int64_t at_ms) {
    for (const char c : keys) current->keys.push_back({static_cast<unsigned char>(c), at_ms});
}

}  // namespace fake
