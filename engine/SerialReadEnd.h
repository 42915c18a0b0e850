#pragma once
// Where a serial read may end before its read interval: at the byte that
// gives the receiver a whole frame (own protocol: its ETX; second protocol:
// the check byte after an undoubled DLE ETX) or, while the link awaits one,
// the terminal's ACK, NAK or EOT. Everything else (a partial frame, stray
// bytes, a frame that a line error spoils, a frame past the length limit)
// still ends the read by its interval, as before. Only the timing changes:
// the receiver and the link keep their state from one read to the next, so
// the bytes and their handling are those of one long read.
//
// Pure logic: the scanner steps a copy of the receiver's and the link's
// state over the read's bytes, as the receiver will step them once the read
// is done.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/TerminalCom.h"
#include "platform/SerialPort.h"

namespace kp {

// What decides how the receiver takes the next byte.
struct LinkSnapshot {
    bool dleFrame = false;
    int receiveState = RX_IDLE;
    int dleSeen = 0;
    int comErrorSeen = 0;
    int sendState = SEND_IDLE;
    int receivedLength = 0;
    bool operator==(const LinkSnapshot&) const = default;
};

// The engine's receiver and link as they stand (protocol thread).
LinkSnapshot SnapshotLink(const CTerminalCom& engine);

enum class ReadEnd {
    Continue,  // the read goes on
    Here,      // the read ends after this byte
    Interval,  // from this byte on, the read ends only by its interval or limit
};

class FrameEndScanner {
public:
    explicit FrameEndScanner(const LinkSnapshot& start) : s_(start) {}
    ReadEnd Step(unsigned char b);

private:
    LinkSnapshot s_;
    std::uint8_t lrc_ = 0;  // the receiver's, unused here: a bad frame ends a read too
    bool intervalOnly_ = false;
};

// The serial port's read boundary for the engine: the scanner seeded from
// the engine's state at the read's first byte, and seeded again whenever
// that state changes while the read is out (a frame sent, a line error
// reported meanwhile), since the receiver will meet the bytes in that state.
class FrameEndBoundary final : public platform::ReadBoundary {
public:
    explicit FrameEndBoundary(const CTerminalCom& engine) : engine_(engine) {}
    void ReadStarted() override { seeded_ = false; }
    bool EndsAfter(std::span<const std::uint8_t> taken) override;

private:
    const CTerminalCom& engine_;
    LinkSnapshot seed_;
    FrameEndScanner scanner_{LinkSnapshot{}};
    std::size_t scanned_ = 0;
    bool seeded_ = false;
};

}  // namespace kp
