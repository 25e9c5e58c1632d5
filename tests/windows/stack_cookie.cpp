// The stack protection of a program built as the installer is, under Wine:
//
//   stack_cookie cookie      prints the cookie the checks compare against
//   stack_cookie overflow N  writes N bytes into a local buffer of 16 and
//                            returns through the overwritten frame
//
// The overflow prints "before" first, and "still running" only if the
// process was not ended when the function returned. N comes from the command
// line so that the compiler cannot see the overflow coming.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" std::uintptr_t __stack_chk_guard;

namespace {

[[gnu::noinline]] int overflow(std::size_t length) {
    char buffer[16];
    std::memset(buffer, 'x', length);
    return buffer[0] ^ buffer[length - 1];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "cookie") == 0) {
        std::printf("%016llx\n", static_cast<unsigned long long>(__stack_chk_guard));
        return 0;
    }
    if (argc != 3 || std::strcmp(argv[1], "overflow") != 0) return 2;
    std::puts("before");
    std::fflush(stdout);
    const int result = overflow(std::strtoull(argv[2], nullptr, 10));
    std::printf("still running %d\n", result);
    return 0;
}
