// The characters behind the bytes the installer prints. Its texts are in the
// system's ANSI code page, and they are printed a byte at a time, each byte
// followed by its pause. A backend that shows characters rather than bytes
// (the Windows console) can show a character of several bytes, in a
// double-byte code page or in UTF-8, only once all of them have come: this
// gathers them. Portable, so that the tests can drive it.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

enum class AnsiEncoding { single_byte, double_byte, utf8 };

// The bytes of at most one character: four in UTF-8, the longest. Plain
// bytes rather than a string, which would cost the Windows installer some
// hundreds of bytes of code to build, move and free for each byte printed.
struct CharacterBytes {
    char bytes[4] = {};
    std::size_t size = 0;

    bool empty() const { return size == 0; }
    std::string_view view() const { return {bytes, size}; }
    void add(unsigned char byte) { bytes[size++] = static_cast<char>(byte); }
};

// What one byte makes ready to show, in this order.
struct ReadyText {
    // The bytes of a character that the new byte did not go on with: they
    // stand for no character and are shown as they are.
    CharacterBytes stranded;
    // A whole character, the byte's own or the one it completes; empty while
    // the character is still incomplete.
    CharacterBytes character;
};

class CharacterGatherer {
public:
    explicit CharacterGatherer(AnsiEncoding encoding = AnsiEncoding::single_byte) : encoding_(encoding) {}

    // Takes the next byte. `lead_byte` says whether it begins a two-byte
    // character in a double-byte code page (the system knows which bytes do).
    ReadyText take(unsigned char byte, bool lead_byte);

private:
    bool continues(unsigned char byte) const;
    std::size_t bytes_after(unsigned char byte, bool lead_byte) const;

    AnsiEncoding encoding_;
    CharacterBytes held_;
    std::size_t still_needed_ = 0;
};

}  // namespace platform
