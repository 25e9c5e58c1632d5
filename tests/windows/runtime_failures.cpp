// Makes the standard library fail in the way the case named on the command
// line asks, linked with the installer's own runtime replacements and built as
// the installer is (no exceptions). Each case should end the process with the
// message of an uncaught exception on standard error, then abort().
//
//   runtime_failures out_of_range|length_error|bad_alloc N
//
// N comes from the command line so that the compiler cannot see the failure
// coming and fold it away.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const char* which = argv[1];
    const std::size_t n = std::strtoull(argv[2], nullptr, 10);
    if (std::strcmp(which, "out_of_range") == 0) {
        const std::string text = "abc";
        std::puts(text.substr(n).c_str());
    } else if (std::strcmp(which, "length_error") == 0) {
        std::string text;
        text.reserve(text.max_size() + n);
        std::puts(text.c_str());
    } else if (std::strcmp(which, "bad_alloc") == 0) {
        void* memory = ::operator new(static_cast<std::size_t>(-1) / 2 + n);
        std::printf("%p\n", memory);
    } else {
        return 2;
    }
    // Reached only when the failure did not end the process.
    std::puts("still running");
    return 0;
}
