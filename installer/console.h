// The console dialogue: typewriter output, the three waits for a key, the
// word read and the early exit. No other part of the installer touches the
// console directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace console {

constexpr std::int32_t banner_delay_ms = 20;
constexpr std::int32_t text_delay_ms = 10;

// Prints `text` one character at a time, pausing `delayMs` after each one,
// the last included.
void SlowPrint(const std::string& text, std::int32_t delayMs);

// Waits for a key press and returns it.
int wait_for_mode_key();
// One turn of the folder prompt's loop: a 100 ms pause, then the key that was
// waiting, if any.
std::optional<int> prompt_wait_step();
// Returns once a key is waiting, leaving it unread.
void wait_for_any_key();

// Reads one whitespace-delimited word from standard input, leaving its
// delimiter unread. Returns nothing when the input ends first.
std::optional<std::string> read_word();

// Ends the process at once with status 0 and no message.
[[noreturn]] void exit_early();

}  // namespace console
