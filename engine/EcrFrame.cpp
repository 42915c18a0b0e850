/*
 * Turns outgoing messages into the bytes the link sends and finds where each reply ends in the
 * bytes that come back. BuildViaEthernetRequest puts a link header in front of BuildEcrFrame's
 * output, and ParseLinkRequest splits such a request into its fields again. For replies,
 * CutFirstMessage compares the length from ExpectedMessageLength with what has arrived, and
 * ScanReply repeats that cut along the run. Nothing is remembered between calls, so the caller
 * keeps the gathered bytes and passes them in again after each read.
 */
#include "engine/EcrFrame.h"

#include <cstring>

namespace kp {

int BuildEcrFrame(const unsigned char* message, int length, unsigned char* out, int capacity)
{
    // Checked before any write, so a refusal leaves out untouched. A 10-byte message announces 14
    // in its length field and takes 16 bytes in all.
    if (length < 0 || length + 4 > 0xFFFF || length + kEcrOverhead > capacity) return -1;
    const int n = length + 4;
    out[0] = static_cast<unsigned char>(n >> 8);
    out[1] = static_cast<unsigned char>(n & 0xFF);
    std::memcpy(out + kEcrLengthBytes, kEcrTag, 3);
    // memcpy must not get a null pointer even for zero bytes, so an empty message skips it.
    if (length > 0) std::memcpy(out + kEcrMessageOffset, message, static_cast<std::size_t>(length));
    out[kEcrMessageOffset + length] = kEcrEnd;
    return length + kEcrOverhead;
}

bool ParseLinkRequest(const unsigned char* bytes, int length, LinkRequest& out)
{
    if (bytes == nullptr || length < kLinkRequestHeaderLength) return false;
    if (length - kLinkRequestHeaderLength > kMaxLinkPayload) return false;
    for (int i = 0; i < 4; ++i) out.address[static_cast<std::size_t>(i)] = bytes[kLinkAddressOffset + i];
    out.port = static_cast<std::uint16_t>((bytes[kLinkPortOffset] << 8) | bytes[kLinkPortOffset + 1]);
    out.replyWait = bytes[kLinkReplyWaitOffset];
    out.framing = bytes[kLinkFramingOffset];
    // Points into the caller's bytes, so the parsed request is valid only as long as that buffer
    // is.
    out.payload = bytes + kLinkRequestHeaderLength;
    out.payloadLength = length - kLinkRequestHeaderLength;
    return true;
}

int BuildViaEthernetRequest(const std::array<std::uint8_t, 4>& address, int port, const unsigned char* message,
                            int length, unsigned char* out, int capacity)
{
    if (capacity < kLinkRequestHeaderLength) return -1;
    // Built directly in its final place behind the header. The payload limit of 9000 includes the
    // frame's 6 extra bytes, so the longest message is 8994.
    const int frame = BuildEcrFrame(message, length, out + kLinkRequestHeaderLength,
                                    capacity - kLinkRequestHeaderLength);
    if (frame < 0 || frame > kMaxLinkPayload) return -1;
    out[0] = 0;
    out[1] = 0;
    for (int i = 0; i < 4; ++i) out[kLinkAddressOffset + i] = address[static_cast<std::size_t>(i)];
    out[kLinkPortOffset] = static_cast<unsigned char>((port >> 8) & 0xFF);
    out[kLinkPortOffset + 1] = static_cast<unsigned char>(port & 0xFF);
    out[kLinkReplyWaitOffset] = kViaEthernetReplyWait;
    out[kLinkFramingOffset] = FRAMING_LENGTH;
    return kLinkRequestHeaderLength + frame;
}

ReplyFraming FramingFromFlag(unsigned char flag)
{
    if (flag == FRAMING_LENGTH) return ReplyFraming::Length;
    if (flag == FRAMING_BCD_LENGTH) return ReplyFraming::BcdLength;
    return ReplyFraming::None;
}

int BcdLength(std::uint8_t high, std::uint8_t low)
{
    // 0x12 0x34 gives 1234, 0x01 0x2A stops at the 'A' and gives 12, and a leading 'A' gives 0.
    const int halves[4] = {high >> 4, high & 0x0F, low >> 4, low & 0x0F};
    int value = 0;
    for (int half : halves) {
        if (half > 9) break;  // 'A'..'F' ends the number
        value = value * 10 + half;
    }
    return value;
}

int ExpectedMessageLength(ReplyFraming framing, const unsigned char* message, int available)
{
    switch (framing) {
    case ReplyFraming::Length:
        if (available <= 2) return -1;
        return ((message[0] << 8) | message[1]) + 2;
    case ReplyFraming::BcdLength:
        if (available <= 4) return -1;
        return BcdLength(message[2], message[3]) + 4;
    case ReplyFraming::None:
        break;
    }
    return -1;
}

MessageCut CutFirstMessage(ReplyFraming framing, const unsigned char* data, int available, int minLengthField)
{
    const int expected = ExpectedMessageLength(framing, data, available);
    if (expected < 0 || available < expected) return {CutKind::Incomplete, 0};
    // expected - 2 is the length field itself. With a minimum of 5, an empty frame announcing 4 is
    // refused; its length of 6 is still returned so the caller can skip it.
    if (framing == ReplyFraming::Length && minLengthField > 0 && expected - 2 < minLengthField)
        return {CutKind::Refused, expected};
    return {CutKind::Complete, expected};
}

ReadVerdict ScanReply(ReplyFraming framing, const unsigned char* data, int total, int readLength)
{
    ReadVerdict verdict;
    const int readStart = total - readLength;
    int start = 0;
    bool firstEndSeen = false;
    while (start < total) {
        // A minimum of 0 turns refusal off, so short frames count as completed here. Each cut is
        // at least 2 bytes long, which keeps the loop advancing.
        const MessageCut cut = CutFirstMessage(framing, data + start, total - start, 0);
        if (cut.kind == CutKind::Incomplete) {
            verdict.partial = true;
            break;
        }
        const int end = start + cut.length;
        // Messages that ended in earlier reads are passed over. With total 20, readLength 8 and
        // two 10-byte messages, readStart is 12, so only the second counts.
        if (end > readStart) {
            ++verdict.completed;
            if (!firstEndSeen && end < total) verdict.surplus = true;
            firstEndSeen = true;
        }
        start = end;
    }
    return verdict;
}

std::array<unsigned char, 5> BuildLinkError(int code, std::uint32_t osError)
{
    // The upper 16 bits of osError are dropped; 10060 becomes 0x27 0x4C.
    return {'u', static_cast<unsigned char>((code >> 8) & 0xFF), static_cast<unsigned char>(code & 0xFF),
            static_cast<unsigned char>((osError >> 8) & 0xFF), static_cast<unsigned char>(osError & 0xFF)};
}

bool IsRefusedRelayAddress(const std::array<std::uint8_t, 4>& address, std::uint16_t port)
{
    if (port == 0) return true;
    if (address[0] == 0) return true;     // unspecified, "this network"
    if (address[0] >= 224) return true;   // multicast 224/4, reserved 240/4, broadcast
    return false;
}

}  // namespace kp
