// A line edited and echoed as the Linux terminal's own line mode (the n_tty
// line discipline with ICANON and ECHO) edits and echoes it. Pure: it makes
// no system call, so it is tested against the terminal and fuzzed alone.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "posix.h"

namespace platform::posix {

namespace {

// The terminal keeps at most this many bytes of a line, its end included.
constexpr std::size_t line_room = 4096;

// The kernel's own character classes, on Latin-1: bytes 128 to 159 are
// neither control characters nor letters, and most bytes from 192 on are
// letters (so the first byte of most UTF-8 characters is).
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool is_word_byte(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return true;
    return c >= 0xC0 && c != 0xD7 && c != 0xF7;
}

}  // namespace

bool shown_as_caret(unsigned char c) { return is_control(c) && c != '\t'; }

LineRules line_rules_of(const termios& mode) {
    // A control character set to _POSIX_VDISABLE is off, and a NUL key is
    // never one of them.
    const auto key = [&mode](int which) {
        const unsigned char c = mode.c_cc[which];
        return c == _POSIX_VDISABLE || c == 0 ? no_key : int{c};
    };
    LineRules rules;
    rules.erase = key(VERASE);
    rules.kill = key(VKILL);
    rules.end_of_file = key(VEOF);
    rules.end_of_line = key(VEOL);
    // Word-erase, literal-next, reprint and the second line end are
    // extensions that IEXTEN turns on.
    if (mode.c_lflag & IEXTEN) {
        rules.word_erase = key(VWERASE);
        rules.literal_next = key(VLNEXT);
        rules.reprint = key(VREPRINT);
        rules.end_of_line_2 = key(VEOL2);
    }
    rules.echo_erase = mode.c_lflag & ECHOE;
    rules.echo_kill = mode.c_lflag & ECHOK;
    rules.echo_kill_erase = mode.c_lflag & ECHOKE;
    rules.echo_control = mode.c_lflag & ECHOCTL;
    rules.echo_print = mode.c_lflag & ECHOPRT;
    rules.utf8 = mode.c_iflag & IUTF8;
    if (mode.c_lflag & ISIG) {
        rules.interrupt = key(VINTR);
        rules.quit = key(VQUIT);
        rules.suspend = key(VSUSP);
    }
    if (mode.c_iflag & IXON) {
        rules.start = key(VSTART);
        rules.stop = key(VSTOP);
    }
    rules.restart_any = mode.c_iflag & IXANY;
    rules.ignore_cr = mode.c_iflag & IGNCR;
    rules.cr_to_nl = mode.c_iflag & ICRNL;
    rules.nl_to_cr = mode.c_iflag & INLCR;
    rules.keep_on_signal = mode.c_lflag & NOFLSH;
    return rules;
}

LineEditor::LineEditor(const LineRules& rules, unsigned column) : rules_(rules), column_(column) {}

std::string LineEditor::take_echo() {
    std::string echo;
    if (!stopped_) echo.swap(echo_);
    return echo;
}

bool LineEditor::take(unsigned char key) {
    signal_ = 0;
    // A full line takes each further key in place of its last byte, so
    // that a line end always fits; half a UTF-8 character may be left.
    if (line_.size() >= line_room) line_.pop_back();
    // A key after literal-next is text, whatever it is; only IXANY still
    // starts output with it.
    if (literal_) {
        literal_ = false;
        if (rules_.restart_any) stopped_ = false;
        insert(key);
        return false;
    }
    // The terminal's order: flow control, then signals, then the line end's
    // mapping, then editing.
    if (key == rules_.start || key == rules_.stop) {
        stopped_ = key != rules_.start;
        return false;
    }
    if (key == rules_.interrupt || key == rules_.quit || key == rules_.suspend) {
        signal_ = key == rules_.interrupt ? SIGINT : key == rules_.quit ? SIGQUIT : SIGTSTP;
        if (!rules_.keep_on_signal) {
            line_.clear();
            echo_.clear();
            erasing_ = false;
        }
        stopped_ = false;
        echo_char(key);
        return false;
    }
    if (rules_.restart_any) stopped_ = false;
    if (key == '\r') {
        if (rules_.ignore_cr) return false;
        if (rules_.cr_to_nl) key = '\n';
    } else if (key == '\n' && rules_.nl_to_cr) {
        key = '\r';
    }
    if (key == rules_.erase || key == rules_.word_erase || key == rules_.kill) {
        erase(key);
        return false;
    }
    if (key == rules_.literal_next) {
        literal_ = true;
        finish_erasing();
        if (rules_.echo_control) echo_raw("^\b");
        return false;
    }
    if (key == rules_.reprint) {
        finish_erasing();
        echo_char(key);
        echo_raw("\n");
        for (const char c : line_) echo_char(static_cast<unsigned char>(c));
        return false;
    }
    if (key == '\n') {
        echo_raw("\n");
        line_ += '\n';
        return true;
    }
    if (key == rules_.end_of_file) return true;
    if (key == rules_.end_of_line || key == rules_.end_of_line_2) {
        if (line_.empty()) canon_column_ = column_;
        echo_char(key);
        line_ += static_cast<char>(key);
        return true;
    }
    insert(key);
    return false;
}

void LineEditor::insert(unsigned char key) {
    finish_erasing();
    if (line_.empty()) canon_column_ = column_;
    echo_char(key);
    line_ += static_cast<char>(key);
}

bool LineEditor::continues_character(unsigned char c) const { return rules_.utf8 && (c & 0xC0) == 0x80; }

void LineEditor::erase(unsigned char key) {
    if (line_.empty()) return;
    enum { one, word, all } kind = key == rules_.erase ? one : key == rules_.word_erase ? word : all;
    if (kind == all && !(rules_.echo_kill && rules_.echo_kill_erase && rules_.echo_erase)) {
        line_.clear();
        finish_erasing();
        echo_char(key);
        if (rules_.echo_kill) echo_raw("\n");
        return;
    }
    // The word is the last run of letters, digits and underscores, and
    // whatever follows it; a character is all its bytes where UTF-8 is on.
    unsigned word_bytes = 0;
    while (!line_.empty()) {
        std::size_t head = line_.size();
        unsigned char c;
        do c = static_cast<unsigned char>(line_[--head]);
        while (continues_character(c) && head > 0);
        if (continues_character(c)) break;
        if (kind == word) {
            if (is_word_byte(c))
                ++word_bytes;
            else if (word_bytes > 0)
                break;
        }
        const std::string erased = line_.substr(head);
        line_.resize(head);
        if (rules_.echo_print) {
            if (!erasing_) {
                echo_raw("\\");
                erasing_ = true;
            }
            echo_char(c);
            for (std::size_t i = 1; i < erased.size(); ++i) {
                echo_raw(erased.substr(i, 1));
                if (column_ > 0) --column_;
            }
        } else if (kind == one && !rules_.echo_erase) {
            echo_char(key);
        } else if (c == '\t') {
            erase_tab();
        } else {
            // A control character was echoed as two columns, ^ and its letter.
            if (is_control(c) && rules_.echo_control) echo_raw("\b \b");
            if (!is_control(c) || rules_.echo_control) echo_raw("\b \b");
        }
        if (kind == one) break;
    }
    if (line_.empty()) finish_erasing();
}

// Back over a tab to where the cursor was before it: the columns of what
// precedes it since the last tab, or since the start of the line with the
// column the line started in, decide how far.
void LineEditor::erase_tab() {
    unsigned columns = 0;
    bool after_tab = false;
    for (std::size_t at = line_.size(); at > 0;) {
        const auto c = static_cast<unsigned char>(line_[--at]);
        if (c == '\t') {
            after_tab = true;
            break;
        }
        if (is_control(c)) {
            if (rules_.echo_control) columns += 2;
        } else if (!continues_character(c)) {
            ++columns;
        }
    }
    columns &= 7;
    if (!after_tab) columns += canon_column_;
    for (unsigned back = 8 - (columns & 7); back > 0; --back) echo_raw("\b");
}

void LineEditor::finish_erasing() {
    if (!erasing_) return;
    echo_raw("/");
    erasing_ = false;
}

void LineEditor::echo_char(unsigned char c) {
    if (rules_.echo_control && shown_as_caret(c)) {
        echo_ += '^';
        echo_ += static_cast<char>(c ^ 0x40);
        column_ += 2;
    } else {
        echo_raw(std::string(1, static_cast<char>(c)));
    }
}

// The column follows the echo as the terminal's output processing counts
// it, line ends returning to the margin.
void LineEditor::echo_raw(const std::string& bytes) {
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        echo_ += byte;
        if (c == '\n' || c == '\r')
            column_ = 0;
        else if (c == '\t')
            column_ = (column_ | 7) + 1;
        else if (c == '\b' && column_ > 0)
            --column_;
        else if (!is_control(c) && !continues_character(c))
            ++column_;
    }
}

}  // namespace platform::posix
