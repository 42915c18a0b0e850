#include "platform/Wait.h"

#include <cerrno>
#include <chrono>
#include <vector>

namespace kp::platform {

int WaitForAny(std::span<const WaitItem> items, int timeoutMs, std::span<short> revents) {
    using Clock = std::chrono::steady_clock;
    std::vector<pollfd> fds;
    fds.reserve(items.size());
    for (const WaitItem& item : items) fds.push_back(pollfd{item.fd, item.events, 0});

    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int left = timeoutMs < 0 ? -1 : timeoutMs;
    int n = 0;
    for (;;) {
        n = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), left);
        if (n >= 0) break;
        if (errno != EINTR) return kWaitFailed;
        if (timeoutMs >= 0) {
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = rest > 0 ? static_cast<int>(rest) : 0;
        }
    }

    for (std::size_t i = 0; i < revents.size(); ++i) revents[i] = i < fds.size() ? fds[i].revents : 0;
    if (n == 0) return kWaitTimeout;

    // A descriptor that is not open is the caller's fault; reporting it as
    // ready would only spin the caller's loop.
    for (const pollfd& p : fds) {
        if (p.revents & POLLNVAL) {
            errno = EBADF;
            return kWaitFailed;
        }
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents & (fds[i].events | POLLHUP | POLLERR)) return static_cast<int>(i);
    }
    return kWaitTimeout;
}

}  // namespace kp::platform
