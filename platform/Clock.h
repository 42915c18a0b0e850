#pragma once
// Clock and pause as a seam: tests run the engine's waits on a fake clock
// while the real defaults stay.
#include <chrono>
#include <cstdint>
#include <mutex>

namespace kp::platform {

// Seconds since 1970 and milliseconds, local date/time fields for logs.
struct WallTime {
    std::int32_t seconds = 0;
    std::uint16_t milliseconds = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual WallTime Now() const = 0;
    virtual std::chrono::steady_clock::time_point Monotonic() const = 0;
    virtual void Sleep(int milliseconds) = 0;
};

// The real clock; Sleep blocks the calling thread.
Clock& SystemClock();

// A clock that only moves when told to: Sleep advances it at once and
// records the pause, so tests can check pauses without waiting for them.
class FakeClock : public Clock {
public:
    explicit FakeClock(WallTime start = {1700000000, 0});
    WallTime Now() const override;
    std::chrono::steady_clock::time_point Monotonic() const override;
    void Sleep(int milliseconds) override;
    void Advance(int milliseconds);
    void Set(WallTime t);
    // Sum of all Sleep calls so far, and their number.
    long long SleptMilliseconds() const;
    int SleepCount() const;

private:
    mutable std::mutex mutex_;
    long long nowMs_;
    long long monotonicMs_;
    long long slept_ = 0;
    int sleeps_ = 0;
};

}  // namespace kp::platform
