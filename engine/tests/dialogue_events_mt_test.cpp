// Event threads: one per fired event, none outliving the engine, and a
// handler that blocks cannot hang the shutdown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Recorder.h"
#include "engine/EventFiring.h"
#include "engine/TerminalCom.h"
#include "platform/Clock.h"

namespace kp {
namespace {

using test::Recorder;
using test::TempLog;
using namespace std::chrono_literals;

// A gate a handler waits at (bounded), and that the test opens.
class Gate {
public:
    // Opening is final: nothing closes the gate again, so a handler that arrives later passes at
    // once.
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits until opened; false after the bound.
    bool Pass(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Counted and announced before the wait, so WaitForWaiter can tell that a handler has
        // arrived. The count is not taken back when the handler leaves.
        ++waiting_;
        changed_.notify_all();
        // The predicate is checked before waiting and after each wakeup, so an early Open is not
        // missed and a spurious wakeup does not let the handler through.
        return changed_.wait_for(lock, bound, [this] { return open_; });
    }
    // Waits for the opening without counting as a waiter, so the test can use a gate as a signal
    // from the thread.
    bool WaitOpen(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [this] { return open_; });
    }
    bool WaitForWaiter(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [this] { return waiting_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

TEST(DialogueEventThreadSetTest, WaitIsBoundedAndLetsABlockedThreadGo)
{
    // Shared ownership, because the thread is let go by the set and may still use these objects
    // after the block, or even the test, has ended.
    auto gate = std::make_shared<Gate>();
    auto ended = std::make_shared<Gate>();
    auto afterRan = std::make_shared<std::atomic<bool>>(false);
    {
        EventThreadSet set;
        ASSERT_EQ(set.Start([gate, ended] {
            gate->Pass(10s);
            ended->Open();
        }, [afterRan] { *afterRan = true; }), 0);
        // Makes sure the thread is inside its body before the shutdown is timed; otherwise the
        // test would not prove that a blocked body was left behind.
        ASSERT_TRUE(gate->WaitForWaiter(5s));
        const auto start = std::chrono::steady_clock::now();
        // Gives up after 50 ms and reports that a thread is still running. The 2 s limit leaves
        // room for a slow machine but stays far below the 10 s the gate would hold the thread.
        EXPECT_FALSE(set.Shutdown(50));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_EQ(set.Running(), 1);
    }
    // The set is gone; the thread still ends cleanly and runs no owner part.
    gate->Open();
    EXPECT_TRUE(ended->WaitOpen(5s));
    EXPECT_FALSE(afterRan->load());
}

// A control that only counts its deliveries; it lives as long as the
// process, so a thread let go at shutdown can still return into it.
class CountingControl : public IControlCallbacks {
public:
    void CallOnKaveloStatus() override { Deliver(); }
    void CallOnKaveloReturn() override { Deliver(); }
    void WriteTermId(const char*) override {}
    std::string GetControlVersion() override { return "1.0.0"; }

    // The control is shared by several tests, so each one sets its gate and work time and starts
    // from a count of 0.
    void Reset(std::shared_ptr<Gate> newGate, std::chrono::milliseconds work)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gate_ = std::move(newGate);
        work_ = work;
        count_ = 0;
    }
    int Count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    bool WaitFor(int n, std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return count_ >= n; });
    }

private:
    void Deliver()
    {
        std::shared_ptr<Gate> gate;
        std::chrono::milliseconds work;
        {
            // The settings are copied under the lock and the waiting is done without it. Held
            // across the gate, the lock would block Count and Reset for as long as the handler is
            // stuck.
            std::lock_guard<std::mutex> lock(mutex_);
            gate = gate_;
            work = work_;
        }
        if (gate) {
            gate->Pass(10s);
        }
        if (work.count() > 0) {
            std::this_thread::sleep_for(work);  // the handler's own work, not a wait
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted after the gate and the work, so the count stands for finished handlers, not for
        // those that have started.
        ++count_;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<Gate> gate_;
    std::chrono::milliseconds work_{0};
    int count_ = 0;
};

CountingControl& TheControl()
{
    static CountingControl* control = new CountingControl();  // never destroyed, see above
    return *control;
}

TEST(DialogueEventThreadSetTest, EveryStartedThreadRunsOnceAndIsJoined)
{
    EventThreadSet set;
    std::atomic<int> bodies{0};
    std::atomic<int> afters{0};
    for (int i = 0; i < 200; ++i) {
        // Start returns 0 when the thread was started. The body and the part after it have
        // separate counters, so a lost or doubled run of either shows up as a number other than
        // 200.
        ASSERT_EQ(set.Start([&] { ++bodies; }, [&] { ++afters; }), 0);
    }
    EXPECT_TRUE(set.WaitAll(10000));
    EXPECT_EQ(bodies.load(), 200);
    EXPECT_EQ(afters.load(), 200);
    EXPECT_EQ(set.Running(), 0);
}

// The engine is not a member, because some tests destroy it midway and check what happens. The
// clock and the log belong to the fixture and so outlive it.
class DialogueEventsTest : public ::testing::Test {
protected:
    platform::FakeClock clock;
    TempLog log;
};

TEST_F(DialogueEventsTest, EventsAreDeliveredOnTheirOwnThreads)
{
    CTerminalCom engine;
    engine.SetClock(&clock);
    Recorder recorder(engine);
    std::thread::id firing = std::this_thread::get_id();
    std::atomic<bool> otherThread{true};
    // Set before the first event is fired, so no delivery can miss the check.
    recorder.onDelivery = [&](bool) {
        if (std::this_thread::get_id() == firing) {
            otherThread = false;
        }
    };
    engine.FireEventThread(EVENT_STATUS);
    engine.FireEventThread(EVENT_RESULT);
    ASSERT_TRUE(recorder.WaitForDeliveries(1, 1, 5000));
    // A delivery is recorded while its handler runs, but the "thread return" lines come from the
    // end of the thread. Waiting for the threads makes sure they are in the log before it is read.
    EXPECT_TRUE(engine.WaitForEventThreads(5000));
    EXPECT_TRUE(otherThread.load());
    EXPECT_TRUE(log.MainLogHas("DEBUG   FireEventThread < STATUS >"));
    EXPECT_TRUE(log.MainLogHas("DEBUG   FireEventThread < RESULT >"));
    EXPECT_TRUE(log.MainLogHas("INFO    Status thread return"));
    EXPECT_TRUE(log.MainLogHas("INFO    Result thread return"));
}

TEST_F(DialogueEventsTest, WithoutAControlEveryEventIsDropped)
{
    CTerminalCom engine;
    engine.SetClock(&clock);
    // The callback pointer is global rather than part of the engine, so it is cleared here
    // explicitly. Both events must then be logged as errors and leave no thread to wait for.
    SetControlCallbacks(nullptr);
    engine.FireEventThread(EVENT_STATUS);
    engine.FireEventThread(EVENT_RESULT);
    EXPECT_TRUE(engine.WaitForEventThreads(1000));
    EXPECT_TRUE(log.MainLogHas("ERROR   FireEventThread not possible < STATUS >"));
    EXPECT_TRUE(log.MainLogHas("ERROR   FireEventThread not possible < RESULT >"));
}

TEST_F(DialogueEventsTest, DestroyingTheEngineWaitsForItsEventThreads)
{
    CountingControl& control = TheControl();
    control.Reset(nullptr, 20ms);  // slow handlers
    SetControlCallbacks(&control);
    auto engine = std::make_unique<CTerminalCom>();
    engine->SetClock(&clock);
    for (int i = 0; i < 5; ++i) {
        engine->FireEventThread(EVENT_STATUS);
    }
    engine.reset();  // must not return while a handler still runs
    // Handlers count after their 20 ms of work, so 5 means that the destructor waited for the end
    // of all five and not just for their start.
    EXPECT_EQ(control.Count(), 5);
    SetControlCallbacks(nullptr);
}

TEST_F(DialogueEventsTest, AHandlerThatBlocksCannotHangTheShutdown)
{
    CountingControl& control = TheControl();
    auto gate = std::make_shared<Gate>();
    control.Reset(gate, 0ms);
    SetControlCallbacks(&control);
    auto engine = std::make_unique<CTerminalCom>();
    engine->SetClock(&clock);
    // Shortens the destructor's wait to 100 ms. The 3 s limit below lies between that and the 10 s
    // the gate would hold, so it shows which of the two ended the wait.
    engine->timings.eventThreadJoinMs = 100;
    engine->FireEventThread(EVENT_RESULT);
    // The handler must be at the gate before the engine goes, or the test would not cover a
    // blocked one.
    ASSERT_TRUE(gate->WaitForWaiter(5s));
    const auto start = std::chrono::steady_clock::now();
    engine.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    // Still 0, because the handler is waiting at the gate: the engine really went before the
    // handler had finished.
    EXPECT_EQ(control.Count(), 0);
    // Released afterwards, the handler returns into a thread that must not
    // touch the engine that is gone (AddressSanitizer would tell).
    gate->Open();
    // Waits for the released handler to finish, so its thread is out of the control before the
    // next test resets it.
    EXPECT_TRUE(control.WaitFor(1, 5s));
    SetControlCallbacks(nullptr);
}

}  // namespace
}  // namespace kp
