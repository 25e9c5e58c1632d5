/*
 * Feeds text to a CharacterGatherer one byte at a time and checks what each take hands back: the
 * bytes of an unfinished character given up as stranded, and the character that has just become
 * whole. The first test fixes the result after each byte for single-byte, double-byte and UTF-8
 * encodings. The second runs one mixed text through all three and joins the pieces again, so a
 * byte lost, doubled or moved shows up. Bytes still waiting for the rest of their character are
 * not flushed at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ansi_characters.h"

namespace platform {
// EXPECT_EQ on two vectors of ReadyText needs this comparison, found through the type's own
// namespace. It compares contents: equal stranded bytes and equal character bytes.
bool operator==(const ReadyText& a, const ReadyText& b) {
    return a.stranded.view() == b.stranded.view() && a.character.view() == b.character.view();
}
void PrintTo(const ReadyText& ready, std::ostream* out) {
    *out << "{stranded " << ::testing::PrintToString(std::string(ready.stranded.view())) << ", character "
         << ::testing::PrintToString(std::string(ready.character.view())) << "}";
}
}  // namespace platform

namespace {

using platform::AnsiEncoding;
using platform::CharacterGatherer;
using platform::ReadyText;

// The lead bytes of code page 932 (Shift JIS), as the system reports them.
bool shift_jis_lead(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

std::vector<ReadyText> gather(AnsiEncoding encoding, const std::string& bytes) {
    CharacterGatherer gatherer(encoding);
    std::vector<ReadyText> shown;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // The lead flag is worked out from the byte alone, whatever came before it. In "\x81\x81"
        // both bytes are flagged, and the gatherer itself has to see that the second one completes
        // the pair.
        shown.push_back(gatherer.take(byte, encoding == AnsiEncoding::double_byte && shift_jis_lead(byte)));
    }
    return shown;
}

platform::CharacterBytes bytes_of(const std::string& text) {
    platform::CharacterBytes bytes;
    for (const char c : text) bytes.add(static_cast<unsigned char>(c));
    return bytes;
}
ReadyText ready(const std::string& stranded, const std::string& character) {
    return {bytes_of(stranded), bytes_of(character)};
}
const ReadyText nothing = ready("", "");
ReadyText whole(const std::string& character) { return ready("", character); }

TEST(AnsiCharacters, EachCharacterIsReadyWithItsLastByte) {
    // clang-format off
    const struct {
        const char* what;
        AnsiEncoding encoding;
        // A literal is split where a character that is also a hex digit follows an escape, as in
        // "\x95" "1"; unsplit, the escape would take that digit in.
        std::string bytes;
        std::vector<ReadyText> shown;  // after each byte
    } cases[] = {
        {"1252: every byte is a character", AnsiEncoding::single_byte, "J\xFC-\xE9\n",
         {whole("J"), whole("\xFC"), whole("-"), whole("\xE9"), whole("\n")}},
        {"1252: lead bytes of other code pages mean nothing", AnsiEncoding::single_byte, "\x95\x5C",
         {whole("\x95"), whole("\x5C")}},
        {"932: a pair whose second byte is a backslash", AnsiEncoding::double_byte, "\x95\x5C\\",
         {nothing, whole("\x95\x5C"), whole("\\")}},
        {"932: half-width katakana is one byte", AnsiEncoding::double_byte, "\xB1\x83\x51",
         {whole("\xB1"), nothing, whole("\x83\x51")}},
        {"932: a lead byte as the second byte", AnsiEncoding::double_byte, "\x81\x81",
         {nothing, whole("\x81\x81")}},
        {"932: a line end after a lead byte stays a line end", AnsiEncoding::double_byte, "\x95\n",
         {nothing, ready("\x95", "\n")}},
        {"932: a digit after a lead byte is a digit", AnsiEncoding::double_byte, "\x95" "1",
         {nothing, ready("\x95", "1")}},
        {"65001: two, three and four bytes", AnsiEncoding::utf8, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         {nothing, whole("\xC3\xA9"), nothing, nothing, whole("\xE2\x82\xAC"), nothing, nothing, nothing,
          whole("\xF0\x9F\x98\x80")}},
        {"65001: a character cut short by a line end", AnsiEncoding::utf8, "\xE2\x82\n",
         {nothing, nothing, ready("\xE2\x82", "\n")}},
        {"65001: a character cut short by another", AnsiEncoding::utf8, "\xC3\xC3\xA9",
         {nothing, ready("\xC3", ""), whole("\xC3\xA9")}},
        {"65001: bytes that begin nothing stand alone", AnsiEncoding::utf8, "\x80\xC0\xF5" "a",
         {whole("\x80"), whole("\xC0"), whole("\xF5"), whole("a")}},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(gather(c.encoding, c.bytes), c.shown) << c.what;
}

TEST(AnsiCharacters, EveryByteIsShownOnceInItsOrder) {
    const std::string text = "now installing C:\\\x95\x5C\\\xC3\xA9\x81\n\xE2\x82\xAC\xF0\x9F\x98\n\xFF\x40";
    for (const auto encoding : {AnsiEncoding::single_byte, AnsiEncoding::double_byte, AnsiEncoding::utf8}) {
        std::string shown;
        for (const ReadyText& shown_now : gather(encoding, text)) {
            shown += shown_now.stranded.view();
            shown += shown_now.character.view();
        }
        // What has come out must be the beginning of the text itself, byte for byte; only the tail
        // may be missing. That tail is at most three bytes, since a UTF-8 character has up to four
        // and is handed over with its last.
        EXPECT_EQ(shown, text.substr(0, shown.size()));
        // Only the bytes of a character still incomplete at the end are held.
        EXPECT_LE(text.size() - shown.size(), 3u);
    }
}

}  // namespace
