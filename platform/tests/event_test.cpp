/*
 * Pins down the single-threaded rules of a manual-reset Event: it stays set through waits until
 * Reset, and its descriptor is readable just while it is set, so that it can be polled.
 */
#include "platform/Event.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kp::platform {
namespace {

// Polls with a zero timeout, so it reports the present state of the descriptor and never blocks.
bool FdReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(Event, StartsClearAndStaysSetUntilReset) {
    Event e;
    EXPECT_FALSE(e.IsSet());
    EXPECT_FALSE(e.Wait(0));
    EXPECT_FALSE(FdReadable(e.Fd()));

    e.Set();
    // Manual reset: waiting does not consume the signal.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(e.Wait(0));
        EXPECT_TRUE(e.IsSet());
        EXPECT_TRUE(FdReadable(e.Fd()));
    }

    e.Reset();
    EXPECT_FALSE(e.IsSet());
    EXPECT_FALSE(FdReadable(e.Fd()));
}

TEST(Event, RepeatedSetIsClearedByOneReset) {
    Event e;
    // However many Sets came before, one Reset has to clear them all; taking back one Set at a
    // time would leave the event set here.
    for (int i = 0; i < 1000; ++i) e.Set();
    EXPECT_TRUE(e.IsSet());
    e.Reset();
    EXPECT_FALSE(e.IsSet());
    e.Reset();  // resetting a clear event is harmless
    EXPECT_FALSE(e.IsSet());
    e.Set();
    EXPECT_TRUE(e.IsSet());
}

TEST(Event, WaitTimesOutWhenNotSet) {
    Event e;
    EXPECT_FALSE(e.Wait(20));
}

TEST(Event, DescriptorIsCloseOnExecAndNonBlocking) {
    Event e;
    EXPECT_TRUE(::fcntl(e.Fd(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(e.Fd(), F_GETFL) & O_NONBLOCK);
}

}  // namespace
}  // namespace kp::platform
