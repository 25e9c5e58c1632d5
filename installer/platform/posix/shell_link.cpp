// The Shell Link binary file (.lnk) the desktop shortcut is saved as: bytes
// from fields, no system call.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "posix.h"

namespace platform::posix {

namespace {

// shell_link appends a fixed header, the LinkInfo block, three counted strings and a closing zero,
// so the order of its calls is the layout of the file. The put helpers split each value into low
// and high halves down to single bytes, which makes the output little-endian on any host.
// link_info measures its parts before it writes, because its offsets come ahead of the data they
// point to. Text becomes UTF-16 through utf16_from_narrow, and filetime_from makes the tick counts
// that a LinkTarget carries into the header.
void put16(std::string& bytes, std::uint16_t value) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>(value >> 8);
}
void put32(std::string& bytes, std::uint32_t value) {
    put16(bytes, static_cast<std::uint16_t>(value & 0xFFFF));
    put16(bytes, static_cast<std::uint16_t>(value >> 16));
}
void put64(std::string& bytes, std::uint64_t value) {
    put32(bytes, static_cast<std::uint32_t>(value & 0xFFFFFFFF));
    put32(bytes, static_cast<std::uint32_t>(value >> 32));
}

void put_utf16(std::string& bytes, const std::u16string& units) {
    for (const char16_t unit : units) put16(bytes, unit);
}

// A StringData entry: a count of UTF-16 code units, then the units.
void put_counted_string(std::string& bytes, const std::string& text) {
    std::u16string units = utf16_from_narrow(text);
    // The count has 16 bits: 70,000 units would be announced as 4,464, and a reader would take the
    // rest for the next string. Cutting first keeps count and units in step.
    units.resize(std::min<std::size_t>(units.size(), 0xFFFF));
    put16(bytes, static_cast<std::uint16_t>(units.size()));
    put_utf16(bytes, units);
}

// The LinkInfo structure: the target as a local path on a fixed volume, in
// the narrow form and, for names beyond ASCII, in UTF-16 too.
std::string link_info(const std::string& local_path) {
    constexpr std::uint32_t header_size = 0x24;  // with the Unicode offsets
    constexpr std::uint32_t volume_id_and_local_base_path = 0x1;
    constexpr std::uint32_t drive_fixed = 3;

    std::string volume_id;
    put32(volume_id, 0x11);  // its own size: 16 bytes of fields and an empty label
    put32(volume_id, drive_fixed);
    put32(volume_id, 0);     // serial number
    put32(volume_id, 0x10);  // label offset
    volume_id += '\0';

    std::string unicode_path;
    put_utf16(unicode_path, utf16_from_narrow(local_path));
    put16(unicode_path, 0);

    const auto volume_id_offset = header_size;
    const auto local_base_path_offset = volume_id_offset + static_cast<std::uint32_t>(volume_id.size());
    const auto common_path_suffix_offset = local_base_path_offset + static_cast<std::uint32_t>(local_path.size() + 1);
    const auto local_base_path_offset_unicode = common_path_suffix_offset + 1;
    const auto common_path_suffix_offset_unicode = local_base_path_offset_unicode +
                                                   static_cast<std::uint32_t>(unicode_path.size());
    const auto size = common_path_suffix_offset_unicode + 2;

    std::string bytes;
    put32(bytes, size);
    put32(bytes, header_size);
    put32(bytes, volume_id_and_local_base_path);
    put32(bytes, volume_id_offset);
    put32(bytes, local_base_path_offset);
    put32(bytes, 0);  // no network location
    put32(bytes, common_path_suffix_offset);
    put32(bytes, local_base_path_offset_unicode);
    put32(bytes, common_path_suffix_offset_unicode);
    bytes += volume_id;
    bytes += local_path;
    bytes += '\0';
    bytes += '\0';  // empty common path suffix
    bytes += unicode_path;
    put16(bytes, 0);  // empty common path suffix, UTF-16
    return bytes;
}

}  // namespace

std::u16string utf16_from_narrow(const std::string& text) {
    std::u16string units;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xE  ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length != 0 && at + length <= text.size();
        for (std::size_t i = 1; valid && i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && code >= smallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            units += u'\xFFFD';
            ++at;
            continue;
        }
        if (code >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(code);
        }
        at += length;
    }
    return units;
}

std::uint64_t filetime_from(std::int64_t seconds, std::int64_t nanoseconds) {
    constexpr std::int64_t seconds_from_1601_to_1970 = 11644473600;
    const std::int64_t ticks = (seconds + seconds_from_1601_to_1970) * 10'000'000 + nanoseconds / 100;
    // A time before 1601 becomes 0; cast as it is, the negative count would turn into a huge one.
    return ticks > 0 ? static_cast<std::uint64_t>(ticks) : 0;
}

std::string shell_link(const ShortcutFields& fields, const LinkTarget& target) {
    constexpr std::uint32_t has_link_info = 0x02, has_name = 0x04, has_working_dir = 0x10, has_icon_location = 0x40,
                            is_unicode = 0x80;
    constexpr unsigned char link_clsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                              0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    constexpr std::uint32_t file_attribute_archive = 0x20;
    constexpr std::uint32_t show_normal = 1;

    std::string bytes;
    put32(bytes, 0x4C);  // header size
    bytes.append(reinterpret_cast<const char*>(link_clsid), sizeof link_clsid);
    put32(bytes, has_link_info | has_name | has_working_dir | has_icon_location | is_unicode);
    put32(bytes, target.seen ? file_attribute_archive : 0);
    put64(bytes, target.seen ? target.creation_time : 0);
    put64(bytes, target.seen ? target.access_time : 0);
    put64(bytes, target.seen ? target.write_time : 0);
    put32(bytes, target.seen ? target.size : 0);
    put32(bytes, static_cast<std::uint32_t>(fields.icon_index));
    put32(bytes, show_normal);
    put16(bytes, 0);  // hot key
    put16(bytes, 0);  // reserved
    put32(bytes, 0);
    put32(bytes, 0);

    bytes += link_info(fields.target_path);
    // StringData in its fixed order: name, working directory, icon location.
    put_counted_string(bytes, fields.description);
    put_counted_string(bytes, fields.working_directory);
    put_counted_string(bytes, fields.icon_path);
    put32(bytes, 0);  // terminal block: no extra data
    return bytes;
}

}  // namespace platform::posix
