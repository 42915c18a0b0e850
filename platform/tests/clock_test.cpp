#include "platform/Clock.h"

#include <ctime>

#include <gtest/gtest.h>

namespace kp::platform {
namespace {

using std::chrono::milliseconds;

TEST(FakeClock, SleepMovesBothClocksAtOnceAndIsRecorded) {
    FakeClock clock({1700000000, 900});
    const auto mono0 = clock.Monotonic();
    clock.Sleep(200);
    clock.Sleep(1000);
    clock.Sleep(2000);
    const WallTime now = clock.Now();
    EXPECT_EQ(now.seconds, 1700000004);
    EXPECT_EQ(now.milliseconds, 100);
    EXPECT_EQ(clock.Monotonic() - mono0, milliseconds(3200));
    EXPECT_EQ(clock.SleptMilliseconds(), 3200);
    EXPECT_EQ(clock.SleepCount(), 3);
}

TEST(FakeClock, AdvanceMovesTimeWithoutCountingAsSleep) {
    FakeClock clock;
    const auto mono0 = clock.Monotonic();
    clock.Advance(60000);
    EXPECT_EQ(clock.Now().seconds, 1700000060);
    EXPECT_EQ(clock.Monotonic() - mono0, milliseconds(60000));
    EXPECT_EQ(clock.SleepCount(), 0);
    EXPECT_EQ(clock.SleptMilliseconds(), 0);
}

TEST(FakeClock, SetChangesWallTimeOnly) {
    FakeClock clock;
    const auto mono0 = clock.Monotonic();
    clock.Set({1000, 5});
    EXPECT_EQ(clock.Now().seconds, 1000);
    EXPECT_EQ(clock.Now().milliseconds, 5);
    EXPECT_EQ(clock.Monotonic(), mono0);
    EXPECT_NE(mono0, std::chrono::steady_clock::time_point{});
}

TEST(SystemClock, NowMatchesTheSystemTime) {
    Clock& clock = SystemClock();
    // time() may read a coarser clock that lags a tick behind at a second's
    // turn, so the bounds come from the same clock the wall time reads.
    const auto seconds = [] {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec;
    };
    const std::time_t before = seconds();
    const WallTime now = clock.Now();
    const std::time_t after = seconds();
    EXPECT_GE(now.seconds, before);
    EXPECT_LE(now.seconds, after);
    EXPECT_LT(now.milliseconds, 1000);
}

TEST(SystemClock, SleepBlocksForAtLeastThePause) {
    Clock& clock = SystemClock();
    const auto start = clock.Monotonic();
    clock.Sleep(20);
    EXPECT_GE(clock.Monotonic() - start, milliseconds(20));
    clock.Sleep(0);
    clock.Sleep(-5);
}

}  // namespace
}  // namespace kp::platform
