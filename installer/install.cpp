/*
 * Runs the install from its banner to the final key press: the folder is chosen, held and
 * confirmed, then the payload files, the desktop shortcut and the registry record follow in that
 * order. The payload goes through the held folder's handle, while the path as text feeds the
 * messages, the shortcut and the record. A failed payload or registry write is reported, but the
 * flow goes on and still returns 0.
 */
#include <string>

#include "console.h"
#include "flows.h"
#include "folder.h"
#include "footprint/names.h"
#include "footprint/payload.h"
#include "footprint/payload_stream.h"
#include "platform/platform.h"

namespace flows {

namespace {
void print(const std::string& text) { console::SlowPrint(text, console::text_delay_ms); }
}  // namespace

int install(char* SetupPathW) {
    using footprint::payload_stream;

    console::SlowPrint("You are installing ZORP2.2 by MELK\n", console::banner_delay_ms);
    folder::prompt(SetupPathW);
    // Held from the moment the dialog names the folder: the folders written
    // are the ones the user sees and confirms.
    folder::Holds holds;
    folder::hold(SetupPathW, holds);
    folder::confirm("You chosed to install ZORP2.2 at:", SetupPathW, holds);
    print("Start to install!\n");
    platform::sleep_ms(1000);
    // On Windows "C:\Games" becomes "C:\Games\", so file names append directly and the record ends
    // in the separator that is_valid_record requires.
    const std::string tmp = footprint::install_directory(SetupPathW);

    for (const auto& entry : footprint::payload_entries) {
        const std::string output_path = tmp + entry.file_name;
        payload_stream.open(holds.install_folder.get(), entry.file_name);
        print("now installing ");
        print(output_path);
        print("\n");
        payload_stream.write(entry.image, entry.size);
        payload_stream.close();
        // Asked only after close, because moving the file into place can fail too. The next
        // entry's open sets the state afresh.
        if (!payload_stream.good()) print("Can't write " + output_path + "!\n");
    }

    print("creating shortcut on desktop\n");
    platform::ShortcutFields shortcut;
    shortcut.target_path = tmp + footprint::application_file_name;
    shortcut.icon_path = tmp + footprint::icon_file_name;
    shortcut.icon_index = footprint::shortcut_icon_index;
    shortcut.working_directory = tmp;
    shortcut.description = footprint::shortcut_description;
    platform::save_desktop_shortcut(shortcut, holds.desktop.get(), footprint::shortcut_file_name);

    platform::RegistryKey hKey;
    if (platform::create_key_for_setting(footprint::record_key, hKey) != 0) {
        print("Can't open registry!\n");
    } else {
        if (platform::set_string_value(hKey, footprint::record_value, tmp) == 0)
            print("Registry value setting succeeded!\n");
        else
            print("Registry value setting failed!\n");
        // Released before the final wait, which has no time limit.
        hKey.reset();
    }

    print("the installization has finished,press any key to exit the installer.\n");
    console::wait_for_any_key();
    return 0;
}

}  // namespace flows
