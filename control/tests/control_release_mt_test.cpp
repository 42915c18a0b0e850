// Releasing the control while a handler called right on the event thread
// blocks beyond every bounded wait of the release: the release returns in
// time, and when the handler finally returns, its thread touches nothing of
// the control that is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "ControlTestEnv.h"
#include "KaveloPAY/KaveloPayApi.h"
#include "control/ApiHandler.h"
#include "control/KaveloPayApi.h"
#include "engine/TerminalCom.h"
#include "events_host.h"

namespace {

using namespace std::chrono_literals;
using kp::test::ControlTestEnv;
using kp::test::kTestDeadline;
using kp::test::RecordingSink;
using Clock = std::chrono::steady_clock;

// Polls until done() holds, bounded in count and time.
bool WaitUntil(const std::function<bool()>& done)
{
    const auto until = Clock::now() + kTestDeadline;
    for (int i = 0; i < 10000 && Clock::now() < until; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

TEST(ReleaseControl, OutlivedByABlockedDirectHandler)
{
    ControlTestEnv env;
    RecordingSink sink;
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool letGo = false;
    sink.onEvent = [&](std::int32_t dispid) {
        if (dispid != kp::DISPID_OnKaveloReturn)
            return;
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        cv.notify_all();
        cv.wait_for(lock, kTestDeadline, [&] { return letGo; });
    };

    void* object = nullptr;
    ASSERT_EQ(CKaveloPayApi::CreateInstance(nullptr, kp::IID_IKaveloPayApi, &object), kp::S_OK);
    auto* api = static_cast<kp::IKaveloPayApi*>(object);
    void* container = nullptr;
    ASSERT_EQ(api->QueryInterface(kp::IID_IKpConnectionPointContainer, &container), kp::S_OK);
    auto* cpc = static_cast<kp::IKpConnectionPointContainer*>(container);
    kp::IKpConnectionPoint* point = nullptr;
    ASSERT_EQ(cpc->FindConnectionPoint(kp::IID_IKaveloPayApiEvents, &point), kp::S_OK);
    cpc->Release();
    std::uint32_t cookie = 0;
    // No way onto the host's thread: the handler runs on the event thread.
    ASSERT_EQ(point->Advise(&sink, kp::RunOnHostThread{}, &cookie), kp::S_OK);
    ASSERT_NE(g_pApiHandler, nullptr);
    kp::g_pTerminalCom->timings.eventThreadJoinMs = 50;
    g_pApiHandler->releaseWaitMs = 50;
    const std::weak_ptr<CApiHandler::DeliveryState> delivery = g_pApiHandler->delivery;
    auto inFlight = [&delivery] {
        std::shared_ptr<CApiHandler::DeliveryState> state = delivery.lock();
        if (!state)
            return 0;
        std::lock_guard<std::mutex> lock(state->inFlightLock);
        return state->inFlight;
    };

    kp::g_pTerminalCom->FireEventThread(kp::EVENT_RESULT);
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, kTestDeadline, [&] { return entered; }));
    }
    // A status event waits behind the blocked one, for eventLock.
    kp::g_pTerminalCom->FireEventThread(kp::EVENT_STATUS);
    ASSERT_TRUE(WaitUntil([&] { return inFlight() == 2; }));

    point->Release();
    const auto start = Clock::now();
    api->Release();  // the last reference: handler, engine and control go
    const auto releaseTook = Clock::now() - start;
    EXPECT_EQ(g_pPayApi, nullptr);
    EXPECT_LT(releaseTook, 2s) << "the release waited beyond its bounds";
    EXPECT_EQ(sink.refs, 2) << "only the running call still holds the sink";

    {
        std::lock_guard<std::mutex> lock(m);
        letGo = true;
        cv.notify_all();
    }
    // Both threads end in what they share, not in the freed control.
    EXPECT_TRUE(WaitUntil([&] { return delivery.expired(); }));
    EXPECT_EQ(sink.resultCount, 1);
    EXPECT_EQ(sink.statusCount, 0) << "nothing is fired after the release";
    EXPECT_EQ(sink.refs, 1);
}

}  // namespace
