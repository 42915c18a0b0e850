/*
 * Keeps the table of event sinks the host has registered with the control and calls them when an
 * event fires. Advise registers a sink in the interface table and files its cookie in a sink slot;
 * Fire walks the slots and turns each cookie back into a proxy to invoke. References to the
 * connection point are counted on the control, while a running event is counted apart in firing_.
 * An event thread therefore enters through EnterEventPoint, fires, then calls LeaveFire, which
 * deletes the point if the control detached it meanwhile. The slots are guarded by the sink lock,
 * the firing count and the detached flag by fireLock_.
 */
#include "control/ConnectionPoint.h"

#include <atomic>
#include <cstdio>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "control/Drawing.h"
#include "control/KaveloPayApi.h"
#include "control/TearOff.h"
#include "engine/Log.h"

using kp::HRESULT;

namespace {

// QueryInterface of an object that is its own identity: itself, counted,
// for IID_IKpUnknown and its own identifier; nothing else.
template <class Interface>
HRESULT QuerySelf(std::type_identity_t<Interface>* self, const kp::Guid& own, const kp::Guid& iid, void** object)
{
    if (object == nullptr)
        return kp::E_POINTER;
    // The type_identity parameter is not deduced, so callers name the interface and a derived this
    // converts to exactly that base before it is stored as void*.
    if (iid == kp::IID_IKpUnknown || iid == own) {
        *object = self;
        self->AddRef();
        return kp::S_OK;
    }
    *object = nullptr;
    return kp::E_NOINTERFACE;
}

// ---------------------------------------------------------------- enumerator

class ConnectionEnumerator : public Counted<kp::IKpEnumConnections> {
public:
    // Takes over one reference per entry; the destructor gives them back.
    explicit ConnectionEnumerator(std::vector<kp::KpConnectData> entries) : entries_(std::move(entries)) {}
    ~ConnectionEnumerator() override
    {
        for (kp::KpConnectData& entry : entries_)
            entry.unknown->Release();
    }

    HRESULT QueryInterface(const kp::Guid& iid, void** object) override
    {
        return QuerySelf<kp::IKpEnumConnections>(this, kp::IID_IKpEnumConnections, iid, object);
    }

    HRESULT Next(std::uint32_t count, kp::KpConnectData* connections, std::uint32_t* fetched) override
    {
        // Without fetched the caller could not learn of a short read, so null is accepted just for
        // a count of 1.
        if (connections == nullptr || (fetched == nullptr && count != 1))
            return kp::E_POINTER;
        std::uint32_t given = 0;
        // With 3 entries and position 2, a count of 2 copies one entry, sets fetched to 1 and
        // returns S_FALSE. Each copy gets its own reference, which the caller releases.
        while (given < count && position_ < entries_.size()) {
            connections[given] = entries_[position_++];
            connections[given].unknown->AddRef();
            ++given;
        }
        if (fetched != nullptr)
            *fetched = given;
        return given == count ? kp::S_OK : kp::S_FALSE;
    }
    HRESULT Skip(std::uint32_t count) override
    {
        // Clamped to the end: with 3 entries at position 1, Skip(5) moves to 3 and returns
        // S_FALSE, while Skip(2) also reaches 3 but returns S_OK.
        std::size_t left = entries_.size() - position_;
        position_ += count < left ? count : left;
        return count <= left ? kp::S_OK : kp::S_FALSE;
    }
    HRESULT Reset() override
    {
        position_ = 0;
        return kp::S_OK;
    }
    HRESULT Clone(kp::IKpEnumConnections** copy) override
    {
        if (copy == nullptr)
            return kp::E_POINTER;
        *copy = nullptr;
        try {
            std::vector<kp::KpConnectData> entries = entries_;
            for (kp::KpConnectData& entry : entries)
                entry.unknown->AddRef();
            auto* clone = new ConnectionEnumerator(std::move(entries));
            // The copy continues from the same place, not from the start.
            clone->position_ = position_;
            return clone->QueryInterface(kp::IID_IKpEnumConnections, reinterpret_cast<void**>(copy));
        } catch (const std::bad_alloc&) {
            return kp::E_OUTOFMEMORY;
        }
    }

private:
    std::vector<kp::KpConnectData> entries_;
    std::size_t position_ = 0;
};

// ---------------------------------------------------------------- container

// The control's connection point container, one of its tear-offs.
class EventPointContainer : public TearOff<kp::IKpConnectionPointContainer, kp::IID_IKpConnectionPointContainer> {
public:
    using TearOff::TearOff;

    HRESULT FindConnectionPoint(const kp::Guid& iid, kp::IKpConnectionPoint** point) override
    {
        if (point == nullptr)
            return kp::E_POINTER;
        *point = nullptr;
        // eventPoint is null when its creation failed and again once DestroyEventPoint has run, so
        // a container that is still held answers with no connection.
        if (!(iid == kp::IID_IKaveloPayApiEvents) || owner_->eventPoint == nullptr)
            return kp::CONNECT_E_NOCONNECTION;
        *point = owner_->eventPoint;
        (*point)->AddRef();
        return kp::S_OK;
    }
};

}  // namespace

// ---------------------------------------------------------------- sink table

CGitSinkArray::CGitSinkArray() = default;

CGitSinkArray::~CGitSinkArray()
{
    RevokeAll();
}

// Slots are zeroed but size stays, so a second pass, such as the destructor's after Detach, finds
// nothing left to revoke.
void CGitSinkArray::RevokeAll()
{
    std::lock_guard<std::mutex> guard(lock);
    for (std::int32_t i = 0; i < size; ++i) {
        std::uint32_t cookie = CookieAt(i);
        if (cookie == 0)
            continue;
        git.RevokeInterfaceFromGlobal(cookie);
        if (size == 1)
            singleCookie = 0;
        else
            cookies[static_cast<std::size_t>(i)] = 0;
    }
}

// Takes no lock: the caller holds it. An index out of range gives 0, the same as a free slot, so a
// loop running on an outdated size stays within the array.
std::uint32_t CGitSinkArray::CookieAt(std::int32_t index) const
{
    if (index < 0 || index >= size)
        return 0;
    return size == 1 ? singleCookie : cookies[static_cast<std::size_t>(index)];
}

// The lock ends with the return, so the caller invokes the proxy without holding it.
std::unique_ptr<kp::SinkProxy> CGitSinkArray::GetAt(int index)
{
    std::lock_guard<std::mutex> guard(lock);
    std::uint32_t cookie = CookieAt(index);
    if (cookie == 0)
        return nullptr;
    return git.GetInterfaceFromGlobal(cookie);
}

// Counts slots, free ones included, not live sinks.
std::int32_t CGitSinkArray::GetSize()
{
    std::lock_guard<std::mutex> guard(lock);
    return size;
}

// Call with the lock held. One cookie is kept in singleCookie without an array; a second moves
// both into an array of 4, which doubles when full (4, 8, 16). Returns the cookie, or 0 when there
// is no room, leaving the registration for the caller to undo.
std::uint32_t CGitSinkArray::Add(std::uint32_t cookie)
{
    if (size == 0) {
        singleCookie = cookie;
        size = 1;
        return cookie;
    }
    if (size == 1) {
        // The trailing () zeroes the new slots, which is what marks them free for the search
        // below.
        std::unique_ptr<std::uint32_t[]> grown(new (std::nothrow) std::uint32_t[4]());
        if (!grown)
            return 0;
        grown[0] = singleCookie;
        singleCookie = 0;
        cookies = std::move(grown);
        size = 4;
    }
    // Slots emptied by Remove are reused before the array grows.
    for (std::int32_t i = 0; i < size; ++i) {
        if (cookies[static_cast<std::size_t>(i)] == 0) {
            cookies[static_cast<std::size_t>(i)] = cookie;
            return cookie;
        }
    }
    std::size_t oldSize = static_cast<std::size_t>(size);
    // Keeps the doubled size within int32: 536870912 slots may still double, 1073741824 may not.
    if (oldSize > static_cast<std::size_t>(INT32_MAX / 2))
        return 0;
    std::unique_ptr<std::uint32_t[]> grown(new (std::nothrow) std::uint32_t[oldSize * 2]());
    if (!grown)
        return 0;
    for (std::size_t i = 0; i < oldSize; ++i)
        grown[i] = cookies[i];
    // With 4 full slots, the fifth cookie lands at index 4 of 8, and indexes 5 to 7 are free.
    grown[oldSize] = cookie;
    cookies = std::move(grown);
    size = static_cast<std::int32_t>(oldSize * 2);
    return cookie;
}

// Call with the lock held. It clears the slot and leaves revoking the registration to the caller.
bool CGitSinkArray::Remove(std::uint32_t cookie)
{
    // 0 marks a free slot, so searching for it would report success on an empty one.
    if (cookie == 0)
        return false;
    if (size == 1) {
        if (singleCookie != cookie)
            return false;
        singleCookie = 0;
        // Back to the empty state, so the next Add uses the single slot again. An array never
        // shrinks; its slots are just zeroed.
        size = 0;
        return true;
    }
    for (std::int32_t i = 0; i < size; ++i) {
        if (cookies[static_cast<std::size_t>(i)] == cookie) {
            cookies[static_cast<std::size_t>(i)] = 0;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- connection point

CGitConnectionPoint::CGitConnectionPoint(CKaveloPayApi* owner) : owner_(owner) {}

HRESULT CGitConnectionPoint::QueryInterface(const kp::Guid& iid, void** object)
{
    return QuerySelf<kp::IKpConnectionPoint>(this, kp::IID_IKpConnectionPoint, iid, object);
}

// A reference to the point is one to the control, so a host holding the point keeps both.
std::uint32_t CGitConnectionPoint::AddRef()
{
    return owner_->AddRef();
}

std::uint32_t CGitConnectionPoint::Release()
{
    return owner_->Release();
}

HRESULT CGitConnectionPoint::GetConnectionInterface(kp::Guid* iid)
{
    if (iid == nullptr)
        return kp::E_POINTER;
    *iid = kp::IID_IKaveloPayApiEvents;
    return kp::S_OK;
}

HRESULT CGitConnectionPoint::GetConnectionPointContainer(kp::IKpConnectionPointContainer** container)
{
    if (container == nullptr)
        return kp::E_POINTER;
    return owner_->QueryInterface(kp::IID_IKpConnectionPointContainer, reinterpret_cast<void**>(container));
}

HRESULT CGitConnectionPoint::Advise(kp::IKpUnknown* sink, kp::RunOnHostThread runOnHostThread, std::uint32_t* cookie)
{
    if (sink == nullptr || cookie == nullptr)
        return kp::E_POINTER;
    *cookie = 0;
    void* events = nullptr;
    HRESULT hr = sink->QueryInterface(kp::IID_IKaveloPayApiEvents, &events);
    if (hr < 0 || events == nullptr)
        return hr == kp::E_NOINTERFACE || hr >= 0 ? kp::CONNECT_E_CANNOTCONNECT : hr;
    // QueryInterface stored an IKpDispatch pointer as void*, so this cast must name that same
    // type.
    auto* dispatch = static_cast<kp::IKpDispatch*>(events);
    {
        // One hold covers registering and filing, so RevokeAll cannot run between them and miss a
        // registration that has no slot yet.
        std::lock_guard<std::mutex> guard(sinks.lock);
        std::uint32_t registered = 0;
        hr = sinks.git.RegisterInterfaceInGlobal(dispatch, std::move(runOnHostThread), &registered);
        if (hr == kp::S_OK) {
            *cookie = sinks.Add(registered);
            // No slot was free: the registration is undone, as no cookie would reach the host to
            // revoke it with.
            if (*cookie == 0) {
                sinks.git.RevokeInterfaceFromGlobal(registered);
                hr = kp::CONNECT_E_ADVISELIMIT;
            }
        }
    }
    dispatch->Release();  // the table keeps its own reference
    if (hr != kp::S_OK)
        *cookie = 0;
    return hr;
}

HRESULT CGitConnectionPoint::Unadvise(std::uint32_t cookie)
{
    std::lock_guard<std::mutex> guard(sinks.lock);
    // The slot goes first, so an unknown or already removed cookie is refused before the interface
    // table is touched.
    if (!sinks.Remove(cookie))
        return kp::CONNECT_E_NOCONNECTION;
    return sinks.git.RevokeInterfaceFromGlobal(cookie);
}

HRESULT CGitConnectionPoint::EnumConnections(kp::IKpEnumConnections** connections)
{
    if (connections == nullptr)
        return kp::E_POINTER;
    *connections = nullptr;
    ConnectionEnumerator* enumerator = nullptr;
    try {
        std::vector<kp::KpConnectData> entries;
        std::lock_guard<std::mutex> guard(sinks.lock);
        // One entry per slot, reserved before any reference is taken.
        entries.reserve(static_cast<std::size_t>(sinks.size));
        for (std::int32_t i = 0; i < sinks.size; ++i) {
            std::uint32_t cookie = sinks.CookieAt(i);
            if (cookie == 0)
                continue;
            // The pointer comes with a reference that the entry then owns. A cookie that yields no
            // sink is left out of the list.
            if (kp::IKpDispatch* sink = sinks.git.GetSinkForOwnThread(cookie))
                entries.push_back({sink, cookie});
        }
        enumerator = new (std::nothrow) ConnectionEnumerator(std::move(entries));
        // A failed nothrow new runs no constructor, so entries still holds the references and they
        // are released here.
        if (enumerator == nullptr) {
            for (kp::KpConnectData& entry : entries)
                entry.unknown->Release();
            return kp::E_OUTOFMEMORY;
        }
    } catch (const std::bad_alloc&) {
        return kp::E_OUTOFMEMORY;
    }
    HRESULT hr = enumerator->QueryInterface(kp::IID_IKpEnumConnections, reinterpret_cast<void**>(connections));
    if (hr != kp::S_OK)
        delete enumerator;
    return hr;
}

void CGitConnectionPoint::Fire(std::int32_t dispid, const char* name)
{
    // Read once: sinks added during the firing may be missed, and slots that go meanwhile give a
    // null proxy below.
    const std::int32_t n = sinks.GetSize();
    for (std::int32_t i = 0; i < n; ++i) {
        std::unique_ptr<kp::SinkProxy> sink = sinks.GetAt(i);
        if (sink) {
            // Invoked with neither lock held, so a sink may call Advise or Unadvise from its
            // handler.
            sink->InvokeEvent(dispid);
        } else {
            char line[80];
            std::snprintf(line, sizeof line, "Could not Invoke 0x%x - %s", static_cast<unsigned>(dispid), name);
            // Once the control is gone there is nobody left to serve.
            if (!LogWhileAttached(kp::LOG_WARNING, line))
                return;
        }
    }
    // One slot is the normal case and adds no summary line; 0 is logged as an error, 2 or more as
    // a warning.
    if (n == 1)
        return;
    char line[80];
    std::snprintf(line, sizeof line, "%s (Connections: %d)", name, static_cast<int>(n));
    LogWhileAttached(n >= 2 ? kp::LOG_WARNING : kp::LOG_ERROR, line);
}

bool CGitConnectionPoint::LogWhileAttached(int level, const char* text)
{
    // Held across the line, so that the control cannot go meanwhile.
    std::lock_guard<std::mutex> guard(fireLock_);
    if (detached_)
        return false;
    owner_->Log(level, text);
    return true;
}

// After true, LeaveFire must follow exactly once; after false, the point must not be used.
bool CGitConnectionPoint::EnterFire()
{
    std::lock_guard<std::mutex> guard(fireLock_);
    if (detached_)
        return false;
    ++firing_;
    return true;
}

void CGitConnectionPoint::LeaveFire()
{
    bool last;
    {
        std::lock_guard<std::mutex> guard(fireLock_);
        // With two events running at Detach, the first leaves with firing_ at 1 and deletes
        // nothing; the second reaches 0 and deletes.
        last = --firing_ == 0 && detached_;
    }
    // Done after the guard's scope ends, because the mutex is a member of the object being
    // deleted.
    if (last)
        delete this;
}

// True hands the deletion to the caller; false leaves it to the last LeaveFire. As both decide
// under fireLock_ and EnterFire refuses from then on, just one of them deletes.
bool CGitConnectionPoint::Detach()
{
    // Before detaching: once detached, the last firing may delete the point
    // at any moment. A sink being invoked holds its own reference.
    sinks.RevokeAll();
    std::lock_guard<std::mutex> guard(fireLock_);
    detached_ = true;
    return firing_ == 0;
}

// ---------------------------------------------------------------- the control's event side

void CKaveloPayApi::CreateEventPoint()
{
    eventPoint = new (std::nothrow) CGitConnectionPoint(this);
}

// The point and its slots stay in place here; DestroyEventPoint takes them down.
void CKaveloPayApi::StopEventDelivery()
{
    if (eventPoint != nullptr)
        eventPoint->sinks.git.Close();
}

void CKaveloPayApi::DestroyEventPoint()
{
    CGitConnectionPoint* point = eventPoint;
    // Cleared before Detach, so that EnterEventPoint and FindConnectionPoint no longer hand out a
    // point about to go.
    eventPoint = nullptr;
    if (point != nullptr && point->Detach())
        delete point;
}

// CApiHandler::Close asks this to avoid waiting for events that its own thread would have to run.
bool CKaveloPayApi::HandsEventsToCallingThread()
{
    return eventPoint != nullptr && eventPoint->sinks.git.HandsOverTo(std::this_thread::get_id());
}

HRESULT CKaveloPayApi::QueryEventInterface(const kp::Guid& iid, void** object)
{
    if (object == nullptr)
        return kp::E_POINTER;
    *object = nullptr;
    if (iid == kp::IID_IKpConnectionPointContainer) {
        // Each query makes a new container, so two queries give different pointers.
        auto* container = new (std::nothrow) EventPointContainer(this);
        if (container == nullptr)
            return kp::E_OUTOFMEMORY;
        return container->QueryInterface(iid, object);
    }
    if (iid == kp::IID_IKpViewObject)
        return CreateViewObject(this, object);
    return kp::E_NOINTERFACE;
}

// Deliver calls this while holding inFlightLock, after checking that the handler is not released.
// The returned point stays valid until its LeaveFire, even if the control goes first.
CGitConnectionPoint* CKaveloPayApi::EnterEventPoint()
{
    CGitConnectionPoint* point = eventPoint;
    return point != nullptr && point->EnterFire() ? point : nullptr;
}

// Takes the point rather than the control, so the firing needs no control that may already be
// released.
void CKaveloPayApi::Fire_OnKaveloReturn(CGitConnectionPoint& point)
{
    point.Fire(kp::DISPID_OnKaveloReturn, "OnKaveloReturn");
}

void CKaveloPayApi::Fire_OnKaveloStatus(CGitConnectionPoint& point)
{
    point.Fire(kp::DISPID_OnKaveloStatus, "OnKaveloStatus");
}
