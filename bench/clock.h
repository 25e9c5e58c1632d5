// The clock the benchmarks time with: monotonic, in nanoseconds. On Linux
// steady_clock reads CLOCK_MONOTONIC, the clock the POSIX backend's pauses
// run on; on Windows it reads the performance counter.
#pragma once

#include <chrono>
#include <cstdint>

inline std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
