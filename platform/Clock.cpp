/*
 * Supplies wall time, steady time and pauses, either from the operating system or from counters
 * that callers move by hand. In the fake, Sleep and Advance push the wall and steady counters
 * forward by the same amount, and Sleep also adds to the pause totals. One mutex guards these
 * values, so a test thread can advance the clock while another reads it.
 */
#include "platform/Clock.h"

#include <time.h>

#include <thread>

namespace kp::platform {
namespace {

// A fake steady clock starting at zero would be mistaken for an unset
// time_point by code that uses the default value as "no deadline".
constexpr long long kFakeMonotonicStartMs = 1000000;

class RealClock final : public Clock {
public:
    WallTime Now() const override {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        WallTime t;
        t.seconds = static_cast<std::int32_t>(ts.tv_sec);
        // Division cuts off instead of rounding, so 999999999 ns gives 999 and never 1000.
        t.milliseconds = static_cast<std::uint16_t>(ts.tv_nsec / 1000000L);
        return t;
    }
    std::chrono::steady_clock::time_point Monotonic() const override { return std::chrono::steady_clock::now(); }
    void Sleep(int milliseconds) override {
        if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};

}  // namespace

Clock& SystemClock() {
    // Built on the first call, even when threads race for it, and then shared by all callers.
    static RealClock clock;
    return clock;
}

// Seconds are widened before multiplying, since 1700000000 * 1000 does not fit in 32 bits.
FakeClock::FakeClock(WallTime start)
    : nowMs_(static_cast<long long>(start.seconds) * 1000 + start.milliseconds), monotonicMs_(kFakeMonotonicStartMs) {}

WallTime FakeClock::Now() const {
    std::lock_guard lock(mutex_);
    WallTime t;
    t.seconds = static_cast<std::int32_t>(nowMs_ / 1000);
    t.milliseconds = static_cast<std::uint16_t>(nowMs_ % 1000);
    return t;
}

std::chrono::steady_clock::time_point FakeClock::Monotonic() const {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(monotonicMs_));
}

void FakeClock::Sleep(int milliseconds) {
    // A negative pause moves no time, but still counts as a call in sleeps_.
    const long long ms = milliseconds > 0 ? milliseconds : 0;
    std::lock_guard lock(mutex_);
    nowMs_ += ms;
    monotonicMs_ += ms;
    slept_ += ms;
    ++sleeps_;
}

void FakeClock::Advance(int milliseconds) {
    const long long ms = milliseconds > 0 ? milliseconds : 0;
    std::lock_guard lock(mutex_);
    nowMs_ += ms;
    monotonicMs_ += ms;
}

// Setting the wall time leaves the steady clock alone, as on a real system.
void FakeClock::Set(WallTime t) {
    std::lock_guard lock(mutex_);
    nowMs_ = static_cast<long long>(t.seconds) * 1000 + t.milliseconds;
}

long long FakeClock::SleptMilliseconds() const {
    std::lock_guard lock(mutex_);
    return slept_;
}

int FakeClock::SleepCount() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

}  // namespace kp::platform
