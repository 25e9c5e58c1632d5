// The console: keys from the terminal, standard input for the word, output
// a character at a time, and the pauses between characters.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/unseen_characters.h"
#include "posix.h"

namespace platform {

namespace {

using posix::terminal_fd;

// The terminal hung up: no key will ever come, so polling on would never end.
[[noreturn]] void key_input_gone() { exit_process(0); }

// --- Standard input ---------------------------------------------------------------

// Standard input a block at a time, as a stream buffer takes it: what follows
// the word in the block stays unread by the installer. A line edited here is
// held whole, as the terminal would hold it for the reads to come.
struct InputBuffer {
    std::string bytes;
    std::size_t next = 0;
    bool ended = false;
};
InputBuffer input;
constexpr std::size_t input_block = 512;

// Standard input is the controlling terminal (not a pipe, a file or another
// terminal): tcgetpgrp succeeds only on the calling process's own terminal.
bool input_is_terminal() { return ::isatty(0) && ::tcgetpgrp(0) != -1; }

// Keys are waiting on the terminal that were typed before the word was read.
bool typed_ahead() {
    int waiting = 0;
    return ::ioctl(0, FIONREAD, &waiting) == 0 && waiting > 0;
}

// --- Keys typed ahead of the word ---------------------------------------------------

// From the word's announcement until it is read, the keys typed on the
// terminal are meant for it, and the installer takes them as they come (in
// its pauses, and as it reads the word), with the rules of the terminal's
// line mode: line mode switched on only when the word is read would hand
// over unedited what was typed before (the Windows console edits keys typed
// ahead when the line is read), and key mode would act on a signal or
// flow-control character, or map a carriage return, that a literal-next
// makes text. Their echo waits for the read, and starts at the margin, after
// the confirmation's line end.
struct TypedAhead {
    posix::LineEditor editor{posix::line_rules(), 0};
    bool complete = false;  // a whole line, or the end of input: no key more is taken
    bool gone = false;      // the terminal hung up
};
std::optional<TypedAhead> ahead;

bool in_foreground() { return ::tcgetpgrp(terminal_fd()) == ::getpgrp(); }

// Keys may be taken now: a read from the background would stop the process.
bool taking_keys_ahead() { return ahead && !ahead->complete && !ahead->gone && in_foreground(); }

// One key for the word. The signal it stands for goes to the installer's
// process group, as the terminal sends it, its echo shown first.
void take_key_ahead(unsigned char key) {
    ahead->complete = ahead->editor.take(key);
    if (const int signal_number = ahead->editor.signal_raised()) {
        posix::write_text(terminal_fd(), ahead->editor.take_echo());
        ::kill(0, signal_number);
    }
    // A whole line ends the typing ahead: keys typed after it are keys.
    if (ahead->complete) posix::key_mode();
}

// Takes the keys that are waiting, or waits up to `timeout_ms` (-1: for
// ever) for one; false when none came.
bool take_keys_ahead(int timeout_ms) {
    pollfd terminal_poll{terminal_fd(), POLLIN, 0};
    int ready;
    while ((ready = ::poll(&terminal_poll, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) return false;
    if (!(terminal_poll.revents & POLLIN)) {
        ahead->gone = true;
        return false;
    }
    while (taking_keys_ahead() && typed_ahead()) {
        unsigned char key;
        if (::read(terminal_fd(), &key, 1) != 1) {
            ahead->gone = errno != EINTR;
            break;
        }
        take_key_ahead(key);
    }
    return true;
}

// The word's line, edited and echoed here as the terminal's own line mode
// would, from the keys typed ahead on. Empty at the end of input.
std::string edited_line() {
    if (!ahead) ahead.emplace();
    const int echo = terminal_fd();
    posix::write_text(echo, ahead->editor.take_echo());
    while (!ahead->complete) {
        unsigned char key;
        const ssize_t got = ::read(0, &key, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        take_key_ahead(key);
        posix::write_text(echo, ahead->editor.take_echo());
    }
    const std::string line = ahead->editor.line();
    ahead.reset();
    posix::key_mode();
    return line;
}

void fill_input() {
    if (taking_keys_ahead()) take_keys_ahead(0);
    // An end of input typed ahead completes an empty line.
    const bool typed = ahead && (ahead->complete || !ahead->editor.holds_nothing());
    if (input_is_terminal() && (typed || typed_ahead())) {
        input.bytes = edited_line();
    } else {
        ahead.reset();
        const posix::LineEditing editing(input_is_terminal());
        input.bytes.resize(input_block);
        ssize_t got;
        while ((got = ::read(0, input.bytes.data(), input.bytes.size())) < 0 && errno == EINTR) {
        }
        input.bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    input.next = 0;
    input.ended = input.bytes.empty();
}

// Standard output is a terminal: control characters in the names printed
// are shown as its echo shows them, so that none can move the cursor, clear
// the screen or hide a part of a path the user is asked to check; and the
// characters that draw nothing or redraw the rest (unseen_characters.h) as
// their code.
bool output_is_terminal() {
    static const bool terminal = ::isatty(1);
    return terminal;
}

void write_out(const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(1, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

// The bytes of a character of more than one byte, held back until its last
// byte shows what it is: a terminal draws nothing of a character before its
// last byte either, so each byte still takes its pause.
struct PartCharacter {
    char bytes[4] = {};
    std::size_t have = 0;
    std::size_t length = 0;
};
PartCharacter part;

// The length of the character that `lead` starts; 1 for a byte that starts
// none of more than one byte.
std::size_t character_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

void write_part_as_it_is() {
    write_out(part.bytes, part.have);
    part.have = 0;
}

// Takes a byte of a character held back; true once the character is done
// with, shown as it is or, where it draws unseen, as its code.
bool continue_character(unsigned char byte) {
    if ((byte & 0xC0) != 0x80) {
        write_part_as_it_is();  // not UTF-8: the bytes go as they came
        return false;
    }
    part.bytes[part.have++] = static_cast<char>(byte);
    if (part.have < part.length) return true;
    char32_t code = static_cast<unsigned char>(part.bytes[0]) & (0x7F >> part.length);
    for (std::size_t i = 1; i < part.length; ++i)
        code = (code << 6) | (static_cast<unsigned char>(part.bytes[i]) & 0x3F);
    if (!draws_unseen(code)) {
        write_part_as_it_is();
        return true;
    }
    char shown[visible_form_size];
    write_out(shown, visible_form(code, shown));
    part.have = 0;
    return true;
}

}  // namespace

namespace posix {

void take_keys_ahead_until(std::int64_t deadline_ns) {
    while (taking_keys_ahead()) {
        const std::int64_t left_ns = deadline_ns - now_ns();
        const bool stopped = ahead->editor.output_stopped();
        if (left_ns <= 0 && !stopped) break;
        if (!take_keys_ahead(stopped ? -1 : static_cast<int>(left_ns / 1'000'000))) break;
    }
}

}  // namespace posix

// --- Console ----------------------------------------------------------------------

void start_console() {
    // A standard descriptor closed at the start would go to the next file
    // the installer opens: the terminal would become standard input, a
    // temporary file standard output, and the progress lines would be
    // written into an installed file. So each takes /dev/null first; open
    // gives the lowest free number, which is that one.
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    std::string why;
    if (!posix::open_terminal(why)) {
        posix::write_text(2, "ZORP2.2INS: no terminal to read keys from (/dev/tty: " + why + ")\n");
        std::exit(1);
    }
    // Output errors are ignored: a closed pipe must not end the run.
    ::signal(SIGPIPE, SIG_IGN);
    // A write past the file-size limit (ulimit -f) fails with EFBIG, a failed
    // write like any other, instead of ending the process half way.
    ::signal(SIGXFSZ, SIG_IGN);
    posix::take_over_terminal();
    // Standard input and output are read and written straight through their
    // descriptors, so no stream ties them and nothing waits in a buffer.
}

void write_char(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (!output_is_terminal()) {
        write_out(&c, 1);
        return;
    }
    if (part.have > 0 && continue_character(byte)) return;
    if (character_length(byte) > 1) {
        part.bytes[0] = c;
        part.have = 1;
        part.length = character_length(byte);
        return;
    }
    char shown[2] = {c};
    std::size_t size = 1;
    if (c != '\n' && posix::shown_as_caret(byte)) {
        shown[0] = '^';
        shown[1] = static_cast<char>(byte ^ 0x40);
        size = 2;
    }
    write_out(shown, size);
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

void word_follows() {
    if (!input_is_terminal()) return;
    ahead.emplace();
    posix::typing_ahead_mode();
}

int peek_input() {
    if (input.next == input.bytes.size() && !input.ended) fill_input();
    return input.next == input.bytes.size() ? end_of_input : static_cast<unsigned char>(input.bytes[input.next]);
}

void skip_input() {
    if (input.next < input.bytes.size()) ++input.next;
}

}  // namespace platform
