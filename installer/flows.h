// The installer's two flows and the main routine that chooses between them.
#pragma once

namespace flows {

// Both take the main routine's folder buffer (max_path bytes) and return the
// process's exit status.
int install(char* SetupPathW);
int uninstall(char* SetupPathW);

}  // namespace flows

// The main routine: prepares the console, asks install or uninstall and runs
// that flow.
int run_installer();
