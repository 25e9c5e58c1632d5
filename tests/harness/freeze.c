// The freeze rig: stops a running program's main thread (a Wine program's or
// a native one's) at a chosen moment and holds it there while a test does
// something from outside, so that a window a few system calls long is hit
// every time, not by luck. Linux only, run as the program's user or root (it
// traces the thread).
//
//   freeze <pid> appears <path> [step <fine>] [then|after <syscall> <n>]
//   freeze <pid> reaches <path> <bytes> [step <fine>] [then|after <syscall> <n>]
//
// <pid> is the program's process; its main thread is the process's first
// Linux thread, whose id is <pid>. The moment comes when <path> appears
// (created in or moved into its folder), or when the file <path> holds at
// least <bytes> bytes; the folder is watched with inotify and the thread
// stopped the instant the change is seen (PTRACE_SEIZE, then
// PTRACE_INTERRUPT); the thread may have gone on some system calls by then.
// With `then`, the thread is let run on from where it stopped to the
// entry of its <n>th <syscall> (read, write, readv, writev, openat, close),
// and held at that entry, before the call is made. With `after`, it is let
// run on to the return from its <n>th such call that succeeded (a failed one
// is not counted), and held there, before it sees what the call returned.
//
// With `step`, the moment only starts the watch: from there the thread is
// stopped at the entry of each of its system calls, the files looked at while
// it waits there, and it is held at the first entry at which the fine moment
// has come, with nothing of its own in between; `then` and `after` count on
// from that entry. <fine> is `appears <path> <n>`, the <n>th time <path> is
// there at an entry after it was not (or is another file than it was at the
// entry before), or `reaches <path> <bytes>`. This is for a moment that a
// watch sees too late, as a file made by another process on the thread's
// behalf (Wine's server makes the files of its programs). A fine moment that
// has not come within 60 seconds is "missed" instead of "held", and the
// thread let go.
//
// On standard output, one line each: "armed" once the watch is set, "held"
// once the thread is stopped ("missed" for a fine moment that did not come),
// "ended" if the process ended first. Then
// commands on standard input, one a line:
//   signal   waits until a signal is pending for the held thread (the way
//            Wine hands a process Ctrl-C, a TerminateProcess or a thread of
//            another process's making), and prints "pending <mask in hex>",
//            or "ended" when the process is gone, or "none" after 60 seconds.
//   thread   lets the held thread go on, a system call at a time, passing on
//            what is pending for it, until the process has a thread it did
//            not have at the hold (as a console control handler's thread,
//            which Wine starts from the signal that brings the event), and
//            holds it again at its next system call's entry: prints
//            "held <new thread's id>", or "ended", or "missed" after 60
//            seconds (the thread is held all the same).
//   waits <id>  waits until the thread <id> of the process sleeps in a futex
//            wait, as on a lock the held thread has, and has stayed in that
//            same wait for 100 ms: prints "waiting"; or "pending <mask>" once
//            a signal is pending for the held thread (the process is being
//            ended), or "ended", or "none" after 60 seconds.
//   go       lets the thread go (PTRACE_DETACH), prints "released" and exits.
// The end of standard input is `go`; before the moment it ends the watch and
// leaves the program as it was. The exit status is 0, 1 on a failure (its
// reason on standard error), 2 on wrong usage.
//
// While the thread is held, the wineserver cannot trace it to read the
// process's memory: what needs that (taskkill /im, which reads each
// process's module names) does not see the program.
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { limit_ms = 60000, poll_ms = 10 };

struct moment {
    const char* path;
    long long bytes;  // -1: the name's appearance is the moment
    long syscall;     // -1: none, the moment itself
    long count;
    int after;  // held on the return from the call, not at its entry
};

// A moment looked for at each system call's entry (`step`).
struct fine_moment {
    const char* path;  // NULL: none
    long long bytes;   // -1: the name's nth appearance is the moment
    long count;
};

static int fail(const char* what) {
    fprintf(stderr, "freeze: %s: %s\n", what, strerror(errno));
    return 1;
}

static void say(const char* line) {
    printf("%s\n", line);
    fflush(stdout);
}

static long syscall_number(const char* name) {
    static const struct {
        const char* name;
        long number;
    } known[] = {{"read", SYS_read},     {"write", SYS_write},   {"readv", SYS_readv},
                 {"writev", SYS_writev}, {"openat", SYS_openat}, {"close", SYS_close}};
    for (size_t i = 0; i < sizeof known / sizeof known[0]; ++i)
        if (strcmp(name, known[i].name) == 0) return known[i].number;
    return -1;
}

static int reached(const struct moment* moment) {
    struct stat status;
    if (lstat(moment->path, &status) != 0) return 0;
    return moment->bytes < 0 || (S_ISREG(status.st_mode) && status.st_size >= moment->bytes);
}

static int process_gone(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task/%d/status", (int)pid, (int)pid);
    FILE* file = fopen(path, "r");
    if (!file) return 1;
    char line[256];
    int zombie = 0;
    while (fgets(line, sizeof line, file))
        if (strncmp(line, "State:", 6) == 0) zombie = strchr(line, 'Z') != NULL || strchr(line, 'X') != NULL;
    fclose(file);
    return zombie;
}

// Blocks until the moment has come (1), or standard input has ended or the
// process is gone first (0); -1 on a failure.
static int await_moment(pid_t pid, const struct moment* moment) {
    char folder[PATH_MAX];
    snprintf(folder, sizeof folder, "%s", moment->path);
    char* slash = strrchr(folder, '/');
    slash[slash == folder ? 1 : 0] = '\0';

    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0) return -1;
    // A file in a watched folder reports its writes too.
    if (inotify_add_watch(watch, folder, IN_CREATE | IN_MOVED_TO | IN_MODIFY) < 0) return close(watch), -1;
    say("armed");
    int result = 0;
    for (;;) {
        if (reached(moment)) {
            result = 1;
            break;
        }
        struct pollfd fds[2] = {{watch, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int ready = poll(fds, 2, 100);
        if (ready < 0 && errno != EINTR) {
            result = -1;
            break;
        }
        if (fds[1].revents) {
            char ignored[64];
            if (read(STDIN_FILENO, ignored, sizeof ignored) <= 0) break;
        }
        // An event only says that something changed in the folder: the
        // condition is looked at again.
        if (fds[0].revents & POLLIN) {
            char events[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
            if (read(watch, events, sizeof events) < 0 && errno != EINTR) {
                result = -1;
                break;
            }
        }
        if (process_gone(pid)) break;
    }
    close(watch);
    return result;
}

// Waits for the thread's next stop. 1: stopped (status set), 0: gone.
static int next_stop(pid_t pid, int* status) {
    for (;;) {
        if (waitpid(pid, status, __WALL) == pid) return !(WIFEXITED(*status) || WIFSIGNALED(*status));
        if (errno != EINTR) return 0;
    }
}

// The signal a signal-delivery stop holds, which must go on to the thread;
// 0 for the tracer's own stops.
static int delivered_signal(int status) {
    if (!WIFSTOPPED(status) || (status >> 16) != 0) return 0;
    const int signal = WSTOPSIG(status);
    return signal == (SIGTRAP | 0x80) ? 0 : signal;
}

// Stops the thread where it is. 1: held, 0: gone, -1: failure.
static int stop_now(pid_t pid, int trace_syscalls) {
    if (ptrace(PTRACE_SEIZE, pid, 0, trace_syscalls ? PTRACE_O_TRACESYSGOOD : 0) != 0) return -1;
    if (ptrace(PTRACE_INTERRUPT, pid, 0, 0) != 0) return -1;
    for (;;) {
        int status;
        if (!next_stop(pid, &status)) return 0;
        if ((status >> 16) == PTRACE_EVENT_STOP) return 1;
        // A signal that came first is passed on; the interrupt still stands.
        if (ptrace(PTRACE_CONT, pid, 0, delivered_signal(status)) != 0) return errno == ESRCH ? 0 : -1;
    }
}

// Lets the held thread run on to its next system call stop, entry or exit,
// passing on a signal held at the stop before (`signal`, then the one held at
// this stop). 1: stopped there (`info` says where), 0: gone, -1: failure.
static int next_syscall_stop(pid_t pid, int* signal, struct __ptrace_syscall_info* info) {
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, 0, *signal) != 0) return errno == ESRCH ? 0 : -1;
        int status;
        if (!next_stop(pid, &status)) return 0;
        *signal = delivered_signal(status);
        if (!WIFSTOPPED(status) || WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;
        return ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof *info, info) > 0 ? 1 : -1;
    }
}

// Lets the held thread run on to the entry of its count-th call of the
// system call, or with `after` to the return from its count-th call of it
// that succeeded, and holds it there. 1: held, 0: gone, -1: failure.
static int run_to_syscall(pid_t pid, long number, long count, int after) {
    int signal = 0;
    long entered = -1;  // the call whose return comes next
    for (long seen = 0;;) {
        struct __ptrace_syscall_info info;
        const int stopped = next_syscall_stop(pid, &signal, &info);
        if (stopped <= 0) return stopped;
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            entered = (long)info.entry.nr;
            if (!after && entered == number && ++seen == count) return 1;
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && after && entered == number && !info.exit.is_error &&
                   ++seen == count) {
            return 1;
        }
    }
}

static long long now_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Lets the held thread run on, stopped at the entry of each system call, to
// the first entry at which the fine moment has come, and holds it there.
// 1: held, 0: gone, 2: not come in time (the thread is stopped), -1: failure.
static int step_to(pid_t pid, const struct fine_moment* fine) {
    const long long deadline = now_ms() + limit_ms;
    int signal = 0;
    long seen = 0;
    int was_there = 0;
    ino_t was_file = 0;
    for (;;) {
        struct __ptrace_syscall_info info;
        const int stopped = next_syscall_stop(pid, &signal, &info);
        if (stopped <= 0) return stopped;
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
        struct stat status_of_path;
        const int there = lstat(fine->path, &status_of_path) == 0;
        if (fine->bytes >= 0) {
            if (there && S_ISREG(status_of_path.st_mode) && status_of_path.st_size >= fine->bytes) return 1;
        } else if (there && (!was_there || status_of_path.st_ino != was_file) && ++seen == fine->count) {
            return 1;
        }
        was_there = there;
        was_file = there ? status_of_path.st_ino : 0;
        if (now_ms() > deadline) return 2;
    }
}

// The signals pending for the thread, its own and its process's.
static unsigned long long pending_signals(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task/%d/status", (int)pid, (int)pid);
    FILE* file = fopen(path, "r");
    if (!file) return 0;
    char line[256];
    unsigned long long mask = 0;
    while (fgets(line, sizeof line, file))
        if (strncmp(line, "SigPnd:", 7) == 0 || strncmp(line, "ShdPnd:", 7) == 0) mask |= strtoull(line + 7, NULL, 16);
    fclose(file);
    return mask;
}

// A process that ended while held is reported to its tracer.
static int ended_while_held(pid_t pid) {
    int status;
    const pid_t got = waitpid(pid, &status, __WALL | WNOHANG);
    return (got == pid && (WIFEXITED(status) || WIFSIGNALED(status))) || (got < 0 && errno == ECHILD);
}

// Says "ended" if the process has ended, or "pending <mask>" if a signal is
// pending for the held thread, and returns 1; 0 when neither.
static int said_ending(pid_t pid) {
    if (ended_while_held(pid)) {
        say("ended");
        return 1;
    }
    const unsigned long long mask = pending_signals(pid);
    if (!mask) return 0;
    printf("pending %llx\n", mask);
    fflush(stdout);
    return 1;
}

static void await_signal(pid_t pid) {
    for (int waited = 0; waited < limit_ms; waited += poll_ms) {
        if (said_ending(pid)) return;
        const struct timespec pause = {0, poll_ms * 1000000L};
        nanosleep(&pause, NULL);
    }
    say("none");
}

static int read_tasks(pid_t pid, pid_t* tasks, int limit) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
    int count = 0;
    DIR* folder = opendir(path);
    if (!folder) return 0;
    for (struct dirent* entry; (entry = readdir(folder)) != NULL;)
        if (entry->d_name[0] != '.' && count < limit) tasks[count++] = (pid_t)atoi(entry->d_name);
    closedir(folder);
    return count;
}

static pid_t new_task(pid_t pid, const pid_t* known, int known_count) {
    pid_t tasks[256];
    const int count = read_tasks(pid, tasks, 256);
    for (int i = 0; i < count; ++i) {
        int seen = 0;
        for (int j = 0; j < known_count && !seen; ++j) seen = tasks[i] == known[j];
        if (!seen) return tasks[i];
    }
    return 0;
}

// The `thread` command: 1 held (*started set), 0 gone, 2 not in time, -1 failure.
static int step_to_new_thread(pid_t pid, pid_t* started) {
    pid_t known[256];
    const int known_count = read_tasks(pid, known, 256);
    const long long deadline = now_ms() + limit_ms;
    int signal = 0;
    *started = 0;
    for (;;) {
        struct __ptrace_syscall_info info;
        const int stopped = next_syscall_stop(pid, &signal, &info);
        if (stopped <= 0) return stopped;
        if (*started == 0) *started = new_task(pid, known, known_count);
        if (*started != 0 && info.op == PTRACE_SYSCALL_INFO_ENTRY) return 1;
        if (now_ms() > deadline) return 2;
    }
}

// What the thread is in now: "<syscall number> <arguments...>" from /proc,
// empty when it runs or is gone.
static void current_call(pid_t pid, pid_t tid, char* call, size_t size) {
    char path[64];
    call[0] = '\0';
    snprintf(path, sizeof path, "/proc/%d/task/%d/stat", (int)pid, (int)tid);
    FILE* file = fopen(path, "r");
    if (!file) return;
    char stat[512];
    const int got = fgets(stat, sizeof stat, file) != NULL;
    fclose(file);
    const char* state = got ? strrchr(stat, ')') : NULL;
    if (!state || state[1] != ' ' || state[2] != 'S') return;
    snprintf(path, sizeof path, "/proc/%d/task/%d/syscall", (int)pid, (int)tid);
    file = fopen(path, "r");
    if (!file) return;
    if (!fgets(call, (int)size, file)) call[0] = '\0';
    fclose(file);
}

static void await_wait(pid_t pid, pid_t tid) {
    enum { steady_polls = 100 / poll_ms };
    char before[256] = "";
    int steady = 0;
    for (int waited = 0; waited < limit_ms; waited += poll_ms) {
        if (said_ending(pid)) return;
        char call[256];
        current_call(pid, tid, call, sizeof call);
        const int in_futex = strtol(call, NULL, 10) == SYS_futex && call[0] != '\0';
        steady = in_futex && strcmp(call, before) == 0 ? steady + 1 : 0;
        snprintf(before, sizeof before, "%s", call);
        if (steady >= steady_polls) {
            say("waiting");
            return;
        }
        const struct timespec pause = {0, poll_ms * 1000000L};
        nanosleep(&pause, NULL);
    }
    say("none");
}

static int usage(void) {
    fprintf(stderr,
            "usage: freeze <pid> appears <path> [step <fine>] [then|after <syscall> <n>]\n"
            "       freeze <pid> reaches <path> <bytes> [step <fine>] [then|after <syscall> <n>]\n"
            "       <fine>: appears <path> <n> | reaches <path> <bytes>\n");
    return 2;
}

int main(int argc, char** argv) {
    if (argc < 4) return usage();
    const pid_t pid = (pid_t)atoi(argv[1]);
    struct moment moment = {argv[3], -1, -1, 0, 0};
    int next = 4;
    if (strcmp(argv[2], "reaches") == 0 && argc > next)
        moment.bytes = atoll(argv[next++]);
    else if (strcmp(argv[2], "appears") != 0)
        return usage();
    struct fine_moment fine = {NULL, -1, 0};
    if (argc >= next + 4 && strcmp(argv[next], "step") == 0) {
        fine.path = argv[next + 2];
        if (strcmp(argv[next + 1], "appears") == 0)
            fine.count = atol(argv[next + 3]);
        else if (strcmp(argv[next + 1], "reaches") == 0)
            fine.bytes = atoll(argv[next + 3]);
        else
            return usage();
        if (fine.path[0] != '/' || (fine.bytes < 0 && fine.count < 1)) return usage();
        next += 4;
    }
    if (argc == next + 3 && (strcmp(argv[next], "then") == 0 || strcmp(argv[next], "after") == 0)) {
        moment.after = strcmp(argv[next], "after") == 0;
        moment.syscall = syscall_number(argv[next + 1]);
        moment.count = atol(argv[next + 2]);
        if (moment.syscall < 0 || moment.count < 1) return usage();
    } else if (argc != next) {
        return usage();
    }
    if (pid <= 0 || moment.path[0] != '/') return usage();

    const int came = await_moment(pid, &moment);
    if (came < 0) return fail("cannot watch for the moment");
    if (came == 0) {
        say(process_gone(pid) ? "ended" : "released");
        return 0;
    }
    int held = stop_now(pid, moment.syscall >= 0 || fine.path);
    if (held > 0 && fine.path) held = step_to(pid, &fine);
    if (held == 1 && moment.syscall >= 0) held = run_to_syscall(pid, moment.syscall, moment.count, moment.after);
    if (held < 0) return fail("cannot stop the thread");
    if (held == 0) {
        say("ended");
        return 0;
    }
    if (held == 2) {
        if (ptrace(PTRACE_DETACH, pid, 0, 0) != 0 && errno != ESRCH) return fail("cannot let the thread go");
        say("missed");
        return 0;
    }
    say("held");

    char command[64];
    while (fgets(command, sizeof command, stdin)) {
        if (strcmp(command, "signal\n") == 0)
            await_signal(pid);
        else if (strcmp(command, "thread\n") == 0) {
            pid_t started = 0;
            const int stepped = step_to_new_thread(pid, &started);
            if (stepped < 0) return fail("cannot step the thread");
            if (stepped == 0) {
                say("ended");
                return 0;
            }
            if (stepped == 2) {
                say("missed");
            } else {
                printf("held %d\n", (int)started);
                fflush(stdout);
            }
        } else if (strncmp(command, "waits ", 6) == 0)
            await_wait(pid, (pid_t)atoi(command + 6));
        else if (strcmp(command, "go\n") == 0)
            break;
        else
            fprintf(stderr, "freeze: unknown command %s", command);
    }
    if (ptrace(PTRACE_DETACH, pid, 0, 0) != 0 && errno != ESRCH) return fail("cannot let the thread go");
    say("released");
    return 0;
}
