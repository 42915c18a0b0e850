// A cash-register host built against the installed package only: it creates
// the control by its ProgID, has the events delivered to its own thread,
// opens the link to the terminal "via ethernet" and runs the communication
// test. It prints what it read for the test script and ends with 0 only when
// every step went as a host expects.
//
//   host <a.b.c.d:port> <client version, 6 characters>
#include <KaveloPAY/KaveloPayApi.h>
#include <KaveloPAY/Loader.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs one whole session on the main thread, from creating the control to releasing it. The
// functor given to Advise puts each event call into CallQueue, and RunUntil takes the calls out
// and runs them on the main thread, where Sink reads the announced values back through the
// control's interface. The flag ok gates the steps that build on each other, while version, close
// and cleanup run in any case once a control exists. CallQueue and Sink live on main's stack, so
// the event link must be undone before main returns.
constexpr auto kResultWait = std::chrono::seconds(30);

using Clock = std::chrono::steady_clock;

// The host's event loop: the control hands its event calls over, and the
// main thread runs them.
class CallQueue {
public:
    // May be called from any thread. The lock covers just the push, so the woken thread finds the
    // mutex free.
    void Post(std::function<void()> call)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(std::move(call));
        }
        wake_.notify_one();
    }

    // Runs posted calls until done() holds; false when the deadline came first.
    bool RunUntil(const std::function<bool()>& done, Clock::time_point deadline)
    {
        // done() is asked before each call and without the lock, which works because the state it
        // looks at changes inside calls run by this same loop. Calls still queued when it turns
        // true are left unrun.
        while (!done()) {
            std::function<void()> call;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // The predicate covers spurious wake-ups and calls posted before the wait began. A
                // call already queued is still run after the deadline; false needs an empty queue.
                if (!wake_.wait_until(lock, deadline, [this] { return !calls_.empty(); }))
                    return false;
                call = std::move(calls_.front());
                calls_.pop_front();
            }
            // Runs with the mutex released, so the handler may itself cause a Post without a
            // deadlock.
            call();
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> calls_;
};

// Reads what each event announces, as a cash register does.
class Sink final : public kp::_IKaveloPayApiEvents {
public:
    // Takes no reference of its own on the control: main must keep api alive for as long as events
    // can arrive.
    explicit Sink(kp::IKaveloPayApi* control) : api_(control) {}
    virtual ~Sink() = default;
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    kp::HRESULT QueryInterface(const kp::Guid& iid, void** object) override
    {
        if (object == nullptr)
            return kp::E_POINTER;
        if (iid == kp::IID_IKaveloPayApiEvents || iid == kp::IID_IKpDispatch || iid == kp::IID_IKpUnknown) {
            *object = static_cast<kp::_IKaveloPayApiEvents*>(this);
            return kp::S_OK;
        }
        *object = nullptr;
        return kp::E_NOINTERFACE;
    }
    // main() owns the sink.
    std::uint32_t AddRef() override { return 2; }
    // Fixed counts mean that no caller can bring the sink to zero and delete a stack object.
    std::uint32_t Release() override { return 1; }
    kp::HRESULT GetIDsOfNames(const char*, std::int32_t*) override { return kp::DISP_E_UNKNOWNNAME; }

    kp::HRESULT Invoke(std::int32_t dispid, const std::vector<kp::Variant>&, kp::Variant*) override
    {
        if (std::this_thread::get_id() != hostThread_)
            ++offHostThread;
        if (dispid == kp::DISPID_OnKaveloStatus) {
            std::string text;
            api_->get_display(&text);
            std::printf("display %s\n", text.c_str());
        } else if (dispid == kp::DISPID_OnKaveloReturn) {
            // Copied while the event is handled; main judges these copies once results has ended
            // its loop.
            api_->get_result(&result);
            api_->get_accumulator(&accumulator);
            api_->get_localModeData(&localModeData);
            ++results;
        }
        return kp::S_OK;
    }

    int results = 0;
    int offHostThread = 0;
    std::int16_t result = -1;
    std::int16_t accumulator = -1;
    std::string localModeData;

private:
    kp::IKaveloPayApi* api_;
    // Taken at construction, so the sink has to be made on the thread that will run the queue.
    std::thread::id hostThread_ = std::this_thread::get_id();
};

bool Check(bool ok, const char* what)
{
    if (!ok)
        std::fprintf(stderr, "host: %s\n", what);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: host <a.b.c.d:port> <client version>\n");
        return 2;
    }
    void* object = nullptr;
    const kp::HRESULT created =
        kp::loader::CreateInstanceByProgId(kp::kProgIdKaveloPayApi, kp::IID_IKaveloPayApi, &object);
    // Nothing was created, so there is nothing to release.
    if (created != kp::S_OK) {
        std::fprintf(stderr, "host: no control (0x%08X) %s\n", static_cast<unsigned>(created),
                     kp::loader::LastLoadError().c_str());
        return 1;
    }
    auto* api = static_cast<kp::IKaveloPayApi*>(object);

    void* containerObject = nullptr;
    kp::IKpConnectionPoint* point = nullptr;
    bool ok = Check(api->QueryInterface(kp::IID_IKpConnectionPointContainer, &containerObject) == kp::S_OK,
                    "no connection point container");
    if (ok) {
        auto* container = static_cast<kp::IKpConnectionPointContainer*>(containerObject);
        ok = Check(container->FindConnectionPoint(kp::IID_IKaveloPayApiEvents, &point) == kp::S_OK,
                   "no event point");
        // The container served just to find the point and is released whether or not that worked.
        container->Release();
    }
    CallQueue host;
    Sink sink(api);
    std::uint32_t cookie = 0;
    if (ok) {
        ok = Check(point->Advise(
                       &sink, [&host](std::function<void()> call) { host.Post(std::move(call)); }, &cookie) ==
                       kp::S_OK,
                   "Advise refused");
    }

    std::string version;
    api->get_ver(&version);
    std::printf("ver %s\n", version.c_str());

    std::int32_t rc = -1;
    if (ok) {
        api->setOptConfig(kp::OPT_VIA_ETHERNET);
        api->kpOpen(argv[2], argv[1], 0, 0, &rc);
        std::printf("kpOpen %d\n", rc);
        ok = Check(rc == kp::ERR_OK, "kpOpen refused");
    }
    if (ok) {
        api->startTestCom(&rc);
        std::printf("startTestCom %d\n", rc);
        ok = Check(rc == kp::ERR_OK, "startTestCom refused");
    }
    if (ok) {
        ok = Check(host.RunUntil([&sink] { return sink.results > 0; }, Clock::now() + kResultWait),
                   "no OnKaveloReturn in time");
    }
    if (ok) {
        std::printf("result '%c' accumulator '%c' localModeData '%s'\n", static_cast<char>(sink.result),
                    static_cast<char>(sink.accumulator), sink.localModeData.c_str());
        ok = Check(sink.result == kp::RESULT_OK && sink.accumulator == kp::ACC_NONE, "not the test's result");
        // Check stands before "&& ok" so that it still runs and reports after an earlier failure.
        ok = Check(sink.offHostThread == 0, "an event ran off the host's thread") && ok;
        std::int16_t inBankMode = -1;
        api->get_isInBankMode(&inBankMode);
        ok = Check(inBankMode == 0, "still in bank mode after the result") && ok;
    }

    api->kpClose(&rc);
    std::printf("kpClose %d\n", rc);
    ok = Check(rc == kp::ERR_OK, "kpClose refused") && ok;
    // Unadvise comes before the sink and the queue go out of scope. A cookie of 0 means that
    // Advise gave no connection to undo.
    if (point != nullptr) {
        if (cookie != 0)
            point->Unadvise(cookie);
        point->Release();
    }
    api->Release();
    return ok ? 0 : 1;
}
