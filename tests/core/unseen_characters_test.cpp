/*
 * Checks by table which code points count as unseen, and the text that stands in for a character.
 * The two functions are independent: visible_form also takes characters that draws_unseen lets
 * through, such as A.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/unseen_characters.h"

namespace {

// Each character that draws nothing or redraws what follows, and the
// neighbours of each range, which are shown as themselves.
TEST(UnseenCharacters, TheBidirectionalControlsAndZeroWidthCharactersAndNothingBeside) {
    // The ranges are 200B to 200F, 202A to 202E and 2066 to 2069, with 2060 and FEFF alone; 00AD
    // does not count.
    const struct {
        char32_t c;
        bool unseen;
    } cases[] = {
        {U'A', false},   {0x00AD, false}, {0x200A, false}, {0x200B, true},  {0x200C, true},   {0x200D, true},
        {0x200E, true},  {0x200F, true},  {0x2010, false}, {0x2029, false}, {0x202A, true},   {0x202B, true},
        {0x202C, true},  {0x202D, true},  {0x202E, true},  {0x202F, false}, {0x205F, false},  {0x2060, true},
        {0x2061, false}, {0x2065, false}, {0x2066, true},  {0x2067, true},  {0x2068, true},   {0x2069, true},
        {0x206A, false}, {0xFEFE, false}, {0xFEFF, true},  {0xFF00, false}, {0x1F600, false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::draws_unseen(c.c), c.unseen) << std::hex << unsigned(c.c);
}

TEST(UnseenCharacters, TheVisibleFormIsTheCodeInAtLeastFourHexDigits) {
    const struct {
        char32_t c;
        const char* shown;
    } cases[] = {
        {0x202E, "<U+202E>"}, {0xFEFF, "<U+FEFF>"},   {0x200B, "<U+200B>"},
        {U'A', "<U+0041>"},   {0x1F600, "<U+1F600>"}, {0x10FFFF, "<U+10FFFF>"},
    };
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
