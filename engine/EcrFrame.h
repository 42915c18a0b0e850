#pragma once
// The byte layouts of the TCP link: EcrFrame (the wire format to the payment
// terminal via ethernet), LinkRequest (what the engine hands CHostCom),
// ReplyFraming (how a reply's end is found) and the host relay messages.
// Pure values and functions: no socket, no thread, no clock.
// Multi-byte numbers are big-endian unless stated otherwise.
#include <array>
#include <cstdint>
#include <cstring>

namespace kp {

// ---------------------------------------------------------------- EcrFrame
// N (2 bytes, = message length + 4), "ECR", the message, ";".
inline constexpr int kEcrDefaultPort = 9500;
inline constexpr int kEcrLengthBytes = 2;
inline constexpr int kEcrMessageOffset = 5;  // after N and "ECR"
inline constexpr int kEcrOverhead = 6;       // N, "ECR" and ";"
inline constexpr char kEcrTag[] = "ECR";
inline constexpr unsigned char kEcrEnd = ';';
// A frame that announces fewer bytes than "ECR", one message byte and ";"
// carries no message.
inline constexpr int kEcrMinLengthField = 5;

// Writes the frame of `message` into `out`; the frame's length, or -1 when it
// does not fit or the message is too long for the 16-bit length field.
int BuildEcrFrame(const unsigned char* message, int length, unsigned char* out, int capacity);

// ---------------------------------------------------------------- LinkRequest
// [0..1] not read, [2..5] IPv4 address first octet first, [6..7] port,
// [8] reply wait in seconds (0: none, close after sending), [9] ReplyFraming
// flag, [10..] the bytes to send.
inline constexpr int kLinkRequestHeaderLength = 10;
inline constexpr int kLinkAddressOffset = 2;
inline constexpr int kLinkPortOffset = 6;
inline constexpr int kLinkReplyWaitOffset = 8;
inline constexpr int kLinkFramingOffset = 9;
inline constexpr int kMaxLinkPayload = 9000;
// Reply wait of every message the engine sends via ethernet: '<' is 60 s.
inline constexpr unsigned char kViaEthernetReplyWait = '<';
// LinkRequest bytes around an EcrFrame: header 10 + frame overhead 6.
inline constexpr int kViaEthernetRequestOverhead = kLinkRequestHeaderLength + kEcrOverhead;

struct LinkRequest {
    std::array<std::uint8_t, 4> address{};
    std::uint16_t port = 0;
    int replyWait = 0;  // seconds
    unsigned char framing = 0;
    const unsigned char* payload = nullptr;
    int payloadLength = 0;
};

// Takes a LinkRequest apart; false when it is shorter than its header or its
// payload longer than kMaxLinkPayload (the link then sends nothing).
bool ParseLinkRequest(const unsigned char* bytes, int length, LinkRequest& out);

// The LinkRequest for one message to the terminal via ethernet: reply wait
// '<', framing 'Y', payload its EcrFrame. Returns message length + 16, or -1
// when it does not fit.
int BuildViaEthernetRequest(const std::array<std::uint8_t, 4>& address, int port, const unsigned char* message,
                            int length, unsigned char* out, int capacity);

// ---------------------------------------------------------------- ReplyFraming
inline constexpr unsigned char FRAMING_LENGTH = 'Y';      // 2-byte length L: message is L + 2
inline constexpr unsigned char FRAMING_BCD_LENGTH = 'y';  // BCD length V in bytes 2..3: V + 4
inline constexpr unsigned char FRAMING_NONE = 0;          // any other flag: every read is a reply

enum class ReplyFraming { Length, BcdLength, None };
ReplyFraming FramingFromFlag(unsigned char flag);

// Reads two bytes as four hexadecimal characters, high half first, and those
// as a decimal number that stops at the first character that is not a digit.
int BcdLength(std::uint8_t high, std::uint8_t low);

// Total length of the message that starts at `message`, from its own header,
// or -1 while fewer header bytes than needed have arrived (more than 2 for
// Length, more than 4 for BcdLength). None has no length: -1.
int ExpectedMessageLength(ReplyFraming framing, const unsigned char* message, int available);

// Where the first message of a gathered run ends.
enum class CutKind { Incomplete, Complete, Refused };
struct MessageCut {
    CutKind kind = CutKind::Incomplete;
    int length = 0;  // bytes of the first message (Complete, Refused)
};
// `minLengthField` > 0 refuses a Length-framed message whose length field is
// below it (as a whole, once it has arrived).
MessageCut CutFirstMessage(ReplyFraming framing, const unsigned char* data, int available, int minLengthField);

// What a read did to a length-framed reply gathered from `data[0..total)`,
// of which the last `readLength` bytes came with this read.
struct ReadVerdict {
    int completed = 0;      // messages whose end came with this read
    bool surplus = false;   // the read went on past the end of the first of them
    bool partial = false;   // the run ends inside an incomplete message
};
ReadVerdict ScanReply(ReplyFraming framing, const unsigned char* data, int total, int readLength);

// Cuts every complete message off the front of buffer[0..length), in order:
// complete(size) for each (the message is at buffer[0..size) during the
// call), refused(size) for each refused one. An incomplete rest is moved to
// the front of the buffer; its length is returned.
template <class Complete, class Refused>
int TakeCompleteMessages(ReplyFraming framing, unsigned char* buffer, int length, int minLengthField,
                         Complete&& complete, Refused&& refused)
{
    // Every cut removes at least two bytes, so this ends.
    while (length > 0) {
        const MessageCut cut = CutFirstMessage(framing, buffer, length, minLengthField);
        if (cut.kind == CutKind::Incomplete) break;
        if (cut.kind == CutKind::Complete)
            complete(cut.length);
        else
            refused(cut.length);
        length -= cut.length;
        if (length > 0) std::memmove(buffer, buffer + cut.length, static_cast<std::size_t>(length));
    }
    return length;
}

// ---------------------------------------------------------------- relay messages
// MSG_LINK_ERROR: 'u', ErrorCode (2 bytes), low 16 bits of the error number.
std::array<unsigned char, 5> BuildLinkError(int code, std::uint32_t osError);

// A bank host the relay will not connect to: unspecified (0/8), broadcast,
// multicast, reserved (240/4) addresses, and port 0. Loopback and private
// addresses stay allowed: shop gateways use them.
bool IsRefusedRelayAddress(const std::array<std::uint8_t, 4>& address, std::uint16_t port);

}  // namespace kp
