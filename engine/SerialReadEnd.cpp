#include "engine/SerialReadEnd.h"

#include "engine/SerialFraming.h"

namespace kp {

LinkSnapshot SnapshotLink(const CTerminalCom& engine) {
    LinkSnapshot s;
    s.dleFrame = engine.protocol.load() == PROT_SIVRA;
    s.receiveState = engine.receiveState;
    s.dleSeen = engine.dleSeen;
    s.comErrorSeen = engine.comErrorSeen;
    s.sendState = engine.sendState;
    s.receivedLength = engine.receivedLength;
    return s;
}

// The link's waits first, then the receiver, as the link layer takes a byte.
ReadEnd FrameEndScanner::Step(unsigned char b) {
    if (intervalOnly_) {
        return ReadEnd::Interval;
    }
    const bool dle = s_.dleFrame;
    if (s_.sendState == SEND_WAIT_ACK) {
        if (b == ACK || b == NAK) {
            return ReadEnd::Here;
        }
        if (b != (dle ? DLE : STX)) {
            return ReadEnd::Continue;  // neither: dropped, the wait goes on
        }
        s_.sendState = SEND_IDLE;  // the terminal's next frame: the receiver takes b
    } else if (s_.sendState == SEND_WAIT_EOT) {
        if (b == EOT) {
            return ReadEnd::Here;
        }
        if (b != DLE) {
            // The acknowledged message is handed on at this byte; what the
            // bytes after it meet depends on what its handling sends.
            intervalOnly_ = true;
            return ReadEnd::Interval;
        }
        s_.sendState = SEND_IDLE;  // the next frame's DLE; the message is dropped
        s_.dleSeen = 1;
        s_.receiveState = RX_IDLE;
        return ReadEnd::Continue;
    }
    ReceiverView rx{s_.receiveState, lrc_, s_.dleSeen, s_.comErrorSeen, s_.sendState, nullptr, s_.receivedLength};
    if (ReceiverStep(rx, dle, b) != RxStep::FrameEnd) {
        return ReadEnd::Continue;
    }
    if (s_.comErrorSeen != 0) {
        // Refused, and the rest of this read is dropped with it: the read
        // keeps its interval, so that the rest is what it always was.
        intervalOnly_ = true;
        return ReadEnd::Interval;
    }
    return ReadEnd::Here;
}

bool FrameEndBoundary::EndsAfter(std::span<const std::uint8_t> taken) {
    const LinkSnapshot now = SnapshotLink(engine_);
    if (!seeded_ || !(now == seed_) || scanned_ > taken.size()) {
        seed_ = now;
        scanner_ = FrameEndScanner(now);
        scanned_ = 0;
        seeded_ = true;
    }
    // After a new seed the bytes taken before are stepped again; an end
    // found among them ends the read with what it holds.
    while (scanned_ < taken.size()) {
        if (scanner_.Step(taken[scanned_++]) == ReadEnd::Here) {
            return true;
        }
    }
    return false;
}

}  // namespace kp
