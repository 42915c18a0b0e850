#include "control/EventDelivery.h"

#include <map>
#include <new>
#include <thread>
#include <utility>

#include "engine/EventFiring.h"

namespace kp {

namespace {

struct Registration {
    IKpDispatch* sink;
    RunOnHostThread run;
    std::thread::id owner;  // the thread that connected it: the host's
};

// One event handed to a host's thread.
struct Delivery {
    enum class Status { Waiting, Ran, Dropped, GivenUp };
    Status status = Status::Waiting;
    std::condition_variable finished;
    std::thread::id host;  // the thread of the sink's registration
};

}  // namespace

struct SinkProxy::State {
    mutable std::mutex mutex;
    std::map<std::uint32_t, Registration> entries;
    std::uint32_t lastCookie = 0;
    bool closed = false;
    std::vector<std::shared_ptr<Delivery>> pending;

    // Under mutex.
    void Finish(const std::shared_ptr<Delivery>& delivery, Delivery::Status status)
    {
        if (delivery->status != Delivery::Status::Waiting)
            return;
        delivery->status = status;
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (*it == delivery) {
                pending.erase(it);
                break;
            }
        }
        delivery->finished.notify_all();
    }
};

namespace {

// The call a host runs on its thread. However many copies the host makes,
// the sink is called at most once; when the last copy goes without having
// run, the waiting event thread is released.
struct Ticket {
    std::shared_ptr<SinkProxy::State> state;
    std::shared_ptr<Delivery> delivery;
    std::uint32_t cookie;
    std::int32_t dispid;
    bool ran = false;

    Ticket(std::shared_ptr<SinkProxy::State> s, std::shared_ptr<Delivery> d, std::uint32_t c, std::int32_t id)
        : state(std::move(s)), delivery(std::move(d)), cookie(c), dispid(id)
    {
    }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    ~Ticket()
    {
        if (!ran) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->Finish(delivery, Delivery::Status::Dropped);
        }
    }

    void Run()
    {
        if (ran)
            return;
        ran = true;
        IKpDispatch* sink = nullptr;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (delivery->status != Delivery::Status::Waiting)
                return;  // the control went meanwhile
            // Looked up now, on the host's thread: a sink disconnected since
            // the event was handed over is not called.
            auto it = state->entries.find(cookie);
            if (it != state->entries.end()) {
                sink = it->second.sink;
                sink->AddRef();
            }
        }
        if (sink != nullptr) {
            EventDeliveryScope delivering;
            try {
                sink->Invoke(dispid, {}, nullptr);
            } catch (...) {
                // The host's failure is its own; the event is not repeated.
            }
            sink->Release();
        }
        std::lock_guard<std::mutex> lock(state->mutex);
        state->Finish(delivery, Delivery::Status::Ran);
    }
};

}  // namespace

SinkProxy::SinkProxy(std::shared_ptr<State> table, std::uint32_t cookie) : table_(std::move(table)), cookie_(cookie) {}

void SinkProxy::InvokeEvent(std::int32_t dispid)
{
    State& state = *table_;
    IKpDispatch* direct = nullptr;
    RunOnHostThread run;
    std::shared_ptr<Delivery> delivery;
    try {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.closed)
            return;
        auto it = state.entries.find(cookie_);
        if (it == state.entries.end())
            return;
        // Already on the host's thread (handing the call to its own queue
        // and waiting there would never end): call it here.
        if (!it->second.run || it->second.owner == std::this_thread::get_id()) {
            direct = it->second.sink;
            direct->AddRef();
        } else {
            run = it->second.run;
            delivery = std::make_shared<Delivery>();
            delivery->host = it->second.owner;
            state.pending.push_back(delivery);
        }
    } catch (const std::bad_alloc&) {
        return;
    }
    if (direct != nullptr) {
        EventDeliveryScope delivering;
        try {
            direct->Invoke(dispid, {}, nullptr);
        } catch (...) {
        }
        direct->Release();
        return;
    }
    {
        std::shared_ptr<Ticket> ticket;
        try {
            ticket = std::make_shared<Ticket>(table_, delivery, cookie_, dispid);
        } catch (const std::bad_alloc&) {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.Finish(delivery, Delivery::Status::Dropped);
            return;
        }
        try {
            run([ticket]() { ticket->Run(); });
        } catch (...) {
            // A host that cannot take the call has dropped it.
        }
        // When the host kept no copy, this drops the delivery.
    }
    std::unique_lock<std::mutex> lock(state.mutex);
    delivery->finished.wait(lock, [&delivery] { return delivery->status != Delivery::Status::Waiting; });
}

GlobalInterfaceTable::GlobalInterfaceTable() : state_(std::make_shared<SinkProxy::State>()) {}

GlobalInterfaceTable::~GlobalInterfaceTable()
{
    Close();
    std::map<std::uint32_t, Registration> entries;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        entries.swap(state_->entries);
    }
    for (auto& [cookie, entry] : entries)
        entry.sink->Release();
}

HRESULT GlobalInterfaceTable::RegisterInterfaceInGlobal(IKpDispatch* sink, RunOnHostThread runOnHostThread,
                                                        std::uint32_t* cookie)
{
    if (sink == nullptr || cookie == nullptr)
        return E_POINTER;
    *cookie = 0;
    try {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->closed)
            return E_UNEXPECTED;
        std::uint32_t next = state_->lastCookie;
        do {
            ++next;
        } while (next == 0 || state_->entries.count(next) != 0);
        state_->entries.emplace(next, Registration{sink, std::move(runOnHostThread), std::this_thread::get_id()});
        state_->lastCookie = next;
        sink->AddRef();
        *cookie = next;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT GlobalInterfaceTable::RevokeInterfaceFromGlobal(std::uint32_t cookie)
{
    IKpDispatch* sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        auto it = state_->entries.find(cookie);
        if (it == state_->entries.end())
            return E_INVALIDARG;
        sink = it->second.sink;
        state_->entries.erase(it);
    }
    sink->Release();
    return S_OK;
}

std::unique_ptr<SinkProxy> GlobalInterfaceTable::GetInterfaceFromGlobal(std::uint32_t cookie)
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->closed || state_->entries.count(cookie) == 0)
            return nullptr;
    }
    return std::unique_ptr<SinkProxy>(new (std::nothrow) SinkProxy(state_, cookie));
}

IKpDispatch* GlobalInterfaceTable::GetSinkForOwnThread(std::uint32_t cookie)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->closed)
        return nullptr;
    auto it = state_->entries.find(cookie);
    if (it == state_->entries.end())
        return nullptr;
    it->second.sink->AddRef();
    return it->second.sink;
}

void GlobalInterfaceTable::Close()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->closed = true;
    std::vector<std::shared_ptr<Delivery>> pending;
    pending.swap(state_->pending);
    for (const std::shared_ptr<Delivery>& delivery : pending) {
        delivery->status = Delivery::Status::GivenUp;
        delivery->finished.notify_all();
    }
}

int GlobalInterfaceTable::PendingCount() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return static_cast<int>(state_->pending.size());
}

bool GlobalInterfaceTable::HandsOverTo(std::thread::id thread) const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const auto& [cookie, entry] : state_->entries) {
        if (entry.run && entry.owner == thread)
            return true;
    }
    // Its sink may have been disconnected since; the host still has to run
    // (or drop) what it was handed.
    for (const std::shared_ptr<Delivery>& delivery : state_->pending) {
        if (delivery->host == thread)
            return true;
    }
    return false;
}

}  // namespace kp
