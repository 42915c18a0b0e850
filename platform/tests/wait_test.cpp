#include "platform/Wait.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Event.h"

namespace kp::platform {
namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    int Read() const { return fds[0]; }
    int Write() const { return fds[1]; }
    void CloseWrite() {
        ::close(fds[1]);
        fds[1] = -1;
    }
};

TEST(WaitForAny, ReportsFirstReadyInCallersOrder) {
    // Which events are set -> the index expected.
    struct Case {
        std::array<bool, 4> set;
        int expected;
    };
    const Case cases[] = {
        {{true, true, true, true}, 0},  {{false, true, false, true}, 1}, {{false, false, false, true}, 3},
        {{false, false, true, true}, 2}, {{false, false, false, false}, kWaitTimeout},
    };
    for (const Case& c : cases) {
        Event events[4];
        std::vector<WaitItem> items;
        for (int i = 0; i < 4; ++i) {
            if (c.set[i]) events[i].Set();
            items.push_back({events[i].Fd(), POLLIN});
        }
        EXPECT_EQ(WaitForAny(items, 0), c.expected);
    }
}

TEST(WaitForAny, PrecedenceWalksDownAsEarlierOnesAreReset) {
    Event events[3];
    for (auto& e : events) e.Set();
    const WaitItem items[] = {{events[0].Fd(), POLLIN}, {events[1].Fd(), POLLIN}, {events[2].Fd(), POLLIN}};
    for (int expected = 0; expected < 3; ++expected) {
        EXPECT_EQ(WaitForAny(items, 0), expected);
        events[expected].Reset();
    }
    EXPECT_EQ(WaitForAny(items, 0), kWaitTimeout);
}

TEST(WaitForAny, ReportsReventsForEveryItem) {
    Event clear;
    Event set;
    set.Set();
    Pipe p;
    const WaitItem items[] = {{clear.Fd(), POLLIN}, {set.Fd(), POLLIN}, {p.Write(), POLLOUT}};
    std::array<short, 3> revents{-1, -1, -1};
    EXPECT_EQ(WaitForAny(items, 0, revents), 1);
    EXPECT_EQ(revents[0], 0);
    EXPECT_TRUE(revents[1] & POLLIN);
    EXPECT_TRUE(revents[2] & POLLOUT);
}

TEST(WaitForAny, PipeDataAndHangUpCountAsReady) {
    Event never;
    Pipe p;
    const WaitItem items[] = {{never.Fd(), POLLIN}, {p.Read(), POLLIN}};
    EXPECT_EQ(WaitForAny(items, 0), kWaitTimeout);

    ASSERT_EQ(::write(p.Write(), "x", 1), 1);
    EXPECT_EQ(WaitForAny(items, 0), 1);
    char c = 0;
    ASSERT_EQ(::read(p.Read(), &c, 1), 1);

    p.CloseWrite();
    std::array<short, 2> revents{};
    EXPECT_EQ(WaitForAny(items, 0, revents), 1);
    EXPECT_TRUE(revents[1] & POLLHUP);
}

TEST(WaitForAny, ErrorOnWriteEndCountsAsReadyForPollIn) {
    // A write end whose reader has gone reports POLLERR, even though the
    // caller asked only for POLLIN.
    Pipe p;
    ::close(p.fds[0]);
    p.fds[0] = -1;
    const WaitItem items[] = {{p.Write(), POLLIN}};
    std::array<short, 1> revents{};
    EXPECT_EQ(WaitForAny(items, 0, revents), 0);
    EXPECT_TRUE(revents[0] & POLLERR);
}

TEST(WaitForAny, TimesOutAfterTheGivenTime) {
    Event never;
    const WaitItem items[] = {{never.Fd(), POLLIN}};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForAny(items, 30), kWaitTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(WaitForAny, ClosedDescriptorFails) {
    Pipe p;
    const int stale = p.Read();
    ::close(stale);
    p.fds[0] = -1;
    const WaitItem items[] = {{stale, POLLIN}};
    errno = 0;
    EXPECT_EQ(WaitForAny(items, 0), kWaitFailed);
    EXPECT_EQ(errno, EBADF);
}

// Lock-free, so safe to touch from the handler.
std::atomic<int> g_alarms{0};
constexpr int kMaxAlarms = 60;

void OnAlarm(int) {
    // Stop the interval timer after a bounded number of interruptions so a
    // wait that restarts with its full time still ends (at the sixtieth
    // alarm, about 900 ms in).
    if (++g_alarms >= kMaxAlarms) {
        const itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
    }
}

TEST(WaitForAny, SignalsDoNotEndOrStretchTheWait) {
    struct sigaction action {};
    action.sa_handler = OnAlarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: poll sees EINTR
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGALRM, &action, &old), 0);
    g_alarms = 0;

    itimerval every{};
    every.it_value.tv_usec = 15000;
    every.it_interval.tv_usec = 15000;
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);

    Event never;
    const WaitItem items[] = {{never.Fd(), POLLIN}};
    const auto start = std::chrono::steady_clock::now();
    const int result = WaitForAny(items, 100);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &old, nullptr);

    EXPECT_EQ(result, kWaitTimeout);
    EXPECT_GE(g_alarms.load(), 2);
    EXPECT_GE(elapsed, std::chrono::milliseconds(100));
    // Restarting with the full time after each signal would run until the
    // last alarm and then 100 ms more (about a second); a loaded machine
    // still stays far below that.
    EXPECT_LT(elapsed, std::chrono::milliseconds(700));
}

}  // namespace
}  // namespace kp::platform
