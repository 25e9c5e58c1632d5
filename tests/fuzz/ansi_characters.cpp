// The character gatherer of the console output: the first byte picks the
// code page's kind, the rest are printed a byte at a time. Whatever the bytes,
// what comes out is what went in, in order, once a line end has flushed the
// last character, and every whole character is one that the encoding has.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ansi_characters.h"

namespace {

using platform::AnsiEncoding;

// Lead bytes as in code page 932.
bool is_lead_byte(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

bool is_whole_utf8(const std::string& character) {
    const auto lead = static_cast<unsigned char>(character[0]);
    const std::size_t length = lead < 0x80                    ? 1
                               : lead >= 0xC2 && lead <= 0xDF ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 1;
    if (character.size() != length) return false;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(character[i]) & 0xC0) != 0x80) return false;
    return true;
}

bool is_whole(AnsiEncoding encoding, const std::string& character) {
    switch (encoding) {
        case AnsiEncoding::single_byte:
            return character.size() == 1;
        case AnsiEncoding::double_byte:
            return character.size() == 1 ||
                   (character.size() == 2 && is_lead_byte(static_cast<unsigned char>(character[0])) &&
                    static_cast<unsigned char>(character[1]) >= 0x40);
        case AnsiEncoding::utf8:
            return is_whole_utf8(character);
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto encoding = static_cast<AnsiEncoding>(data[0] % 3);
    const std::string printed = std::string(reinterpret_cast<const char*>(data + 1), size - 1) + '\n';
    platform::CharacterGatherer gatherer(encoding);
    std::string shown;
    for (std::size_t taken = 1; taken <= printed.size(); ++taken) {
        const auto byte = static_cast<unsigned char>(printed[taken - 1]);
        const auto ready = gatherer.take(byte, is_lead_byte(byte));
        const std::string stranded(ready.stranded.view());
        const std::string character(ready.character.view());
        if (!stranded.empty() && (encoding == AnsiEncoding::single_byte || stranded.size() > 3)) std::abort();
        if (!character.empty() && !is_whole(encoding, character)) std::abort();
        shown += stranded + character;
        // In order, and nothing held back beyond the bytes of one character.
        if (shown.size() > taken || taken - shown.size() > 3 || printed.compare(0, shown.size(), shown) != 0)
            std::abort();
    }
    if (shown != printed) std::abort();
    return 0;
}
