// The two serial framings and the receiver, as pure logic. Golden frames are
// written out by hand from the framing's definition.
#include "engine/SerialFraming.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/TerminalCom.h"

namespace kp {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes Encode(bool dle, const Bytes& message, int capacity = kFrameCapacity) {
    Bytes out(static_cast<std::size_t>(capacity) + 8);
    const int n = dle ? EncodeDleFrame(message.data(), static_cast<int>(message.size()), out.data(), capacity)
                      : EncodeStxFrame(message.data(), static_cast<int>(message.size()), out.data(), capacity);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

TEST(SerialFraming, GoldenFrames) {
    struct Case {
        const char* what;
        bool dle;
        Bytes message;
        Bytes frame;
    } cases[] = {
        {"[00] own", false, {'[', '0', '0', ']'}, {0x02, 0x5B, 0x30, 0x30, 0x5D, 0x07, 0x03}},
        {"[00] second", true, {'[', '0', '0', ']'}, {0x10, 0x02, 0x5B, 0x30, 0x30, 0x5D, 0x10, 0x03, 0x15}},
        {"0x01: data and LRC 0x00 escaped", false, {0x01}, {0x02, 0x01, 0x05, 0x01, 0x04, 0x03}},
        {"0x02 escaped", false, {0x02}, {0x02, 0x01, 0x06, 0x01, 0x07, 0x03}},
        {"0x01 second", true, {0x01}, {0x10, 0x02, 0x01, 0x10, 0x03, 0x12}},
        {"DLE doubled in data", true, {0x10}, {0x10, 0x02, 0x10, 0x10, 0x10, 0x03, 0x03}},
        // LRC 0x13 ^ 0x03 = 0x10 goes out once.
        {"LRC 0x10 not doubled", true, {0x03}, {0x10, 0x02, 0x03, 0x10, 0x03, 0x10}},
        {"empty own", false, {}, {0x02, 0x01, 0x05, 0x03}},
        {"empty second", true, {}, {0x10, 0x02, 0x10, 0x03, 0x13}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Encode(c.dle, c.message), c.frame) << c.what;
    }
}

TEST(SerialFraming, LongMessageIsCutToFitTheFrameArea) {
    const Bytes message(9000, 'A');
    // Own protocol: STX, 8996 'A', LRC, ETX. The LRC starts at 0x01 and an
    // even count of 'A' cancels out, so it stays 0x01, escaped as 01 05.
    Bytes own{0x02};
    own.insert(own.end(), 8996, 'A');
    own.insert(own.end(), {0x01, 0x05, 0x03});
    ASSERT_EQ(own.size(), 9000u);
    EXPECT_EQ(Encode(false, message), own);
    EXPECT_EQ(FramedMessageLength(false, message.data(), 9000, kFrameCapacity), 8996);

    // Second protocol: DLE STX, 8995 'A', DLE ETX, LRC. The LRC starts at
    // 0x13; an odd count of 'A' leaves 0x13 ^ 0x41 = 0x52.
    Bytes second{0x10, 0x02};
    second.insert(second.end(), 8995, 'A');
    second.insert(second.end(), {0x10, 0x03, 0x52});
    ASSERT_EQ(second.size(), 9000u);
    EXPECT_EQ(Encode(true, message), second);
    EXPECT_EQ(FramedMessageLength(true, message.data(), 9000, kFrameCapacity), 8995);

    // An escaped byte is framed only when both its bytes fit: in 10 bytes,
    // STX + three escaped 0x02 + the escaped LRC 0x01 ^ 0x02 = 0x03 + ETX.
    const Bytes controls(10, 0x02);
    EXPECT_EQ(FramedMessageLength(false, controls.data(), 10, 10), 3);
    EXPECT_EQ(Encode(false, controls, 10), (Bytes{0x02, 0x01, 0x06, 0x01, 0x06, 0x01, 0x06, 0x01, 0x07, 0x03}));
}

// ---------------------------------------------------------------- receiver

struct Rx {
    int receiveState = RX_IDLE;
    std::uint8_t runningLrc = 0;
    int dleSeen = 0;
    int comErrorSeen = 0;
    int sendState = SEND_IDLE;
    unsigned char message[kMaxReceivedLength] = {};
    int length = 0;

    ReceiverView View() { return {receiveState, runningLrc, dleSeen, comErrorSeen, sendState, message, length}; }
    // Feeds bytes until a frame end; the steps seen.
    std::vector<RxStep> Feed(bool dle, const Bytes& bytes, bool* good = nullptr) {
        std::vector<RxStep> steps;
        for (unsigned char b : bytes) {
            const RxStep s = ReceiverStep(View(), dle, b);
            steps.push_back(s);
            if (s == RxStep::FrameEnd) {
                if (good) {
                    *good = FrameIsGood(dle, runningLrc, b);
                }
                break;
            }
        }
        return steps;
    }
    Bytes Message() const { return Bytes(message, message + length); }
};

TEST(SerialReceiver, GoodFrames) {
    struct Case {
        const char* what;
        bool dle;
        Bytes wire;
        Bytes collected;  // own protocol: the LRC byte is collected too
    } cases[] = {
        {"own, escaped data and LRC", false, {0x02, 0x01, 0x05, 0x01, 0x04, 0x03}, {0x01, 0x00}},
        {"own [00]", false, {0x02, 0x5B, 0x30, 0x30, 0x5D, 0x07, 0x03}, {0x5B, 0x30, 0x30, 0x5D, 0x07}},
        {"second [00]", true, {0x10, 0x02, 0x5B, 0x30, 0x30, 0x5D, 0x10, 0x03, 0x15}, {0x5B, 0x30, 0x30, 0x5D}},
        {"second, doubled DLE is one byte", true, {0x10, 0x02, 0x10, 0x10, 0x10, 0x03, 0x03}, {0x10}},
        {"second, DLE before another byte is dropped", true, {0x10, 0x02, 0x10, 0x41, 0x10, 0x03, 0x52}, {0x41}},
        {"second, STX without DLE is data", true, {0x10, 0x02, 0x02, 0x10, 0x03, 0x11}, {0x02}},
        {"own, escape twice in a row", false, {0x02, 0x01, 0x01, 0x05, 0x01, 0x04, 0x03}, {0x01, 0x00}},
    };
    for (const Case& c : cases) {
        Rx rx;
        rx.sendState = SEND_WAIT_ACK;
        bool good = false;
        const auto steps = rx.Feed(c.dle, c.wire, &good);
        ASSERT_FALSE(steps.empty()) << c.what;
        EXPECT_EQ(steps.back(), RxStep::FrameEnd) << c.what;
        EXPECT_TRUE(good) << c.what;
        EXPECT_EQ(rx.Message(), c.collected) << c.what;
        EXPECT_EQ(rx.sendState, SEND_RECEIVING) << c.what;
    }
}

TEST(SerialReceiver, BadLrcIsDetected) {
    Rx own;
    bool good = true;
    own.Feed(false, {0x02, 0x5B, 0x30, 0x30, 0x5D, 0x08, 0x03}, &good);
    EXPECT_FALSE(good);
    Rx second;
    good = true;
    second.Feed(true, {0x10, 0x02, 0x5B, 0x30, 0x30, 0x5D, 0x10, 0x03, 0x16}, &good);
    EXPECT_FALSE(good);
}

TEST(SerialReceiver, StatesAroundFrames) {
    {
        Rx rx;
        EXPECT_EQ(rx.Feed(false, {0x04}), std::vector<RxStep>{RxStep::IgnoredEot});
        EXPECT_EQ(rx.Feed(false, {0x41}), std::vector<RxStep>{RxStep::Unexpected});
        EXPECT_EQ(rx.receiveState, RX_DISCARD);
        EXPECT_EQ(rx.Feed(false, {0x42}), std::vector<RxStep>{RxStep::Unexpected}) << "every byte until a start";
        EXPECT_EQ(rx.Feed(false, {0x02, 0x41}), (std::vector<RxStep>{RxStep::FrameStart, RxStep::Consumed}));
        EXPECT_EQ(rx.Feed(false, {0x02}), std::vector<RxStep>{RxStep::DuplicateStart});
        EXPECT_EQ(rx.length, 0) << "the partial frame is dropped";
    }
    {
        // Second protocol: a DLE only affects the next byte the receiver sees;
        // an EOT between frames does not clear it.
        Rx rx;
        EXPECT_EQ(rx.Feed(true, {0x10}), std::vector<RxStep>{RxStep::Consumed});
        EXPECT_EQ(rx.Feed(true, {0x04}), std::vector<RxStep>{RxStep::IgnoredEot});
        EXPECT_EQ(rx.dleSeen, 1);
        EXPECT_EQ(rx.Feed(true, {0x02}), std::vector<RxStep>{RxStep::FrameStart});
        EXPECT_EQ(rx.dleSeen, 0);
        EXPECT_EQ(rx.runningLrc, kDleLrcSeed);
    }
    {
        Rx rx;
        rx.comErrorSeen = 1;
        rx.Feed(false, {0x02});
        EXPECT_EQ(rx.comErrorSeen, 0) << "a frame start clears an earlier line error";
    }
}

TEST(SerialReceiver, TooLongMessageIsDiscarded) {
    Rx rx;
    rx.Feed(false, {0x02});
    for (int i = 0; i < kMaxReceivedLength; ++i) {
        ASSERT_EQ(ReceiverStep(rx.View(), false, 0x41), RxStep::Consumed);
    }
    EXPECT_EQ(rx.length, 9000);
    EXPECT_EQ(ReceiverStep(rx.View(), false, 0x41), RxStep::TooLong);
    EXPECT_EQ(rx.receiveState, RX_DISCARD);
    EXPECT_EQ(ReceiverStep(rx.View(), false, 0x03), RxStep::Unexpected) << "its end is not a frame end";
}

}  // namespace
}  // namespace kp
