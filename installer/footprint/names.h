// Everything an installation leaves on the machine, by name.
#pragma once

#include <string>

namespace footprint {

constexpr const char* application_file_name = "ZORP2.2.exe";
constexpr const char* icon_file_name = "HI.ico";
constexpr const char* shortcut_file_name = "ZORP(v2.2).lnk";
constexpr const char* shortcut_description = "Start ZORP(v2.2)";
constexpr int shortcut_icon_index = 0;

// The record, under HKEY_CURRENT_USER. Key names keep their backslashes on
// every platform.
constexpr const char* record_key = "SOFTWARE\\ZORP(v2.2)";
constexpr const char* record_value = "InstallPath";
// What a read of the record value may take, its terminating zero included:
// 255 characters (UTF-16 units), in as many bytes as the narrow text needs.
constexpr unsigned record_read_limit = 256;
constexpr unsigned record_buffer_bytes = 3 * record_read_limit;

// The install directory: the chosen folder with one separator appended,
// unconditionally, even after a root that already ends in one.
std::string install_directory(const std::string& folder);

// True when every installed file's path in `folder` stays within the
// system's longest path, and so does the record of that folder.
bool has_room_for_installed_files(const std::string& folder);

// A recorded install directory is usable only as an install could have
// written it: a folder in the form the folder dialog gives (a complete path,
// a name for each level, written as the system writes it) and the separator
// after it, so file names append directly. Any other record may lead the
// uninstall, which runs with administrator rights, to files no install put.
bool is_valid_record(const std::string& recorded);

}  // namespace footprint
