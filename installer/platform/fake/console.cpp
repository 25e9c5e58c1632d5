// The fake's console: the output, scripted keys and standard input, pauses
// on the virtual clock.
#include <utility>

#include "fake_backend.h"

namespace platform {

using fake::world;

void start_console() { world().console_started = true; }

void write_char(char c) {
    world().output += c;
    // The cast records a byte such as 0xE9 as 233, not as a negative number where char is signed.
    world().events.push_back({fake::Event::write, static_cast<unsigned char>(c)});
}

bool key_waiting() {
    auto& w = world();
    // A caller polling for a key that never comes would loop forever; the throw ends it.
    if (w.keys.empty()) throw fake::ScriptExhausted{};
    return w.keys.front().at_ms <= w.clock_ms;
}

int read_key() {
    auto& w = world();
    // Nothing here advances the clock, so a key due later cannot be waited for.
    if (w.keys.empty() || w.keys.front().at_ms > w.clock_ms) throw fake::ScriptExhausted{};
    const int code = w.keys.front().code;
    w.keys.pop_front();
    return code;
}

void word_follows() { world().word_announced_at = world().output.size(); }

int peek_input() {
    auto& w = world();
    if (w.while_word_awaited) {
        const auto act = std::move(w.while_word_awaited);
        // A moved-from function's state is unspecified; clearing it before the call keeps the hook
        // to one run.
        w.while_word_awaited = nullptr;
        act(w);
    }
    return w.input_taken < w.input.size() ? static_cast<unsigned char>(w.input[w.input_taken]) : end_of_input;
}

void skip_input() {
    auto& w = world();
    if (w.input_taken < w.input.size()) ++w.input_taken;
}

}  // namespace platform
