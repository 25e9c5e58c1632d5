// Runs a program as on a file system that cannot make a file without a name:
// every open with O_TMPFILE fails with EOPNOTSUPP, as on such a file system,
// and everything else is as it was. For the native end-to-end cases of the
// installer's other way of writing its files.
//
//   without-unnamed-files <program> [argument]...
//
// Ends with status 77 (the suites' "skipped") where the system cannot refuse
// the flag this way (no seccomp, another architecture), after saying why.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr int cannot_run_here = 77;

// The flag that makes an open an unnamed file's; O_TMPFILE adds O_DIRECTORY to it.
constexpr unsigned unnamed_file_flag = O_TMPFILE & ~O_DIRECTORY;

int cannot(const char* what) {
    std::fprintf(stderr, "without-unnamed-files: %s: %s\n", what, std::strerror(errno));
    return cannot_run_here;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: without-unnamed-files <program> [argument]...\n");
        return 2;
    }
    // open(path, flags) and openat(folder, path, flags): the flags are the
    // second and the third argument; their low 32 bits are the whole of them.
    sock_filter rules[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JA, 2, 0, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, unnamed_file_flag, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program = {static_cast<unsigned short>(sizeof rules / sizeof rules[0]), rules};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return cannot("prctl(PR_SET_NO_NEW_PRIVS)");
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return cannot("prctl(PR_SET_SECCOMP)");

    // The proof that the rule holds here, before the program relies on it.
    const int probe = ::open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe >= 0 || errno != EOPNOTSUPP) {
        if (probe >= 0) errno = 0;
        return cannot("an unnamed file could still be made");
    }
    ::execv(argv[1], argv + 1);
    std::fprintf(stderr, "without-unnamed-files: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
