// The fake's folder dialog, answered by the script, the desktop and its shortcut.
#include <cstring>

#include "fake_backend.h"

namespace platform {

using fake::world;

void zero_folder_dialog() {
    ++world().dialog_zeroed;
    world().dialog_display_name = nullptr;
    world().dialog_title.clear();
}

void fill_folder_dialog(char* display_name, const char* title) {
    world().dialog_display_name = display_name;
    world().dialog_title = title;
}

FolderChoice browse_for_folder(char* path) {
    auto& w = world();
    ++w.dialog_openings;
    // Compares addresses, not text: it records whether the caller gave one buffer for both the
    // display name and the path.
    w.dialog_fills_the_path_buffer = w.dialog_display_name == path;
    if (w.dialog_answers.empty()) throw fake::ScriptExhausted{};
    const auto answer = w.dialog_answers.front();
    w.dialog_answers.pop_front();
    // An empty answer is a cancelled dialog. The limit includes the terminating zero, so 259 units
    // pass and 260 count as no choice. The answer has left the queue by now, whatever the outcome.
    if (!answer || characters_in(*answer) >= max_path) return FolderChoice::none;
    if (w.unnamable.count(*answer)) return FolderChoice::unnamable;
    std::memcpy(path, answer->c_str(), answer->size() + 1);
    return FolderChoice::chosen;
}

bool hold_desktop_folder(HeldFolder& folder) {
    // Any earlier hold goes first, so a false result leaves the caller holding nothing.
    folder.reset();
    const auto& w = world();
    if (!w.desktop_available || characters_in(w.desktop) >= max_path || w.unnamable.count(w.desktop)) return false;
    return hold_folder(w.desktop, folder) == HoldResult::held;
}

void save_desktop_shortcut(const ShortcutFields& fields, FolderHandle desktop, const char* link_name) {
    auto& w = world();
    // Null when the hold was let go or its path has since been swapped; nothing is then written.
    const auto* folder = fake::held(desktop);
    if (!folder || !w.shell_link_available) return;
    const std::string path = fake::path_in(folder->folder, link_name);
    const auto existing = w.files.find(path);
    // A read-only file stays as it was, and the caller is not told.
    if (existing != w.files.end() && existing->second.read_only) return;
    fake::File link;
    link.shortcut = fields;
    w.files[path] = link;
}

}  // namespace platform
