#pragma once
// The serial link's own state behind CTerminalCom::serialLink, shared by the
// port (SerialPortLink.cpp), the link layer (LinkLayer.cpp) and the protocol
// thread (ProtocolThread.cpp). Internal to the engine.
#include <memory>
#include <span>

#include "engine/SerialReadEnd.h"
#include "engine/TerminalCom.h"
#include "platform/Event.h"
#include "platform/SerialPort.h"
#include "platform/Wait.h"

namespace kp {

// Test seam: the protocol thread's wait on simulated time. The thread hands
// it the objects it would wait on, in their order, and takes its answer as
// that of the real wait (platform::WaitForAny); the wait's time-out counts in
// the installed timeline's time (platform::MonotonicMs).
class LinkWaitSeam {
public:
    virtual ~LinkWaitSeam() = default;
    virtual int Wait(std::span<const platform::WaitItem> items, int timeoutMs) = 0;
};

struct SerialLinkState {
    platform::SerialPort port;
    platform::SerialReadRecord read;
    // Ends a read at a frame's end or an awaited ACK/NAK/EOT (read.boundary).
    std::unique_ptr<FrameEndBoundary> readEnd;
    platform::SerialWriteRecord write;
    // The line-error wait (one per engine; the system holds one engine).
    platform::SerialEventRecord commEvent;
    // Set by the protocol thread once it has set `open`.
    platform::Event threadStarted;
    // A send or relay case made ready by the link layer (a resend asked for,
    // or the link freed for a request or host reply that waited for it)
    // while the protocol thread handled the bytes of one read.
    bool sendMadeReady = false;
    // Such a case waits until the read that the interval alone would have
    // made is over (platform::SerialPort::IntervalReadOpen).
    bool holdSends = false;
    LinkWaitSeam* waitSeam = nullptr;
};

// The engine's serial link state, created at first use and bound to the
// engine's read and write completion events.
SerialLinkState& SerialLink(CTerminalCom& engine);

// Whether a serial read ends at a frame's end (and at an awaited ACK, NAK or
// EOT) or only by its interval; the former unless set otherwise. Set it
// while the link is closed.
void SetFrameEndRead(CTerminalCom& engine, bool on);

// Time-outs the protocol thread gives the port at its start.
inline constexpr std::uint32_t kReadIntervalMs = 10;
inline constexpr std::uint32_t kWriteMultiplierMs = 10;
inline constexpr std::uint32_t kWriteConstantMs = 1000;
inline constexpr std::size_t kDriverQueueBytes = 2048;

// Link-layer rules that the protocol thread shares.
// True while a frame of ours awaits its ACK or a received frame its EOT:
// no other frame goes out then.
bool LinkBusy(const CTerminalCom& engine);
// Asks for the frame awaiting its ACK to be sent again (through relayEvent
// while a host link is connected, else sendEvent).
void ScheduleResend(CTerminalCom& engine);
// Sends the kept copy of the frame awaiting its ACK, with its first flag.
void ResendPendingFrame(CTerminalCom& engine);
// The link has become free: wakes the cases whose work was held back.
void OnLinkFree(CTerminalCom& engine);
// Ends the wait for the ACK of our frame (delivered or given up).
void EndAckWait(CTerminalCom& engine);
// Hands on the received message unless it is empty.
void DispatchReceived(CTerminalCom& engine);

// SendFrame under the protocol via ethernet: the message goes to the TCP link.
void SendViaEthernet(CTerminalCom& engine, const unsigned char* message, int length);

bool LogOn(int level);

}  // namespace kp
