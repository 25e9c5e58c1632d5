// The pauses between characters and between key polls.
#include <cstdint>

#include "windows_backend.h"

namespace platform {

namespace {

using windows::function_of;
using windows::unique_handle;
using windows::unique_module;

// Times the pauses. Sleep alone lasts a whole timer tick (15.6 ms by default)
// where 10 ms are asked for, and even a fine timer overshoots a little each
// time; over a message of a hundred characters both would add up. So every
// pause ends at a deadline on the performance counter, and each deadline
// follows on from the last one.
using TimePeriodFunction = UINT(WINAPI*)(UINT);

class Pacer {
public:
    Pacer() = default;
    ~Pacer() {
        if (end_period_) end_period_(1);
    }
    Pacer(const Pacer&) = delete;
    Pacer& operator=(const Pacer&) = delete;

    void pause(std::int32_t ms) {
        if (ms <= 0) return;
        if (!started_) start();
        const long long length = ms * ticks_per_second_ / 1000;
        const long long start = now();
        // Behind by less than one pause: the last pause overshot, and this one
        // makes up for it. Further behind, time went to something else (the
        // dialog, the user's typing), which is not ours to make up.
        if (has_deadline_ && start - deadline_ < length)
            deadline_ += length;
        else
            deadline_ = start + length;
        has_deadline_ = true;
        wait_until(deadline_);
    }

private:
    // Not in the constructor: a static object is made before main restricts
    // the library search, and the fallback below loads a library.
    void start() {
        started_ = true;
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        ticks_per_second_ = frequency.QuadPart;
        timer_.reset(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                            SYNCHRONIZE | TIMER_MODIFY_STATE));
        if (!timer_) raise_system_tick();
    }

    // Before Windows 10 1803 the timer flag is refused; a finer system tick is
    // the next best thing, and it is the whole system's, so it is given back.
    // winmm is no KnownDLL: it is loaded from the system's folder by name,
    // only on those systems, and so stays out of the import table, whose DLLs
    // would be looked for beside the executable before any code runs.
    void raise_system_tick() {
        winmm_.reset(LoadLibraryExW(L"winmm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
        if (!winmm_) return;
        const auto begin_period = function_of<TimePeriodFunction>(GetProcAddress(winmm_.get(), "timeBeginPeriod"));
        const auto end_period = function_of<TimePeriodFunction>(GetProcAddress(winmm_.get(), "timeEndPeriod"));
        if (begin_period && end_period && begin_period(1) == TIMERR_NOERROR) end_period_ = end_period;
    }

    long long now() const {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        return counter.QuadPart;
    }

    // Rounded up, in whole and fractional seconds apart, so that neither
    // overflows with a fast counter nor wakes us before the deadline.
    long long ticks_to(long long ticks, long long units_per_second) const {
        return ticks / ticks_per_second_ * units_per_second +
               (ticks % ticks_per_second_ * units_per_second + ticks_per_second_ - 1) / ticks_per_second_;
    }

    void wait_until(long long deadline) {
        // A wait may still end a little early; the counter decides.
        for (long long remaining = deadline - now(); remaining > 0; remaining = deadline - now()) {
            if (timer_) {
                LARGE_INTEGER due;
                due.QuadPart = -ticks_to(remaining, 10'000'000);  // negative: relative, in 100 ns
                if (SetWaitableTimer(timer_.get(), &due, 0, nullptr, nullptr, FALSE) &&
                    WaitForSingleObject(timer_.get(), INFINITE) == WAIT_OBJECT_0)
                    continue;
            }
            Sleep(static_cast<DWORD>(ticks_to(remaining, 1000)));
        }
    }

    bool started_ = false;
    long long ticks_per_second_ = 1;
    unique_handle timer_;
    unique_module winmm_;
    TimePeriodFunction end_period_ = nullptr;  // set while the system tick is raised
    long long deadline_ = 0;
    bool has_deadline_ = false;
};

// At namespace scope, not inside sleep_ms: a function's static would bring in
// the runtime's thread-safe guard and more of the pthread library, to protect
// an object that only the one thread ever uses. Its constructor does nothing:
// it runs before main.
Pacer pacer;

}  // namespace

void sleep_ms(std::int32_t ms) { pacer.pause(ms); }

}  // namespace platform
