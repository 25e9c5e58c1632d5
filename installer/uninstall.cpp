#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "console.h"
#include "flows.h"
#include "folder.h"
#include "footprint/names.h"
#include "platform/platform.h"

namespace flows {

namespace {

void print(const std::string& text) { console::SlowPrint(text, console::text_delay_ms); }

// Reads the recorded install directory into `SetupPathW`; false, after saying
// why, when there is no usable record.
bool read_record(char* SetupPathW) {
    platform::RegistryKey hKey;
    if (platform::open_key_for_reading(footprint::record_key, hKey) != 0) {
        print("Can't open registry!\n");
        return false;
    }
    char szBuffer[footprint::record_buffer_bytes] = {};
    std::uint32_t dwBufferSize = sizeof szBuffer;
    const long status = platform::get_string_value(hKey, footprint::record_value, szBuffer, dwBufferSize);
    // A value stored without its terminating zero can fill the whole buffer
    // (Wine's read hands it over so), and the limit is one of characters,
    // however many bytes each takes.
    const std::size_t length = strnlen(szBuffer, sizeof szBuffer);
    const std::string recorded(szBuffer, length);
    if (status != 0 || length == sizeof szBuffer || platform::characters_in(recorded) >= footprint::record_read_limit ||
        !footprint::is_valid_record(recorded)) {
        print("Can't read registry!\n");
        return false;
    }
    static_assert(sizeof szBuffer <= platform::max_path_bytes, "the record goes whole into the path buffer");
    std::memcpy(SetupPathW, szBuffer, sizeof szBuffer);
    return true;
}

}  // namespace

int uninstall(char* SetupPathW) {
    console::SlowPrint("You are uninstalling ZORP2.2 by MELK\n", console::banner_delay_ms);
    const bool path_from_dialog = !read_record(SetupPathW);
    if (path_from_dialog) folder::prompt(SetupPathW);
    // Held from the moment the record or the dialog names the folder: the
    // folders deleted from are the ones the user sees and confirms.
    folder::Holds holds;
    folder::hold(SetupPathW, holds);
    folder::confirm("You installed ZORP2.2 at:", SetupPathW, holds);
    print("Start to uninstall!\n");
    platform::sleep_ms(1000);

    // A recorded folder already ends in the separator the install stored.
    const std::string tmp = path_from_dialog ? footprint::install_directory(SetupPathW) : std::string(SetupPathW);
    // A file that stays (the game still running, say) keeps the record: the
    // uninstall can then simply be run again once the file is let go.
    bool record_needed = false;
    for (const char* name : {footprint::application_file_name, footprint::icon_file_name}) {
        const std::string file = tmp + name;
        // A folder that is gone took its files with it, and nothing the
        // install wrote is under a file; a folder that is there but cannot
        // be held keeps them, as far as anyone can tell.
        if (holds.install_folder_held == platform::HoldResult::absent) continue;
        if (holds.install_folder_held == platform::HoldResult::held &&
            platform::delete_file(holds.install_folder.get(), name, true) != platform::DeleteResult::stays)
            continue;
        print("Can't delete ");
        print(file);
        print("!\n");
        record_needed = true;
    }

    if (holds.desktop) platform::delete_file(holds.desktop.get(), footprint::shortcut_file_name, false);

    if (!record_needed && platform::delete_key(footprint::record_key) == 0)
        print("registry file deleted!\n");
    else
        print("can't delete registry file!\n");
    print("ZORP2.2 has been removed from your computer!\n");
    console::wait_for_any_key();
    return 0;
}

}  // namespace flows
