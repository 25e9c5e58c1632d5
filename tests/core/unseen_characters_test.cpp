#include <gtest/gtest.h>

#include <string>

#include "platform/unseen_characters.h"

namespace {

// Characters that draw nothing or redraw what follows, and the neighbours of
// their ranges, which are shown as themselves.
TEST(UnseenCharacters, TheIgnorableFormatAndSeparatorCharactersAndNothingBeside) {
    // clang-format off
    const struct {
        char32_t c;
        bool unseen;
    } cases[] = {
        {U'A', false},   {0x00AC, false}, {0x00AD, true},  {0x00AE, false}, {0x200A, false}, {0x200B, true},
        {0x200C, true},  {0x200D, true},  {0x200E, true},  {0x200F, true},  {0x2010, false}, {0x2027, false},
        {0x2028, true},  {0x2029, true},  {0x202A, true},  {0x202B, true},  {0x202C, true},  {0x202D, true},
        {0x202E, true},  {0x202F, false}, {0x205F, false}, {0x2060, true},  {0x2061, true},  {0x2064, true},
        {0x2065, true},  {0x2066, true},  {0x2067, true},  {0x2068, true},  {0x2069, true},  {0x206A, true},
        {0x206F, true},  {0x2070, false}, {0xFEFE, false}, {0xFEFF, true},  {0xFF00, false}, {0x1F600, false},
        // The Arabic letter mark, the Hangul fillers, the Mongolian vowel
        // separator, a variation selector and the tag characters.
        {0x061B, false}, {0x061C, true},  {0x061D, false}, {0x115E, false}, {0x115F, true},  {0x1160, true},
        {0x1161, false}, {0x3163, false}, {0x3164, true},  {0x3165, false}, {0xFF9F, false}, {0xFFA0, true},
        {0xFFA1, false}, {0x180D, true},  {0x180E, true},  {0x1810, false}, {0xFE0E, true},  {0xFE0F, true},
        {0xFE10, false}, {0xDFFFF, false}, {0xE0000, true}, {0xE0001, true}, {0xE0020, true}, {0xE007F, true},
        {0xE0FFF, true}, {0xE1000, false}, {0x10FFFF, false},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(platform::draws_unseen(c.c), c.unseen) << std::hex << unsigned(c.c);
}

TEST(UnseenCharacters, TheVisibleFormIsTheCodeInAtLeastFourHexDigits) {
    // clang-format off
    const struct {
        char32_t c;
        const char* shown;
    } cases[] = {
        {0x202E, "<U+202E>"}, {0xFEFF, "<U+FEFF>"},   {0x200B, "<U+200B>"},
        {U'A', "<U+0041>"},   {0x1F600, "<U+1F600>"}, {0x10FFFF, "<U+10FFFF>"},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The returned length bounds the text, so no closing zero is relied on; the longest form
        // here, for 10FFFF, takes 10 characters.
        char text[platform::visible_form_size];
        const std::size_t length = platform::visible_form(c.c, text);
        ASSERT_LE(length, sizeof text);
        EXPECT_EQ(std::string(text, length), c.shown);
    }
}

}  // namespace
