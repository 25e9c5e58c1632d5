/*
 * Builds shell links byte by byte and checks how relocate_link_target edits them in place. Small
 * writers append little-endian numbers, link_info and shell_link assemble an input from them, and
 * relocated_info lays out independently the LinkInfo a successful call must produce. One test
 * compares whole links after a rewrite, so the header, the ID list and the trailing strings must
 * survive too. The other damages one good link in a single place per case and expects a refusal
 * that changes nothing.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/link_location.h"

namespace {

using platform::relocate_link_target;

// Low byte first; anything above 16 bits is dropped, so a longer ID list would get a wrong length
// prefix.
void put16(std::string& bytes, std::uint32_t value) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>(value >> 8 & 0xFF);
}
void put32(std::string& bytes, std::uint32_t value) {
    put16(bytes, value & 0xFFFF);
    put16(bytes, value >> 16);
}

// Adds no terminator, so callers append two zero bytes where the format wants one. A character
// outside the basic plane arrives as two units and takes four bytes.
std::string utf16(const std::u16string& text) {
    std::string bytes;
    for (const char16_t unit : text) put16(bytes, unit);
    return bytes;
}

// The same path in three encodings: 40 bytes here, 80 in UTF-16 and 41 in UTF-8, where the ü takes
// two. The differing lengths mean a rewrite has to recompute offsets, not just overwrite text.
const std::string narrow_path = "C:\\users\\root\\Desktop\\J\xFCrgen\\ZORP2.2.exe";  // 1252
const std::string wide_path = utf16(u"C:\\users\\root\\Desktop\\J\u00FCrgen\\ZORP2.2.exe");
const std::string utf8_path = "C:\\users\\root\\Desktop\\J\xC3\xBCrgen\\ZORP2.2.exe";

// A VolumeID: fixed drive, a serial number, the label "Disk".
std::string volume_id() {
    // The size counts itself: four 4-byte fields make 0x10, and "Disk" with its NUL adds 5, giving
    // 0x15. The last field, 0x10, is where the label starts within the block.
    std::string bytes;
    put32(bytes, 0x15);
    put32(bytes, 3);
    put32(bytes, 0x1234ABCD);
    put32(bytes, 0x10);
    bytes += std::string("Disk\0", 5);
    return bytes;
}

// A LinkInfo as link objects save it: the VolumeID, a network location where
// `network` says, the narrow local path split into base and suffix, and with
// a 0x24 header the Unicode pair.
std::string link_info(const std::string& base, const std::string& suffix, bool network = false, bool unicode = false,
                      std::uint32_t flags = 0x1) {
    // The longer header has room for two more offsets, those of the Unicode base and suffix.
    const std::uint32_t header = unicode ? 0x24 : 0x1C;
    std::string network_link;
    if (network) {
        put32(network_link, 0x14 + 7);
        put32(network_link, 0x2);  // ValidNetType
        put32(network_link, 0x14);
        put32(network_link, 0);
        put32(network_link, 0x20000);
        // The explicit length keeps the zero bytes; appending the plain literal would stop at the
        // first one. These 7 bytes are the ones added to 0x14 in the size above.
        network_link += std::string("\\\\s\\x\0", 7);
        flags |= 0x2;
    }
    std::string body = volume_id();
    // Offsets count from the start of the LinkInfo, hence header plus what the body holds so far.
    // Each must be taken just before its part is appended. Without a network location the base
    // lands at 0x1C + 0x15 = 0x31.
    const std::uint32_t network_offset = network ? header + static_cast<std::uint32_t>(body.size()) : 0;
    body += network_link;
    const std::uint32_t base_offset = header + static_cast<std::uint32_t>(body.size());
    body += base + '\0';
    const std::uint32_t suffix_offset = header + static_cast<std::uint32_t>(body.size());
    body += suffix + '\0';
    const std::uint32_t base_unicode_offset = header + static_cast<std::uint32_t>(body.size());
    // A path unlike the narrow one and unlike the target, so a rewrite that kept the old Unicode
    // pair would fail the comparison.
    if (unicode) body += utf16(u"C:\\old") + std::string(2, '\0');
    const std::uint32_t suffix_unicode_offset = header + static_cast<std::uint32_t>(body.size());
    if (unicode) body += std::string(2, '\0');
    std::string bytes;
    put32(bytes, header + static_cast<std::uint32_t>(body.size()));
    put32(bytes, header);
    put32(bytes, flags);
    put32(bytes, header);  // the VolumeID right after the header
    put32(bytes, base_offset);
    put32(bytes, network_offset);
    put32(bytes, suffix_offset);
    if (unicode) {
        put32(bytes, base_unicode_offset);
        put32(bytes, suffix_unicode_offset);
    }
    return bytes + body;
}

// What follows the LinkInfo: a description, a working folder, the terminal block.
const std::string string_data = [] {
    std::string bytes;
    // The counts are in UTF-16 units, not bytes: 2 for "Go", which takes four bytes. Neither
    // string has a terminator.
    put16(bytes, 2);
    bytes += utf16(u"Go");
    put16(bytes, 3);
    bytes += utf16(u"C:\\");
    put32(bytes, 0);
    return bytes;
}();

// A link: the header, an ID list of `id_list` bytes where not empty, `info`
// (with the LinkInfo flag where not empty), `string_data`.
std::string shell_link(const std::string& id_list, const std::string& info) {
    std::string bytes;
    put32(bytes, 0x4C);
    bytes += std::string("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
    // The last three bits are set for every link because string_data is always appended: a
    // description, a working folder, and both in UTF-16.
    put32(bytes, (id_list.empty() ? 0 : 0x1) | (info.empty() ? 0 : 0x2) | 0x4 | 0x10 | 0x80);
    // Fills the remaining 52 bytes of the header with a nonzero value, so a rewrite that cleared
    // or changed any of them would show.
    bytes += std::string(0x4C - bytes.size(), '\x07');
    if (!id_list.empty()) {
        put16(bytes, static_cast<std::uint32_t>(id_list.size()));
        bytes += id_list;
    }
    return bytes + info + string_data;
}

const std::string id_list = [] {
    std::string bytes;
    put16(bytes, 6);
    bytes += "\x1F\x50\x10\x00";
    put16(bytes, 0);
    return bytes;
}();

// The LinkInfo a relocation must make: the volume kept, no network location,
// both paths whole in their base, their suffixes empty.
std::string relocated_info(const std::string& ansi, const std::string& unicode) {
    const std::string volume = volume_id();
    std::string bytes;
    // With the 40-byte narrow path the base is at 0x39, its suffix at 0x62, the Unicode base at
    // 0x63. An empty narrow path still keeps its NUL, so the suffix then follows at 0x3A.
    const auto base = static_cast<std::uint32_t>(0x24 + volume.size());
    const auto suffix = base + static_cast<std::uint32_t>(ansi.size()) + 1;
    const auto unicode_base = suffix + 1;
    const auto unicode_suffix = unicode_base + static_cast<std::uint32_t>(unicode.size()) + 2;
    put32(bytes, unicode_suffix + 2);
    put32(bytes, 0x24);
    put32(bytes, 0x1);
    put32(bytes, 0x24);
    put32(bytes, base);
    put32(bytes, 0);
    put32(bytes, suffix);
    put32(bytes, unicode_base);
    put32(bytes, unicode_suffix);
    // Each run of zeros ends a path and also forms the empty suffix after it: one byte apiece in
    // the narrow form, two in UTF-16.
    return bytes + volume + ansi + std::string(2, '\0') + unicode + std::string(4, '\0');
}

// Success also covers links with no local path to rewrite: these return true and must come back
// byte for byte the same.
TEST(LinkLocation, TheLocalPathIsRewrittenInBothForms) {
    const struct {
        const char* what;
        std::string link;
        std::string ansi;
        std::string wanted;
    } cases[] = {
        {"as Wine saves it: an ID list, the narrow path in UTF-8", shell_link(id_list, link_info(utf8_path, "")),
         narrow_path, shell_link(id_list, relocated_info(narrow_path, wide_path))},
        {"a name the system's code page cannot carry: no narrow path", shell_link(id_list, link_info(utf8_path, "")),
         "", shell_link(id_list, relocated_info("", wide_path))},
        {"without an ID list", shell_link("", link_info(utf8_path, "")), narrow_path,
         shell_link("", relocated_info(narrow_path, wide_path))},
        {"a base and a suffix become one base", shell_link(id_list, link_info("C:\\", "users\\x.exe")), narrow_path,
         shell_link(id_list, relocated_info(narrow_path, wide_path))},
        {"the Unicode pair already there is replaced", shell_link(id_list, link_info(utf8_path, "", false, true)),
         narrow_path, shell_link(id_list, relocated_info(narrow_path, wide_path))},
        {"a network location goes", shell_link(id_list, link_info("Z:\\", "x.exe", true, true)), narrow_path,
         shell_link(id_list, relocated_info(narrow_path, wide_path))},
        {"no LinkInfo: nothing to rewrite", shell_link(id_list, ""), narrow_path, shell_link(id_list, "")},
        {"only a network location: left as it is", shell_link(id_list, link_info("", "x.exe", true, false, 0)),
         narrow_path, shell_link(id_list, link_info("", "x.exe", true, false, 0))},
    };
    for (const auto& c : cases) {
        std::string link = c.link;
        // The wide path is the same in every case; only the narrow one varies, and an empty one is
        // no failure.
        EXPECT_TRUE(relocate_link_target(link, c.ansi, wide_path)) << c.what;
        EXPECT_EQ(link, c.wanted) << c.what;
    }
}

TEST(LinkLocation, BytesThatAreNoShellLinkStayAsTheyAre) {
    const std::string good = shell_link(id_list, link_info(utf8_path, ""));
    // Start of the LinkInfo: the fixed header, the 2-byte length of the ID list, then the list
    // itself.
    const std::size_t info = 0x4C + 2 + id_list.size();
    // Holds because this link has no Unicode pair and so the short header. The VolumeID's offset
    // field is at info + 12, its own size field here.
    const std::size_t volume = info + 0x1C;
    // Overwrites `size` bytes, low byte first, in a fresh copy; the length of the link stays the
    // same, so each case differs from the good link in one field only.
    auto with = [&good](std::size_t at, std::uint32_t value, std::size_t size = 4) {
        std::string bytes = good;
        for (std::size_t i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
        return bytes;
    };
    const struct {
        const char* what;
        std::string link;
    } cases[] = {
        {"nothing", ""},
        {"shorter than the header", good.substr(0, 0x40)},
        {"another header size", with(0, 0x4D)},
        {"an ID list past the end", with(0x4C, 0xFFFF, 2)},
        {"a LinkInfo cut short", good.substr(0, info + 0x10)},
        {"a LinkInfo past the end", with(info, static_cast<std::uint32_t>(good.size()))},
        {"a LinkInfo header too small", with(info + 4, 0x18)},
        {"a LinkInfo header past the LinkInfo", with(info + 4, 0x1000)},
        {"a VolumeID past the LinkInfo", with(info + 12, 0x1000)},
        {"a VolumeID inside the header", with(info + 12, 0)},
        {"a VolumeID's size past the LinkInfo", with(volume, 0x1000)},
        {"a VolumeID too small", with(volume, 0x0C)},
        {"a VolumeID offset that wraps around", with(info + 12, 0xFFFFFFFF)},
    };
    for (const auto& c : cases) {
        std::string link = c.link;
        EXPECT_FALSE(relocate_link_target(link, narrow_path, wide_path)) << c.what;
        // A refusal must leave the bytes alone, so the checks have to come before the first edit.
        EXPECT_EQ(link, c.link) << c.what;
    }
}

}  // namespace
