/*
 * Prepares the console, COM and the folder dialog, then asks once and waits: Y or N in either case
 * picks the flow whose result is returned, other keys are ignored.
 */
#include "console.h"
#include "flows.h"
#include "platform/platform.h"

int run_installer() {
    platform::start_console();
    platform::initialize_com();
    platform::zero_folder_dialog();
    char SetupPathW[platform::max_path_bytes];

    console::SlowPrint("Do you wish to install or uninstall ZORP2.2(Y->ins;N->uns)?\n", console::text_delay_ms);
    for (;;) {
        const int key = console::wait_for_mode_key();
        if (key == 'Y' || key == 'y') return flows::install(SetupPathW);
        if (key == 'N' || key == 'n') return flows::uninstall(SetupPathW);
    }
}
