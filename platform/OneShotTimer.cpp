#include "platform/OneShotTimer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace kp::platform {

OneShotTimer::OneShotTimer() : fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
    // Without its descriptor a timer would never fire and its waiter would hang.
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
}

OneShotTimer::~OneShotTimer() {
    if (fd_ >= 0) ::close(fd_);
}

bool OneShotTimer::Start(int milliseconds) {
    if (milliseconds < 0) {
        errno = EINVAL;
        return false;
    }
    itimerspec when{};
    when.it_value.tv_sec = milliseconds / 1000;
    when.it_value.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // A zero value would disarm; zero means "expire now" here.
    if (milliseconds == 0) when.it_value.tv_nsec = 1;
    // Setting the time also clears an expiry count not yet read.
    if (::timerfd_settime(fd_, 0, &when, nullptr) != 0) return false;
    running_ = true;
    return true;
}

void OneShotTimer::Stop() {
    // Setting the time clears an expiry count not yet read, so no read is
    // needed after it; a timer neither armed nor expired needs no call.
    if (!running_) return;
    const itimerspec off{};
    ::timerfd_settime(fd_, 0, &off, nullptr);
    running_ = false;
}

// Running from Start until Stop or until its expiry has been consumed.
bool OneShotTimer::IsRunning() const { return running_; }

bool OneShotTimer::ConsumeExpiry() {
    std::uint64_t expirations = 0;
    ssize_t n = 0;
    do {
        n = ::read(fd_, &expirations, sizeof expirations);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof expirations) || expirations == 0) return false;
    running_ = false;
    return true;
}

}  // namespace kp::platform
