#include "platform/OneShotTimer.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "platform/Event.h"
#include "platform/Wait.h"

namespace kp::platform {
namespace {

bool Expired(const OneShotTimer& t, int timeoutMs) {
    const WaitItem items[] = {{t.Fd(), POLLIN}};
    return WaitForAny(items, timeoutMs) == 0;
}

TEST(OneShotTimer, ExpiryWakesWaitForAnyOnceAndIsConsumed) {
    Event exit;
    OneShotTimer t;
    EXPECT_FALSE(t.IsRunning());
    // A minute away: "not yet" holds however slow the machine is.
    ASSERT_TRUE(t.Start(60000));
    EXPECT_TRUE(t.IsRunning());
    EXPECT_FALSE(t.ConsumeExpiry());  // not yet
    const WaitItem items[] = {{exit.Fd(), POLLIN}, {t.Fd(), POLLIN}};
    EXPECT_EQ(WaitForAny(items, 0), kWaitTimeout) << "not readable before its time";

    // Armed again, short, for the expiry itself.
    ASSERT_TRUE(t.Start(20));
    EXPECT_TRUE(t.IsRunning());
    EXPECT_EQ(WaitForAny(items, 5000), 1);
    EXPECT_TRUE(t.ConsumeExpiry());
    EXPECT_FALSE(t.IsRunning());
    EXPECT_FALSE(t.ConsumeExpiry());  // one shot: only once
    EXPECT_EQ(WaitForAny(items, 0), kWaitTimeout);
}

TEST(OneShotTimer, StopDiscardsPendingExpiry) {
    OneShotTimer t;
    ASSERT_TRUE(t.Start(1));
    ASSERT_TRUE(Expired(t, 5000));
    t.Stop();
    EXPECT_FALSE(t.IsRunning());
    EXPECT_FALSE(Expired(t, 0));
    EXPECT_FALSE(t.ConsumeExpiry());
}

TEST(OneShotTimer, StopBeforeExpiryDisarms) {
    OneShotTimer t;
    ASSERT_TRUE(t.Start(10));
    t.Stop();
    EXPECT_FALSE(Expired(t, 40));
    t.Stop();  // stopping a stopped timer is harmless
    EXPECT_FALSE(t.IsRunning());
}

TEST(OneShotTimer, StartRearmsAndDiscardsOldExpiry) {
    OneShotTimer t;
    ASSERT_TRUE(t.Start(1));
    ASSERT_TRUE(Expired(t, 5000));
    // Re-arming with a long time: the old expiry is gone, the new one not due.
    ASSERT_TRUE(t.Start(60000));
    EXPECT_TRUE(t.IsRunning());
    EXPECT_FALSE(Expired(t, 0));
    EXPECT_FALSE(t.ConsumeExpiry());
    // Re-arming short again fires.
    ASSERT_TRUE(t.Start(5));
    EXPECT_TRUE(Expired(t, 5000));
    EXPECT_TRUE(t.ConsumeExpiry());
}

TEST(OneShotTimer, ZeroExpiresAtOnceAndNegativeIsRefused) {
    OneShotTimer t;
    ASSERT_TRUE(t.Start(0));
    EXPECT_TRUE(Expired(t, 5000));
    EXPECT_TRUE(t.ConsumeExpiry());
    EXPECT_FALSE(t.Start(-1));
    EXPECT_FALSE(t.IsRunning());
}

TEST(OneShotTimer, DescriptorIsCloseOnExecAndNonBlocking) {
    OneShotTimer t;
    EXPECT_TRUE(::fcntl(t.Fd(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(t.Fd(), F_GETFL) & O_NONBLOCK);
}

// A timer made while a manual timeline is installed expires only when the
// timeline is moved past it; one made before keeps the system's clock.
TEST(ManualTimeline, TimersMadeUnderItExpireWhenItIsMoved) {
    OneShotTimer real;
    ManualTimeline timeline;
    ManualTimeline::Install(&timeline);
    OneShotTimer a;
    OneShotTimer b;
    ManualTimeline::Install(nullptr);
    EXPECT_EQ(timeline.NextExpiryMs(), -1);
    ASSERT_TRUE(a.Start(10));
    ASSERT_TRUE(b.Start(30));
    ASSERT_TRUE(real.Start(5));
    EXPECT_EQ(timeline.NextExpiryMs(), 10);
    EXPECT_TRUE(Expired(real, 1000));
    EXPECT_FALSE(Expired(a, 0)) << "the system's time does not move it";
    timeline.AdvanceTo(9);
    EXPECT_FALSE(Expired(a, 0));
    timeline.AdvanceTo(10);
    EXPECT_TRUE(Expired(a, 0));
    EXPECT_FALSE(Expired(b, 0));
    EXPECT_TRUE(a.ConsumeExpiry());
    EXPECT_FALSE(a.IsRunning());
    // Start again from the timeline's now; Stop drops it.
    ASSERT_TRUE(a.Start(5));
    EXPECT_EQ(timeline.NextExpiryMs(), 15);
    a.Stop();
    EXPECT_EQ(timeline.NextExpiryMs(), 30);
    timeline.AdvanceTo(40);
    EXPECT_TRUE(b.ConsumeExpiry());
    EXPECT_FALSE(a.ConsumeExpiry());
    ASSERT_TRUE(a.Start(0));
    EXPECT_TRUE(Expired(a, 0)) << "zero expires at once";
}

}  // namespace
}  // namespace kp::platform
