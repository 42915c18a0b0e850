// Events from the engine's event threads reach a host that gave a way onto
// its own thread: there, one at a time, each sink once per event; while
// sinks come and go; when the host drops a call; and when the host releases
// the control while deliveries wait for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ControlEvents.h"
#include "ControlTestEnv.h"
#include "KaveloPAY/KaveloPayApi.h"
#include "control/ApiHandler.h"
#include "control/ConnectionPoint.h"
#include "control/KaveloPayApi.h"
#include "engine/TerminalCom.h"
#include "events_host.h"

namespace {

using kp::test::HostThread;
using kp::test::kTestDeadline;
using kp::test::RecordingSink;

constexpr int kEventWaitMs = 10000;

class DeliveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kp::test::g_handlerOverlaps = 0;
        ASSERT_TRUE(host.RunSync([this] { kp::test::CreateControlWithEventPoint(api, point); }));
        ASSERT_NE(api, nullptr);
    }
    void TearDown() override { ReleaseControl(); }

    // On the host thread, as a host does.
    void ReleaseControl()
    {
        EXPECT_TRUE(host.RunSync([this] {
            if (point != nullptr)
                point->Release();
            point = nullptr;
            if (api != nullptr)
                api->Release();
            api = nullptr;
        }));
    }

    std::uint32_t Connect(RecordingSink& sink, kp::RunOnHostThread run)
    {
        std::uint32_t cookie = 0;
        EXPECT_TRUE(host.RunSync([&] { EXPECT_EQ(point->Advise(&sink, std::move(run), &cookie), kp::S_OK); }));
        return cookie;
    }

    // count events from the engine's own event threads, alternating kinds.
    void FireFromEngine(int count)
    {
        for (int i = 0; i < count; ++i)
            kp::g_pTerminalCom->FireEventThread(i % 2 == 0 ? kp::EVENT_STATUS : kp::EVENT_RESULT);
        EXPECT_TRUE(kp::g_pTerminalCom->WaitForEventThreads(kEventWaitMs));
    }

    kp::test::ControlTestEnv env;
    // Declared before the host thread: they outlive every call it runs.
    RecordingSink a;
    RecordingSink b;
    RecordingSink c;
    HostThread host;
    kp::IKaveloPayApi* api = nullptr;
    kp::IKpConnectionPoint* point = nullptr;
};

TEST_F(DeliveryTest, EventsRunOnTheHostThreadOneAtATimeEachSinkOnce)
{
    Connect(a, host.Runner());
    Connect(b, host.Runner());
    std::atomic<int> displayReads{0};
    a.onEvent = [&](std::int32_t dispid) {
        // The desk reads the properties inside its handlers.
        std::string text;
        if (dispid == kp::DISPID_OnKaveloStatus && api->get_display(&text) == kp::S_OK)
            ++displayReads;
    };
    constexpr int kEvents = 40;
    FireFromEngine(kEvents);
    EXPECT_EQ(a.statusCount, kEvents / 2);
    EXPECT_EQ(a.resultCount, kEvents / 2);
    EXPECT_EQ(b.statusCount, kEvents / 2);
    EXPECT_EQ(b.resultCount, kEvents / 2);
    EXPECT_EQ(displayReads, kEvents / 2);
    EXPECT_EQ(kp::test::g_handlerOverlaps, 0);
    EXPECT_EQ(a.badCalls + b.badCalls, 0);
    for (RecordingSink* sink : {&a, &b}) {
        for (std::thread::id id : sink->Threads())
            EXPECT_EQ(id, host.Id());
    }
}

TEST_F(DeliveryTest, TheFiringThreadWaitsUntilTheHandlerHasRun)
{
    Connect(a, host.Runner());
    std::thread::id firing;
    int seenAfterReturn = -1;
    std::thread eventThread([&] {
        firing = std::this_thread::get_id();
        g_pApiHandler->CallOnKaveloStatus();
        seenAfterReturn = a.statusCount;
    });
    eventThread.join();
    EXPECT_EQ(seenAfterReturn, 1);
    ASSERT_EQ(a.Threads().size(), 1u);
    EXPECT_EQ(a.Threads()[0], host.Id());
    EXPECT_NE(a.Threads()[0], firing);

    // Fired on the host thread itself, the handler runs at once.
    EXPECT_TRUE(host.RunSync([] { g_pApiHandler->CallOnKaveloStatus(); }));
    EXPECT_EQ(a.statusCount, 2);

    // Without a host thread the sink runs on the firing thread itself.
    Connect(b, {});
    std::thread direct([&] {
        firing = std::this_thread::get_id();
        g_pApiHandler->CallOnKaveloReturn();
    });
    direct.join();
    ASSERT_EQ(b.Threads().size(), 1u);
    EXPECT_EQ(b.Threads()[0], firing);
}

TEST_F(DeliveryTest, SinksComeAndGoWhileEventsFire)
{
    Connect(a, host.Runner());
    constexpr int kEvents = 60;
    constexpr int kToggles = 50;
    std::thread toggler([&] {
        for (int i = 0; i < kToggles; ++i) {
            std::uint32_t cookieB = Connect(b, host.Runner());
            std::uint32_t cookieC = Connect(c, {});
            EXPECT_TRUE(host.RunSync([&] {
                EXPECT_EQ(point->Unadvise(cookieB), kp::S_OK);
                EXPECT_EQ(point->Unadvise(cookieC), kp::S_OK);
            }));
        }
    });
    FireFromEngine(kEvents);
    toggler.join();
    EXPECT_EQ(a.Events(), kEvents);
    EXPECT_EQ(kp::test::g_handlerOverlaps, 0);
    EXPECT_EQ(b.refs, 1);
    EXPECT_EQ(c.refs, 1);
    EXPECT_LE(b.Events(), kEvents);
    EXPECT_LE(c.Events(), kEvents);
}

TEST_F(DeliveryTest, ACallTheHostDropsOrRefusesReleasesTheFiringThread)
{
    std::mutex keptLock;
    std::condition_variable keptChanged;
    std::vector<std::function<void()>> kept;
    struct Case {
        const char* what;
        kp::RunOnHostThread run;
        int expectedEvents;
        bool keptByHost;
    } cases[] = {
        {"dropped at once", [](std::function<void()>) {}, 0, false},
        {"refused with an exception", [](std::function<void()>) { throw std::runtime_error("queue full"); }, 0, false},
        {"run twice", [](std::function<void()> call) { call(); call(); }, 1, false},
        {"kept, then destroyed elsewhere",
         [&](std::function<void()> call) {
             std::lock_guard<std::mutex> lock(keptLock);
             kept.push_back(std::move(call));
             keptChanged.notify_all();
         },
         0, true},
    };
    for (Case& test : cases) {
        RecordingSink sink;
        std::uint32_t cookie = Connect(sink, test.run);
        auto delivered = std::async(std::launch::async, [] { g_pApiHandler->CallOnKaveloStatus(); });
        if (test.keptByHost) {
            // Held by the host: the firing thread waits for it...
            std::vector<std::function<void()>> gone;
            {
                std::unique_lock<std::mutex> lock(keptLock);
                EXPECT_TRUE(keptChanged.wait_for(lock, kTestDeadline, [&] { return kept.size() == 1; })) << test.what;
            }
            EXPECT_EQ(delivered.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
            // ...until the host lets go of it without running it.
            {
                std::lock_guard<std::mutex> lock(keptLock);
                EXPECT_EQ(kept.size(), 1u) << "one call handed over for one event";
                gone.swap(kept);
            }
            std::thread elsewhere([gone = std::move(gone)]() mutable { gone.clear(); });
            elsewhere.join();
        }
        EXPECT_EQ(delivered.wait_for(kTestDeadline), std::future_status::ready) << test.what;
        EXPECT_EQ(sink.Events(), test.expectedEvents) << test.what;
        EXPECT_TRUE(host.RunSync([&] { EXPECT_EQ(point->Unadvise(cookie), kp::S_OK); }));
        EXPECT_EQ(sink.refs, 1) << test.what;
    }
}

TEST_F(DeliveryTest, ReleasingTheControlWhileDeliveriesWaitNeitherHangsNorTouchesItAfterwards)
{
    // The host thread is busy in a handler of its own until a delivery is
    // waiting for it; then it releases the control from there.
    std::mutex m;
    std::condition_variable cv;
    int handedOver = 0;
    bool allFired = false;
    kp::RunOnHostThread counting = [&](std::function<void()> call) {
        host.Post(std::move(call));
        std::lock_guard<std::mutex> lock(m);
        ++handedOver;
        cv.notify_all();
    };
    Connect(a, counting);
    Connect(b, counting);
    std::chrono::steady_clock::duration releaseTook{};
    bool released = false;
    host.Post([&] {
        {
            std::unique_lock<std::mutex> lock(m);
            EXPECT_TRUE(cv.wait_for(lock, kTestDeadline, [&] { return handedOver >= 1 && allFired; }));
        }
        auto start = std::chrono::steady_clock::now();
        point->Release();
        point = nullptr;
        api->Release();  // the last reference: the engine and its event threads go
        api = nullptr;
        releaseTook = std::chrono::steady_clock::now() - start;
        released = true;
    });
    for (int i = 0; i < 4; ++i)
        kp::g_pTerminalCom->FireEventThread(i % 2 == 0 ? kp::EVENT_STATUS : kp::EVENT_RESULT);
    {
        std::lock_guard<std::mutex> lock(m);
        allFired = true;
        cv.notify_all();
    }
    // The calls handed over before the release still run on the host thread
    // afterwards, and do nothing.
    EXPECT_TRUE(host.RunSync([] {}));
    EXPECT_TRUE(released);
    EXPECT_LT(releaseTook, std::chrono::seconds(2)) << "the release waited for a delivery that waited for it";
    EXPECT_EQ(a.Events() + b.Events(), 0);
    EXPECT_EQ(a.refs, 1);
    EXPECT_EQ(b.refs, 1);
    EXPECT_EQ(g_pPayApi, nullptr);
}

TEST_F(DeliveryTest, AHandlerThatReleasesTheControlEndsTheDeliveriesCleanly)
{
    Connect(a, host.Runner());
    Connect(b, host.Runner());
    std::atomic<int> releases{0};
    std::mutex m;
    std::condition_variable cv;
    bool allFired = false;
    bool controlGone = false;
    a.onEvent = [&](std::int32_t) {
        if (releases++ == 0) {
            // Not before the test has stopped using the engine.
            std::unique_lock<std::mutex> lock(m);
            EXPECT_TRUE(cv.wait_for(lock, kTestDeadline, [&] { return allFired; }));
            lock.unlock();
            point->Release();
            point = nullptr;
            api->Release();
            api = nullptr;
            std::lock_guard<std::mutex> done(m);
            controlGone = true;
            cv.notify_all();
        }
    };
    for (int i = 0; i < 3; ++i)
        kp::g_pTerminalCom->FireEventThread(kp::EVENT_STATUS);
    {
        std::lock_guard<std::mutex> lock(m);
        allFired = true;
        cv.notify_all();
    }
    {
        std::unique_lock<std::mutex> lock(m);
        EXPECT_TRUE(cv.wait_for(lock, kTestDeadline, [&] { return controlGone; }));
    }
    EXPECT_TRUE(host.RunSync([] {}));
    EXPECT_EQ(g_pPayApi, nullptr);
    EXPECT_EQ(a.statusCount, 1);
    EXPECT_EQ(b.statusCount, 0);
    EXPECT_EQ(a.refs, 1);
    EXPECT_EQ(b.refs, 1);
}

}  // namespace
