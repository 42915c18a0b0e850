// Closing and releasing the control at awkward moments: kpClose from inside
// the result handler (on the host's thread and on the event thread itself),
// kpClose on the host's thread while its events still wait in its queue,
// and a release while the TCP link's thread still waits on the engine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "ControlEvents.h"
#include "ControlTestEnv.h"
#include "FakeTcpPeer.h"
#include "FakeTerminal.h"
#include "KaveloPAY/KaveloPayApi.h"
#include "control/ApiHandler.h"
#include "control/ConnectionPoint.h"
#include "control/KaveloPayApi.h"
#include "engine/HostCom.h"
#include "engine/Messages.h"
#include "engine/TerminalCom.h"
#include "events_host.h"

namespace {

using namespace std::chrono_literals;
using kp::test::ControlTestEnv;
using kp::test::HostThread;
using kp::test::kTestDeadline;
using kp::test::RecordingSink;
using Clock = std::chrono::steady_clock;


// Looks at a log file until it holds text, bounded in count and time.
bool WaitForLogText(const std::string& path, const std::string& text)
{
    const auto until = Clock::now() + kTestDeadline;
    for (int i = 0; i < 10000 && Clock::now() < until; ++i) {
        if (ControlTestEnv::Exists(path) && ControlTestEnv::ReadFile(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// How the host takes its events: on its own thread, or right on the event
// thread (no way onto its thread given).
class CloseInHandler : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(BothDeliveries, CloseInHandler, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "OnHostThread" : "OnEventThread"; });

TEST_P(CloseInHandler, ReturnsPromptly)
{
    const bool onHostThread = GetParam();
    ControlTestEnv env;
    kp::test::FakeTerminal term;
    ASSERT_TRUE(term.Ok());
    RecordingSink sink;
    HostThread host;
    kp::IKaveloPayApi* api = nullptr;
    kp::IKpConnectionPoint* point = nullptr;
    std::uint32_t cookie = 0;

    std::mutex m;
    std::condition_variable cv;
    bool closed = false;
    std::int32_t closeResult = -1;
    Clock::duration closeTook{};
    std::thread::id handlerThread;
    sink.onEvent = [&](std::int32_t dispid) {
        if (dispid != kp::DISPID_OnKaveloReturn)
            return;
        const auto start = Clock::now();
        std::int32_t r = -1;
        EXPECT_EQ(api->kpClose(&r), kp::S_OK);
        std::lock_guard<std::mutex> lock(m);
        closeTook = Clock::now() - start;
        closeResult = r;
        handlerThread = std::this_thread::get_id();
        closed = true;
        cv.notify_all();
    };

    ASSERT_TRUE(host.RunSync([&] {
        kp::test::CreateControlWithEventPoint(api, point);
        ASSERT_NE(point, nullptr);
        ASSERT_EQ(point->Advise(&sink, onHostThread ? host.Runner() : kp::RunOnHostThread{}, &cookie), kp::S_OK);
        std::int32_t r = -1;
        ASSERT_EQ(api->kpOpen("tester", term.PortPath().c_str(), 9600, 0, &r), kp::S_OK);
        ASSERT_EQ(r, kp::ERR_OK);
        kp::g_pTerminalCom->timings.localResultPauseMs = 10;
        // A delete authorisation without data: a local result, no terminal.
        ASSERT_EQ(api->startTransaction(kp::TRANS_DELETE_AUTH, 0, 0, kp::MODE_NORMAL, nullptr, &r), kp::S_OK);
        EXPECT_EQ(r, kp::ERR_OK);
    }));
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, kTestDeadline, [&] { return closed; }));
    }
    EXPECT_EQ(closeResult, kp::ERR_OK);
    EXPECT_LT(closeTook, 1s) << "kpClose waited for the event thread delivering its own handler";
    if (onHostThread)
        EXPECT_EQ(handlerThread, host.Id());
    else
        EXPECT_NE(handlerThread, host.Id());

    ASSERT_TRUE(host.RunSync([&] {
        std::int16_t isOpen = -1;
        EXPECT_EQ(api->get_isOpen(&isOpen), kp::S_OK);
        EXPECT_EQ(isOpen, 0);
        EXPECT_EQ(point->Unadvise(cookie), kp::S_OK);
        point->Release();
        api->Release();
    }));
    EXPECT_EQ(sink.resultCount, 1);
    EXPECT_EQ(sink.refs, 1);
    EXPECT_EQ(g_pPayApi, nullptr);
}

// A host whose thread is busy in kpClose: it only queues the calls handed to
// it and runs them when the test drains the queue, as a GUI thread's event
// loop does once kpClose has returned.
class QueueingHost {
public:
    kp::RunOnHostThread Runner()
    {
        return [this](std::function<void()> call) {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(call));
            changed_.notify_all();
        };
    }
    std::size_t Queued()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return queue_.size();
    }
    // Runs queued calls on the calling thread until done() holds; false when
    // it did not within the deadline.
    bool DrainUntil(const std::function<bool()>& done)
    {
        const auto until = Clock::now() + kTestDeadline;
        for (int i = 0; i < 100 && !done(); ++i) {
            std::function<void()> call;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (!changed_.wait_until(lock, until, [this] { return !queue_.empty(); }))
                    return false;
                call = std::move(queue_.front());
                queue_.pop_front();
            }
            call();
        }
        return done();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
};

// The till polls isInBankMode and closes as soon as it reads 0, while the
// request's events are still queued for its own thread: only this thread can
// run them, so kpClose must not wait for their event threads.
TEST(CloseOnHostThread, DoesNotWaitForEventsQueuedForIt)
{
    ControlTestEnv env;
    kp::test::FakeTerminal term;
    ASSERT_TRUE(term.Ok());
    RecordingSink sink;
    QueueingHost host;
    kp::IKaveloPayApi* api = nullptr;
    kp::IKpConnectionPoint* point = nullptr;
    kp::test::CreateControlWithEventPoint(api, point);
    ASSERT_NE(point, nullptr);
    std::uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(&sink, host.Runner(), &cookie), kp::S_OK);
    std::int32_t r = -1;
    ASSERT_EQ(api->kpOpen("tester", term.PortPath().c_str(), 9600, 0, &r), kp::S_OK);
    ASSERT_EQ(r, kp::ERR_OK);
    kp::g_pTerminalCom->timings.localResultPauseMs = 10;
    // A delete authorisation without data: a local result, no terminal.
    ASSERT_EQ(api->startTransaction(kp::TRANS_DELETE_AUTH, 0, 0, kp::MODE_NORMAL, nullptr, &r), kp::S_OK);
    ASSERT_EQ(r, kp::ERR_OK);
    std::int16_t inBankMode = 1;
    const auto until = Clock::now() + kTestDeadline;
    for (int i = 0; i < 10000 && inBankMode != 0 && Clock::now() < until; ++i) {
        ASSERT_EQ(api->get_isInBankMode(&inBankMode), kp::S_OK);
        if (inBankMode != 0)
            std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(inBankMode, 0);
    // At least one event must be waiting for this thread, or the close below
    // proves nothing.
    for (int i = 0; i < 10000 && host.Queued() == 0 && Clock::now() < until; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_GE(host.Queued(), 1u);

    const auto start = Clock::now();
    ASSERT_EQ(api->kpClose(&r), kp::S_OK);
    const auto closeTook = Clock::now() - start;
    EXPECT_EQ(r, kp::ERR_OK);
    EXPECT_LT(closeTook, 1s) << "kpClose waited for event threads that wait for its own thread";
    EXPECT_EQ(sink.Events(), 0) << "nothing runs on the host's thread while it is in kpClose";
    EXPECT_GE(host.Queued(), 1u);

    // Back in its loop, the host gets both events, each once.
    EXPECT_TRUE(host.DrainUntil([&] { return sink.resultCount >= 1; }));
    EXPECT_EQ(sink.statusCount, 1);
    EXPECT_EQ(sink.resultCount, 1);
    EXPECT_EQ(point->Unadvise(cookie), kp::S_OK);
    point->Release();
    api->Release();
    EXPECT_EQ(sink.refs, 1);
    EXPECT_EQ(g_pPayApi, nullptr);
}

// Hands what the link receives to the engine, as the link's own sink does,
// and notes whether the engine was already being deleted when it returned.
class WatchingSink : public kp::IHostComSink {
public:
    bool IsViaEthernet() override
    {
        kp::CTerminalCom* engine = kp::g_pTerminalCom;
        return engine != nullptr && engine->GetProtocol() == kp::PROT_VIA_ETHERNET;
    }
    void DeliverFromLink(const unsigned char* data, int length, int code, int osError) override
    {
        kp::CTerminalCom* engine = kp::g_pTerminalCom;
        if (engine == nullptr)
            return;
        engine->DeliverFromLink(data, length, code, osError);
        ++deliveries;
        if (engine->exitThread.load() != 0)
            ++intoEngineGoing;
    }
    void Log(int level, const char* text) override
    {
        if (kp::CTerminalCom* engine = kp::g_pTerminalCom)
            engine->Log(level, text);
    }
    std::atomic<int> deliveries{0};
    std::atomic<int> intoEngineGoing{0};
};

TEST(ReleaseControl, EndsTheLinkThreadBeforeTheEngineGoes)
{
    ControlTestEnv env;
    ControlTestEnv::WriteFile(env.Cwd() + "/KaveloPAY.ini", "[CONFIG]\r\nSivra=2\r\nLoglevel=1\r\nFlushlog=1\r\n");
    const std::string logPath = env.Cwd() + "/KaveloPAY.log";
    kp::test::FakeTcpServer terminal;
    WatchingSink sink;  // outlives the link
    kp::IKaveloPayApi* api = nullptr;
    kp::IKpConnectionPoint* point = nullptr;
    kp::test::CreateControlWithEventPoint(api, point);
    ASSERT_NE(point, nullptr);
    ASSERT_NE(kp::g_pHostCom, nullptr);
    // The local result pauses well beyond the link's stop wait; the reply
    // wait is short, so that its time-out makes the local result.
    kp::g_pTerminalCom->timings.localResultPauseMs = 1500;
    kp::g_pHostCom->timings.replyWaitUnitMs = 5;
    kp::g_pHostCom->timings.stopPollCount = 5;
    kp::g_pHostCom->SetSink(&sink);

    const std::string portText = "127.0.0.1:" + std::to_string(terminal.Port());
    std::int32_t r = -1;
    ASSERT_EQ(api->kpOpen("tester", portText.c_str(), 0, 0, &r), kp::S_OK);
    ASSERT_EQ(r, kp::ERR_OK);
    ASSERT_EQ(api->startTestCom(&r), kp::S_OK);
    ASSERT_EQ(r, kp::ERR_OK);
    ASSERT_TRUE(terminal.Accept(5000));
    EXPECT_NE(terminal.ReadSome(5000), "");
    // No answer: the link reports the time-out, and the protocol thread
    // makes the local result under the relay lock.
    ASSERT_TRUE(WaitForLogText(logPath, "Local resp:"));
    // A late answer: the link's thread hands it over and waits for the lock.
    ASSERT_TRUE(terminal.Send(kp::test::EcrFrameOf("[00]")));
    ASSERT_TRUE(WaitForLogText(logPath, "Received complete message"));

    point->Release();
    api->Release();  // the last reference: the handler and the engine go
    ASSERT_EQ(g_pPayApi, nullptr);

    // The link's thread handed both over (the time-out and the late answer)
    // while the engine was still running, not into an engine being deleted.
    EXPECT_EQ(sink.deliveries, 2);
    EXPECT_EQ(sink.intoEngineGoing, 0) << "the engine was deleted while the link's thread was in it";
}

}  // namespace
