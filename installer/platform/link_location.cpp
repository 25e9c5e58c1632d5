/*
 * Replaces the location record inside a shell link's bytes with a newly laid out one that carries
 * a narrow and a Unicode path. A bounds-checked reader first walks the header and the optional ID
 * list to find the record, then a second reader, confined to that record, finds its volume data.
 * The new record is built completely in a separate string and spliced in last, so every earlier
 * return leaves the link unchanged.
 */
#include "link_location.h"

#include <cstddef>
#include <cstdint>

namespace platform {

namespace {

constexpr std::size_t link_header_size = 0x4C;
constexpr std::uint32_t has_target_id_list = 0x1, has_link_info = 0x2;
constexpr std::uint32_t volume_id_and_local_base_path = 0x1;
constexpr std::uint32_t narrow_info_header_size = 0x1C;
constexpr std::uint32_t unicode_info_header_size = 0x24;
constexpr std::uint32_t smallest_volume_id = 0x10;

// Reads little-endian numbers inside `bytes` only: an offset or size that
// points outside makes the whole read fail instead.
struct Reader {
    std::string_view bytes;
    // Stays set once a read has gone outside, so several reads can be made before one check.
    bool failed = false;

    bool inside(std::size_t at, std::size_t size) {
        // Comparing `at` first keeps the subtraction from wrapping below zero.
        failed = failed || at > bytes.size() || size > bytes.size() - at;
        return !failed;
    }
    std::uint32_t number(std::size_t at, std::size_t size = 4) {
        if (!inside(at, size)) return 0;
        std::uint32_t value = 0;
        // Runs from the last byte to the first, so 4C 00 00 00 gives 0x4C.
        for (std::size_t i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    }
};

void put32(std::string& bytes, std::size_t value) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
}

}  // namespace

bool relocate_link_target(std::string& link, std::string_view ansi_path, std::string_view unicode_path) {
    Reader read{link};
    // Input too short for the field reads as 0 and is refused here too.
    if (read.number(0) != link_header_size) return false;
    const std::uint32_t flags = read.number(0x14);
    std::size_t info = link_header_size;
    // The list's 2-byte size does not count itself: a list of 0x20 bytes puts the record at 0x4C +
    // 2 + 0x20 = 0x6E.
    if (flags & has_target_id_list) info += 2 + read.number(info, 2);
    if (read.failed) return false;
    if (!(flags & has_link_info)) return true;

    const std::uint32_t info_size = read.number(info);
    const std::uint32_t info_header_size = read.number(info + 4);
    read.inside(info, info_size);
    if (read.failed || info_header_size < narrow_info_header_size || info_header_size > info_size) return false;
    // Offsets in the record count from its own start, hence a reader of its own.
    Reader record{std::string_view(link).substr(info, info_size)};
    if (!(record.number(8) & volume_id_and_local_base_path)) return true;
    const std::uint32_t volume_offset = record.number(12);
    const std::uint32_t volume_size = record.number(volume_offset);
    record.inside(volume_offset, volume_size);
    if (record.failed || volume_offset < info_header_size || volume_size < smallest_volume_id) return false;

    // The volume first, then each path and its empty common suffix: the
    // narrow pair where every reader looks, the Unicode pair after them.
    const std::size_t local_base_path = unicode_info_header_size + volume_size;
    // With 17 bytes of volume data, a 4-byte narrow path and an 8-byte Unicode one, the offsets
    // are 53, 58, 59 and 69, and the size is 71. These sums must match the appends below byte for
    // byte.
    const std::size_t common_path_suffix = local_base_path + ansi_path.size() + 1;
    const std::size_t local_base_path_unicode = common_path_suffix + 1;
    const std::size_t common_path_suffix_unicode = local_base_path_unicode + unicode_path.size() + 2;
    const std::size_t size = common_path_suffix_unicode + 2;
    std::string relocated;
    relocated.reserve(size);
    put32(relocated, size);
    put32(relocated, unicode_info_header_size);
    put32(relocated, volume_id_and_local_base_path);
    put32(relocated, unicode_info_header_size);
    put32(relocated, local_base_path);
    put32(relocated, 0);  // no network location
    put32(relocated, common_path_suffix);
    put32(relocated, local_base_path_unicode);
    put32(relocated, common_path_suffix_unicode);
    relocated += record.bytes.substr(volume_offset, volume_size);
    relocated += ansi_path;
    // One zero ends the narrow path, the other is its empty suffix.
    relocated.append(2, '\0');
    relocated += unicode_path;
    // The same pair in UTF-16, two bytes each.
    relocated.append(4, '\0');
    // Must come after the volume has been copied, since `record` is a view into `link`.
    link.replace(info, info_size, relocated);
    return true;
}

}  // namespace platform
