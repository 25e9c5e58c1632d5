// The editing of a line typed ahead of the word, on a pseudo-terminal whose
// special characters come from the input and whose keys are the rest of it.
// The editor takes the keys up to the first line end and no further; the
// line is made of the keys in their order, holds no special character but a
// final line end, and fits the block of standard input it is copied into;
// where no special character was typed it is the keys as they came.
//
// It calls platform::posix::edited_line(input, echo): `input` a pipe holding
// the keys, `echo` the terminal whose characters it reads with tcgetattr.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "posix.h"

namespace {

constexpr std::size_t most_keys = 1024;  // their echo fits the terminal's buffer

struct Terminal {
    int master = -1;
    int slave = -1;
};

Terminal open_terminal() {
    Terminal terminal;
    terminal.master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal.master < 0 || ::grantpt(terminal.master) != 0 || ::unlockpt(terminal.master) != 0) std::abort();
    terminal.slave = ::open(::ptsname(terminal.master), O_RDWR | O_NOCTTY);
    if (terminal.slave < 0 || ::fcntl(terminal.master, F_SETFL, O_NONBLOCK) != 0) std::abort();
    return terminal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Terminal terminal = open_terminal();
    constexpr int specials[] = {VEOF, VERASE, VWERASE, VKILL, VEOL, VEOL2};
    constexpr std::size_t special_count = sizeof specials / sizeof specials[0];
    if (size < special_count || size - special_count > most_keys) return 0;

    termios mode{};
    if (::tcgetattr(terminal.slave, &mode) != 0) std::abort();
    mode.c_lflag &= ~(ICANON | ECHO);
    for (std::size_t i = 0; i < special_count; ++i) mode.c_cc[specials[i]] = data[i];
    if (::tcsetattr(terminal.slave, TCSANOW, &mode) != 0) std::abort();
    const std::string keys(reinterpret_cast<const char*>(data + special_count), size - special_count);

    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) std::abort();
    if (::write(pipe_ends[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) std::abort();
    ::close(pipe_ends[1]);
    const std::string line = platform::posix::edited_line(pipe_ends[0], terminal.slave);
    std::string left;
    char block[most_keys];
    for (ssize_t got; (got = ::read(pipe_ends[0], block, sizeof block)) > 0;) left.append(block, got);
    ::close(pipe_ends[0]);
    char echoed[4096];
    while (::read(terminal.master, echoed, sizeof echoed) > 0) {
    }

    const auto enabled = [&mode](unsigned char c, int which) { return mode.c_cc[which] != 0 && c == mode.c_cc[which]; };
    const auto ends_line = [&](unsigned char c) { return c == '\n' || enabled(c, VEOL) || enabled(c, VEOL2); };
    const auto edits = [&](unsigned char c) {
        return !ends_line(c) && (enabled(c, VEOF) || enabled(c, VERASE) || enabled(c, VWERASE) || enabled(c, VKILL));
    };

    // The keys taken are a beginning of the keys, up to the first line end.
    if (left.size() > keys.size() || keys.compare(keys.size() - left.size(), std::string::npos, left) != 0)
        std::abort();
    const std::string taken = keys.substr(0, keys.size() - left.size());
    for (std::size_t i = 0; i + 1 < taken.size(); ++i)
        if (ends_line(static_cast<unsigned char>(taken[i]))) std::abort();
    const bool ended = !taken.empty() && ends_line(static_cast<unsigned char>(taken.back()));
    if (!left.empty() && !ended && !(line.empty() && enabled(static_cast<unsigned char>(taken.back()), VEOF)))
        std::abort();

    // The line: within one block, in the keys' order, no editing character
    // left in it, and ended by the line end that ended the taking.
    if (line.size() > platform::posix::input_block) std::abort();
    if (ended != (!line.empty() && ends_line(static_cast<unsigned char>(line.back())))) std::abort();
    if (ended && line.back() != taken.back()) std::abort();
    std::size_t at = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (edits(c) || (ends_line(c) && i + 1 != line.size())) std::abort();
        at = taken.find(line[i], at);
        if (at == std::string::npos) std::abort();
        ++at;
    }
    bool edited = false;
    for (const char c : taken) edited = edited || edits(static_cast<unsigned char>(c));
    if (!edited) {
        const std::string body = taken.substr(0, taken.size() - (ended ? 1 : 0));
        const std::string expected = body.substr(0, platform::posix::input_block - 1) +
                                     (ended ? taken.substr(taken.size() - 1) : "");
        if (line != expected) std::abort();
    }
    return 0;
}
