// The steps both flows share: asking for the folder through the shell's
// folder dialog, holding it, and showing it once more for the user to
// confirm.
#pragma once

#include "platform/platform.h"

namespace folder {

// Prints the folder prompt and polls for Y (open the dialog) or N (leave).
// Returns once a folder is chosen whose installed files fit in the system's
// longest path, its path in `SetupPathW` (platform::max_path_bytes).
void prompt(char* SetupPathW);

// The install folder and the desktop, held from the moment the install
// folder's path is known to the end of the flow. The user reads the folder
// and may take as long as they like over the word; another program of
// theirs could meanwhile swap either folder, or a parent, for a link. Let go
// in the reverse order of their taking.
struct Holds {
    platform::HeldFolder install_folder;
    platform::HoldResult install_folder_held = platform::HoldResult::absent;
    platform::HeldFolder desktop;
};

// Holds the folder that `SetupPathW` names now, then the desktop.
void hold(const char* SetupPathW, Holds& holds);

// Shows `heading` and the folder, then reads the confirming word. "exit", or
// the end of the input, lets the holds go and ends the process instead of
// returning.
void confirm(const char* heading, const char* SetupPathW, Holds& holds);

}  // namespace folder
