#pragma once
// Delivery of events to the host's sinks, in place of a global interface
// table with apartment proxies: a sink is registered with the host's way to
// run a call on its own thread, and an event thread that wants to call it
// hands the call over and waits until it has run there (or was dropped, or
// the table was closed). A sink registered without one is called directly
// on the event thread, and so is any sink when the event is raised on the
// thread that registered it.
//
// Lifetime: the table's state is shared with every call handed to a host, so
// a call that runs (or is dropped) after the control is gone touches only
// that shared state. Close releases every waiting event thread and turns
// later calls into no-ops; it runs first when the control is released.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "KaveloPAY/KaveloPayApi.h"

namespace kp {

class GlobalInterfaceTable;

// What GetInterfaceFromGlobal hands an event thread: valid on that thread.
class SinkProxy {
public:
    // Calls the sink's Invoke with dispid, no arguments and no result place,
    // on the host's thread when it gave a way there, and returns when the
    // call has run or will not run. The sink's answer is not looked at.
    void InvokeEvent(std::int32_t dispid);

    // The table's shared state (opaque outside EventDelivery.cpp).
    struct State;

private:
    friend class GlobalInterfaceTable;
    SinkProxy(std::shared_ptr<State> table, std::uint32_t cookie);
    std::shared_ptr<State> table_;
    std::uint32_t cookie_;
};

class GlobalInterfaceTable {
public:
    GlobalInterfaceTable();
    // Closes the table and releases the sinks still registered.
    ~GlobalInterfaceTable();
    GlobalInterfaceTable(const GlobalInterfaceTable&) = delete;
    GlobalInterfaceTable& operator=(const GlobalInterfaceTable&) = delete;

    // Keeps a reference to sink (its IID_IKaveloPayApiEvents interface) and
    // gives a cookie, never 0. E_POINTER for null places, E_OUTOFMEMORY, or
    // E_UNEXPECTED once closed.
    HRESULT RegisterInterfaceInGlobal(IKpDispatch* sink, RunOnHostThread runOnHostThread, std::uint32_t* cookie);
    // Releases the sink of cookie; E_INVALIDARG for an unknown cookie. On
    // the thread that registered it.
    HRESULT RevokeInterfaceFromGlobal(std::uint32_t cookie);
    // A proxy for an event thread; null for an unknown cookie or once closed.
    std::unique_ptr<SinkProxy> GetInterfaceFromGlobal(std::uint32_t cookie);
    // The sink itself with a new reference, for the registering thread;
    // null for an unknown cookie or once closed.
    IKpDispatch* GetSinkForOwnThread(std::uint32_t cookie);

    // Every waiting delivery gives up; nothing is delivered from now on.
    void Close();
    // Deliveries handed to a host and not yet run, dropped or given up.
    int PendingCount() const;
    // True when thread connected a sink with a way onto its own thread, or
    // a delivery handed to such a sink of thread's still waits: events go
    // through thread's queue, so only thread itself can finish them.
    bool HandsOverTo(std::thread::id thread) const;

private:
    std::shared_ptr<SinkProxy::State> state_;
};

}  // namespace kp
