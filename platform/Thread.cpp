#include "platform/Thread.h"

#include <limits.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

namespace kp::platform {
namespace {

// A nice value a little above the process's, like an above-normal thread.
constexpr int kAboveNormalNiceStep = 5;

void RaisePriority() {
    // On Linux the nice value is per thread when addressed by thread id.
    const id_t tid = static_cast<id_t>(::gettid());
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) return;
    // An ordinary user may not lower the nice value; that is fine.
    ::setpriority(PRIO_PROCESS, tid, current - kAboveNormalNiceStep);
}

struct Start {
    std::function<void()> body;
    ThreadPriority priority;
};

void* RunStart(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    if (start->priority == ThreadPriority::AboveNormal) RaisePriority();
    try {
        start->body();
    } catch (...) {
        std::terminate();  // as a std::thread whose body throws
    }
    return nullptr;
}

}  // namespace

std::thread StartThread(std::function<void()> body, ThreadPriority priority) {
    return std::thread([body = std::move(body), priority]() {
        if (priority == ThreadPriority::AboveNormal) RaisePriority();
        body();
    });
}

SizedThread::~SizedThread() {
    if (joinable_) std::terminate();  // as a std::thread neither joined nor detached
}

SizedThread::SizedThread(SizedThread&& other) noexcept : handle_(other.handle_), joinable_(other.joinable_) {
    other.joinable_ = false;
}

SizedThread& SizedThread::operator=(SizedThread&& other) noexcept {
    if (this != &other) {
        if (joinable_) std::terminate();
        handle_ = other.handle_;
        joinable_ = other.joinable_;
        other.joinable_ = false;
    }
    return *this;
}

void SizedThread::Join() {
    if (!joinable_) return;
    ::pthread_join(handle_, nullptr);
    joinable_ = false;
}

void SizedThread::Detach() {
    if (!joinable_) return;
    ::pthread_detach(handle_);
    joinable_ = false;
}

SizedThread StartSizedThread(std::function<void()> body, std::size_t stackBytes, ThreadPriority priority) {
    pthread_attr_t attr;
    int err = ::pthread_attr_init(&attr);
    if (err != 0) throw std::system_error(err, std::generic_category(), "pthread_attr_init");
    const long least = ::sysconf(_SC_THREAD_STACK_MIN);
    const std::size_t floor = least > 0 ? static_cast<std::size_t>(least) : static_cast<std::size_t>(PTHREAD_STACK_MIN);
    err = ::pthread_attr_setstacksize(&attr, std::max(stackBytes, floor));
    auto start = std::make_unique<Start>(Start{std::move(body), priority});
    SizedThread thread;
    if (err == 0) err = ::pthread_create(&thread.handle_, &attr, &RunStart, start.get());
    ::pthread_attr_destroy(&attr);
    if (err != 0) throw std::system_error(err, std::generic_category(), "pthread_create");
    start.release();  // the new thread owns it now
    thread.joinable_ = true;
    return thread;
}

}  // namespace kp::platform
