// The serial link layer: framing and writing our messages, taking the
// terminal's frames apart, and the ACK/NAK (and EOT) exchange around both.
#include <algorithm>
#include <cstring>

#include "engine/HostCom.h"
#include "engine/Log.h"
#include "engine/MessageMask.h"
#include "engine/SerialFraming.h"
#include "engine/SerialLinkState.h"
#include "engine/TerminalCom.h"

namespace kp {

namespace {

// The one-byte answers are written from storage that outlives the write.
constexpr unsigned char kAckByte[1] = {ACK};
constexpr unsigned char kNakByte[1] = {NAK};
constexpr unsigned char kEotByte[1] = {EOT};

// The first sending counts too: the NAKs to sendings one and two raise retryCount to 1 and then 2
// and schedule a resend, and the NAK to the third gives up.
constexpr int kMaxTransmissions = 3;

bool HostLinkConnected() { return g_pHostCom != nullptr && g_pHostCom->IsConnected() != 0; }

// requestLock is not recursive, so neither this nor EndAckWait may be entered by a thread that
// already holds it.
void LoadTemplateLocked(CTerminalCom& engine) {
    std::lock_guard<std::mutex> lock(engine.requestLock);
    engine.LoadRequestTemplate();
}

void LogDump(CTerminalCom& engine, int level, const unsigned char* bytes, int length, MessageSource source) {
    engine.LogMaskedf(level, "Msg: %s", MaskMessageForLog(bytes, length, source).c_str());
}

// A good frame, an empty one included, is answered; only a message with a
// type letter is handed on, so that no stale letter acts again.
bool FrameEnd(CTerminalCom& engine, bool dle, unsigned char b) {
    // A line error outranks the LRC: the frame is refused unchecked, and the false return makes
    // ProcessReceivedBytes leave its loop.
    if (engine.comErrorSeen) {
        engine.errorCode = ERR_LINE;
        engine.SendNak();
        engine.receivedLength = 0;
        engine.receiveState = RX_DISCARD;
        return false;  // the rest of this read is dropped
    }
    if (FrameIsGood(dle, engine.runningLrc, b)) {
        if (LogOn(LOG_DEBUG)) {
            engine.Logf(LOG_DEBUG, "Received msg (%d)", engine.receivedLength);
            // The length is tested before the letter is read, because an empty frame leaves an
            // earlier message's letter in receivedMessage.
            const int level = engine.receivedLength > 0 && engine.receivedMessage[0] == MSG_HOST_REQUEST ? LOG_HOST : LOG_DEBUG;
            LogDump(engine, level, engine.receivedMessage.data(), engine.receivedLength, MessageSource::Terminal);
        }
        // The ACK is written before the message is dispatched, so whatever the dispatch sends
        // follows it on the line.
        engine.SendAck();
        if (!dle) {
            // The receiver counted the LRC as a stored byte: 5 bytes are a message of 4, and a
            // lone LRC leaves 0, which DispatchReceived skips.
            engine.receivedLength -= 1;  // the LRC byte
            DispatchReceived(engine);
            engine.ResetReceiver();
        } else {
            // With DLE framing the message waits in receivedMessage until HandleEotByte hands it
            // on, so the receiver must not be reset here.
            engine.sendState = SEND_WAIT_EOT;
        }
        return true;
    }
    // Unlike after a line error, the rest of the read still runs through the receiver, which is
    // now discarding.
    engine.SendNak();
    engine.receiveState = RX_DISCARD;
    if (LogOn(LOG_WARNING)) {
        engine.LogMaskedf(LOG_WARNING, "Msg wrong LRC (%d): %s", engine.receivedLength,
                          CTerminalCom::MaskForLog(engine.receivedMessage.data(), engine.receivedLength).c_str());
    }
    engine.receivedLength = 0;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- shared rules

bool LinkBusy(const CTerminalCom& engine) {
    // Via ethernet SendFrame returns before it touches sendState, so there is no ACK or EOT to
    // wait for.
    return engine.protocol != PROT_VIA_ETHERNET && (engine.sendState == SEND_WAIT_ACK || engine.sendState == SEND_WAIT_EOT);
}

void ScheduleResend(CTerminalCom& engine) {
    engine.resendPending = 1;
    SerialLink(engine).sendMadeReady = true;
    if (HostLinkConnected()) {
        engine.relayEvent.Set();
    } else {
        engine.sendEvent.Set();
    }
}

void ResendPendingFrame(CTerminalCom& engine) {
    // Cleared before the sending, so a resend scheduled from here on is not wiped out.
    engine.resendPending = 0;
    if (!engine.pendingFrame.active || engine.sendState != SEND_WAIT_ACK) {
        return;  // the wait ended meanwhile
    }
    // Passing the kept message itself makes SendFrame skip its copy, and retryCount is left alone,
    // so the resend counts toward the same limit.
    engine.SendFrame(engine.pendingFrame.message.data(), engine.pendingFrame.length, engine.pendingFrame.reportFailure);
}

void OnLinkFree(CTerminalCom& engine) {
    if (engine.HasQueuedRequest()) {
        SerialLink(engine).sendMadeReady = true;
        engine.sendEvent.Set();
    }
    std::lock_guard<std::recursive_mutex> lock(engine.relayLock);
    if (!engine.relayQueue.empty()) {
        SerialLink(engine).sendMadeReady = true;
        engine.relayEvent.Set();
    }
}

// The common end of an ACK wait, whether by ACK, by the terminal's next frame or by the last NAK.
// Dropping the pending frame and its resend flag keeps a resend already scheduled from repeating a
// frame that is settled, and the next frame starts with a full set of retries.
void EndAckWait(CTerminalCom& engine) {
    engine.waitTimeout = -1;
    engine.sendState = SEND_IDLE;
    LoadTemplateLocked(engine);
    engine.retryCount = 0;
    engine.pendingFrame.active = false;
    engine.resendPending = 0;
}

void DispatchReceived(CTerminalCom& engine) {
    if (engine.receivedLength > 0) {
        engine.DispatchMessage();
    }
}

// ---------------------------------------------------------------- sending

void CTerminalCom::SendFrame(const unsigned char* message, int length, int reportFailureArg) {
    // With a seam set, the message goes there and nothing below runs: no framing, no ACK wait, no
    // pending copy.
    if (IDialogueSeam* seam = dialogueSeam.load()) {
        seam->OnSendFrame(message, length, reportFailureArg);
        return;
    }
    length = std::clamp(length, 0, kMaxMessageLength);
    const unsigned char letter = length > 0 ? message[0] : 0;
    if (LogOn(LOG_DEBUG)) {
        Logf(LOG_DEBUG, "Sending msg (%d)", length);
        LogDump(*this, letter == MSG_HOST_REPLY ? LOG_HOST : LOG_DEBUG, message, length, MessageSource::Engine);
    }

    if (protocol == PROT_VIA_ETHERNET) {
        SendViaEthernet(*this, message, length);
        return;
    }

    if (!open) {
        if (reportFailureArg != 0) {
            LocalError(LOCAL_NOT_OPEN);
        }
        return;
    }

    const bool dle = protocol == PROT_SIVRA;
    // framed is how much of the message fits the frame. A longer message is logged and sent cut,
    // and the pending copy keeps the cut length as well.
    const int framed = FramedMessageLength(dle, message, length, kFrameCapacity);
    if (framed < length) {
        Logf(LOG_ERROR, "Too long message (%d)", length);
    }
    const int frameLength = dle ? EncodeDleFrame(message, framed, frameBuffer.data(), kFrameCapacity)
                                : EncodeStxFrame(message, framed, frameBuffer.data(), kFrameCapacity);
    // Only a successful write starts the ACK wait; after a failed one sendState and the pending
    // frame stay as they were.
    if (WriteBytes(frameBuffer.data(), frameLength)) {
        reportFailure = reportFailureArg;
        sendState = SEND_WAIT_ACK;
        if (letter == MSG_TRANSACTION) {
            transactionUnacked = 1;
        }
        // Our own copy: a resend sends exactly this frame, with this flag.
        if (message != pendingFrame.message.data()) {
            std::memcpy(pendingFrame.message.data(), message, static_cast<std::size_t>(framed));
        }
        pendingFrame.length = framed;
        pendingFrame.reportFailure = reportFailureArg;
        pendingFrame.active = true;
    }
    RestartBankModeTimer();
}

void CTerminalCom::SendAck() {
    Log(LOG_DEBUG, "Sending ack");
    WriteBytes(kAckByte, 1);
}

void CTerminalCom::SendNak() {
    Log(LOG_DEBUG, "Sending nack");
    WriteBytes(kNakByte, 1);
}

void CTerminalCom::SendEot() {
    Log(LOG_DEBUG, "Sending eot");
    WriteBytes(kEotByte, 1);
}

// ---------------------------------------------------------------- receiving

void CTerminalCom::ProcessReceivedBytes() {
    const int count = std::clamp(bytesRead, 0, static_cast<int>(readBuffer.size()));
    for (int i = 0; i < count; ++i) {
        const bool dle = protocol == PROT_SIVRA;
        const unsigned char b = readBuffer[static_cast<std::size_t>(i)];
        // The link state is read anew for every byte: a frame sent while
        // this read is handled makes its rest meet the ACK wait first.
        if (sendState == SEND_WAIT_ACK) {
            // A return of 0 means the byte starts the terminal's next frame: the wait is over, and
            // the same byte must still go through the receiver below.
            if (HandleAckByte(b)) {
                continue;
            }
        } else if (sendState == SEND_WAIT_EOT) {
            // The EOT wait uses up its byte even when it is a DLE, since HandleEotByte passes that
            // on through dleSeen.
            HandleEotByte(b);
            continue;
        }
        ReceiverView rx{receiveState, runningLrc, dleSeen, comErrorSeen, sendState, receivedMessage.data(), receivedLength};
        switch (ReceiverStep(rx, dle, b)) {
        case RxStep::DuplicateStart:
            Log(LOG_WARNING, "Duplicate STX");
            break;
        case RxStep::Unexpected:
            Logf(LOG_ERROR, "Unexpected character: %X", static_cast<unsigned>(b));
            break;
        case RxStep::TooLong:
            Logf(LOG_ERROR, "Too long message (%d)", receivedLength);
            break;
        case RxStep::FrameEnd:
            if (!FrameEnd(*this, dle, b)) {
                return;
            }
            break;
        case RxStep::Consumed:
        case RxStep::IgnoredEot:
        case RxStep::FrameStart:
            break;
        }
    }
}

int CTerminalCom::HandleAckByte(unsigned char b) {
    const bool dle = protocol == PROT_SIVRA;
    if (b == ACK) {
        Log(LOG_DEBUG, "Ack received");
        // The EOT goes out while sendState still says SEND_WAIT_ACK, so LinkBusy stays true until
        // it is written and no new frame is invited in ahead of it.
        if (dle) {
            SendEot();
        }
        EndAckWait(*this);
        transactionUnacked = 0;
        OnLinkFree(*this);
        return 1;
    }
    if ((!dle && b == STX) || (dle && b == DLE)) {
        // The terminal goes on with its next frame: ours counts as delivered.
        Log(LOG_WARNING, "Start of next msg while waiting for ack");
        EndAckWait(*this);
        OnLinkFree(*this);
        return 0;
    }
    if (b == NAK) {
        // The resend is only scheduled, and sendState stays SEND_WAIT_ACK, which
        // ResendPendingFrame insists on.
        if (retryCount < kMaxTransmissions - 1) {
            ++retryCount;
            ScheduleResend(*this);
            Logf(LOG_INFO, "NACK received, sending retry (%d)", retryCount);
            return 1;
        }
        Log(LOG_ERROR, "NACK received, aborting");
        // The flag is read before EndAckWait reloads the request template. LocalError pauses and
        // fires events, so the wait is closed before it, and queued work is woken only after it.
        const int report = reportFailure;
        EndAckWait(*this);
        if (report != 0) {
            LocalError(LOCAL_MESSAGE_ERROR);
        }
        OnLinkFree(*this);
        return 1;
    }
    // Any other byte is swallowed and the wait goes on, with retryCount unchanged.
    Logf(LOG_WARNING, "Not ack/nack: %d", static_cast<int>(b));
    return 1;
}

void CTerminalCom::HandleEotByte(unsigned char b) {
    if (b == DLE) {
        // The terminal starts its next frame: the acknowledged one is dropped.
        Log(LOG_WARNING, "Received DLE when waiting for EOT");
        sendState = SEND_IDLE;
        waitTimeout = -1;
        // The DLE has been consumed here, so the receiver is told that it already saw one.
        dleSeen = 1;
        receiveState = RX_IDLE;
        OnLinkFree(*this);
        return;
    }
    // A wrong byte is only logged: the message was acknowledged before, so it is dispatched as if
    // the EOT had come.
    if (b != EOT) {
        Log(LOG_WARNING, "EOT not received");
    }
    // Set idle before the dispatch: a frame sent while the message is handled sets SEND_WAIT_ACK,
    // which a later assignment would overwrite. The receiver is reset afterwards because the
    // dispatch reads its buffer.
    sendState = SEND_IDLE;
    waitTimeout = -1;
    DispatchReceived(*this);
    ResetReceiver();
    OnLinkFree(*this);
}

}  // namespace kp
