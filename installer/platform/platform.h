// The seam between the installer and its operating system. Every service the
// installer uses passes through the functions declared here; exactly one
// backend defines them in each executable:
//   windows/     the real Windows calls,
//   posix/       a stand-in that runs in a Linux terminal,
//   fake/        an in-memory, scripted double for the tests.
// Nothing here names an operating-system type: handles cross as opaque values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Owns one handle of a system resource, `none` when it owns nothing, and
// gives it back with `give_back` when it goes or is reset.
template <class Handle, Handle none, void (*give_back)(Handle)>
class Owner {
public:
    constexpr Owner() = default;
    explicit Owner(Handle handle) : handle_(handle) {}
    ~Owner() { reset(); }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != none; }
    void reset(Handle handle = none) {
        if (handle_ != none) give_back(handle_);
        handle_ = handle;
    }
    // Hands the handle on: the owner no longer gives it back.
    Handle release() {
        const Handle handle = handle_;
        handle_ = none;
        return handle;
    }

private:
    Handle handle_ = none;
};

// The longest path the system takes, in UTF-16 units (what Windows counts),
// its terminating zero included.
constexpr std::size_t max_path = 260;
// The bytes a narrow path of max_path units can take: in UTF-8 a unit takes
// up to three bytes (a pair of surrogates four, for two units).
constexpr std::size_t max_path_bytes = 3 * max_path;

// A held folder (see Held folders).
using FolderHandle = std::intptr_t;
constexpr FolderHandle no_folder = -1;

// --- Process -----------------------------------------------------------------

// The first call of the process, before anything can load a library: from
// here on, libraries the system does not keep loaded are taken from the
// system's own folder only, never from the folder the installer was started
// from (a Downloads folder that any program of the user's can write to).
void restrict_library_search();
// Prepares the console before anything is printed: standard input untied from
// standard output, output unbuffered, and on a terminal the key mode set.
void start_console();
// Opens the single-threaded apartment that the shell calls run in.
void initialize_com();
// The normal process exit: static objects are destroyed, output is flushed.
[[noreturn]] void exit_process(int status);

// --- Console -------------------------------------------------------------------

// Writes one character so that it shows at once; "\n" becomes the system's line end.
void write_char(char c);
// True when a key press is waiting; reads nothing.
bool key_waiting();
// The next key's character code, not echoed.
int read_key();

// The word is read next: keys typed from now on are meant for it. (The
// Windows console holds them for the read as it holds any key; a terminal
// takes them as its line mode would take them.)
void word_follows();
// Standard input, a byte at a time, for the word read.
constexpr int end_of_input = -1;
int peek_input();   // the next byte without taking it, or end_of_input
void skip_input();  // takes the byte that peek_input returned

// Pauses the only thread. Consecutive pauses are timed against one running
// deadline, so a text of n characters takes n times the pause however long
// each single sleep overshoots.
void sleep_ms(std::int32_t ms);

// --- Shell -------------------------------------------------------------------

// The folder-browse descriptor: zeroed once at start, filled before each
// opening with the buffer that receives the display name and the title.
void zero_folder_dialog();
void fill_folder_dialog(char* display_name, const char* title);
// Shows the dialog last filled. On a chosen folder writes its path into
// `path` (max_path_bytes). A folder without a file-system path (a virtual
// one) counts as no choice; one whose name the narrow text cannot carry
// exactly is `unnamable`, and never comes back as a look-alike.
enum class FolderChoice { chosen, none, unnamable };
FolderChoice browse_for_folder(char* path);

struct ShortcutFields {
    std::string target_path;
    std::string icon_path;
    int icon_index = 0;
    std::string working_directory;
    std::string description;
};
// Saves a shell link named `link_name` in the held desktop folder, replacing
// any file of that name; a link found there is replaced itself, never
// written through. Results are not reported: the caller treats every part of
// this step as best effort.
void save_desktop_shortcut(const ShortcutFields& fields, FolderHandle desktop, const char* link_name);

// --- Paths -----------------------------------------------------------------------

// What the installer appends to a folder before a file name.
char path_separator();
// The length of a narrow text as the system counts a path's: in UTF-16 units.
std::size_t characters_in(const std::string& text);
// The length of the root a complete path starts from: on Windows a drive's
// "C:\" or a UNC share's "\\server\share", with the separator after it when
// one follows (never "\\?\" or "\\.\", the system's device namespaces); on
// POSIX the leading "/". Zero for a path that is not complete.
std::size_t root_length(const std::string& path);
// True when `path` is written as the system itself writes a folder's path,
// as the folder dialog gives it: on Windows no "/", no stream (a ":" past
// the drive's) and no part in a short 8.3 form whose long name differs (a
// short name may lead elsewhere than it reads); a path with a part that is
// not there cannot be asked about and counts as written. Always on POSIX.
bool is_long_form(const std::string& path);

// --- Held folders ------------------------------------------------------------------
// The installer runs with administrator rights in folders that other programs
// of the user can change: the folder it installs into and the desktop. So it
// takes hold of each as soon as the install folder's path is known (from the
// dialog or the record), before the user reads it and confirms, and from
// then on reaches every file in it through the hold, by the file's name
// within the folder, never by the folder's path again: a folder renamed, or
// it or a parent swapped for a link, sends nothing anywhere else. On Windows
// a held folder cannot be renamed, moved or deleted while it is held. Each
// operation on a held folder first checks that the path it was held by still
// leads to it, and fails (nothing written, nothing deleted) when it does not:
// the record and the shortcut name the folder by that path, and the user
// confirmed that path.

// Lets a folder go; HeldFolder calls it.
void release_folder(FolderHandle folder);
// Owns one hold on a folder and lets it go when it goes.
using HeldFolder = Owner<FolderHandle, no_folder, release_folder>;

enum class HoldResult { held, absent, failed };
// Holds the folder that `path` names now; a link to a folder is followed this
// once. `absent` when no folder is there: nothing, or a file (nothing the
// installer writes can be under a file), or a path that would name another
// folder (see Files); `failed` when a folder may be there but cannot be held
// (no access, a link that loops).
HoldResult hold_folder(const std::string& path, HeldFolder& folder);
// Holds the current user's desktop folder. False when it is not known or
// cannot be held. Its place comes from the user's own settings, which any
// program of the user's may change: a file is made or deleted there only
// where the user could do so without the installer's elevation.
bool hold_desktop_folder(HeldFolder& folder);

// --- Files -------------------------------------------------------------------------
// Each operation acts on exactly the file `name` names in a held folder, or
// fails: a name is one part, never a path, and one that the system would take
// to name another file (on Windows, one ending in a dot or a space, which the
// system drops) is refused.

// Puts `size` bytes of `data` in place of the file `name` in `folder`, in one
// step, or returns false and leaves that file as it was. The bytes go first
// into a new temporary file beside the target, under a name of the
// installer's own temporary-name rule, the next free one when a name is
// taken; it is created exclusively, never opening anything already at its
// name, a link included. Where the system can make a file without a name, it
// has none until its move. The system removes it however the process ends,
// so an install ended at any moment leaves each target as it was or whole,
// and no temporary file behind. A hard kill (TerminateProcess, SIGKILL) is
// covered too, except inside the move, a few system calls long, and on POSIX
// file systems that cannot make a file without a name.
//
// The move happens only when all the bytes are there, and they reach the
// disk before it (and, on POSIX, the folder's entry after it). A link at
// `name` is replaced itself, never written through; a read-only or busy file
// there makes it fail. The path the folder was held by is checked again at
// the creation and right before the move. A temporary file not moved goes
// all the same: after its deletion its name is looked for again and, still
// there, deleted once more; one the system refuses to delete stays (the only
// temporary file that can) and ends the attempts for its target.
bool replace_file(FolderHandle folder, const std::string& name, const unsigned char* data, std::size_t size);

// Deletes the file or link `name` in `folder` itself. A read-only file is
// deleted only when `clear_read_only` is set, after its attribute has been
// cleared; a file that stays keeps its attributes as they were. `absent` only when the system says nothing is at the name.
// `stays` when something is, or may be, still there afterwards: the deletion
// was refused (a file in use, a read-only file kept, a folder that refuses,
// even a look at the name, or no longer is where its path leads), or the
// file is deleted but held open by another process under its name.
enum class DeleteResult { deleted, absent, stays };
DeleteResult delete_file(FolderHandle folder, const std::string& name, bool clear_read_only);

// --- Registry (HKEY_CURRENT_USER) --------------------------------------------------

using RegistryHandle = void*;

// Closes a key; RegistryKey calls it.
void close_key(RegistryHandle handle);
// Owns one open registry key and closes it when it goes.
using RegistryKey = Owner<RegistryHandle, nullptr, close_key>;

// Every status is zero on success and non-zero on failure.
// Creates or opens `subkey` (non-volatile) with the right to set values.
long create_key_for_setting(const char* subkey, RegistryKey& key);
// Sets `name` to `data` as a string value, its terminating zero stored too.
long set_string_value(const RegistryKey& key, const char* name, const std::string& data);
// Opens `subkey` for reading.
long open_key_for_reading(const char* subkey, RegistryKey& key);
// Reads the string value `name` into `buffer`; `size` is the buffer's size in
// and the bytes written (terminator included) out. Expandable strings come
// back expanded; a value that does not fit fails, and so does one whose text
// the narrow text cannot carry exactly.
long get_string_value(const RegistryKey& key, const char* name, char* buffer, std::uint32_t& size);
// Deletes `subkey` with its values; fails when it has subkeys.
long delete_key(const char* subkey);

}  // namespace platform
