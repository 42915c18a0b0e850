#pragma once
// The control's event connection point and its sink table. The table holds
// cookies of the interface table (EventDelivery.h), not sink pointers, so
// that an event thread reaches each sink the way its host asked for.
#include <cstdint>
#include <memory>
#include <mutex>

#include "KaveloPAY/KaveloPayApi.h"
#include "control/EventDelivery.h"

class CKaveloPayApi;

// Slots: 0, 1 (the single cookie in place), then an array of 4, 8, 16...
// that never shrinks; 0 marks an empty slot. The fire operations loop over
// the slots, empty ones included.
class CGitSinkArray {
public:
    CGitSinkArray();
    // Revokes every cookie still registered, so the host's sinks are let go.
    ~CGitSinkArray();
    CGitSinkArray(const CGitSinkArray&) = delete;
    CGitSinkArray& operator=(const CGitSinkArray&) = delete;

    // A proxy to the sink of that slot for the calling thread; null for an
    // index outside 0..size-1, an empty slot or a failed fetch.
    std::unique_ptr<kp::SinkProxy> GetAt(int index);
    std::int32_t GetSize();
    // Revokes every cookie still registered and empties its slot; the size
    // stays.
    void RevokeAll();

    // With lock held: the cookie, or 0 when memory ran out.
    std::uint32_t Add(std::uint32_t cookie);
    // With lock held: false for 0 or a cookie that is not there.
    bool Remove(std::uint32_t cookie);
    // With lock held: the cookie of a slot (0 when empty).
    std::uint32_t CookieAt(std::int32_t index) const;

    std::uint32_t singleCookie = 0;           // while size is 0 or 1
    std::unique_ptr<std::uint32_t[]> cookies;  // once grown: size slots
    std::int32_t size = 0;
    kp::GlobalInterfaceTable git;
    std::mutex lock;
};

class CGitConnectionPoint : public kp::IKpConnectionPoint {
public:
    explicit CGitConnectionPoint(CKaveloPayApi* owner);
    virtual ~CGitConnectionPoint() = default;
    CGitConnectionPoint(const CGitConnectionPoint&) = delete;
    CGitConnectionPoint& operator=(const CGitConnectionPoint&) = delete;

    // Answers IID_IKpConnectionPoint and IID_IKpUnknown with itself.
    kp::HRESULT QueryInterface(const kp::Guid& iid, void** object) override;
    // Counted on the control.
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    kp::HRESULT GetConnectionInterface(kp::Guid* iid) override;
    kp::HRESULT GetConnectionPointContainer(kp::IKpConnectionPointContainer** container) override;
    kp::HRESULT Advise(kp::IKpUnknown* sink, kp::RunOnHostThread runOnHostThread, std::uint32_t* cookie) override;
    kp::HRESULT Unadvise(std::uint32_t cookie) override;
    kp::HRESULT EnumConnections(kp::IKpEnumConnections** connections) override;

    // Invokes dispid on every slot's sink with the log lines of a firing;
    // name is the event's name for them. Between EnterFire and LeaveFire.
    void Fire(std::int32_t dispid, const char* name);

    // An event thread's hold on the point across a firing: the release of
    // the control waits for a blocked host handler only so long, so the
    // point, not the control, is what such a thread may still touch.
    // EnterFire fails once the control has let go; the last LeaveFire after
    // that deletes the point.
    bool EnterFire();
    void LeaveFire();
    // The control lets go (on the host's thread): the host's sinks are
    // released now. True when no firing holds the point, so the caller
    // deletes it; otherwise the last LeaveFire does.
    bool Detach();

    CGitSinkArray sinks;

private:
    // A firing's log line through the control, unless it has let go of the
    // point; false then.
    bool LogWhileAttached(int level, const char* text);

    CKaveloPayApi* owner_;
    std::mutex fireLock_;  // guards the two below and the use of owner_ by a firing
    int firing_ = 0;
    bool detached_ = false;
};
