// The Shell Link (.lnk) bytes of the desktop shortcut, read back by a reader
// of the format's own: whatever the names (text without a zero, as the
// installer's names are), the file has exactly the parts the shortcut is
// made of, each pointing inside the file, and each name, time and number
// reads back as it was given.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "posix.h"

namespace {

using platform::posix::utf16_from_narrow;

// Bytes read from a place checked to be inside the file; anything outside ends the program.
struct Reader {
    const std::string& bytes;

    void need(std::size_t at, std::size_t size) const {
        if (at > bytes.size() || size > bytes.size() - at) std::abort();
    }
    std::uint64_t number(std::size_t at, std::size_t size) const {
        need(at, size);
        std::uint64_t value = 0;
        for (std::size_t i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    }
    std::string narrow(std::size_t at, std::size_t end) const {
        const std::size_t zero = bytes.find('\0', at);
        if (at > end || zero == std::string::npos || zero >= end) std::abort();
        return bytes.substr(at, zero - at);
    }
    std::u16string units(std::size_t at, std::size_t count) const {
        need(at, count * 2);
        std::u16string units;
        for (std::size_t i = 0; i < count; ++i) units += static_cast<char16_t>(number(at + 2 * i, 2));
        return units;
    }
    std::u16string terminated_units(std::size_t at, std::size_t end) const {
        std::u16string units;
        for (;; at += 2) {
            if (at + 2 > end) std::abort();
            const auto unit = static_cast<char16_t>(number(at, 2));
            if (unit == 0) return units;
            units += unit;
        }
    }
};

void expect(bool holds) {
    if (!holds) std::abort();
}

std::string name(FuzzedDataProvider& input) {
    const std::string text = input.ConsumeRandomLengthString(400);
    return text.substr(0, text.find('\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    platform::ShortcutFields fields;
    fields.target_path = name(input);
    fields.icon_path = name(input);
    fields.working_directory = name(input);
    fields.description = name(input);
    fields.icon_index = input.ConsumeIntegral<int>();
    platform::posix::LinkTarget target;
    target.seen = input.ConsumeBool();
    target.creation_time = input.ConsumeIntegral<std::uint64_t>();
    target.access_time = input.ConsumeIntegral<std::uint64_t>();
    target.write_time = input.ConsumeIntegral<std::uint64_t>();
    target.size = input.ConsumeIntegral<std::uint32_t>();

    const std::string bytes = platform::posix::shell_link(fields, target);
    const Reader file{bytes};

    // The header: its size, the class, the parts present (link info, name,
    // working directory, icon location, Unicode names) and the target's facts.
    constexpr unsigned char link_clsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                              0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    expect(file.number(0, 4) == 0x4C);
    file.need(4, 16);
    expect(std::memcmp(bytes.data() + 4, link_clsid, 16) == 0);
    expect(file.number(0x14, 4) == (0x02 | 0x04 | 0x10 | 0x40 | 0x80));
    expect(file.number(0x18, 4) == (target.seen ? 0x20u : 0u));
    expect(file.number(0x1C, 8) == (target.seen ? target.creation_time : 0));
    expect(file.number(0x24, 8) == (target.seen ? target.access_time : 0));
    expect(file.number(0x2C, 8) == (target.seen ? target.write_time : 0));
    expect(file.number(0x34, 4) == (target.seen ? target.size : 0));
    expect(static_cast<int>(file.number(0x38, 4)) == fields.icon_index);
    expect(file.number(0x3C, 4) == 1);  // shown normally

    // The link info: the target as a local path, narrow and in UTF-16.
    const std::size_t info = 0x4C;
    const std::size_t info_size = file.number(info, 4);
    const std::size_t info_end = info + info_size;
    file.need(info, info_size);
    expect(file.number(info + 4, 4) >= 0x24);
    expect(file.number(info + 8, 4) == 1);   // volume and local base path
    expect(file.number(info + 20, 4) == 0);  // no network location
    expect(file.narrow(info + file.number(info + 16, 4), info_end) == fields.target_path);
    expect(file.narrow(info + file.number(info + 24, 4), info_end).empty());
    expect(file.terminated_units(info + file.number(info + 28, 4), info_end) == utf16_from_narrow(fields.target_path));
    expect(file.terminated_units(info + file.number(info + 32, 4), info_end).empty());
    const std::size_t volume = info + file.number(info + 12, 4);
    expect(volume + file.number(volume, 4) <= info_end);

    // The names, each a count of UTF-16 units and the units; then the
    // terminal block, and nothing after it.
    std::size_t at = info_end;
    for (const std::string* text : {&fields.description, &fields.working_directory, &fields.icon_path}) {
        const std::size_t count = file.number(at, 2);
        expect(file.units(at + 2, count) == utf16_from_narrow(*text).substr(0, 0xFFFF));
        at += 2 + 2 * count;
    }
    expect(file.number(at, 4) == 0);
    expect(at + 4 == bytes.size());
    return 0;
}
