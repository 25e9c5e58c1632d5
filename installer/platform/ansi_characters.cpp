#include "ansi_characters.h"

namespace platform {

ReadyText CharacterGatherer::take(unsigned char byte, bool lead_byte) {
    ReadyText ready;
    if (!held_.empty()) {
        if (continues(byte)) {
            held_.add(byte);
            if (--still_needed_ == 0) {
                ready.character = held_;
                held_ = {};
            }
            return ready;
        }
        ready.stranded = held_;
        held_ = {};
    }
    still_needed_ = bytes_after(byte, lead_byte);
    if (still_needed_ == 0)
        ready.character.add(byte);
    else
        held_.add(byte);
    return ready;
}

bool CharacterGatherer::continues(unsigned char byte) const {
    switch (encoding_) {
        case AnsiEncoding::double_byte:
            // Every second byte of the double-byte code pages (932, 936, 949,
            // 950) is 0x40 or above, so a line end or a digit after a lead byte
            // is itself again, never half of a character.
            return byte >= 0x40;
        case AnsiEncoding::utf8:
            return (byte & 0xC0) == 0x80;
        case AnsiEncoding::single_byte:
            break;
    }
    return false;
}

std::size_t CharacterGatherer::bytes_after(unsigned char byte, bool lead_byte) const {
    switch (encoding_) {
        case AnsiEncoding::double_byte:
            return lead_byte ? 1 : 0;
        case AnsiEncoding::utf8:
            // C0, C1 and F5 to FF begin no character at all; they stand alone.
            if (byte >= 0xC2 && byte <= 0xDF) return 1;
            if (byte >= 0xE0 && byte <= 0xEF) return 2;
            if (byte >= 0xF0 && byte <= 0xF4) return 3;
            return 0;
        case AnsiEncoding::single_byte:
            break;
    }
    return 0;
}

}  // namespace platform
