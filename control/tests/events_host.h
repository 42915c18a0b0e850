#pragma once
// A test host for the control's events: a sink that records what it gets,
// and a host thread that runs posted calls one by one, as a GUI thread's
// event loop does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "KaveloPAY/KaveloPayApi.h"

namespace kp::test {

// Handlers running at this moment, over all sinks.
inline std::atomic<int> g_handlersRunning{0};
inline std::atomic<int> g_handlerOverlaps{0};

class RecordingSink : public _IKaveloPayApiEvents {
public:
    RecordingSink() = default;
    virtual ~RecordingSink() = default;
    RecordingSink(const RecordingSink&) = delete;
    RecordingSink& operator=(const RecordingSink&) = delete;

    HRESULT QueryInterface(const Guid& iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (queryFailure != S_OK)
            return queryFailure;
        if (iid == IID_IKpUnknown || iid == IID_IKpDispatch || (answersEvents && iid == IID_IKaveloPayApiEvents)) {
            *object = static_cast<_IKaveloPayApiEvents*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    // The test owns the sink: the count only shows that the control lets go.
    std::uint32_t AddRef() override { return static_cast<std::uint32_t>(++refs); }
    std::uint32_t Release() override { return static_cast<std::uint32_t>(--refs); }

    HRESULT GetIDsOfNames(const char*, std::int32_t*) override { return DISP_E_UNKNOWNNAME; }

    HRESULT Invoke(std::int32_t dispid, const std::vector<Variant>& args, Variant* result) override
    {
        if (++g_handlersRunning > 1)
            ++g_handlerOverlaps;
        if (!args.empty() || result != nullptr)
            ++badCalls;
        {
            std::lock_guard<std::mutex> lock(mutex);
            threads.push_back(std::this_thread::get_id());
            dispids.push_back(dispid);
        }
        if (dispid == DISPID_OnKaveloStatus)
            ++statusCount;
        else if (dispid == DISPID_OnKaveloReturn)
            ++resultCount;
        else
            ++badCalls;
        if (onEvent)
            onEvent(dispid);
        // Give another handler the chance to run meanwhile, if anything let it.
        for (int i = 0; i < 20; ++i)
            std::this_thread::yield();
        --g_handlersRunning;
        if (throwInHandler)
            throw std::runtime_error("host handler failed");
        return invokeResult;
    }

    int Events() const { return statusCount + resultCount; }
    std::vector<std::thread::id> Threads()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return threads;
    }

    std::atomic<int> refs{1};
    std::atomic<int> statusCount{0};
    std::atomic<int> resultCount{0};
    std::atomic<int> badCalls{0};
    bool answersEvents = true;
    HRESULT queryFailure = S_OK;
    HRESULT invokeResult = S_OK;
    bool throwInHandler = false;
    // Runs inside the handler (on the thread that delivers).
    std::function<void(std::int32_t)> onEvent;

private:
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    std::vector<std::int32_t> dispids;
};

inline constexpr auto kTestDeadline = std::chrono::seconds(10);

// Runs posted calls in order on its own thread until it is destroyed; calls
// still queued then are destroyed without running.
class HostThread {
public:
    HostThread() : thread_([this] { Loop(); }) {}
    ~HostThread()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;

    void Post(std::function<void()> call)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(call));
            ++posted_;
        }
        wake_.notify_all();
        postedCv_.notify_all();
    }

    // What a host gives Advise to have events run here.
    RunOnHostThread Runner()
    {
        return [this](std::function<void()> call) { Post(std::move(call)); };
    }

    // Runs call here and waits for it; false when it did not finish in time.
    bool RunSync(const std::function<void()>& call)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::mutex m;
        std::condition_variable cv;
        Post([&, done] {
            call();
            std::lock_guard<std::mutex> lock(m);
            done->store(true);
            cv.notify_all();
        });
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kTestDeadline, [&] { return done->load(); });
    }

    // Waits until at least count calls were posted in all.
    bool WaitPosted(int count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return postedCv_.wait_for(lock, kTestDeadline, [&] { return posted_ >= count; });
    }

    std::thread::id Id() const { return thread_.get_id(); }

private:
    void Loop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_)
                break;
            std::function<void()> call = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            call();
            call = nullptr;
            lock.lock();
        }
        std::deque<std::function<void()>> left;
        left.swap(queue_);
        lock.unlock();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable postedCv_;
    std::deque<std::function<void()>> queue_;
    int posted_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace kp::test
