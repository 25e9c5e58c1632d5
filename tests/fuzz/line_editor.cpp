// The editing of a line typed ahead of the word, as the terminal's line mode
// edits it: the first bytes of the input are the terminal's editing
// characters and flags, the rest the keys. The editor takes keys until its
// line is complete and no further; the line never outgrows the terminal's
// room; a complete line ends as the key that completed it says; and keys
// that edit nothing come back as they were typed.
//
// It drives platform::posix::LineEditor, which makes no system call.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "posix.h"

namespace {

constexpr std::size_t line_room = 4096;  // the terminal's, its line end included

struct Input {
    platform::posix::LineRules rules;
    std::string keys;
};

bool read_input(const std::uint8_t* data, std::size_t size, Input& input) {
    constexpr std::size_t rule_bytes = 9;
    if (size < rule_bytes) return false;
    auto& r = input.rules;
    // A zero byte leaves the character off, as _POSIX_VDISABLE does.
    const auto key = [](std::uint8_t byte) { return byte == 0 ? platform::posix::no_key : int{byte}; };
    r.erase = key(data[0]);
    r.word_erase = key(data[1]);
    r.kill = key(data[2]);
    r.end_of_file = key(data[3]);
    r.end_of_line = key(data[4]);
    r.end_of_line_2 = key(data[5]);
    r.literal_next = key(data[6]);
    r.reprint = key(data[7]);
    const std::uint8_t flags = data[8];
    r.echo_erase = flags & 0x01;
    r.echo_kill = flags & 0x02;
    r.echo_kill_erase = flags & 0x04;
    r.echo_control = flags & 0x08;
    r.echo_print = flags & 0x10;
    r.utf8 = flags & 0x20;
    input.keys.assign(reinterpret_cast<const char*>(data + rule_bytes), size - rule_bytes);
    return true;
}

bool is_special(const platform::posix::LineRules& r, unsigned char c) {
    for (const int special :
         {r.erase, r.word_erase, r.kill, r.end_of_file, r.end_of_line, r.end_of_line_2, r.literal_next, r.reprint})
        if (special == c) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input;
    if (!read_input(data, size, input) || input.keys.size() > 2 * line_room) return 0;
    const auto& r = input.rules;

    platform::posix::LineEditor editor(r, 0);
    std::size_t taken = 0;
    bool complete = false;
    while (taken < input.keys.size() && !complete) {
        complete = editor.take(static_cast<unsigned char>(input.keys[taken++]));
        editor.take_echo();
        if (editor.line().size() > line_room) std::abort();
    }
    const std::string& line = editor.line();

    if (complete) {
        // Ended by a line end, which the line keeps, or by end-of-file, which it does not.
        const auto last = static_cast<unsigned char>(input.keys[taken - 1]);
        const bool line_end = last == '\n' || int{last} == r.end_of_line || int{last} == r.end_of_line_2;
        const bool end_of_file = int{last} == r.end_of_file;
        if (!line_end && !end_of_file) std::abort();
        if (line_end && !end_of_file && (line.empty() || static_cast<unsigned char>(line.back()) != last)) std::abort();
    }

    // Keys that edit nothing, within the room, come back as typed.
    bool plain = taken < line_room;
    for (std::size_t i = 0; plain && i < taken; ++i) {
        const auto c = static_cast<unsigned char>(input.keys[i]);
        plain = !is_special(r, c) && (c != '\n' || i + 1 == taken);
    }
    if (plain && line != input.keys.substr(0, taken)) std::abort();
    return 0;
}
