// The shortcut's location record rewritten in both forms: whatever the bytes
// and the paths (without a zero, as names are), bytes that are refused stay
// exactly as they were; bytes that are taken keep everything around the
// LinkInfo, and a LinkInfo with a local path comes out whole, inside the
// file, naming the two paths given and the volume it named before.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/link_location.h"

namespace {

void expect(bool condition) {
    if (!condition) std::abort();
}

struct Reader {
    const std::string& bytes;

    bool inside(std::size_t at, std::size_t size) const { return at <= bytes.size() && size <= bytes.size() - at; }
    std::uint32_t number(std::size_t at, std::size_t size = 4) const {
        expect(inside(at, size));
        std::uint32_t value = 0;
        for (std::size_t i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    }
};

// The LinkInfo's offset, where the header says there is one; else 0.
std::size_t link_info_at(const std::string& bytes) {
    const Reader file{bytes};
    if (!file.inside(0, 0x4C) || file.number(0) != 0x4C || !(file.number(0x14) & 0x2)) return 0;
    std::size_t at = 0x4C;
    if (file.number(0x14) & 0x1) {
        if (!file.inside(at, 2)) return 0;
        at += 2 + file.number(at, 2);
    }
    return file.inside(at, 0x24) ? at : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::string ansi = input.ConsumeRandomLengthString(1024);
    ansi.erase(std::remove(ansi.begin(), ansi.end(), '\0'), ansi.end());
    std::string unicode = input.ConsumeRandomLengthString(2048);
    unicode.resize(unicode.size() & ~std::size_t{1});
    for (std::size_t at = 0; at < unicode.size(); at += 2)
        if (unicode[at] == '\0' && unicode[at + 1] == '\0') unicode[at] = 'x';
    const std::string original = input.ConsumeBytesAsString(input.remaining_bytes());

    std::string link = original;
    if (!platform::relocate_link_target(link, ansi, unicode)) {
        expect(link == original);
        return 0;
    }
    const std::size_t info = link_info_at(original);
    if (link == original) return 0;
    // Only a LinkInfo with a local path is rewritten.
    expect(info != 0);
    const Reader before{original};
    const Reader after{link};
    const std::size_t old_size = before.number(info);
    const std::size_t new_size = after.number(info);
    expect(link.compare(0, info, original, 0, info) == 0);
    expect(link.size() - new_size == original.size() - old_size);
    expect(link.compare(info + new_size, std::string::npos, original, info + old_size) == 0);

    expect(after.number(info + 4) == 0x24);
    expect(after.number(info + 8) == 0x1);
    expect(after.number(info + 20) == 0);
    const std::size_t volume = after.number(info + 12);
    const std::size_t volume_size = after.number(info + volume);
    const std::size_t old_volume = before.number(info + 12);
    expect(volume == 0x24 && volume_size >= 0x10 &&
           link.compare(info + volume, volume_size, original, info + old_volume, volume_size) == 0);
    const std::size_t base = after.number(info + 16), suffix = after.number(info + 24);
    const std::size_t unicode_base = after.number(info + 28), unicode_suffix = after.number(info + 32);
    expect(link.compare(info + base, ansi.size() + 1, ansi.c_str(), ansi.size() + 1) == 0);
    expect(link[info + suffix] == '\0');
    expect(link.compare(info + unicode_base, unicode.size(), unicode) == 0);
    expect(after.number(info + unicode_base + unicode.size(), 2) == 0);
    expect(after.number(info + unicode_suffix, 2) == 0);
    expect(unicode_suffix + 2 == new_size);
    return 0;
}
