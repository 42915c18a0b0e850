#include "platform/Thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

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
            seen.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        },
        priority);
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
    EXPECT_LE(raised.nice, base);

    // Only the new thread's priority changes, not the caller's.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), base);
}

}  // namespace
}  // namespace kp::platform
