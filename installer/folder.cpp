#include "folder.h"

#include <string>

#include "console.h"
#include "footprint/names.h"
#include "platform/platform.h"

namespace folder {

void prompt(char* SetupPathW) {
    console::SlowPrint("Please input you installization path:(press y to start,press n to exit)\n",
                       console::text_delay_ms);
    for (;;) {
        const auto key = console::prompt_wait_step();
        if (!key) continue;
        if (*key == 'N' || *key == 'n') console::exit_early();
        if (*key != 'Y' && *key != 'y') continue;
        platform::fill_folder_dialog(SetupPathW, "Chose your installize direction:");
        switch (platform::browse_for_folder(SetupPathW)) {
            case platform::FolderChoice::none:
                continue;
            // Only the folder's true name may reach the files and the
            // record: a look-alike could be another folder, someone else's.
            case platform::FolderChoice::unnamable:
                console::SlowPrint("The folder's name can't be used here, please choose another folder.\n",
                                   console::text_delay_ms);
                continue;
            case platform::FolderChoice::chosen:
                break;
        }
        // Said now, while another folder can still be picked: past the
        // system's longest path neither file could be written, and the
        // record would lead nowhere.
        if (footprint::has_room_for_installed_files(SetupPathW)) return;
        console::SlowPrint("The folder's path is too long, please choose another folder.\n", console::text_delay_ms);
    }
}

void hold(const char* SetupPathW, Holds& holds) {
    holds.install_folder_held = platform::hold_folder(SetupPathW, holds.install_folder);
    platform::hold_desktop_folder(holds.desktop);
}

void confirm(const char* heading, const char* SetupPathW, Holds& holds) {
    platform::word_follows();
    console::SlowPrint(heading, console::text_delay_ms);
    console::SlowPrint(SetupPathW, console::text_delay_ms);
    console::SlowPrint("\nPlease check again.You can type in \"exit\" to stop the installization.\n",
                       console::text_delay_ms);
    const auto tmp = console::read_word();
    if (tmp && *tmp != "exit") return;
    holds.desktop.reset();
    holds.install_folder.reset();
    console::exit_early();
}

}  // namespace folder
