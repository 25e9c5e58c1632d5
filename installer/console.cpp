#include "console.h"

#include "platform/platform.h"

namespace console {

void SlowPrint(const std::string& text, std::int32_t delayMs) {
    // The 35 characters of the install banner at 20 ms each ask for 700 ms of pauses.
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(text.size()); ++i) {
        platform::write_char(text[i]);
        platform::sleep_ms(delayMs);
    }
}

int wait_for_mode_key() {
    while (!platform::key_waiting()) platform::sleep_ms(10);
    return platform::read_key();
}

std::optional<int> prompt_wait_step() {
    platform::sleep_ms(100);
    if (!platform::key_waiting()) return std::nullopt;
    return platform::read_key();
}

void wait_for_any_key() {
    while (!platform::key_waiting()) platform::sleep_ms(1000);
}

namespace {
// The classic locale's white space, as a formatted read of a word skips it.
bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
}  // namespace

std::optional<std::string> read_word() {
    while (platform::peek_input() != platform::end_of_input && is_space(platform::peek_input())) platform::skip_input();
    std::string word;
    for (int c = platform::peek_input(); c != platform::end_of_input && !is_space(c); c = platform::peek_input()) {
        word += static_cast<char>(c);
        platform::skip_input();
    }
    if (word.empty()) return std::nullopt;
    return word;
}

void exit_early() { platform::exit_process(0); }

}  // namespace console
