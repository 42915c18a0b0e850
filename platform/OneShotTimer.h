#pragma once
// One-shot timer on a timerfd: its expiry makes Fd() readable, so it takes
// part in WaitForAny like an event.

namespace kp::platform {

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
    int fd_ = -1;
    bool running_ = false;
};

}  // namespace kp::platform
