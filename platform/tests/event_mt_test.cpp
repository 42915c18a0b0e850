/*
 * Exercises Event across threads: one Set has to free every blocked waiter, WaitForAny has to
 * notice a Set made elsewhere, and one Reset has to undo many concurrent Sets. Small ready events
 * tell the main thread that a waiter is running before it sets the event under test. Results are
 * compared after the threads are joined, when they can no longer change.
 */
#include "platform/Event.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Wait.h"

namespace kp::platform {
namespace {

TEST(EventThreads, SetReleasesEveryWaiter) {
    Event go;
    Event ready[3];
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (auto& r : ready) {
        waiters.emplace_back([&go, &r, &released] {
            r.Set();
            if (go.Wait(10000)) ++released;
        });
    }
    for (auto& r : ready) ASSERT_TRUE(r.Wait(10000));
    go.Set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 3);
    EXPECT_TRUE(go.IsSet());
}

TEST(EventThreads, WaitForAnySeesEventSetFromAnotherThread) {
    // The waiter says it is about to wait and the Set comes only after that,
    // so most rounds wake a waiter already blocked in the poll.
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
        Event exit;
        Event work;
        Event ready;
        int which = -3;
        std::thread waiter([&] {
            const WaitItem items[] = {{exit.Fd(), POLLIN}, {work.Fd(), POLLIN}};
            ready.Set();
            which = WaitForAny(items, 10000);
        });
        // Kept in a variable and asserted only after join: a failed ASSERT returns at once, and
        // destroying a joinable std::thread ends the process.
        const bool isReady = ready.Wait(10000);
        work.Set();
        waiter.join();
        ASSERT_TRUE(isReady) << "round " << round;
        ASSERT_EQ(which, 1) << "round " << round;
        EXPECT_TRUE(work.IsSet()) << "a manual-reset event stays set after the wake";
        EXPECT_FALSE(exit.IsSet());
    }
}

TEST(EventThreads, ConcurrentSetThenResetLeavesItClear) {
    Event e;
    std::vector<std::thread> setters;
    for (int t = 0; t < 4; ++t) {
        setters.emplace_back([&e] {
            for (int i = 0; i < 2000; ++i) e.Set();
        });
    }
    // Reset comes after the joins; a Set still running could otherwise raise the event again and
    // fail the last check.
    for (auto& t : setters) t.join();
    EXPECT_TRUE(e.IsSet());
    e.Reset();
    EXPECT_FALSE(e.IsSet());
}

}  // namespace
}  // namespace kp::platform
