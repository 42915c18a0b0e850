#pragma once
// Manual-reset event on an eventfd: stays signalled until Reset, and can be
// waited on together with file descriptors (see Wait.h).

namespace kp::platform {

class Event {
public:
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // Waits until set; timeoutMs -1 waits for ever. True when set.
    bool Wait(int timeoutMs) const;
    // Readable while the event is set.
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace kp::platform
