// The TCP link's byte layouts and reply assembly, with golden bytes written
// from the format definitions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/EcrFrame.h"

namespace kp {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes B(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values) out.push_back(static_cast<unsigned char>(v));
    return out;
}

Bytes S(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(EcrFrameFormat, GoldenFrames)
{
    unsigned char out[1000];
    // "[00]" travels as 00 08 "ECR[00];".
    const Bytes ack = S("[00]");
    ASSERT_EQ(BuildEcrFrame(ack.data(), 4, out, sizeof out), 10);
    EXPECT_EQ(Bytes(out, out + 10), Cat(B({0x00, 0x08}), S("ECR[00];")));

    // A transaction of 62 + 850 bytes: N = 916 = 0x0394.
    Bytes q(912, '0');
    q[0] = 'Q';
    ASSERT_EQ(BuildEcrFrame(q.data(), 912, out, sizeof out), 918);
    EXPECT_EQ(out[0], 0x03);
    EXPECT_EQ(out[1], 0x94);
    EXPECT_EQ(out[917], ';');

    // Any byte value passes through, the frame's own ';' included.
    const Bytes odd = B({'B', 0x0A, 0x0C, 0x0E, 0x1C, ';', 0x00});
    ASSERT_EQ(BuildEcrFrame(odd.data(), 7, out, sizeof out), 13);
    EXPECT_EQ(Bytes(out, out + 13), Cat(Cat(B({0x00, 0x0B}), S("ECR")), Cat(odd, S(";"))));

    // Does not fit: nothing claimed as written.
    EXPECT_EQ(BuildEcrFrame(ack.data(), 4, out, 9), -1);
}

TEST(EcrFrameFormat, ViaEthernetLinkRequest)
{
    unsigned char out[64];
    const Bytes ack = S("[00]");
    const int n = BuildViaEthernetRequest({192, 168, 1, 20}, 9500, ack.data(), 4, out, sizeof out);
    ASSERT_EQ(n, 20);  // message length + 16
    const Bytes expected = Cat(B({0, 0, 0xC0, 0xA8, 0x01, 0x14, 0x25, 0x1C, '<', 'Y', 0x00, 0x08}), S("ECR[00];"));
    EXPECT_EQ(Bytes(out, out + 20), expected);

    LinkRequest parsed;
    ASSERT_TRUE(ParseLinkRequest(out, n, parsed));
    EXPECT_EQ(parsed.address, (std::array<std::uint8_t, 4>{192, 168, 1, 20}));
    EXPECT_EQ(parsed.port, 9500);
    EXPECT_EQ(parsed.replyWait, 60);
    EXPECT_EQ(parsed.framing, 'Y');
    EXPECT_EQ(Bytes(parsed.payload, parsed.payload + parsed.payloadLength), Cat(B({0x00, 0x08}), S("ECR[00];")));
}

TEST(EcrFrameFormat, HostRequestBoundaries)
{
    // 'q', byte 1 unread, 10.0.0.5, port 0x1F90, wait 0xC8 (200 s), 'y'.
    Bytes q = B({'q', 0x77, 10, 0, 0, 5, 0x1F, 0x90, 0xC8, 'y'});
    LinkRequest parsed;
    ASSERT_TRUE(ParseLinkRequest(q.data(), 10, parsed));  // header alone: nothing to send
    EXPECT_EQ(parsed.port, 8080);
    EXPECT_EQ(parsed.replyWait, 200);  // unsigned
    EXPECT_EQ(parsed.payloadLength, 0);
    EXPECT_FALSE(ParseLinkRequest(q.data(), 9, parsed));  // shorter than its header

    Bytes big = q;
    big.resize(10 + kMaxLinkPayload, 'x');
    EXPECT_TRUE(ParseLinkRequest(big.data(), static_cast<int>(big.size()), parsed));
    big.push_back('x');
    EXPECT_FALSE(ParseLinkRequest(big.data(), static_cast<int>(big.size()), parsed));
}

TEST(EcrFrameFormat, BcdLengthTable)
{
    struct Case {
        int high, low, value;
    } cases[] = {
        {0x01, 0x23, 123}, {0x00, 0x10, 10}, {0x12, 0xA4, 12}, {0x0A, 0x00, 0},
        {0x00, 0x0A, 0},   {0x99, 0x99, 9999}, {0xFF, 0xFF, 0}, {0x00, 0x00, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.high << " " << c.low);
        EXPECT_EQ(BcdLength(static_cast<std::uint8_t>(c.high), static_cast<std::uint8_t>(c.low)), c.value);
    }
}

TEST(EcrFrameFormat, ExpectedLengthNeedsTheWholeHeader)
{
    const Bytes y = B({0x01, 0x2C, 'a', 'b', 'c'});  // L = 300
    EXPECT_EQ(ExpectedMessageLength(ReplyFraming::Length, y.data(), 2), -1);
    EXPECT_EQ(ExpectedMessageLength(ReplyFraming::Length, y.data(), 3), 302);
    // The BCD length sits in bytes 2..3 of the message itself.
    const Bytes bcd = B({'H', 'D', 0x00, 0x10, 'x'});
    EXPECT_EQ(ExpectedMessageLength(ReplyFraming::BcdLength, bcd.data(), 4), -1);
    EXPECT_EQ(ExpectedMessageLength(ReplyFraming::BcdLength, bcd.data(), 5), 14);
    EXPECT_EQ(ExpectedMessageLength(ReplyFraming::None, bcd.data(), 5), -1);

    EXPECT_EQ(FramingFromFlag('Y'), ReplyFraming::Length);
    EXPECT_EQ(FramingFromFlag('y'), ReplyFraming::BcdLength);
    EXPECT_EQ(FramingFromFlag('N'), ReplyFraming::None);
    EXPECT_EQ(FramingFromFlag(0), ReplyFraming::None);
}

TEST(EcrFrameFormat, LinkErrorGolden)
{
    struct Case {
        int code;
        std::uint32_t error;
        Bytes bytes;
    } cases[] = {
        {145, 0, B({'u', 0x00, 0x91, 0x00, 0x00})},
        {132, 10061, B({'u', 0x00, 0x84, 0x27, 0x4D})},
        {139, 0, B({'u', 0x00, 0x8B, 0x00, 0x00})},
        {1, 0, B({'u', 0x00, 0x01, 0x00, 0x00})},
        {142, 0x12345, B({'u', 0x00, 0x8E, 0x23, 0x45})},  // low 16 bits only
    };
    for (const Case& c : cases) {
        const auto u = BuildLinkError(c.code, c.error);
        EXPECT_EQ(Bytes(u.begin(), u.end()), c.bytes) << c.code;
    }
}

TEST(EcrFrameFormat, RefusedRelayAddresses)
{
    struct Case {
        std::array<std::uint8_t, 4> address;
        std::uint16_t port;
        bool refused;
    } cases[] = {
        {{0, 0, 0, 0}, 80, true},          {{255, 255, 255, 255}, 80, true}, {{224, 0, 0, 1}, 80, true},
        {{239, 255, 255, 250}, 80, true},  {{240, 0, 0, 1}, 80, true},       {{10, 0, 0, 5}, 0, true},
        {{127, 0, 0, 1}, 9000, false},     {{10, 0, 0, 5}, 9000, false},     {{192, 168, 1, 1}, 80, false},
        {{172, 16, 0, 1}, 443, false},     {{223, 255, 255, 254}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.address[0]) << "." << int(c.address[3]) << ":" << c.port);
        EXPECT_EQ(IsRefusedRelayAddress(c.address, c.port), c.refused);
    }
}

// Feeds `stream` in chunks cut at `cuts` and returns every message taken,
// with refused ones marked, and what stays incomplete at the end.
struct Assembly {
    std::vector<Bytes> messages;
    int refused = 0;
    int rest = 0;
};

Assembly Assemble(ReplyFraming framing, const Bytes& stream, const std::vector<std::size_t>& cuts, int minLength)
{
    Assembly out;
    Bytes buffer(stream.size() + 1);
    int length = 0;
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(stream.size());
    for (std::size_t end : ends) {
        for (std::size_t i = from; i < end; ++i) buffer[static_cast<std::size_t>(length++)] = stream[i];
        from = end;
        length = TakeCompleteMessages(
            framing, buffer.data(), length, minLength,
            [&](int size) { out.messages.emplace_back(buffer.begin(), buffer.begin() + size); },
            [&](int) { ++out.refused; });
    }
    out.rest = length;
    return out;
}

// Written out from the layout, not by the encoder under test: a two-byte
// big-endian count of what follows it ("ECR", message, ";"), then those.
Bytes Frame(const std::string& message)
{
    const std::string text = "ECR" + message + ";";
    Bytes out;
    out.reserve(text.size() + 2);
    out.push_back(static_cast<unsigned char>(text.size() >> 8));
    out.push_back(static_cast<unsigned char>(text.size() & 0xFF));
    for (const char c : text) {
        out.push_back(static_cast<unsigned char>(c));
    }
    return out;
}

TEST(ReplyAssembly, TwoTerminalFramesAtEverySplit)
{
    // A display text followed by an approved result: neither may be lost,
    // wherever the stream is cut, in two reads or in three.
    const Bytes display = Frame("A000Vent");
    const Bytes result = Frame("D0003;details");
    const Bytes stream = Cat(display, result);
    for (std::size_t a = 0; a <= stream.size(); ++a) {
        for (std::size_t b = a; b <= stream.size(); ++b) {
            SCOPED_TRACE(testing::Message() << "cuts " << a << "," << b);
            const Assembly got = Assemble(ReplyFraming::Length, stream, {a, b}, kEcrMinLengthField);
            ASSERT_EQ(got.messages.size(), 2u);
            EXPECT_EQ(got.messages[0], display);
            EXPECT_EQ(got.messages[1], result);
            EXPECT_EQ(got.rest, 0);
        }
    }
}

TEST(ReplyAssembly, FrameWithoutMessageIsRefusedAndTheNextKept)
{
    // N = 4 ("ECR" and ";" only), then N = 0, then a real frame.
    const Bytes empty = Cat(B({0x00, 0x04}), S("ECR;"));
    const Bytes zero = B({0x00, 0x00});
    const Bytes good = Frame("[00]");
    const Bytes stream = Cat(Cat(empty, zero), good);
    for (std::size_t a = 0; a <= stream.size(); ++a) {
        SCOPED_TRACE(a);
        const Assembly got = Assemble(ReplyFraming::Length, stream, {a}, kEcrMinLengthField);
        EXPECT_EQ(got.refused, 2);
        ASSERT_EQ(got.messages.size(), 1u);
        EXPECT_EQ(got.messages[0], good);
    }
}

TEST(ReplyAssembly, BcdMessagesUseTheirOwnHeader)
{
    // Two 'y' messages back to back: 14 bytes (V = 10) and 6 bytes (V = 2).
    // The second one's length comes from its own bytes 2..3, not from the
    // start of the gathered reply.
    const Bytes first = Cat(B({'H', '1', 0x00, 0x10}), S("0123456789"));
    const Bytes second = Cat(B({'H', '2', 0x00, 0x02}), S("ab"));
    const Bytes stream = Cat(first, second);
    for (std::size_t a = 0; a <= stream.size(); ++a) {
        SCOPED_TRACE(a);
        const Assembly got = Assemble(ReplyFraming::BcdLength, stream, {a}, 0);
        ASSERT_EQ(got.messages.size(), 2u);
        EXPECT_EQ(got.messages[0], first);
        EXPECT_EQ(got.messages[1], second);
    }
}

TEST(ReplyAssembly, ScanTellsSplitCompleteAndSurplus)
{
    // L = 300 in reads of 100, 100 and 102 bytes.
    Bytes reply = B({0x01, 0x2C});
    reply.resize(302, 'z');
    ReadVerdict v = ScanReply(ReplyFraming::Length, reply.data(), 100, 100);
    EXPECT_TRUE(v.partial);
    EXPECT_EQ(v.completed, 0);
    v = ScanReply(ReplyFraming::Length, reply.data(), 200, 100);
    EXPECT_TRUE(v.partial);
    v = ScanReply(ReplyFraming::Length, reply.data(), 302, 102);
    EXPECT_FALSE(v.partial);
    EXPECT_EQ(v.completed, 1);
    EXPECT_FALSE(v.surplus);

    // Only the two length bytes: partial until more arrive.
    v = ScanReply(ReplyFraming::Length, reply.data(), 2, 2);
    EXPECT_TRUE(v.partial);

    // Two frames in one read: surplus after the first.
    const Bytes two = Cat(Frame("[00]"), Frame("[00]"));
    v = ScanReply(ReplyFraming::Length, two.data(), static_cast<int>(two.size()), static_cast<int>(two.size()));
    EXPECT_EQ(v.completed, 2);
    EXPECT_TRUE(v.surplus);
    EXPECT_FALSE(v.partial);

    // A complete message then the start of the next: surplus and partial.
    v = ScanReply(ReplyFraming::Length, two.data(), 13, 13);
    EXPECT_EQ(v.completed, 1);
    EXPECT_TRUE(v.surplus);
    EXPECT_TRUE(v.partial);

    // 'y' with 000A: complete at 4 bytes.
    const Bytes bcd = B({'H', 'D', 0x00, 0x0A, 'x'});
    v = ScanReply(ReplyFraming::BcdLength, bcd.data(), 4, 4);
    EXPECT_TRUE(v.partial);  // the header needs more than 4 bytes to be read
    v = ScanReply(ReplyFraming::BcdLength, bcd.data(), 5, 5);
    EXPECT_EQ(v.completed, 1);
    EXPECT_TRUE(v.surplus);  // one byte past the 4-byte message
}

}  // namespace
}  // namespace kp
