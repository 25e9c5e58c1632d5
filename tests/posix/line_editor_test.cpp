// The line editor against the terminal it stands in for: each row's keys are
// typed into a fresh pseudo-terminal in line mode, and into the editor with
// that terminal's rules; the line and the echo must come out the same.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "posix.h"

namespace {

using platform::posix::line_rules_of;
using platform::posix::LineEditor;

// Typed after each row's keys, once its line has been read: its echo marks
// the end of the row's echo.
const std::string marker = "@end@\n";

struct Mode {
    tcflag_t iflag_on = 0, iflag_off = 0, lflag_on = 0, lflag_off = 0;
    std::vector<std::pair<int, unsigned char>> keys = {};  // control characters set
};

struct Edited {
    std::string line;
    std::string echo;
};

// Reads from `fd` until `done` holds of what was read; a guard against a
// hang, not a measure of time.
template <typename Done>
bool read_until(int fd, std::string& got, Done done) {
    while (!done(got)) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1) return false;
        char block[8192];
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0) return false;
        got.append(block, static_cast<std::size_t>(n));
        if (n == 0) return done(got);
    }
    return true;
}

bool write_all(int fd, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

class PosixLineEditor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        // The terminal of no session: its signal characters signal no one.
        ASSERT_EQ(::tcgetpgrp(slave_), -1);
    }
    void TearDown() override {
        ::close(master_);
        ::close(slave_);
    }

    termios line_mode(const Mode& mode) {
        termios attributes{};
        ::tcgetattr(slave_, &attributes);
        attributes.c_iflag = (attributes.c_iflag | mode.iflag_on) & ~mode.iflag_off;
        attributes.c_lflag = (attributes.c_lflag | ICANON | ECHO | mode.lflag_on) & ~mode.lflag_off;
        for (const auto& [which, c] : mode.keys) attributes.c_cc[which] = c;
        return attributes;
    }

    // The keys typed into the terminal's own line mode: the first line it
    // hands over (up to its line end, or an end of file) and its echo.
    ::testing::AssertionResult by_the_terminal(const termios& attributes, const std::string& keys, Edited& edited) {
        if (::tcsetattr(slave_, TCSANOW, &attributes) != 0) return ::testing::AssertionFailure() << "tcsetattr";
        if (!write_all(master_, keys)) return ::testing::AssertionFailure() << "typing the keys";
        pollfd ready{slave_, POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1) return ::testing::AssertionFailure() << "no line came";
        char line[8192];
        const ssize_t n = ::read(slave_, line, sizeof line);
        if (n < 0) return ::testing::AssertionFailure() << "reading the line";
        edited.line.assign(line, static_cast<std::size_t>(n));
        // Where a line feed is taken as a carriage return, the carriage
        // return (mapped by ICRNL) ends the marker's line.
        const std::string typed_marker = attributes.c_iflag & INLCR ? "@end@\r" : marker;
        if (!write_all(master_, typed_marker)) return ::testing::AssertionFailure() << "typing the marker";
        const std::string echoed_marker = "@end@\r\n";
        if (!read_until(master_, edited.echo, [&](const std::string& got) {
                return got.size() >= echoed_marker.size() &&
                       got.compare(got.size() - echoed_marker.size(), echoed_marker.size(), echoed_marker) == 0;
            }))
            return ::testing::AssertionFailure()
                   << "no echo of the marker after " << testing::PrintToString(edited.echo);
        edited.echo.resize(edited.echo.size() - echoed_marker.size());
        return ::testing::AssertionSuccess();
    }

    int master_ = -1;
    int slave_ = -1;
};

// The editor's echo as the terminal's output processing passes it on: a
// line end goes back to the margin too (ONLCR, as a new terminal has it).
std::string as_output(const std::string& echo) {
    std::string shown;
    for (const char c : echo) shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return shown;
}

// The row's keys reach the terminal in one write, which it echoes once it
// has taken them all: a signal character among them drops the echo of the
// keys before it with the line.
Edited by_the_editor(const termios& attributes, const std::string& keys) {
    LineEditor editor(line_rules_of(attributes), 0);
    Edited edited;
    for (const char key : keys)
        if (editor.take(static_cast<unsigned char>(key))) break;
    edited.echo = as_output(editor.take_echo());
    edited.line = editor.line();
    return edited;
}

// The control characters of a new terminal.
const std::string erase = "\x7f", word_erase = "\x17", kill = "\x15", literal_next = "\x16", reprint = "\x12",
                  end_of_file = "\x04", interrupt = "\x03", quit = "\x1c", suspend = "\x1a", stop = "\x13",
                  start = "\x11";
const std::string e_acute = "\xC3\xA9";  // é in UTF-8

TEST_F(PosixLineEditor, EditsAsTheTerminalsLineMode) {
    const std::string letters(5000, 'a');
    const struct {
        const char* name;
        std::string keys;
        Mode mode;
    } cases[] = {
        {"a plain line", "exit\n", {}},
        {"600 blanks, then a word", std::string(600, ' ') + "exit\n", {}},
        {"a line past the terminal's room", letters + "\n", {}},
        {"erase in a full line", letters + erase + erase + "b\n", {}},
        {"a line end into the last room", std::string(4095, 'a') + "\n", {}},
        {"end of file in a full line", letters + end_of_file, {}},
        {"literal-next in a full line", std::string(4095, 'a') + literal_next + erase + "\n", {}},
        {"a UTF-8 character cut by the full line", std::string(4094, 'a') + e_acute + "\n", {IUTF8}},
        {"word-erase stops at punctuation", "ok.exit" + word_erase + "\n", {}},
        {"word-erase takes the blanks after the word", "foo bar  " + word_erase + "\n", {}},
        {"word-erase, then erase", "exit.x" + word_erase + erase + "\n", {}},
        {"word-erase of blanks only", "   " + word_erase + "\n", {}},
        {"word-erase counts underscores and digits", "a b_2c" + word_erase + "\n", {}},
        {"word-erase of Latin-1 letters, without UTF-8", "a \xE9t\xE9" + word_erase + "\n", {0, IUTF8}},
        {"word-erase stops at a Latin-1 sign, without UTF-8",
         "a\xD7" + std::string("bc") + word_erase + "\n",
         {0, IUTF8}},
        {"word-erase of UTF-8 letters", "a " + e_acute + "t" + e_acute + word_erase + "\n", {IUTF8}},
        {"word-erase stops at a character whose lead byte is a sign", "a\xD7\x90xy" + word_erase + "\n", {IUTF8}},
        {"word-erase off without IEXTEN", "ok.exit" + word_erase + "\n", {0, 0, 0, IEXTEN}},
        {"literal-next takes erase as a key", "ex" + literal_next + erase + "it\n", {}},
        {"literal-next takes kill as a key", "exi" + literal_next + kill + erase + "t\n", {}},
        {"literal-next takes a line end as a key", "a" + literal_next + "\nb\n", {}},
        {"literal-next takes end of file as a key", "a" + literal_next + end_of_file + "\n", {}},
        {"literal-next off without IEXTEN", "ex" + literal_next + erase + "it\n", {0, 0, 0, IEXTEN}},
        {"literal-next without ECHOCTL", "ex" + literal_next + erase + "it\n", {0, 0, 0, ECHOCTL}},
        {"erase takes a whole UTF-8 character", "ex" + e_acute + erase + "\n", {IUTF8}},
        {"erase takes a byte without UTF-8", "exit" + e_acute + erase + erase + "\n", {0, IUTF8}},
        {"erase of a lone continuation byte", "\xA9" + erase + "\n", {IUTF8}},
        {"erase after a letter and a continuation byte", "a\xA9" + erase + "\n", {IUTF8}},
        {"C1 bytes are echoed as they are", "a\x9B" + std::string("b\n"), {0, IUTF8}},
        {"an arrow key is echoed as ^[[A", "ab\x1b[A\n", {}},
        {"an arrow key erased", "exit\x1b[A" + erase + erase + erase + "\n", {}},
        {"control characters echoed raw without ECHOCTL",
         "a\x1b" + std::string("b") + erase + erase + "\n",
         {0, 0, 0, ECHOCTL}},
        {"NUL is a key", std::string("a\0b\n", 4), {}},
        {"erase on an empty line", erase + "x\n", {}},
        {"erase without ECHOE", "abc" + erase + "\n", {0, 0, 0, ECHOE}},
        {"kill with ECHOKE", "oops" + kill + "exit\n", {}},
        {"kill without ECHOKE", "oops" + kill + "exit\n", {0, 0, 0, ECHOKE}},
        {"kill without ECHOK and ECHOKE", "oops" + kill + "exit\n", {0, 0, 0, ECHOK | ECHOKE}},
        {"kill of an empty line", kill + "x\n", {0, 0, 0, ECHOKE}},
        {"erase of a tab", "ab\tc" + erase + erase + "\n", {}},
        {"erase of a tab after a tab", "\tab\t" + erase + "\n", {}},
        {"erase of a tab after nine columns", "abcdefghi\t" + erase + "\n", {}},
        {"erase of a tab after a control character", "a\x1b\t" + erase + "\n", {}},
        {"erase of a tab after UTF-8", e_acute + e_acute + "\t" + erase + "\n", {IUTF8}},
        {"reprint", "abc" + reprint + "d\n", {}},
        {"reprint off without IEXTEN", "abc" + reprint + "d\n", {0, 0, 0, IEXTEN}},
        {"end of file ends a line without its end", "ok" + end_of_file, {}},
        {"end of file on an empty line", end_of_file, {}},
        {"end of line character", "ab#", {0, 0, 0, 0, {{VEOL, '#'}}}},
        {"second end of line character", "ab%", {0, 0, 0, 0, {{VEOL2, '%'}}}},
        {"erase with ECHOPRT", "abc" + erase + erase + "d\n", {0, 0, ECHOPRT}},
        {"kill with ECHOPRT", "abc" + kill + "d\n", {0, 0, ECHOPRT}},
        {"erase of UTF-8 with ECHOPRT, then a tab erased",
         "a" + e_acute + erase + "b\t" + erase + "c\n",
         {IUTF8, 0, ECHOPRT}},
        {"erase as the word-erase key too", "ab cd" + erase + "\n", {0, 0, 0, 0, {{VWERASE, 0x7f}}}},
        {"disabled erase", "ab" + erase + "\n", {0, 0, 0, 0, {{VERASE, 0}}}},
        // The keys the terminal takes before its editing: a line end mapped,
        // flow control, signals; literal-next makes each of them text.
        {"carriage return ends the line", "ok\r", {}},
        {"literal-next takes a carriage return as a key", "ok" + literal_next + "\r\n", {}},
        {"carriage return ignored", "o\rk\n", {IGNCR}},
        {"carriage return kept without ICRNL", "o\rk\n", {0, ICRNL}},
        {"line feed as a carriage return", "ok\n" + end_of_file, {INLCR}},
        {"interrupt drops the line", "ab" + interrupt + "cd\n", {}},
        {"quit drops the line", "ab" + quit + "cd\n", {}},
        {"suspend drops the line", "ab" + suspend + "cd\n", {}},
        {"interrupt keeps the line with NOFLSH", "ab" + interrupt + "cd\n", {0, 0, NOFLSH}},
        {"interrupt while erasing with ECHOPRT", "abc" + erase + interrupt + "d\n", {0, 0, ECHOPRT | NOFLSH}},
        {"literal-next takes interrupt as a key", "ok " + literal_next + interrupt + "\n", {}},
        {"literal-next takes quit as a key", "ok " + literal_next + quit + "\n", {}},
        {"literal-next takes suspend as a key", "ok " + literal_next + suspend + "\n", {}},
        {"signal characters are keys without ISIG", "a" + interrupt + quit + suspend + "b\n", {0, 0, 0, ISIG}},
        {"stop and start hold the echo", "o" + stop + "k" + start + "\n", {}},
        {"literal-next takes stop as a key", "ok " + literal_next + stop + "\n", {}},
        {"literal-next takes start as a key", "ok " + literal_next + start + "\n", {}},
        {"flow control off without IXON", "a" + stop + "b" + start + "\n", {0, IXON}},
        {"any key starts output with IXANY", "o" + stop + "k\n", {IXANY}},
        {"literal-next starts output with IXANY", "o" + stop + literal_next + start + "k\n", {IXANY}},
        {"interrupt starts output", "o" + stop + "k" + interrupt + "ab\n", {}},
        {"interrupt while output is stopped, with NOFLSH", "o" + stop + "k" + interrupt + "ab\n", {0, 0, NOFLSH}},
        {"start as the stop key too", "o" + stop + "k\n", {0, 0, 0, 0, {{VSTART, 0x13}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const termios attributes = line_mode(c.mode);
        Edited terminal;
        ASSERT_TRUE(by_the_terminal(attributes, c.keys, terminal));
        const Edited editor = by_the_editor(attributes, c.keys);
        EXPECT_EQ(editor.line, terminal.line);
        EXPECT_EQ(editor.echo, terminal.echo);
    }
}

// The characters the terminal's echo shows as ^ and a letter: the control
// characters but the tab; bytes from 128 on are none to it.
TEST(PosixLineEditorAlone, ShowsControlCharactersWithACaret) {
    for (const unsigned char c : {0x00, 0x01, 0x08, 0x0a, 0x0d, 0x1b, 0x1f, 0x7f})
        EXPECT_TRUE(platform::posix::shown_as_caret(c)) << int{c};
    for (const unsigned char c : {0x09, 0x20, 0x61, 0x7e, 0x80, 0x9b, 0xa0, 0xff})
        EXPECT_FALSE(platform::posix::shown_as_caret(c)) << int{c};
}

}  // namespace
