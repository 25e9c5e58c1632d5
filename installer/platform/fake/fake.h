// The fake backend: an in-memory, scripted stand-in for the operating system,
// for the tests. Keys, words and dialog answers are scripted; every pause
// advances a virtual clock; files, the desktop and the registry live in maps.
// This header is what the tests script and inspect; what the backend's own
// files share besides is in fake_backend.h.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fake {

// The fake ends a scripted process by throwing one of these through the
// core, which the tests link built to unwind (installer/CMakeLists.txt): the
// core's owners are released on the way out, and a handle of the process that
// ended is closed without effect, as after a real end the system has already
// closed it.

// Thrown by exit_process, so a test sees the early exit and its status.
struct ExitRequested {
    int status;
};
// Thrown when the installer waits for a key that the script never sends.
struct ScriptExhausted {};
// Thrown where World::end_at_file_call ends the process, after end_process().
struct ProcessEnded {};

struct Key {
    int code;
    std::int64_t at_ms = 0;  // virtual time at which the user presses it
};

struct File {
    std::string data;
    bool read_only = false;
    bool busy = false;                   // held open by another process without sharing
    std::optional<std::string> link_to;  // a symbolic link, pointing there
    bool removed_at_end = false;  // a temporary file not yet committed: the system removes it when the process ends
    std::optional<platform::ShortcutFields> shortcut;
};

struct Value {
    std::string type;  // "REG_SZ", "REG_EXPAND_SZ", "REG_DWORD", ...
    std::string bytes;
};

struct Event {
    enum Kind { write, sleep } kind;
    std::int32_t value;  // the character, or the pause in ms
    bool operator==(const Event& other) const { return kind == other.kind && value == other.value; }
};

// A folder the installer took hold of: the path it named, and how much of
// the output was printed then.
struct Hold {
    std::string path;
    std::size_t output_at;
};

struct World {
    // Console.
    std::string output;
    std::vector<Event> events;
    std::int64_t clock_ms = 0;
    std::deque<Key> keys;
    std::string input;
    std::size_t input_taken = 0;
    // The output's length when the word to come was last announced.
    std::optional<std::size_t> word_announced_at;
    bool console_started = false;
    bool com_initialized = false;

    // Folder dialog: one answer per opening, nothing for a cancel.
    std::deque<std::optional<std::string>> dialog_answers;
    // Names the narrow text cannot carry: chosen in the dialog, at the
    // desktop, in a record value (as the value's exact bytes).
    std::set<std::string> unnamable;
    int dialog_openings = 0;
    int dialog_zeroed = 0;
    std::string dialog_title;
    char* dialog_display_name = nullptr;
    bool dialog_fills_the_path_buffer = false;  // the display name goes where the path will

    // File system, Windows-style paths.
    std::set<std::string> folders;
    std::set<std::string> unwritable_folders;
    std::set<std::string> unholdable_folders;  // there, but a hold on them fails
    // A folder's name that leads to another folder (see swap_folder).
    std::map<std::string, std::string> folder_links;
    std::map<std::string, unsigned> folder_swaps;  // times each name was swapped
    // A folder's short 8.3 path and the long one the system gives for it.
    std::map<std::string, std::string> long_names;
    // Every hold taken, in order; and a test's hook, run right after each.
    std::vector<Hold> holds;
    std::function<void(World&, const std::string& held_path)> after_hold;
    // A test's hook, run once as the word read first looks at the input: the
    // user is still reading the folder.
    std::function<void(World&)> while_word_awaited;
    std::map<std::string, File> files;
    std::optional<std::size_t> fail_write_after;  // bytes the next writes may take in all
    bool fail_close = false;                      // a commit fails as the file is closed
    // Ends the process as it enters the n-th file call from now (1: the next
    // one), however it would end: a kill, a signal, a closed console.
    std::optional<int> end_at_file_call;
    // A test's hook, run as each file call begins (a creation of a temporary
    // file, its write, its move), before any ending: a look inside
    // platform::replace_file, or a change between its steps.
    std::function<void(World&)> at_file_call;
    std::string desktop = "C:\\Users\\player\\Desktop";
    bool desktop_available = true;
    bool shell_link_available = true;

    // Registry under HKEY_CURRENT_USER: key path to values.
    std::map<std::string, std::map<std::string, Value>> registry;
    std::map<std::string, std::string> environment;
    bool registry_supplies_terminator = true;  // false: as Wine, a value without its zero comes back without one
    bool registry_create_fails = false;
    bool registry_set_fails = false;
    int open_keys = 0;
    int open_files = 0;
    int open_folders = 0;
};

// The world the backend acts on; reset() gives a fresh one.
World& world();
void reset();

// The process ends now: what the system removes by itself goes, every open
// file is closed.
void end_process();

// Another program swaps the folder `path` for a link to the folder `link_to`:
// a hold taken before leads to the folder it held, no longer to `path`, and
// so its every operation fails; a hold taken after follows the link.
void swap_folder(const std::string& path, const std::string& link_to);

// The key codes of a string, all pressed at `at_ms`.
void type_keys(const std::string& keys, std::int64_t at_ms = 0);

}  // namespace fake
