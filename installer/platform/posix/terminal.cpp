// The terminal's mode and the signals that must put it back.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "posix.h"

namespace platform {

namespace posix {

namespace {

// The controlling terminal, from which keys are read with echo and line
// editing off, and the mode it had when the installer started. The one
// instance has static storage, so its destructor puts the original mode back
// on exit() from anywhere as well as after main returns; the signal handlers
// below do it for the signals that end or stop the process.
//
// Outside the normal course of the run the mode is only set while the
// installer's process group is the terminal's foreground group: in the
// background the terminal belongs to someone else (the shell, another job),
// and setting its mode from there would stop the process with SIGTTOU.
// Unless SIGTTOU was ignored from the start: then the system lets the mode
// be set from the background, and the installer has set it from there.
class Terminal {
public:
    constexpr Terminal() = default;
    ~Terminal() { restore(); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Opens the terminal and reads its mode; on failure says why in `why`.
    bool open(std::string& why) {
        fd_.reset(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (fd_.get() < 0 || ::tcgetattr(fd_.get(), &original_) != 0) {
            why = std::strerror(errno);
            return false;
        }
        // Only echo and line editing go: Ctrl-C still interrupts and output
        // post-processing stays, so a line end returns to the margin. A read
        // waits for one byte, and is only made once a poll has seen it.
        keys_ = original_;
        keys_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        keys_.c_cc[VMIN] = 1;
        keys_.c_cc[VTIME] = 0;
        // The normal editing for a line the user types: the original mode,
        // with its own control characters, plus editing and echo.
        line_ = original_;
        line_.c_lflag |= ICANON | ECHO;
        // Keys typed ahead of a line come as they are typed: the line
        // editor applies the signal and flow-control characters and the
        // line end's mapping, as the line mode would, after a literal-next
        // too. Key mode would have applied them on arrival.
        ahead_ = keys_;
        ahead_.c_lflag &= ~static_cast<tcflag_t>(ISIG);
        ahead_.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
        return true;
    }

    const termios& line_attributes() const { return line_; }

    int fd() const { return fd_.get(); }

    // SIGTTOU is ignored: setting the mode never stops the process.
    void set_from_background() { from_background_ = 1; }

    // From here until the end the original mode is owed back.
    void take_over() {
        owed_ = 1;
        key_mode();
    }
    // The installer's mode is noted before it is set, so that a stop between
    // the two comes back to the right one.
    void key_mode() { set(keys); }
    void line_mode() { set(line); }
    void ahead_mode() { set(ahead); }

    // The rest is async-signal-safe. TCSANOW, not TCSAFLUSH: a key left
    // unread stays for whoever reads the terminal next.

    // For good: the normal end, an early exit, a signal that ends the process.
    void restore() {
        if (!owed_) return;
        owed_ = 0;
        if (may_set_mode()) ::tcsetattr(fd_.get(), TCSANOW, &original_);
    }
    // While the process is stopped the terminal is left as it was found.
    void suspend() {
        if (owed_ && may_set_mode()) ::tcsetattr(fd_.get(), TCSANOW, &original_);
    }
    // Continued: the mode of whatever the installer was doing comes back.
    void resume() {
        if (owed_ && may_set_mode()) ::tcsetattr(fd_.get(), TCSANOW, &of(current_));
    }

private:
    enum Mode : sig_atomic_t { keys, line, ahead };

    void set(Mode mode) {
        current_ = mode;
        ::tcsetattr(fd_.get(), TCSANOW, &of(mode));
    }
    const termios& of(sig_atomic_t mode) const { return mode == line ? line_ : mode == ahead ? ahead_ : keys_; }
    bool may_set_mode() const { return from_background_ || ::tcgetpgrp(fd_.get()) == ::getpgrp(); }

    Fd fd_;
    termios original_{};
    termios keys_{};
    termios line_{};
    termios ahead_{};
    volatile sig_atomic_t owed_ = 0;
    volatile sig_atomic_t current_ = keys;
    volatile sig_atomic_t from_background_ = 0;
};

Terminal terminal;

// SA_RESETHAND has put the default action back and SA_NODEFER leaves the
// signal unblocked, so raising it again ends the process as the signal would
// have ended it, once the terminal has its mode back and no temporary file
// is left under its name.
void restore_and_reraise(int signal_number) {
    remove_named_temporary();
    terminal.restore();
    ::raise(signal_number);
}

// Ctrl-Z (SIGTSTP), or a read or a mode change tried in the background
// (SIGTTIN, SIGTTOU): the terminal gets its original mode back, then the
// signal stops the process with its default action, as it would any program.
// Once continued the handler is put back and the installer's mode set again.
void restore_and_stop(int signal_number) {
    const int saved_errno = errno;
    terminal.suspend();
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction ours {};
    ::sigaction(signal_number, &stop, &ours);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    ::raise(signal_number);  // stopped here until SIGCONT
    // Blocked again until the handler is back, so that another stop in
    // between also finds the terminal restored first.
    ::sigprocmask(SIG_BLOCK, &just_this, nullptr);
    ::sigaction(signal_number, &ours, nullptr);
    terminal.resume();
    errno = saved_errno;
}

// Continued, after a stop of any kind (SIGSTOP too): whoever had the
// terminal meanwhile may have set its own mode.
void set_mode_again(int) {
    const int saved_errno = errno;
    terminal.resume();
    errno = saved_errno;
}

// Installs `handler` for each signal, except one ignored from the start (as
// nohup ignores SIGHUP, or a shell without job control SIGINT and SIGQUIT
// for a command in the background), which stays ignored.
void handle_signals(std::initializer_list<int> signal_numbers, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    for (const int signal_number : signal_numbers) {
        struct sigaction previous {};
        if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(signal_number, &action, nullptr);
    }
}

// The signals a user or the system sends to end or stop a terminal program.
void restore_terminal_on_signals() {
    // SIGABRT too: an abort (a failed allocation, a broken invariant in the
    // runtime) ends the process like the others.
    handle_signals({SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT}, restore_and_reraise, SA_RESETHAND | SA_NODEFER);
    handle_signals({SIGTSTP, SIGTTIN, SIGTTOU}, restore_and_stop, SA_RESTART);
    struct sigaction mode_change {};
    if (::sigaction(SIGTTOU, nullptr, &mode_change) == 0 && mode_change.sa_handler == SIG_IGN)
        terminal.set_from_background();
    // Ignoring SIGCONT would not keep the process from being continued, so
    // its handler goes in whatever the disposition was.
    struct sigaction continued {};
    continued.sa_handler = set_mode_again;
    sigemptyset(&continued.sa_mask);
    continued.sa_flags = SA_RESTART;
    ::sigaction(SIGCONT, &continued, nullptr);
}

}  // namespace

bool open_terminal(std::string& why) { return terminal.open(why); }

void take_over_terminal() {
    restore_terminal_on_signals();
    terminal.take_over();
}

int terminal_fd() { return terminal.fd(); }

void key_mode() { terminal.key_mode(); }

void typing_ahead_mode() { terminal.ahead_mode(); }

LineRules line_rules() { return line_rules_of(terminal.line_attributes()); }

LineEditing::LineEditing(bool wanted) : wanted_(wanted) {
    if (wanted_) terminal.line_mode();
}

LineEditing::~LineEditing() {
    if (wanted_) terminal.key_mode();
}

}  // namespace posix

}  // namespace platform
