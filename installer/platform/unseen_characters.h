// Characters that draw nothing, or that change how the text after them is
// drawn: every one the Unicode Character Database calls default ignorable
// or a bidirectional control, or puts among the format characters or the
// line and paragraph separators (the table tools/unseen_characters.py
// writes). A name holding one can be shown as another name ("Games" U+202E
// "gpj.exe" reads "Games exe.jpg"), or two names as the same, and the
// confirmation is the user's only look at where the installer will write.
// So a backend that shows text on a console or a terminal shows these as
// their code, "<U+202E>"; output to a file or a pipe keeps the bytes as they
// are, and the name itself is used as it is. Portable, so that the tests can
// drive it.
#pragma once

#include <cstddef>

namespace platform {

bool draws_unseen(char32_t c);

// The visible form of `c`, "<U+XXXX>" (at least four hex digits), into
// `text`, which has room for visible_form_size characters; its length.
constexpr std::size_t visible_form_size = 12;
std::size_t visible_form(char32_t c, char* text);

}  // namespace platform
