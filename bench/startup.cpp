// Start-up time: from the start of a process to the first byte on its
// standard output.
//
//   bench_startup <samples> <warm-ups> <name> <command> [arguments...] [--- <name> <command> ...]
//
// Several commands, separated by "---", take turns run by run (the order
// rotating), so that a change in the machine's load touches them alike. Each
// run gets a fresh pseudo-terminal as its controlling terminal and standard
// input (the native installer reads keys from /dev/tty), standard output on
// a pipe and standard error on /dev/null. The clock starts just before the
// fork and stops when the first byte can be read from the pipe; the process
// is then killed. The warm-up runs are not reported (they fill the page
// cache, and under Wine start the wine server's processes). One line per
// reported run on standard output:
//   startup <name> <run> <microseconds>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "clock.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_startup: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// One run; the time to the first byte in nanoseconds, or -1 when the command
// ended (or did not write) without writing anything within the time limit.
std::int64_t time_first_byte(char** command) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) fail("pseudo-terminal");
    const char* slave_name = ptsname(master);
    if (!slave_name) fail("ptsname");
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) fail("pipe");

    const std::int64_t start = now_ns();
    const pid_t child = fork();
    if (child < 0) fail("fork");
    if (child == 0) {
        // A new session whose controlling terminal is the pseudo-terminal.
        setsid();
        const int slave = open(slave_name, O_RDWR);
        const int null = open("/dev/null", O_WRONLY);
        if (slave < 0 || null < 0) _exit(127);
        dup2(slave, 0);
        dup2(output[1], 1);
        dup2(null, 2);
        execvp(command[0], command);
        _exit(127);
    }
    close(output[1]);

    std::int64_t elapsed = -1;
    pollfd ready{output[0], POLLIN, 0};
    int polled;
    while ((polled = poll(&ready, 1, 120'000)) < 0 && errno == EINTR) {
    }
    char byte;
    if (polled == 1 && read(output[0], &byte, 1) == 1) elapsed = now_ns() - start;

    // The process alone, not its group: under Wine the first COM apartment
    // starts the desktop process (explorer.exe /desktop) in the installer's
    // group, and it must live on as it does on Windows. Killing it would make
    // every next start pay for a new desktop, which takes seconds.
    kill(child, SIGKILL);
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    close(output[0]);
    close(master);
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: %s <samples> <warm-ups> <name> <command> [arguments...] [--- <name> <command> ...]\n",
                     argv[0]);
        return 2;
    }
    const int samples = std::atoi(argv[1]);
    const int warm_ups = std::atoi(argv[2]);

    struct Command {
        std::string name;
        std::vector<char*> argv;
    };
    std::vector<Command> commands;
    for (int at = 3; at < argc;) {
        Command command{argv[at++], {}};
        while (at < argc && std::strcmp(argv[at], "---") != 0) command.argv.push_back(argv[at++]);
        ++at;  // the separator
        if (command.argv.empty()) {
            std::fprintf(stderr, "bench_startup: no command for %s\n", command.name.c_str());
            return 2;
        }
        command.argv.push_back(nullptr);
        commands.push_back(command);
    }

    for (int run = 1 - warm_ups; run <= samples; ++run) {
        for (std::size_t turn = 0; turn < commands.size(); ++turn) {
            Command& command = commands[(turn + static_cast<std::size_t>(run + warm_ups)) % commands.size()];
            const std::int64_t elapsed = time_first_byte(command.argv.data());
            if (elapsed < 0) {
                std::fprintf(stderr, "bench_startup: %s wrote nothing to its standard output\n", command.argv[0]);
                return 1;
            }
            if (run >= 1)
                std::printf("startup %s %d %.1f\n", command.name.c_str(), run, static_cast<double>(elapsed) / 1000.0);
            std::fflush(stdout);
        }
    }
    return 0;
}
