// The two steps both flows share: asking for the folder through the shell's
// folder dialog, and showing it once more for the user to confirm.
#pragma once

namespace folder {

// Prints the folder prompt and polls for Y (open the dialog) or N (leave).
// Returns once a folder is chosen whose installed files fit in the system's
// longest path, its path in `SetupPathW` (platform::max_path_bytes).
void prompt(char* SetupPathW);

// Shows `heading` and the folder, then reads the confirming word. "exit", or
// the end of the input, ends the process instead of returning.
void confirm(const char* heading, const char* SetupPathW);

}  // namespace folder
