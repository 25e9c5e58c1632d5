// The console: standard output and its conversion on a console, standard
// input for the word read, single keys, and the console's control events.
#include <string>

#include "platform/ansi_characters.h"
#include "platform/unseen_characters.h"
#include "windows_backend.h"

namespace platform {

namespace {

// Standard output as the user sees it. A console shows the bytes written to
// it as characters of its own code page, the OEM one (437, or 850 in Western
// Europe), while the texts are in the ANSI code page that the shell hands
// paths over in (1252 there): "Jürgen" would show as "Jⁿrgen". So on a
// console each character is converted from the ANSI code page and written as
// UTF-16, which leaves the console's code pages and modes as they are, and a
// character that draws nothing or changes how the rest is drawn is shown by
// its code ("<U+202E>"). A file or a pipe gets the bytes themselves.
class StandardOutput {
public:
    void write(char c) {
        if (!checked_) check();
        if (!console_) {
            // Standard output is text on Windows: a line ends in CR LF.
            static const char line_end[] = {'\r', '\n'};
            DWORD written;
            if (c == '\n')
                WriteFile(handle_, line_end, sizeof line_end, &written, nullptr);
            else
                WriteFile(handle_, &c, 1, &written, nullptr);
            return;
        }
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool lead_byte = double_byte_ && IsDBCSLeadByteEx(code_page_, byte);
        const ReadyText ready = characters_.take(byte, lead_byte);
        show(ready.stranded);
        show(ready.character);
    }

private:
    void check() {
        checked_ = true;
        handle_ = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD mode;
        console_ = GetConsoleMode(handle_, &mode) != FALSE;
        code_page_ = GetACP();
        CPINFO info;
        double_byte_ = code_page_ != CP_UTF8 && GetCPInfo(code_page_, &info) && info.MaxCharSize == 2;
        characters_ = CharacterGatherer(code_page_ == CP_UTF8 ? AnsiEncoding::utf8
                                        : double_byte_        ? AnsiEncoding::double_byte
                                                              : AnsiEncoding::single_byte);
    }

    void show(const CharacterBytes& text) {
        if (text.empty()) return;
        DWORD written;
        if (text.size == 1 && text.bytes[0] == '\n') {
            WriteConsoleW(handle_, L"\r\n", 2, &written, nullptr);
            return;
        }
        WCHAR wide[8];
        const int length = MultiByteToWideChar(code_page_, 0, text.bytes, static_cast<int>(text.size), wide, 8);
        // One character, in one unit or a surrogate pair (the tag
        // characters take two). The conversion makes no half pair.
        char32_t c = wide[0];
        if (length == 2 && IS_HIGH_SURROGATE(c)) c = 0x10000 + ((c & 0x3FF) << 10) + (wide[1] & 0x3FF);
        // One that would draw nothing, or redraw what follows, is shown by
        // its code, in ASCII, which every console code page shows alike.
        if ((length == 1 || c > 0xFFFF) && draws_unseen(c)) {
            char visible[visible_form_size];
            WriteConsoleA(handle_, visible, static_cast<DWORD>(visible_form(c, visible)), &written, nullptr);
        } else if (length > 0) {
            WriteConsoleW(handle_, wide, static_cast<DWORD>(length), &written, nullptr);
        }
    }

    bool checked_ = false;
    HANDLE handle_ = nullptr;
    bool console_ = false;
    UINT code_page_ = 0;
    bool double_byte_ = false;
    CharacterGatherer characters_;
};

StandardOutput standard_output;

// Standard input as the word read needs it: a byte can be looked at without
// being taken, and what is not taken stays for the process.
class StandardInput {
public:
    int peek() {
        if (next_ == size_ && !fill()) return end_of_input;
        const unsigned char c = static_cast<unsigned char>(buffer_[next_]);
        // Ctrl+Z ends text input on Windows (the console passes it on as a
        // byte); taken for a character it would confirm the installation.
        if (c == end_of_text_input) return end_of_input;
        return c;
    }
    void skip() {
        if (next_ < size_) ++next_;
    }

private:
    static constexpr unsigned char end_of_text_input = 0x1A;

    bool fill() {
        if (ended_) return false;
        DWORD read = 0;
        if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer_, sizeof buffer_, &read, nullptr) || read == 0) {
            ended_ = true;
            return false;
        }
        size_ = read;
        next_ = 0;
        return true;
    }

    char buffer_[256];
    DWORD size_ = 0;
    DWORD next_ = 0;
    bool ended_ = false;
};

StandardInput standard_input;

}  // namespace

void start_console() {
    // Output goes straight to the system a character at a time, and input is
    // buffered only here, so no stream is tied to another or holds text back.
    // What ends the process from the console waits for a file's rename.
    SetConsoleCtrlHandler(windows::end_between_file_steps, TRUE);
}

void write_char(char c) { standard_output.write(c); }

bool key_waiting() { return _kbhit() != 0; }

int read_key() {
    const int key = _getch();
    // Arrows, function keys and the like come as two codes: a 0 or 0xE0
    // prefix, then the key's scan code, which on its own could pass for a
    // letter (Shift+F6 gives the code of 'Y'). Such a key is taken whole and
    // reported by its prefix, which no prompt answers.
    if (key == 0 || key == 0xE0) _getch();
    return key;
}

// The console holds keys typed ahead in its input buffer and edits them when
// the line is read.
void word_follows() {}

int peek_input() { return standard_input.peek(); }

void skip_input() { standard_input.skip(); }

}  // namespace platform
