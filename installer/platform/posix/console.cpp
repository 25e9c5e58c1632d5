// The console: keys from the terminal, standard input for the word, output
// a character at a time, and the pauses between characters.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "posix.h"

namespace platform {

namespace {

using posix::terminal_fd;

// The terminal hung up: no key will ever come, so polling on would never end.
[[noreturn]] void key_input_gone() { exit_process(0); }

// --- Standard input ---------------------------------------------------------------

// Standard input a block at a time, as a stream buffer takes it: what follows
// the word in the block stays unread by the installer.
struct InputBuffer {
    unsigned char bytes[posix::input_block];
    std::size_t next = 0;
    std::size_t end = 0;
    bool ended = false;
};
InputBuffer input;

// Standard input is the controlling terminal (not a pipe, a file or another
// terminal): tcgetpgrp succeeds only on the calling process's own terminal.
bool input_is_terminal() { return ::isatty(0) && ::tcgetpgrp(0) != -1; }

// Keys are waiting on the terminal that were typed before the word was read.
bool typed_ahead() {
    int waiting = 0;
    return ::ioctl(0, FIONREAD, &waiting) == 0 && waiting > 0;
}

bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }

}  // namespace

// A line typed on the terminal, edited and echoed here as the terminal's own
// line editing would: its erase, word-erase and kill characters, its end of
// file on an empty line. For a line that was begun before the word was read:
// those keys reached the terminal in key mode, where its editing does not
// apply, and line mode switched on now would hand them over unedited (the
// Windows console edits keys typed ahead when the line is read). The line
// ends with its line end; it is empty at the end of input.
std::string posix::edited_line(int input, int echo) {
    termios mode{};
    ::tcgetattr(echo, &mode);
    const auto is = [&mode](unsigned char c, int which) {
        return mode.c_cc[which] != _POSIX_VDISABLE && c == mode.c_cc[which];
    };
    std::string line;
    // One character back, all of its bytes when it is UTF-8.
    const auto rub_out = [&line, echo] {
        while (!line.empty()) {
            const auto last = static_cast<unsigned char>(line.back());
            line.pop_back();
            if ((last & 0xC0) != 0x80) break;
        }
        posix::write_text(echo, "\b \b");
    };
    for (;;) {
        unsigned char c;
        const ssize_t got = ::read(input, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return line;
        if (c == '\n' || is(c, VEOL) || is(c, VEOL2)) {
            line += static_cast<char>(c);
            posix::write_text(echo, "\n");
            return line;
        }
        if (is(c, VEOF)) {
            if (line.empty()) return line;
            continue;
        }
        if (is(c, VERASE)) {
            if (!line.empty()) rub_out();
        } else if (is(c, VWERASE)) {
            while (!line.empty() && is_blank(static_cast<unsigned char>(line.back()))) rub_out();
            while (!line.empty() && !is_blank(static_cast<unsigned char>(line.back()))) rub_out();
        } else if (is(c, VKILL)) {
            while (!line.empty()) rub_out();
        } else if (line.size() + 1 < posix::input_block) {
            line += static_cast<char>(c);
            posix::write_all(echo, &c, 1);
        }
    }
}

namespace {

void fill_input() {
    ssize_t got;
    if (input_is_terminal() && typed_ahead()) {
        const std::string line = posix::edited_line(0, terminal_fd());
        line.copy(reinterpret_cast<char*>(input.bytes), line.size());
        got = static_cast<ssize_t>(line.size());
    } else {
        const posix::LineEditing editing(input_is_terminal());
        while ((got = ::read(0, input.bytes, sizeof input.bytes)) < 0 && errno == EINTR) {
        }
    }
    if (got <= 0) {
        input.ended = true;
        return;
    }
    input.next = 0;
    input.end = static_cast<std::size_t>(got);
}

// --- Timing -----------------------------------------------------------------------

std::int64_t now_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The end of the last pause; zero before the first.
std::int64_t deadline_ns = 0;

}  // namespace

// --- Console ----------------------------------------------------------------------

void write_char(char c) {
    while (::write(1, &c, 1) < 0 && errno == EINTR) {
    }
}

bool key_waiting() {
    pollfd terminal_poll{terminal_fd(), POLLIN, 0};
    int ready;
    while ((ready = ::poll(&terminal_poll, 1, 0)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) return false;
    if (terminal_poll.revents & POLLIN) return true;
    if (terminal_poll.revents & (POLLHUP | POLLERR | POLLNVAL)) key_input_gone();
    return false;
}

int read_key() {
    for (;;) {
        unsigned char key;
        const ssize_t got = ::read(terminal_fd(), &key, 1);
        if (got == 1) return key;
        if (got < 0 && errno == EINTR) continue;
        key_input_gone();  // end of input, or EIO after a hang-up
    }
}

int peek_input() {
    if (input.next == input.end && !input.ended) fill_input();
    return input.next == input.end ? end_of_input : input.bytes[input.next];
}

void skip_input() {
    if (input.next < input.end) ++input.next;
}

void sleep_ms(std::int32_t ms) {
    if (ms <= 0) return;
    const std::int64_t pause = std::int64_t{ms} * 1'000'000;
    const std::int64_t now = now_ns();
    // Within one pause of the last deadline the pauses form one chain, so
    // the overshoot of each sleep is not added up; after a longer gap (the
    // user typing a word) the chain starts afresh.
    deadline_ns = deadline_ns != 0 && now - deadline_ns < pause ? deadline_ns + pause : now + pause;
    const timespec deadline{static_cast<time_t>(deadline_ns / 1'000'000'000), static_cast<long>(deadline_ns % 1'000'000'000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace platform
