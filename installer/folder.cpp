#include "folder.h"

#include <string>

#include "console.h"
#include "platform/platform.h"

namespace folder {

void prompt(char* SetupPathW) {
    console::SlowPrint("Please input you installization path:(press y to start,press n to exit)\n", console::text_delay_ms);
    for (;;) {
        const auto key = console::prompt_wait_step();
        if (!key) continue;
        if (*key == 'N' || *key == 'n') console::exit_early();
        if (*key != 'Y' && *key != 'y') continue;
        platform::fill_folder_dialog(SetupPathW, "Chose your installize direction:");
        if (platform::browse_for_folder(SetupPathW)) return;
    }
}

void confirm(const char* heading, const char* SetupPathW) {
    console::SlowPrint(heading, console::text_delay_ms);
    console::SlowPrint(SetupPathW, console::text_delay_ms);
    console::SlowPrint("\nPlease check again.You can type in \"exit\" to stop the installization.\n", console::text_delay_ms);
    const auto tmp = console::read_word();
    if (!tmp || *tmp == "exit") console::exit_early();
}

}  // namespace folder
