// Where a serial read ends before its interval, as pure logic: at a frame's
// last byte or an awaited ACK/NAK/EOT, and nowhere else. Frames are written
// out by hand from the framing's definition.
#include "engine/SerialReadEnd.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/SerialFraming.h"
#include "engine/TerminalCom.h"

namespace kp {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kNoEnd = -1;

LinkSnapshot Idle(bool dle) {
    LinkSnapshot s;
    s.dleFrame = dle;
    return s;
}

LinkSnapshot Awaiting(bool dle, int sendState) {
    LinkSnapshot s = Idle(dle);
    s.sendState = sendState;
    return s;
}

// The index of the byte after which the read ends, or kNoEnd; and whether
// the scanner gave the rest of the read to the interval.
struct Outcome {
    int end = kNoEnd;
    bool intervalOnly = false;
};

Outcome Scan(const LinkSnapshot& start, const Bytes& bytes) {
    FrameEndScanner scanner(start);
    Outcome out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const ReadEnd r = scanner.Step(bytes[i]);
        if (r == ReadEnd::Here) {
            out.end = static_cast<int>(i);
            return out;
        }
        if (r == ReadEnd::Interval) {
            out.intervalOnly = true;
        }
    }
    return out;
}

TEST(SerialReadEnd, EndsAtTheFramesLastByteOrTheAwaitedByteOnly) {
    struct Case {
        const char* what;
        LinkSnapshot start;
        Bytes bytes;
        int end;
        bool intervalOnly;
    } cases[] = {
        // Own protocol: the frame ends at ETX; the check byte comes before it.
        {"own: [00]", Idle(false), {0x02, 0x5B, 0x30, 0x30, 0x5D, 0x07, 0x03}, 6, false},
        {"own: the first of two frames", Idle(false), {0x02, 0x43, 0x01, 0x05, 0x03, 0x02, 0x43}, 4, false},
        {"own: check byte ETX, escaped", Idle(false), {0x02, 0x43, 0x41, 0x01, 0x07, 0x03}, 5, false},
        {"own: data byte ETX, escaped", Idle(false), {0x02, 0x43, 0x01, 0x07, 0x41, 0x03}, 5, false},
        {"own: escape, escape, ETX taken as data", Idle(false), {0x02, 0x01, 0x01, 0x03, 0x41, 0x03}, 5, false},
        {"own: a frame without its ETX", Idle(false), {0x02, 0x5B, 0x30, 0x30, 0x5D, 0x07}, kNoEnd, false},
        {"own: stray bytes", Idle(false), {0x55, 0xAA, 0x03, 0x06, 0x15}, kNoEnd, false},
        {"own: stray bytes, then a frame", Idle(false), {0x55, 0x03, 0x02, 0x41, 0x40, 0x03}, 5, false},
        {"own: a frame start inside a frame", Idle(false), {0x02, 0x41, 0x02, 0x41, 0x40, 0x03}, 5, false},
        // Second protocol: the frame ends at the check byte after DLE ETX.
        {"second: [00]", Idle(true), {0x10, 0x02, 0x5B, 0x30, 0x30, 0x5D, 0x10, 0x03, 0x15}, 8, false},
        {"second: check byte DLE", Idle(true), {0x10, 0x02, 0x43, 0x40, 0x10, 0x03, 0x10, 0x04}, 6, false},
        {"second: check byte ETX", Idle(true), {0x10, 0x02, 0x43, 0x53, 0x10, 0x03, 0x03}, 6, false},
        {"second: check byte EOT", Idle(true), {0x10, 0x02, 0x43, 0x54, 0x10, 0x03, 0x04}, 6, false},
        {"second: a doubled DLE, then ETX as data", Idle(true), {0x10, 0x02, 0x10, 0x10, 0x03, 0x10, 0x03, 0x00}, 7, false},
        {"second: ETX without DLE is data", Idle(true), {0x10, 0x02, 0x43, 0x03, 0x44}, kNoEnd, false},
        {"second: DLE ETX, check byte still to come", Idle(true), {0x10, 0x02, 0x43, 0x10, 0x03}, kNoEnd, false},
        {"second: STX without DLE outside a frame", Idle(true), {0x02, 0x43, 0x10, 0x03, 0x40}, kNoEnd, false},
        {"second: EOT between frames", Idle(true), {0x04, 0x04}, kNoEnd, false},
        // The link's waits.
        {"own: the awaited ACK", Awaiting(false, SEND_WAIT_ACK), {0x06, 0x02}, 0, false},
        {"own: the awaited NAK", Awaiting(false, SEND_WAIT_ACK), {0x15}, 0, false},
        {"own: other bytes, then the ACK", Awaiting(false, SEND_WAIT_ACK), {0x55, 0x03, 0x06}, 2, false},
        {"own: the next frame in place of the ACK", Awaiting(false, SEND_WAIT_ACK), {0x02, 0x41, 0x40, 0x03}, 3, false},
        {"second: the awaited ACK", Awaiting(true, SEND_WAIT_ACK), {0x06}, 0, false},
        {"second: the next frame in place of the ACK", Awaiting(true, SEND_WAIT_ACK),
         {0x10, 0x02, 0x41, 0x10, 0x03, 0x52}, 5, false},
        {"second: the awaited EOT", Awaiting(true, SEND_WAIT_EOT), {0x04, 0x10}, 0, false},
        {"second: the next frame in place of the EOT", Awaiting(true, SEND_WAIT_EOT),
         {0x10, 0x02, 0x41, 0x10, 0x03, 0x52}, 5, false},
        // Another byte in place of the EOT hands the message on; what follows
        // depends on its handling.
        {"second: another byte in place of the EOT", Awaiting(true, SEND_WAIT_EOT),
         {0x55, 0x06, 0x10, 0x02, 0x41, 0x10, 0x03, 0x52}, kNoEnd, true},
    };
    for (const Case& c : cases) {
        const Outcome o = Scan(c.start, c.bytes);
        EXPECT_EQ(o.end, c.end) << c.what;
        EXPECT_EQ(o.intervalOnly, c.intervalOnly) << c.what;
    }
}

TEST(SerialReadEnd, AFrameSpoiltByALineErrorOrPastTheLimitKeepsTheInterval) {
    // A line error reported since the frame's start: refused at its end,
    // with the rest of the read.
    LinkSnapshot marked = Idle(false);
    marked.receiveState = RX_IN_FRAME;
    marked.comErrorSeen = 1;
    Outcome o = Scan(marked, {0x30, 0x74, 0x03, 0x02, 0x43, 0x30, 0x36, 0x30, 0x74, 0x03});
    EXPECT_EQ(o.end, kNoEnd);
    EXPECT_TRUE(o.intervalOnly);

    // A new frame start clears the mark: that frame ends the read.
    LinkSnapshot between = Idle(true);
    between.comErrorSeen = 1;
    o = Scan(between, {0x10, 0x02, 0x43, 0x10, 0x03, 0x50});
    EXPECT_EQ(o.end, 5);

    // A message already at the receiver's limit: the frame is lost, its end
    // is a stray byte.
    LinkSnapshot full = Idle(false);
    full.receiveState = RX_IN_FRAME;
    full.receivedLength = kMaxReceivedLength;
    o = Scan(full, {0x41, 0x41, 0x03});
    EXPECT_EQ(o.end, kNoEnd);
    EXPECT_FALSE(o.intervalOnly);
}

TEST(SerialReadEnd, ScanningGoesOnFromTheStateTheReceiverKeeps) {
    // The receiver is inside a frame from an earlier read.
    LinkSnapshot inFrame = Idle(false);
    inFrame.receiveState = RX_IN_FRAME;
    inFrame.receivedLength = 3;
    EXPECT_EQ(Scan(inFrame, {0x41, 0x03}).end, 1);

    LinkSnapshot afterEscape = inFrame;
    afterEscape.receiveState = RX_AFTER_ESCAPE;
    EXPECT_EQ(Scan(afterEscape, {0x07, 0x41, 0x03}).end, 2) << "0x07 after the escape is data";

    LinkSnapshot dleBefore = Idle(true);
    dleBefore.receiveState = RX_IN_FRAME;
    dleBefore.dleSeen = 1;
    EXPECT_EQ(Scan(dleBefore, {0x03, 0x40}).end, 1) << "the DLE came at the end of the last read";

    LinkSnapshot awaitLrc = Idle(true);
    awaitLrc.receiveState = RX_AWAIT_LRC;
    EXPECT_EQ(Scan(awaitLrc, {0x10}).end, 0);
}

// The engine's boundary seeds the scanner from the engine's state at the
// read's first byte, and again when that state changes while the read is out.
TEST(SerialReadEnd, TheBoundaryFollowsTheEnginesState) {
    CTerminalCom engine;
    FrameEndBoundary boundary(engine);
    auto endsAfter = [&](const Bytes& taken) { return boundary.EndsAfter(std::span<const std::uint8_t>(taken.data(), taken.size())); };

    // Byte by byte, as the port takes them.
    boundary.ReadStarted();
    const Bytes frame{0x02, 0x5B, 0x30, 0x30, 0x5D, 0x07, 0x03, 0x02};
    for (std::size_t n = 1; n <= 6; ++n) {
        EXPECT_FALSE(endsAfter(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n)))) << n;
    }
    EXPECT_TRUE(endsAfter(Bytes(frame.begin(), frame.begin() + 7)));

    // A new read with the same state starts from its own first byte.
    boundary.ReadStarted();
    EXPECT_FALSE(endsAfter({0x06}));

    // Our frame went out while this read was out: its ACK ends the read,
    // also when the ACK was taken before.
    boundary.ReadStarted();
    EXPECT_FALSE(endsAfter({0x55}));
    engine.sendState = SEND_WAIT_ACK;
    EXPECT_FALSE(endsAfter({0x55, 0x41}));
    engine.sendState = SEND_IDLE;
    EXPECT_FALSE(endsAfter({0x06}));
    engine.sendState = SEND_WAIT_ACK;
    EXPECT_TRUE(endsAfter({0x06, 0x41}));

    // A line error reported while the read was out: the frame's end no
    // longer ends it.
    engine.sendState = SEND_IDLE;
    engine.receiveState = RX_IN_FRAME;
    boundary.ReadStarted();
    EXPECT_FALSE(endsAfter({0x41}));
    engine.comErrorSeen = 1;
    EXPECT_FALSE(endsAfter({0x41, 0x03}));
}

}  // namespace
}  // namespace kp
