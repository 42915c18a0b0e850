#pragma once
// A wait over several events and descriptors that reports the first ready one
// in the caller's order of precedence, like a wait on several objects.
#include <poll.h>
#include <span>

namespace kp::platform {

struct WaitItem {
    int fd = -1;
    short events = POLLIN;  // POLLOUT for write readiness
};

inline constexpr int kWaitTimeout = -1;
inline constexpr int kWaitFailed = -2;

// Returns the index of the first item (in the span's order) that is ready,
// kWaitTimeout when timeoutMs passed (-1 waits for ever), or kWaitFailed with
// errno set. EINTR is retried with the time left. An item with POLLHUP or
// POLLERR counts as ready; `revents` (optional, same size) receives what
// poll reported for each item.
int WaitForAny(std::span<const WaitItem> items, int timeoutMs, std::span<short> revents = {});

}  // namespace kp::platform
