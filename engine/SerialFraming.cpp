/*
 * Turns messages into the serial link's two frame formats and takes incoming frames apart byte by
 * byte. An STX frame escapes low bytes and has its check byte before ETX; a DLE frame doubles DLE
 * and has its LRC after DLE ETX. Both LRCs run over the unescaped bytes. ReceiverStep works on the
 * state in the caller's view, and at FrameEnd the running LRC is what FrameIsGood judges.
 */
#include "engine/SerialFraming.h"

#include "engine/TerminalCom.h"

namespace kp {

namespace {

// Covers 0 to 3. 0x02 travels as kFrameEscape and 0x02 | kEscapeBit, and the receiver's & 0x03
// restores it.
bool NeedsEscape(unsigned char b) { return b <= ETX; }

}  // namespace

int EncodeStxFrame(const unsigned char* message, int length, unsigned char* out, int capacity) {
    int n = 0;
    out[n++] = STX;
    std::uint8_t lrc = kStxLrcSeed;
    for (int i = 0; i < length; ++i) {
        const unsigned char b = message[i];
        const int size = NeedsEscape(b) ? 2 : 1;
        // Room for the longest trailer is kept back, so an overlong message is cut at a whole byte
        // and the frame still closes with a check over what went in.
        if (n + size + kMaxFrameTrailer > capacity) {
            break;
        }
        if (size == 2) {
            out[n++] = kFrameEscape;
            out[n++] = static_cast<unsigned char>(b | kEscapeBit);
        } else {
            out[n++] = b;
        }
        lrc ^= b;
    }
    // Chosen so that XORing it into the receiver's running LRC leaves kStxLrcGood.
    const auto check = static_cast<unsigned char>(lrc ^ kStxLrcGood);
    if (NeedsEscape(check)) {
        out[n++] = kFrameEscape;
        out[n++] = static_cast<unsigned char>(check | kEscapeBit);
    } else {
        out[n++] = check;
    }
    out[n++] = ETX;
    return n;
}

int EncodeDleFrame(const unsigned char* message, int length, unsigned char* out, int capacity) {
    int n = 0;
    out[n++] = DLE;
    out[n++] = STX;
    std::uint8_t lrc = kDleLrcSeed;
    for (int i = 0; i < length; ++i) {
        const unsigned char b = message[i];
        const int size = b == DLE ? 2 : 1;
        if (n + size + kMaxFrameTrailer > capacity) {
            break;
        }
        out[n++] = b;
        if (size == 2) {
            out[n++] = DLE;
        }
        lrc ^= b;
    }
    out[n++] = DLE;
    out[n++] = ETX;
    // Sent undoubled even if it equals DLE: the receiver takes the byte after DLE ETX as the LRC
    // whatever its value.
    out[n++] = lrc;
    return n;
}

// Repeats the encoders' size test without writing, so it must change together with them.
int FramedMessageLength(bool dleFrame, const unsigned char* message, int length, int capacity) {
    int n = dleFrame ? 2 : 1;
    for (int i = 0; i < length; ++i) {
        const int size = dleFrame ? (message[i] == DLE ? 2 : 1) : (NeedsEscape(message[i]) ? 2 : 1);
        if (n + size + kMaxFrameTrailer > capacity) {
            return i;
        }
        n += size;
    }
    return length;
}

RxStep ReceiverStep(ReceiverView rx, bool dleFrame, unsigned char b) {
    // The flag lasts one byte: of two DLEs the first sets it, and the second finds dleBefore 1 and
    // is stored as data.
    const int dleBefore = rx.dleSeen;
    RxStep step = RxStep::Consumed;

    if (rx.receiveState == RX_IDLE && b == EOT) {
        return RxStep::IgnoredEot;  // does not clear the DLE flag
    }
    if (rx.receiveState == RX_AWAIT_LRC || (rx.receiveState == RX_IN_FRAME && b == ETX && !dleFrame)) {
        // receiveState stays as it is, so the receiver must be reset before the next frame's
        // bytes.
        step = RxStep::FrameEnd;
    } else if (dleFrame && b == DLE && dleBefore == 0) {
        rx.dleSeen = 1;
    } else if ((!dleFrame && b == STX) || (dleFrame && b == STX && dleBefore == 1)) {
        step = rx.receiveState == RX_IN_FRAME ? RxStep::DuplicateStart : RxStep::FrameStart;
        rx.length = 0;
        rx.receiveState = RX_IN_FRAME;
        rx.runningLrc = dleFrame ? kDleLrcSeed : kStxLrcSeed;
        rx.comErrorSeen = 0;
        rx.sendState = SEND_RECEIVING;
    } else if (rx.receiveState != RX_IN_FRAME && rx.receiveState != RX_AFTER_ESCAPE) {
        step = RxStep::Unexpected;
        // Bytes are then skipped until a frame start arrives.
        rx.receiveState = RX_DISCARD;
    } else if (!dleFrame && b == kFrameEscape) {
        rx.receiveState = RX_AFTER_ESCAPE;
    } else if (dleFrame && b == ETX && dleBefore == 1) {
        rx.receiveState = RX_AWAIT_LRC;
    } else if (rx.length >= kMaxReceivedLength) {
        step = RxStep::TooLong;
        rx.receiveState = RX_DISCARD;
    } else {
        unsigned char value = b;
        if (rx.receiveState == RX_AFTER_ESCAPE) {
            value = static_cast<unsigned char>(b & 0x03);
            rx.receiveState = RX_IN_FRAME;
        }
        if (rx.message != nullptr) {
            rx.message[rx.length] = value;
        }
        // An STX frame's check byte is stored and counted here like data.
        ++rx.length;
        rx.runningLrc ^= value;
    }

    if (dleBefore == 1) {
        rx.dleSeen = 0;
    }
    return step;
}

// For an STX frame the check byte is already in runningLrc, so lrcByte plays no part.
bool FrameIsGood(bool dleFrame, std::uint8_t runningLrc, unsigned char lrcByte) {
    return dleFrame ? runningLrc == lrcByte : runningLrc == kStxLrcGood;
}

}  // namespace kp
