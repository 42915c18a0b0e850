/*
 * Starts real threads through StartThread and StartSizedThread and checks what each body finds out
 * about itself, such as its thread id, its nice value or its stack size. The bodies write into the
 * caller's locals by reference, so results are read after a join; the detached thread reports
 * through an atomic instead. Priorities are compared with the caller's own nice value, so the
 * tests hold whether or not the system grants a raise.
 */
#include "platform/Thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace kp::platform {
namespace {

struct Seen {
    bool ran = false;
    bool otherThread = false;
    int nice = 0;
};

Seen RunAndLook(ThreadPriority priority) {
    Seen seen;
    const auto caller = std::this_thread::get_id();
    std::thread t = StartThread(
        [&seen, caller] {
            seen.ran = true;
            seen.otherThread = std::this_thread::get_id() != caller;
            errno = 0;
            // Linux keeps a nice value per thread, so the thread id given with PRIO_PROCESS reads
            // this thread's value alone.
            seen.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        },
        priority);
    // The join keeps seen alive while the body uses it and makes its plain writes visible here.
    t.join();
    return seen;
}

TEST(StartThread, RunsBodyOnNewThreadWithBestEffortPriority) {
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));

    const Seen normal = RunAndLook(ThreadPriority::Normal);
    EXPECT_TRUE(normal.ran);
    EXPECT_TRUE(normal.otherThread);
    EXPECT_EQ(normal.nice, base);

    // Raised when allowed, unchanged when not; never lowered, never a failure.
    const Seen raised = RunAndLook(ThreadPriority::AboveNormal);
    EXPECT_TRUE(raised.ran);
    EXPECT_TRUE(raised.otherThread);
    // A lower nice value is a higher priority: with a base of 0, both -5 and 0 pass and 1 fails.
    EXPECT_LE(raised.nice, base);

    // Only the new thread's priority changes, not the caller's.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), base);
}

// The stack the thread really got, as the system reports it to the thread.
std::size_t OwnStackSize() {
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) != 0) {
        // A failed query gives 0, which cannot pass the check for at least kAsked bytes.
        return 0;
    }
    std::size_t size = 0;
    ::pthread_attr_getstacksize(&attr, &size);
    ::pthread_attr_destroy(&attr);
    return size;
}

TEST(StartSizedThread, RunsBodyOnAStackOfTheNamedSize) {
    constexpr std::size_t kAsked = 256 * 1024;
    // Measured on a plain std::thread, because the default depends on the system and its limits.
    const std::size_t processDefault = [] {
        std::size_t size = 0;
        std::thread t([&size] { size = OwnStackSize(); });
        t.join();
        return size;
    }();
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    const auto caller = std::this_thread::get_id();
    bool otherThread = false;
    std::size_t stack = 0;
    int nice = 0;
    SizedThread t = StartSizedThread(
        [&] {
            otherThread = std::this_thread::get_id() != caller;
            stack = OwnStackSize();
            nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        },
        kAsked);
    EXPECT_TRUE(t.Joinable());
    t.Join();
    EXPECT_FALSE(t.Joinable());
    EXPECT_TRUE(otherThread);
    EXPECT_GE(stack, kAsked);
    EXPECT_LT(stack, processDefault) << "not the process default";
    EXPECT_LE(nice, base) << "raised as a best effort";

    // Too small a size gets the system's least; a thread let go runs on.
    std::atomic<bool> ran{false};
    SizedThread tiny = StartSizedThread([&ran] { ran = true; }, 1, ThreadPriority::Normal);
    tiny.Detach();
    EXPECT_FALSE(tiny.Joinable());
    // A detached thread cannot be joined, so its flag is polled, for at least a second before
    // giving up.
    for (int i = 0; i < 1000 && !ran; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(ran);

    // Moved, the thread goes with its new owner.
    SizedThread first = StartSizedThread([] {}, kAsked);
    SizedThread second = std::move(first);
    EXPECT_FALSE(first.Joinable());
    EXPECT_TRUE(second.Joinable());
    second.Join();
}

}  // namespace
}  // namespace kp::platform
