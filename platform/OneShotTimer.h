#pragma once
// One-shot timer on a timerfd: its expiry makes Fd() readable, so it takes
// part in WaitForAny like an event.
#include <chrono>
#include <map>
#include <mutex>

namespace kp::platform {

class OneShotTimer;

// Test seam: simulated time for timers. A timer made while a timeline is
// installed runs on it for its whole life (its descriptor becomes readable
// when the timeline is moved past its expiry); timers made before or after
// keep the system's clock. The timeline must outlive its timers.
class ManualTimeline {
public:
    ManualTimeline() = default;
    ManualTimeline(const ManualTimeline&) = delete;
    ManualTimeline& operator=(const ManualTimeline&) = delete;

    // Timers made from now on use `timeline` (null: the system's clock).
    static void Install(ManualTimeline* timeline);
    static ManualTimeline* Installed();

    long long NowMs() const;
    // The earliest expiry of a running timer, -1 when none runs.
    long long NextExpiryMs() const;
    // Moves time forward to `ms` and lets the timers due by then expire.
    void AdvanceTo(long long ms);

private:
    friend class OneShotTimer;
    void Arm(OneShotTimer* timer, long long expiryMs);
    void Disarm(OneShotTimer* timer);

    mutable std::mutex mutex_;
    long long nowMs_ = 0;
    std::map<OneShotTimer*, long long> armed_;
};

// The time that timers count in: the installed timeline's (from its start at
// 0), else the system's monotonic clock. Deadlines that timers stand for are
// taken from here, so that on a timeline they do not mix real and simulated
// time; with none installed it is std::chrono::steady_clock::now().
std::chrono::steady_clock::time_point MonotonicNow();
// The same in whole milliseconds since the clock's epoch.
long long MonotonicMs();

class OneShotTimer {
public:
    OneShotTimer();
    ~OneShotTimer();
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // (Re)arms the timer, dropping an expiry not yet handled: one call, no
    // Stop needed before it. Returns false when the system refuses.
    bool Start(int milliseconds);
    // Disarms and also discards an expiry not yet handled.
    void Stop();
    bool IsRunning() const;
    // True (once) when the timer has expired; clears the expiry.
    bool ConsumeExpiry();
    int Fd() const { return fd_; }

private:
    friend class ManualTimeline;
    void Expire();  // simulated time only
    void DropExpiry();

    int fd_ = -1;
    bool running_ = false;
    ManualTimeline* timeline_ = nullptr;
};

}  // namespace kp::platform
