// The fake backend: defines the platform seam over fake::World, no
// operating-system calls.
#include "fake.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#include "environment_strings.h"
#include "status_codes.h"

namespace fake {

namespace {
World* current = new World;

// As Windows: a part of a path that ends in a dot or a space would name
// another file, so the Windows backend refuses such a path.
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

bool folder_exists(const std::string& folder) {
    return current->folders.count(folder) || current->folders.count(folder + "\\");
}

// A folder's path without the separators that may follow it; a root keeps its own.
std::string tidy_folder(std::string path) {
    while (!path.empty() && path.back() == '\\') path.pop_back();
    if (path.size() == 2 && path[1] == ':') path += '\\';
    return path;
}

// The path of `name` in `folder`.
std::string path_in(const std::string& folder, const std::string& name) {
    return folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

// The folder `path` leads to now: through the links that swaps left at it
// or at a parent.
std::string resolved(std::string path) {
    for (int depth = 0; depth < 40; ++depth) {
        bool followed = false;
        for (const auto& [from, to] : current->folder_links) {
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
    for (const auto& [swapped, times] : current->folder_swaps)
        if (path == swapped || path.rfind(path_in(swapped, ""), 0) == 0) swaps += times;
    return swaps;
}

// Written files open in the fake: the path and the bytes so far.
struct OpenFile {
    std::string path;
    std::string data;
};
// A held folder: the path it was held by, the folder it led to then, and
// what had been swapped along that path.
struct HeldPath {
    std::string path;
    std::string folder;
    unsigned swaps;
};
// The handles of the process now running. A handle from before the process
// ended, or from an earlier world, is closed without effect. File and folder
// handles are numbers that are never used twice, so the fake alone owns what
// a handle stands for, however the process that held it ended.
std::map<platform::FileHandle, OpenFile> live_files;
platform::FileHandle last_file_handle = 0;
std::map<platform::FolderHandle, HeldPath> live_folders;
platform::FolderHandle last_folder_handle = 0;
std::set<std::string*> live_keys;

// The counts of open files, folders and keys keep what the process left open.
void forget_handles() {
    live_files.clear();
    live_folders.clear();
    live_keys.clear();
}

// The folder a hold leads to, or nothing when the handle holds none or its
// path leads elsewhere now.
const HeldPath* held(platform::FolderHandle folder) {
    const auto found = live_folders.find(folder);
    if (found == live_folders.end() || swaps_along(found->second.path) != found->second.swaps) return nullptr;
    return &found->second;
}
}  // namespace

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

void swap_folder(const std::string& path, const std::string& link_to) {
    const std::string name = tidy_folder(path);
    current->folder_links[name] = tidy_folder(link_to);
    ++current->folder_swaps[name];
}

void type_keys(const std::string& keys, std::int64_t at_ms) {
    for (const char c : keys) current->keys.push_back({static_cast<unsigned char>(c), at_ms});
}

}  // namespace fake

namespace platform {

using fake::world;

void restrict_library_search() {}
void start_console() { world().console_started = true; }
void initialize_com() { world().com_initialized = true; }
void exit_process(int status) {
    fake::forget_handles();
    throw fake::ExitRequested{status};
}

void write_char(char c) {
    world().output += c;
    world().events.push_back({fake::Event::write, static_cast<unsigned char>(c)});
}

bool key_waiting() {
    auto& w = world();
    if (w.keys.empty()) throw fake::ScriptExhausted{};
    return w.keys.front().at_ms <= w.clock_ms;
}

int read_key() {
    auto& w = world();
    if (w.keys.empty() || w.keys.front().at_ms > w.clock_ms) throw fake::ScriptExhausted{};
    const int code = w.keys.front().code;
    w.keys.pop_front();
    return code;
}

void word_follows() { world().word_announced_at = world().output.size(); }

int peek_input() {
    const auto& w = world();
    return w.input_taken < w.input.size() ? static_cast<unsigned char>(w.input[w.input_taken]) : end_of_input;
}

void skip_input() {
    auto& w = world();
    if (w.input_taken < w.input.size()) ++w.input_taken;
}

void sleep_ms(std::int32_t ms) {
    world().clock_ms += ms;
    world().events.push_back({fake::Event::sleep, ms});
}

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
    w.dialog_fills_the_path_buffer = w.dialog_display_name == path;
    if (w.dialog_answers.empty()) throw fake::ScriptExhausted{};
    const auto answer = w.dialog_answers.front();
    w.dialog_answers.pop_front();
    if (!answer || characters_in(*answer) >= max_path) return FolderChoice::none;
    if (w.unnamable.count(*answer)) return FolderChoice::unnamable;
    std::memcpy(path, answer->c_str(), answer->size() + 1);
    return FolderChoice::chosen;
}

void save_desktop_shortcut(const ShortcutFields& fields, FolderHandle desktop, const char* link_name) {
    auto& w = world();
    const auto* folder = fake::held(desktop);
    if (!folder || !w.shell_link_available) return;
    const std::string path = fake::path_in(folder->folder, link_name);
    const auto existing = w.files.find(path);
    if (existing != w.files.end() && existing->second.read_only) return;
    fake::File link;
    link.shortcut = fields;
    w.files[path] = link;
}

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

bool is_absolute_path(const std::string& path) {
    const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && path[2] == '\\';
    const bool unc = path.size() >= 3 && path[0] == '\\' && path[1] == '\\' && path[2] != '\\';
    return drive || unc;
}

namespace {
HoldResult hold(const std::string& path, HeldFolder& folder) {
    auto& w = world();
    const std::string name = fake::tidy_folder(path);
    // As the Windows backend: a path that names another folder than it says
    // holds nothing, and its files count as absent.
    if (fake::names_another_file(name)) return HoldResult::absent;
    const std::string target = fake::resolved(name);
    if (w.unholdable_folders.count(name) || w.unholdable_folders.count(target)) return HoldResult::failed;
    if (!fake::folder_exists(target)) return w.files.count(target) ? HoldResult::failed : HoldResult::absent;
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

bool hold_desktop_folder(HeldFolder& folder) {
    folder.reset();
    const auto& w = world();
    if (!w.desktop_available || characters_in(w.desktop) >= max_path || w.unnamable.count(w.desktop)) return false;
    return hold(w.desktop, folder) == HoldResult::held;
}

void release_folder(FolderHandle folder) {
    if (fake::live_folders.erase(folder)) --world().open_folders;
}

namespace {
// Where the test has the process end, it ends as the call begins: the call
// before it has had all of its effect, this one none.
void maybe_end_here() {
    auto& countdown = world().end_at_file_call;
    if (!countdown || --*countdown > 0) return;
    countdown.reset();
    fake::end_process();
    throw fake::ProcessEnded{};
}

// Closes the handle; the path of the temporary file it wrote, or "" for a
// handle of a process that has ended.
std::string close_handle(FileHandle file) {
    const auto open = fake::live_files.find(file);
    if (open == fake::live_files.end()) return "";
    const std::string path = open->second.path;
    fake::live_files.erase(open);
    --world().open_files;
    return path;
}

// A name names one file in its folder: no separator, nothing the system
// would read as another name.
bool one_name(const std::string& name) {
    return !name.empty() && name.find('\\') == std::string::npos && !fake::names_another_file(name);
}
}  // namespace

CreateResult create_temporary_file(FolderHandle folder, const std::string& name, FileHandle& file) {
    maybe_end_here();
    auto& w = world();
    const auto* held = fake::held(folder);
    if (!held || !one_name(name)) return CreateResult::failed;
    const std::string path = fake::path_in(held->folder, name);
    if (w.files.count(path)) return CreateResult::name_taken;
    if (characters_in(fake::path_in(held->path, name)) >= max_path || !fake::folder_exists(held->folder) ||
        w.unwritable_folders.count(held->folder))
        return CreateResult::failed;
    fake::File temporary;
    temporary.removed_at_end = true;
    w.files[path] = temporary;
    file = ++fake::last_file_handle;
    fake::live_files[file] = fake::OpenFile{path, {}};
    ++w.open_files;
    return CreateResult::created;
}

bool write_file(FileHandle file, const unsigned char* data, std::size_t size) {
    maybe_end_here();
    auto& w = world();
    const auto found = fake::live_files.find(file);
    if (found == fake::live_files.end()) return false;
    auto& open = found->second;
    std::size_t room = size;
    if (w.fail_write_after) room = std::min(size, *w.fail_write_after);
    open.data.append(reinterpret_cast<const char*>(data), room);
    if (w.fail_write_after) *w.fail_write_after -= room;
    w.files[open.path].data = open.data;
    return room == size;
}

// One step, as the system's rename: the target is its old self up to here
// and the whole new file from here.
bool commit_file(FileHandle file, FolderHandle folder, const std::string& name, const std::string& target) {
    maybe_end_here();
    auto& w = world();
    const std::string written = close_handle(file);
    if (written.empty()) return false;
    const auto source = w.files.find(written);
    const auto* held = fake::held(folder);
    const std::string target_path = held ? fake::path_in(held->folder, target) : "";
    const auto existing = w.files.find(target_path);
    const bool refused = w.fail_close || source == w.files.end() || !held || !one_name(target) ||
                         written != fake::path_in(held->folder, name) ||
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

// No end of the process here: the stream discards from its destructor, where
// nothing may throw, and the process ending before a discard is the same as
// ending inside the write before it. The file goes even from a folder that
// was swapped since: it was made in the held folder, and the system removes
// it there whatever became of the folder's name.
void discard_file(FileHandle file, FolderHandle, const std::string&) {
    const std::string written = close_handle(file);
    if (!written.empty()) world().files.erase(written);
}

DeleteResult delete_file(FolderHandle folder, const std::string& name, bool clear_read_only) {
    auto& w = world();
    const auto* held = fake::held(folder);
    if (!held) return DeleteResult::stays;
    // The install puts nothing at such a name, so nothing is reported there.
    if (!one_name(name)) return DeleteResult::absent;
    const auto found = w.files.find(fake::path_in(held->folder, name));
    if (found == w.files.end()) return DeleteResult::absent;
    if (found->second.read_only) {
        if (!clear_read_only) return DeleteResult::stays;
        found->second.read_only = false;
    }
    if (found->second.busy) return DeleteResult::stays;
    w.files.erase(found);
    return DeleteResult::deleted;
}

namespace {
RegistryHandle open_handle(const std::string& key) {
    ++world().open_keys;
    auto* handle = new std::string(key);
    fake::live_keys.insert(handle);
    return handle;
}
const std::string& key_of(const RegistryKey& key) { return *static_cast<std::string*>(key.get()); }

const char* environment_variable(const std::string& name) {
    const auto& environment = world().environment;
    const auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
}
}  // namespace

long create_key_for_setting(const char* subkey, RegistryKey& key) {
    auto& w = world();
    if (w.registry_create_fails) return error_access_denied;
    w.registry[subkey];
    key.reset(open_handle(subkey));
    return 0;
}

long set_string_value(const RegistryKey& key, const char* name, const std::string& data) {
    auto& w = world();
    if (w.registry_set_fails) return error_access_denied;
    w.registry[key_of(key)][name] = fake::Value{"REG_SZ", data + '\0'};
    return 0;
}

long open_key_for_reading(const char* subkey, RegistryKey& key) {
    if (!world().registry.count(subkey)) return error_file_not_found;
    key.reset(open_handle(subkey));
    return 0;
}

long get_string_value(const RegistryKey& key, const char* name, char* buffer, std::uint32_t& size) {
    const auto& values = world().registry.at(key_of(key));
    const auto found = values.find(name);
    if (found == values.end()) return error_file_not_found;
    const auto& value = found->second;
    if (value.type != "REG_SZ" && value.type != "REG_EXPAND_SZ") return error_unsupported_type;
    if (world().unnamable.count(value.bytes)) return error_no_unicode_translation;
    const bool terminated = value.bytes.find('\0') != std::string::npos;
    std::string text = value.bytes.substr(0, value.bytes.find('\0'));
    if (value.type == "REG_EXPAND_SZ") text = expand_environment_strings(text, environment_variable);
    // Some registries hand an unterminated string over as it is stored.
    const std::size_t length = text.size() + (terminated || world().registry_supplies_terminator ? 1 : 0);
    if (length > size) {
        size = static_cast<std::uint32_t>(length);
        return error_more_data;
    }
    std::memcpy(buffer, text.c_str(), length);
    size = static_cast<std::uint32_t>(length);
    return 0;
}

long delete_key(const char* subkey) {
    auto& registry = world().registry;
    if (!registry.count(subkey)) return error_file_not_found;
    const std::string prefix = std::string(subkey) + "\\";
    const auto next = registry.lower_bound(prefix);
    if (next != registry.end() && next->first.compare(0, prefix.size(), prefix) == 0) return error_access_denied;
    registry.erase(subkey);
    return 0;
}

void close_key(RegistryHandle handle) {
    auto* key = static_cast<std::string*>(handle);
    if (fake::live_keys.erase(key)) --world().open_keys;
    delete key;
}

}  // namespace platform
