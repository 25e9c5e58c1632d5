// Writes one character to standard output and ends: the least that any
// program, linked as the benchmarks are, takes from its start to its first
// character. bench_startup times it beside the installer.
#include <cstdio>

int main() {
    std::fputc('D', stdout);
    std::fflush(stdout);
    return 0;
}
