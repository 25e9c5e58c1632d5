// The pauses, timed against one running deadline on the monotonic clock.
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "posix.h"

namespace platform {

namespace posix {

std::int64_t now_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace posix

namespace {
// The end of the last pause; zero before the first.
std::int64_t deadline_ns = 0;
}  // namespace

void sleep_ms(std::int32_t ms) {
    if (ms <= 0) return;
    const std::int64_t pause = std::int64_t{ms} * 1'000'000;
    const std::int64_t now = posix::now_ns();
    // Within one pause of the last deadline the pauses form one chain, so
    // the overshoot of each sleep is not added up; after a longer gap (the
    // user typing a word) the chain starts afresh.
    deadline_ns = deadline_ns != 0 && now - deadline_ns < pause ? deadline_ns + pause : now + pause;
    // Keys typed ahead of the word are taken in the pause, so that their
    // signals act at once and a stop key holds the output until the start
    // key, as on the terminal.
    posix::take_keys_ahead_until(deadline_ns);
    const timespec deadline{static_cast<time_t>(deadline_ns / 1'000'000'000),
                            static_cast<long>(deadline_ns % 1'000'000'000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace platform
