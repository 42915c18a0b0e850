// The protocol thread: the engine's one worker for the terminal link. It
// waits on seven objects in a fixed order of precedence, and the serial I/O
// makes its progress inside that same wait.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/EcrFrame.h"
#include "engine/HostCom.h"
#include "engine/Log.h"
#include "engine/MessageMask.h"
#include "engine/SerialFraming.h"
#include "engine/SerialLinkState.h"
#include "engine/TerminalCom.h"
#include "platform/OneShotTimer.h"
#include "platform/Wait.h"

namespace kp {

namespace {

// The objects of the wait, in their order of precedence.
enum WaitIndex : int {
    kWaitExit = 0,
    kWaitReadDone = 1,
    kWaitSend = 2,
    kWaitBankModeTimeout = 3,
    kWaitLineError = 4,
    kWaitRelay = 5,
    kWaitWriteDone = 6,
    kWaitObjects = 7,
};
constexpr int kWaitTimedOut = -1;
constexpr int kWaitFailedResult = -2;

// After a failed wait the thread pauses before it tries again.
constexpr auto kWaitFailureBackoff = std::chrono::milliseconds(100);
// Line-error waits that may complete at once in a row before the thread
// goes back to its loop.
constexpr int kMaxImmediateLineEvents = 16;

constexpr int kViaEthernetPrefix = 1 + kEcrMessageOffset;  // 'r', N, "ECR"
constexpr int kViaEthernetMinRelay = kViaEthernetPrefix + 1;  // and ";"

// The bank-mode timer is stopped from the caller's thread too (a local
// delete authorisation); its state is kept under this lock.
std::mutex g_bankModeTimerLock;

bool HostLinkConnected() { return g_pHostCom != nullptr && g_pHostCom->IsConnected() != 0; }

// A request that waits for a busy link has entered bank mode already: its
// bank-mode timer runs from now, so that a link that never frees still ends
// bank mode. A timer that runs (a period with traffic) is left as it is.
void StartBankModeTimerIfStopped(CTerminalCom& engine) {
    std::lock_guard<std::mutex> lock(g_bankModeTimerLock);
    if (engine.bankMode && !engine.bankModeTimer.IsRunning()) {
        engine.bankModeTimer.Start(engine.timings.bankModeTimeoutMs);
    }
}

// Requests of the bank-mode period that ends now and that never got the
// link: sent later, outside bank mode, they would start a dialogue whose
// result the caller has been given already.
void DropUnsentRequests(CTerminalCom& engine) {
    OutgoingMessage out;
    int dropped = 0;
    while (engine.TakeRequest(out)) {
        ++dropped;
    }
    if (dropped != 0) {
        engine.Logf(LOG_WARNING, "Request not sent (%d), bank mode ended", dropped);
    }
}

// Waits for the seven objects; the serial port's own descriptors are waited
// on behind them, and their progress (bytes in, bytes out, the read
// interval) shows on the read and write completion events. The time-out
// counts from the start of the wait, not from the last progress.
//
// While the read that the interval alone would have made is still open
// behind a read that ended at a frame's end, what that read would only have
// led to once over waits for its end: the write completion always, and the
// send and relay cases when the bytes handled so far made them ready. The
// bytes that come meanwhile are read and handled as they come.
int WaitForObjects(CTerminalCom& engine, SerialLinkState& link, int timeoutMs) {
    LinkWaitSeam* seam = link.waitSeam;
    const long long start = platform::MonotonicMs();
    std::vector<platform::WaitItem> items;
    items.reserve(kWaitObjects + 7);
    const bool serial = engine.protocol != PROT_VIA_ETHERNET;
    for (;;) {
        const bool intervalReadOpen = serial && link.port.IntervalReadOpen();
        if (!intervalReadOpen) {
            link.holdSends = false;
        }
        const bool holdSends = link.holdSends;
        items.clear();
        items.push_back({engine.exitEvent.Fd(), POLLIN});
        items.push_back({serial ? engine.readOverlapped.completion.Fd() : -1, POLLIN});
        items.push_back({holdSends ? -1 : engine.sendEvent.Fd(), POLLIN});
        items.push_back({engine.bankModeTimer.Fd(), POLLIN});
        items.push_back({serial ? link.commEvent.event.Fd() : -1, POLLIN});
        items.push_back({holdSends ? -1 : engine.relayEvent.Fd(), POLLIN});
        items.push_back({serial && !intervalReadOpen ? engine.writeOverlapped.completion.Fd() : -1, POLLIN});
        // The bank-mode event may also be set directly; it counts as the timer.
        items.push_back({engine.bankModeTimeoutEvent.Fd(), POLLIN});
        if (serial) {
            link.port.AppendWaitItems(link.read, link.write, items);
        }
        int remaining = -1;
        if (timeoutMs >= 0) {
            remaining = static_cast<int>(std::max<long long>(0, timeoutMs - (platform::MonotonicMs() - start)));
        }
        const int r = seam != nullptr ? seam->Wait(items, remaining) : platform::WaitForAny(items, remaining);
        if (r == platform::kWaitFailed) {
            return kWaitFailedResult;
        }
        if (r == platform::kWaitTimeout) {
            return kWaitTimedOut;
        }
        if (r < kWaitObjects) {
            return r;
        }
        if (r == kWaitObjects) {
            return kWaitBankModeTimeout;
        }
        link.port.Progress(link.read, link.write);
    }
}

// The bytes of one read through the link layer. A send or relay that they
// made ready while the interval read they belong to is still open waits for
// its end (see WaitForObjects): the read without a frame-end boundary would
// have handed over the bytes still to come together with these, before any
// such case ran.
void HandleReadBytes(CTerminalCom& engine, SerialLinkState& link) {
    link.sendMadeReady = false;
    engine.ProcessReceivedBytes();
    if (link.sendMadeReady && link.port.IntervalReadOpen()) {
        link.holdSends = true;
    }
}

void OnReadCompleted(CTerminalCom& engine, SerialLinkState& link) {
    engine.readOverlapped.completion.Reset();
    if (link.port.GetReadResult(link.read)) {
        engine.bytesRead = static_cast<int>(link.read.count);
        engine.LogSplitRead();
        engine.readPending = 0;
        HandleReadBytes(engine, link);
        return;
    }
    engine.errorCode = engine.ReportOsError(ERR_OVERLAPPED_RESULT, "Overlapped result failed", 0);
    link.port.ClearErrors();
    engine.readPending = 0;
}

bool PrintTextArrived(CTerminalCom& engine) {
    std::lock_guard<std::mutex> lock(g_outputLock);
    return engine.printText[0] != '\0' || engine.largePrintBuffer != nullptr;
}

void OnSend(CTerminalCom& engine) {
    engine.sendEvent.Reset();
    engine.Log(LOG_DEBUG, "Send event");
    if (engine.resendPending) {
        ResendPendingFrame(engine);
        return;
    }
    // A request waits while our frame awaits its ACK or a received frame its
    // EOT; the link layer wakes this case again once the link is free.
    if (LinkBusy(engine)) {
        StartBankModeTimerIfStopped(engine);
        return;
    }
    OutgoingMessage out;
    if (!engine.TakeRequest(out)) {
        return;
    }
    const bool followed = engine.HasQueuedRequest();
    if (followed) {
        engine.sendEvent.Set();  // one request per turn
    }
    if (out.isCancel) {
        if (followed) {
            // A request accepted after the cancel began a bank-mode period
            // of its own: the cancel was for none that still runs.
            engine.cancelPending = 0;
            engine.Log(LOG_INFO, "Cancel in localmode");
            return;
        }
        if (!engine.bankMode) {
            engine.cancelPending = 0;
            engine.Log(LOG_INFO, "Cancel in localmode");
            engine.errorCode = ERR_CANCEL_LOCAL;
            return;
        }
        if (PrintTextArrived(engine)) {
            engine.cancelPending = 0;
            engine.Log(LOG_INFO, "Cancel after print received");
            return;
        }
    }
    if (engine.protocol != PROT_VIA_ETHERNET && HostLinkConnected()) {
        if (!out.isCancel) {
            engine.LocalError(LOCAL_TERMINAL_BUSY);
        }
        return;  // a cancel is held back without a frame and without a result
    }
    engine.SendFrame(out.bytes.data(), static_cast<int>(out.bytes.size()), 1);
}

void OnBankModeTimeout(CTerminalCom& engine) {
    engine.bankModeTimeoutEvent.Reset();
    engine.StopBankModeTimer();
    if (!engine.bankMode) {
        engine.Log(LOG_WARNING, "Not in bank mode");
        return;
    }
    if (engine.receivedLength != 0 && LogOn(LOG_WARNING)) {
        engine.LogMaskedf(LOG_WARNING, "Partly received msg (%d): %s", engine.receivedLength,
                          CTerminalCom::MaskForLog(engine.receivedMessage.data(), engine.receivedLength).c_str());
    }
    DropUnsentRequests(engine);
    engine.LocalError(LOCAL_LINE_BREAK);
}

void OnLineError(CTerminalCom& engine, SerialLinkState& link) {
    link.commEvent.event.Reset();
    for (int i = 0; i < kMaxImmediateLineEvents; ++i) {
        if ((link.commEvent.mask & platform::kCommEventError) != 0) {
            const std::uint32_t bits = link.port.ClearErrors();
            if (bits != 0) {
                char text[32];
                std::snprintf(text, sizeof text, "COM error: %04X", static_cast<unsigned>(bits));
                if (engine.comErrorSeen == 0) {
                    engine.Log(LOG_ERROR, text);
                    engine.comErrorSeen = 1;  // the current frame ends in a NAK
                } else {
                    engine.Log(LOG_DEBUG, text);
                }
            }
        }
        if (!link.port.WaitLineEvent(link.commEvent)) {
            break;
        }
    }
    // The read goes on past the mark once the wait comes to the port, after
    // the cases already signalled, as a read that waits out its interval
    // would let them run first.
}

void RelayViaEthernet(CTerminalCom& engine) {
    {
        std::lock_guard<std::mutex> lock(engine.requestLock);
        engine.LoadRequestTemplate();
    }
    if (engine.relayLength > 0 && engine.relayBuffer[0] == MSG_LINK_ERROR) {
        if (engine.bankMode) {
            engine.LocalError(LOCAL_SEND_FAILED);
        }
        return;
    }
    engine.transactionUnacked = 0;
    if (LogOn(LOG_DEBUG)) {
        engine.Logf(LOG_DEBUG, "Received msg via eth (%d)", engine.relayLength);
        const int level = engine.receivedMessage[0] == MSG_HOST_REQUEST ? LOG_HOST : LOG_DEBUG;
        // The terminal's message behind the reply's wrapper is what its layout describes.
        engine.LogMaskedf(level, "Msg: %s",
                          MaskMessageForLog(engine.relayBuffer.data(), engine.relayLength, MessageSource::Terminal,
                                            kViaEthernetPrefix)
                              .c_str());
    }
    if (engine.relayLength >= kViaEthernetMinRelay) {
        const int copied = std::min(engine.relayLength - kViaEthernetMinRelay, kMaxMessageLength);
        std::memcpy(engine.receivedMessage.data(), engine.relayBuffer.data() + kViaEthernetPrefix, static_cast<std::size_t>(copied));
        const int announced = ((engine.relayBuffer[1] << 8) | engine.relayBuffer[2]) - 4;
        // A frame that announces more than arrived is cut to what arrived.
        engine.receivedLength = std::clamp(announced, 0, copied);
        DispatchReceived(engine);
    }
    engine.receivedLength = 0;
}

void OnRelay(CTerminalCom& engine) {
    engine.relayEvent.Reset();
    std::lock_guard<std::recursive_mutex> lock(engine.relayLock);
    const bool serial = engine.protocol != PROT_VIA_ETHERNET;
    if (serial && engine.resendPending) {
        ResendPendingFrame(engine);
        if (!engine.relayQueue.empty()) {
            engine.relayEvent.Set();
        }
        return;
    }
    if (serial && LinkBusy(engine)) {
        return;  // held until the link is free (OnLinkFree wakes this case)
    }
    if (engine.relayQueue.empty()) {
        return;
    }
    std::vector<unsigned char>& front = engine.relayQueue.front();
    engine.relayLength = static_cast<int>(std::min<std::size_t>(front.size(), engine.relayBuffer.size()));
    std::memcpy(engine.relayBuffer.data(), front.data(), static_cast<std::size_t>(engine.relayLength));
    engine.relayQueue.pop_front();
    if (!engine.relayQueue.empty()) {
        engine.relayEvent.Set();  // one hand-over per turn
    }
    if (!serial) {
        RelayViaEthernet(engine);
        return;
    }
    engine.Log(LOG_DEBUG, "Message to terminal");
    engine.SendFrame(engine.relayBuffer.data(), engine.relayLength, 0);
}

void OnWriteCompleted(CTerminalCom& engine, SerialLinkState& link) {
    engine.writeOverlapped.completion.Reset();
    engine.Log(LOG_DEBUG, "Message sent");
    if (link.write.error != 0) {
        // A write that failed after it was started leaves a trace too.
        errno = link.write.error;
        link.write.error = 0;
        engine.errorCode = engine.ReportOsError(ERR_WRITE, "Error in send", 0);
    }
    if (engine.sendState == SEND_WAIT_ACK) {
        engine.waitTimeout = engine.GetAckTimeout() * engine.timings.ackTimeoutUnitMs;
    } else if (engine.sendState == SEND_WAIT_EOT) {
        engine.waitTimeout = engine.timings.eotTimeoutMs;
    }
}

void OnTimeout(CTerminalCom& engine) {
    if (engine.sendState == SEND_WAIT_ACK) {
        if (engine.retryCount < 2) {
            ++engine.retryCount;
            ScheduleResend(engine);
            engine.Logf(LOG_INFO, "Send retry (%d)", engine.retryCount);
            return;
        }
        engine.Log(LOG_ERROR, "Send failed");
        const int report = engine.reportFailure;
        EndAckWait(engine);
        if (report != 0) {
            engine.LocalError(LOCAL_SEND_FAILED);
        }
        OnLinkFree(engine);
        return;
    }
    if (engine.sendState == SEND_WAIT_EOT) {
        engine.Log(LOG_WARNING, "Timeout while waiting for EOT");
        engine.sendState = SEND_IDLE;
        DispatchReceived(engine);
        engine.ResetReceiver();
        OnLinkFree(engine);
    }
    // Nothing is awaited any more: no wake-ups while the link is idle.
    engine.waitTimeout = -1;
}

}  // namespace

void SendViaEthernet(CTerminalCom& engine, const unsigned char* message, int length) {
    const int n = BuildViaEthernetRequest(engine.terminalAddress, engine.terminalPort, message, length, engine.frameBuffer.data(),
                                          static_cast<int>(engine.frameBuffer.size()));
    if (n < 0) {
        engine.Logf(LOG_ERROR, "Too long message (%d)", length);
    } else if (g_pHostCom != nullptr) {
        g_pHostCom->Request(engine.frameBuffer.data(), n);
    }
    if (length > 0 && message[0] == MSG_TRANSACTION) {
        engine.transactionUnacked = 1;
    }
    engine.RestartBankModeTimer();
}

int CTerminalCom::ThreadProc(CTerminalCom* engine) {
    engine->open = 1;
    SerialLink(*engine).threadStarted.Set();
    return engine->ThreadMain();
}

int CTerminalCom::ThreadMain() {
    SerialLinkState& link = SerialLink(*this);
    link.commEvent.event.Reset();
    link.commEvent.mask = 0;
    // (No COM apartment on this platform.)
    if (protocol != PROT_VIA_ETHERNET) {
        for (int i = 0; i < kMaxImmediateLineEvents && link.port.WaitLineEvent(link.commEvent); ++i) {
        }
        SetTimeouts(kReadIntervalMs, 0, 0, kWriteMultiplierMs, kWriteConstantMs);
    }
    waitTimeout = -1;

    while (!exitThread) {
        if (StartRead()) {
            HandleReadBytes(*this, link);
            continue;
        }
        switch (const int r = WaitForObjects(*this, link, waitTimeout)) {
        case kWaitExit:
            exitEvent.Reset();
            Log(LOG_DEBUG, "Exit thread");
            exitThread = 1;
            break;
        case kWaitReadDone:
            OnReadCompleted(*this, link);
            break;
        case kWaitSend:
            OnSend(*this);
            break;
        case kWaitBankModeTimeout:
            OnBankModeTimeout(*this);
            break;
        case kWaitLineError:
            OnLineError(*this, link);
            break;
        case kWaitRelay:
            OnRelay(*this);
            break;
        case kWaitWriteDone:
            OnWriteCompleted(*this, link);
            break;
        case kWaitTimedOut:
            OnTimeout(*this);
            break;
        case kWaitFailedResult:
            Log(LOG_WARNING, "Wait protocol thread failed");
            std::this_thread::sleep_for(kWaitFailureBackoff);
            break;
        default:
            (void)r;
            break;
        }
    }
    open = 0;
    return 0;
}

void CTerminalCom::StopBankModeTimer() {
    std::lock_guard<std::mutex> lock(g_bankModeTimerLock);
    bankModeTimer.Stop();  // also drops an expiry not yet handled
}

void CTerminalCom::RestartBankModeTimer() {
    std::lock_guard<std::mutex> lock(g_bankModeTimerLock);
    // One re-arm: it also drops an expiry not yet handled.
    if (bankMode) {
        bankModeTimer.Start(timings.bankModeTimeoutMs);
    } else {
        bankModeTimer.Stop();
    }
}

}  // namespace kp
