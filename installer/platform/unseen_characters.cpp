#include "unseen_characters.h"

#include <initializer_list>

namespace platform {

bool draws_unseen(char32_t c) {
    return c == 0x200E || c == 0x200F ||    // left-to-right and right-to-left marks
           (c >= 0x202A && c <= 0x202E) ||  // embeddings, overrides and their end
           (c >= 0x2066 && c <= 0x2069) ||  // isolates and their end
           (c >= 0x200B && c <= 0x200D) ||  // zero-width space, non-joiner, joiner
           c == 0x2060 || c == 0xFEFF;      // word joiner, zero-width no-break space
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
