#include "platform/OneShotTimer.h"

#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace kp::platform {

namespace {
std::atomic<ManualTimeline*> g_timeline{nullptr};
}  // namespace

// ---- ManualTimeline

void ManualTimeline::Install(ManualTimeline* timeline) { g_timeline.store(timeline); }

ManualTimeline* ManualTimeline::Installed() { return g_timeline.load(); }

std::chrono::steady_clock::time_point MonotonicNow() {
    const ManualTimeline* timeline = ManualTimeline::Installed();
    if (timeline == nullptr) {
        return std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(timeline->NowMs()));
}

long long MonotonicMs() {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(MonotonicNow().time_since_epoch()).count());
}

long long ManualTimeline::NowMs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nowMs_;
}

long long ManualTimeline::NextExpiryMs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    long long next = -1;
    for (const auto& [timer, expiry] : armed_) {
        if (next < 0 || expiry < next) {
            next = expiry;
        }
    }
    return next;
}

void ManualTimeline::AdvanceTo(long long ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ms > nowMs_) {
        nowMs_ = ms;
    }
    for (auto it = armed_.begin(); it != armed_.end();) {
        if (it->second <= nowMs_) {
            it->first->Expire();
            it = armed_.erase(it);
        } else {
            ++it;
        }
    }
}

void ManualTimeline::Arm(OneShotTimer* timer, long long expiryMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_[timer] = expiryMs;
    if (expiryMs <= nowMs_) {
        timer->Expire();
        armed_.erase(timer);
    }
}

void ManualTimeline::Disarm(OneShotTimer* timer) {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_.erase(timer);
}

// ---- OneShotTimer

OneShotTimer::OneShotTimer() : timeline_(ManualTimeline::Installed()) {
    fd_ = timeline_ != nullptr ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)
                               : ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    // Without its descriptor a timer would never fire and its waiter would hang.
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
}

OneShotTimer::~OneShotTimer() {
    if (timeline_ != nullptr) timeline_->Disarm(this);
    if (fd_ >= 0) ::close(fd_);
}

bool OneShotTimer::Start(int milliseconds) {
    if (milliseconds < 0) {
        errno = EINVAL;
        return false;
    }
    if (timeline_ != nullptr) {
        DropExpiry();
        running_ = true;
        timeline_->Arm(this, timeline_->NowMs() + milliseconds);
        return true;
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
    if (timeline_ != nullptr) {
        timeline_->Disarm(this);
        DropExpiry();
        running_ = false;
        return;
    }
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

void OneShotTimer::Expire() {
    const std::uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
}

void OneShotTimer::DropExpiry() {
    std::uint64_t expirations = 0;
    (void)!::read(fd_, &expirations, sizeof expirations);
}

}  // namespace kp::platform
