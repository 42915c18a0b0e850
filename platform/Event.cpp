#include "platform/Event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>

namespace kp::platform {
namespace {

// Readiness of fd within timeoutMs (-1: for ever); EINTR retried with the
// time left so a signal neither shortens nor stretches the wait.
bool PollReadable(int fd, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int left = timeoutMs;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, left);
        if (n > 0) return (p.revents & POLLIN) != 0;
        if (n == 0) return false;
        if (errno != EINTR) return false;
        if (timeoutMs >= 0) {
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = rest > 0 ? static_cast<int>(rest) : 0;
        }
    }
}

}  // namespace

Event::Event() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Without its descriptor an event would make every wait on it hang.
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Event::~Event() {
    if (fd_ >= 0) ::close(fd_);
}

void Event::Set() {
    const std::uint64_t one = 1;
    // EAGAIN means the counter is all but full, which is set all the same.
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Event::Reset() {
    // One read returns and clears the whole counter; read on until EAGAIN so
    // that a Set racing with the first read cannot leave it half reset.
    std::uint64_t value = 0;
    for (int i = 0; i < 16; ++i) {
        const ssize_t n = ::read(fd_, &value, sizeof value);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
    }
}

bool Event::IsSet() const { return PollReadable(fd_, 0); }

bool Event::Wait(int timeoutMs) const { return PollReadable(fd_, timeoutMs); }

}  // namespace kp::platform
