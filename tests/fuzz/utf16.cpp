// UTF-8 to UTF-16, as the shortcut's names are stored. The units are always
// well-formed UTF-16 (no lone surrogate), no more than the bytes; written
// back as UTF-8 they decode to themselves; and where nothing was replaced by
// U+FFFD the bytes were valid UTF-8 and come back exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "posix.h"

namespace {

using platform::posix::utf16_from_narrow;

// Well-formed UTF-16 as UTF-8; a lone surrogate ends the program.
std::string utf8_from(const std::u16string& units) {
    std::string bytes;
    for (std::size_t at = 0; at < units.size(); ++at) {
        char32_t code = units[at];
        if (code >= 0xDC00 && code <= 0xDFFF) std::abort();
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (at + 1 == units.size() || units[at + 1] < 0xDC00 || units[at + 1] > 0xDFFF) std::abort();
            code = 0x10000 + ((code - 0xD800) << 10) + (units[++at] - 0xDC00);
        }
        if (code < 0x80) {
            bytes += static_cast<char>(code);
        } else if (code < 0x800) {
            bytes += static_cast<char>(0xC0 | (code >> 6));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            bytes += static_cast<char>(0xE0 | (code >> 12));
            bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (code >> 18));
            bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string narrow(reinterpret_cast<const char*>(data), size);
    const std::u16string units = utf16_from_narrow(narrow);
    if (units.size() > narrow.size()) std::abort();
    const std::string back = utf8_from(units);
    if (utf16_from_narrow(back) != units) std::abort();
    if (units.find(u'\xFFFD') == std::u16string::npos && back != narrow) std::abort();
    return 0;
}
