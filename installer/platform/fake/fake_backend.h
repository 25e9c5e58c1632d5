// The fake backend's own declarations, shared by its files; nothing else
// includes this header (the tests include fake.h).
//
// The backend defines the platform seam over fake::World, with no
// operating-system calls; its paths are Windows-style. One concern per file:
//   world.cpp     the world, its reset, the end of a process, the swaps of
//                 folders, the keys; the handles of the process now running
//   process.cpp   the library search, COM, the process's exit
//   console.cpp   the output, keys, standard input
//   pacing.cpp    the pauses, on the world's clock
//   shell.cpp     the folder dialog, the desktop and its shortcut
//   folders.cpp   the held folders, and the paths that lead to them
//   files.cpp     the temporary files and their commits, deletions, paths
//   registry.cpp  the record's key and value
#pragma once

#include <map>
#include <set>
#include <string>

#include "fake.h"
#include "platform/platform.h"

namespace fake {

// --- The process's handles (world.cpp) ---------------------------------------------

// A held folder: the path it was held by, the folder it led to then, and
// what had been swapped along that path.
struct HeldPath {
    std::string path;
    std::string folder;
    unsigned swaps;
};
// The handles of the process now running. A handle from before the process
// ended, or from an earlier world, is closed without effect. Folder
// handles are numbers that are never used twice, so the fake alone owns what
// a handle stands for, however the process that held it ended.
extern std::map<platform::FolderHandle, HeldPath> live_folders;
extern platform::FolderHandle last_folder_handle;
extern std::set<std::string*> live_keys;

// The counts of open files, folders and keys keep what the process left open.
void forget_handles();

// Where the test has the process end, it ends as the call begins: the call
// before it has had all of its effect, this one none.
void maybe_end_here();

// --- Held folders (folders.cpp) ------------------------------------------------------

bool folder_exists(const std::string& folder);
// A folder's path without the separators that may follow it; a root keeps its own.
std::string tidy_folder(std::string path);
// The path of `name` in `folder`.
std::string path_in(const std::string& folder, const std::string& name);
// The folder a hold leads to, or nothing when the handle holds none or its
// path leads elsewhere now.
const HeldPath* held(platform::FolderHandle folder);

// --- Files (files.cpp) ---------------------------------------------------------------

// As Windows: a part of a path that ends in a dot or a space would name
// another file, so the Windows backend refuses such a path.
bool names_another_file(const std::string& path);

}  // namespace fake
