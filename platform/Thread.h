#pragma once
// Thread start with a raised priority as a best effort: an ordinary user may
// not raise it, which is never a failure.
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <thread>

namespace kp::platform {

enum class ThreadPriority { Normal, AboveNormal };

std::thread StartThread(std::function<void()> body, ThreadPriority priority = ThreadPriority::AboveNormal);

// A thread with a stack of the size its starter names, for the many short
// threads that need little of one (std::thread takes the process default,
// megabytes of address space each). Join or detach it before it goes, as a
// std::thread.
class SizedThread {
public:
    SizedThread() = default;
    ~SizedThread();
    SizedThread(SizedThread&& other) noexcept;
    SizedThread& operator=(SizedThread&& other) noexcept;
    SizedThread(const SizedThread&) = delete;
    SizedThread& operator=(const SizedThread&) = delete;

    bool Joinable() const { return joinable_; }
    void Join();
    void Detach();

private:
    friend SizedThread StartSizedThread(std::function<void()> body, std::size_t stackBytes, ThreadPriority priority);
    pthread_t handle_{};
    bool joinable_ = false;
};

// Starts body on a thread with a stack of stackBytes (at least the system's
// least). Throws std::system_error when no thread could be created.
SizedThread StartSizedThread(std::function<void()> body, std::size_t stackBytes,
                             ThreadPriority priority = ThreadPriority::AboveNormal);

}  // namespace kp::platform
