#include "unseen_characters.h"

#include <cstdint>
#include <initializer_list>

namespace platform {

bool draws_unseen(char32_t c) {
    static constexpr std::uint32_t ranges[] = {
#include "unseen_ranges.inc"
    };
    for (const std::uint32_t range : ranges)
        if (c - (range & 0x1FFFFF) <= range >> 21) return true;
    return false;
}

std::size_t visible_form(char32_t c, char* text) {
    static const char hex[] = "0123456789ABCDEF";
    std::size_t length = 0;
    for (const char prefix : {'<', 'U', '+'}) text[length++] = prefix;
    int shift = 20;
    while (shift > 12 && ((c >> shift) & 0xF) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) text[length++] = hex[(c >> shift) & 0xF];
    text[length++] = '>';
    return length;
}

}  // namespace platform
