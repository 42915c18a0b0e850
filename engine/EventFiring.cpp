#include "engine/EventFiring.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/ControlCallbacks.h"
#include "engine/Log.h"
#include "engine/TerminalCom.h"
#include "platform/Thread.h"

namespace kp {

namespace {
thread_local int t_deliveryDepth = 0;
}  // namespace

EventDeliveryScope::EventDeliveryScope() { ++t_deliveryDepth; }

EventDeliveryScope::~EventDeliveryScope() { --t_deliveryDepth; }

bool EventDeliveryScope::Active() { return t_deliveryDepth > 0; }

// Lives as long as the last event thread: a thread let go by WaitAll still
// reports its end here after the set itself is gone.
struct EventThreadSet::Shared {
    std::mutex mutex;
    std::condition_variable ended;
    // By a number of their own: a thread reports its end under that.
    std::map<std::uint64_t, platform::SizedThread> threads;
    std::vector<std::uint64_t> finished;
    std::uint64_t nextNumber = 0;
    int running = 0;
    bool abandoned = false;

    // Joins the threads that have reported their end. Called under mutex;
    // such a thread no longer takes the mutex, so the join is short.
    void ReapFinished()
    {
        for (const std::uint64_t number : finished) {
            auto it = threads.find(number);
            if (it != threads.end()) {
                it->second.Join();
                threads.erase(it);
            }
        }
        finished.clear();
    }
};

EventThreadSet::EventThreadSet() : shared_(std::make_shared<Shared>()) {}

EventThreadSet::~EventThreadSet()
{
    bool shutDown;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shutDown = shared_->abandoned;
    }
    // After an explicit Shutdown the owner has waited already.
    Shutdown(shutDown ? 0 : joinTimeoutMs_.load());
}

void EventThreadSet::SetJoinTimeout(int timeoutMs)
{
    joinTimeoutMs_ = timeoutMs;
}

int EventThreadSet::Start(std::function<void()> body, std::function<void()> after)
{
    std::shared_ptr<Shared> shared = shared_;
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->ReapFinished();
    const std::uint64_t number = shared->nextNumber++;
    platform::SizedThread thread;
    try {
        // The new thread needs the mutex to report its end, so it cannot end
        // before it has been counted and stored below. One thread per event,
        // each on a small stack of its own.
        thread = platform::StartSizedThread(
            [shared, number, body = std::move(body), after = std::move(after)]() {
                if (body) {
                    EventDeliveryScope delivering;
                    body();
                }
                std::lock_guard<std::mutex> endLock(shared->mutex);
                if (after && !shared->abandoned)
                    after();
                --shared->running;
                shared->finished.push_back(number);
                shared->ended.notify_all();
            },
            kEventThreadStackBytes);
    } catch (const std::system_error& e) {
        return e.code().value() != 0 ? e.code().value() : -1;
    }
    ++shared->running;
    shared->threads.emplace(number, std::move(thread));
    return 0;
}

bool EventThreadSet::WaitAll(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                            [this] { return shared_->running == 0; });
    shared_->ReapFinished();
    bool allEnded = shared_->running == 0;
    // A thread still blocked in a handler is let go; it keeps only the
    // shared block alive and reports its end there.
    for (auto& [number, thread] : shared_->threads) {
        thread.Detach();
    }
    shared_->threads.clear();
    return allEnded;
}

int EventThreadSet::Running() const
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->running;
}

void EventThreadSet::Abandon()
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->abandoned = true;
}

bool EventThreadSet::Shutdown(int timeoutMs)
{
    bool allEnded = WaitAll(timeoutMs);
    Abandon();
    return allEnded;
}

}  // namespace kp

// ---------------------------------------------------------------- CTerminalCom

namespace kp {

namespace {

// Event threads start from the caller's thread and the protocol thread, so
// the engine's set is created under a lock on first use.
std::mutex g_eventSetLock;

void DeleteEventThreadSet(EventThreadSet* set)
{
    delete set;
}

EventThreadSet& EventThreadsOf(CTerminalCom& engine)
{
    std::lock_guard<std::mutex> lock(g_eventSetLock);
    if (!engine.eventThreads) {
        engine.eventThreads = std::unique_ptr<EventThreadSet, void (*)(EventThreadSet*)>(new EventThreadSet(),
                                                                                           &DeleteEventThreadSet);
    }
    return *engine.eventThreads;
}

// The handler's part of an event thread: it touches only the control, never
// the engine, so it may run on after the engine is gone. True when there was
// a control to call.
bool CallControl(int kind)
{
    IControlCallbacks* callbacks = GetControlCallbacks();
    if (!callbacks) {
        return false;
    }
    if (kind == EVENT_RESULT) {
        callbacks->CallOnKaveloReturn();
    } else {
        callbacks->CallOnKaveloStatus();
    }
    return true;
}

// Event thread bodies. Host programs on this platform have no apartments, so
// nothing is joined before the call.
void StatusThreadProc(bool& delivered)
{
    delivered = CallControl(EVENT_STATUS);
}

void ResultThreadProc(bool& delivered)
{
    delivered = CallControl(EVENT_RESULT);
}

}  // namespace

void CTerminalCom::FireEventThread(int kind)
{
    const bool isResult = kind == EVENT_RESULT;
    const char* label = isResult ? " RESULT " : " STATUS ";
    if (IDialogueSeam* seam = dialogueSeam.load()) {
        seam->OnFireEvent(isResult ? EVENT_RESULT : EVENT_STATUS);
    }
    if (!GetControlCallbacks()) {
        Logf(LOG_ERROR, "FireEventThread not possible <%s>", label);
        return;
    }
    Logf(LOG_DEBUG, "FireEventThread <%s>", label);

    auto delivered = std::make_shared<bool>(false);
    auto body = [isResult, delivered]() {
        if (isResult) {
            ResultThreadProc(*delivered);
        } else {
            StatusThreadProc(*delivered);
        }
    };
    // Runs only while the engine lives (see EventThreadSet::Start).
    auto after = [this, isResult, delivered]() {
        if (*delivered) {
            Log(LOG_INFO, isResult ? "Result thread return" : "Status thread return");
        } else {
            Log(LOG_ERROR, isResult ? "Could not start result thread" : "Could not start status thread");
        }
    };
    EventThreadSet& set = EventThreadsOf(*this);
    set.SetJoinTimeout(timings.eventThreadJoinMs);
    const int error = set.Start(body, after);
    if (error != 0) {
        Logf(LOG_ERROR, "%s:%lu", "Create event thread failed", static_cast<unsigned long>(error));
    }
}

bool CTerminalCom::WaitForEventThreads(int timeoutMs)
{
    EventThreadSet* set;
    {
        std::lock_guard<std::mutex> lock(g_eventSetLock);
        set = eventThreads.get();
    }
    return set ? set->WaitAll(timeoutMs) : true;
}

}  // namespace kp
