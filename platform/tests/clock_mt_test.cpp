#include "platform/Clock.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kp::platform {
namespace {

TEST(FakeClockThreads, SleepsFromSeveralThreadsAllCount) {
    FakeClock clock;
    const auto mono0 = clock.Monotonic();
    std::vector<std::thread> sleepers;
    for (int t = 0; t < 4; ++t) {
        sleepers.emplace_back([&clock] {
            for (int i = 0; i < 500; ++i) {
                clock.Sleep(2);
                (void)clock.Now();
            }
        });
    }
    for (auto& t : sleepers) t.join();
    EXPECT_EQ(clock.SleepCount(), 2000);
    EXPECT_EQ(clock.SleptMilliseconds(), 4000);
    EXPECT_EQ(clock.Monotonic() - mono0, std::chrono::milliseconds(4000));
}

}  // namespace
}  // namespace kp::platform
