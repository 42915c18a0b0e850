#pragma once
// The two serial framings of a terminal message and the receiver that takes
// frames apart, as pure logic: bytes in, bytes and verdicts out, no port, no
// thread, no clock.
//
// StxFrame (own protocol): STX, the message with 0x00..0x03 escaped as 0x01
// and the byte OR 0x04, the LRC (escaped the same way), ETX. The LRC is the
// XOR of STX, the message and ETX.
// DleFrame (second protocol): DLE STX, the message with every DLE doubled,
// DLE ETX, the LRC (never doubled): 0x13 XOR the message.
#include <cstdint>

namespace kp {

inline constexpr unsigned char STX = 0x02;
inline constexpr unsigned char ETX = 0x03;
inline constexpr unsigned char EOT = 0x04;
inline constexpr unsigned char ACK = 0x06;
inline constexpr unsigned char DLE = 0x10;
inline constexpr unsigned char NAK = 0x15;
// Own protocol: the next byte is a control byte, sent OR 0x04.
inline constexpr unsigned char kFrameEscape = 0x01;
inline constexpr unsigned char kEscapeBit = 0x04;

// Starting values of the running LRC.
inline constexpr std::uint8_t kStxLrcSeed = STX ^ 0x01;  // 0x03
inline constexpr std::uint8_t kDleLrcSeed = DLE ^ ETX;   // 0x13
// Own protocol: a good frame, its LRC byte included, leaves this.
inline constexpr std::uint8_t kStxLrcGood = kStxLrcSeed ^ 0x01;  // 0x02

// Room for an outgoing frame, and the longest trailer a frame ends with.
inline constexpr int kFrameCapacity = 9000;
inline constexpr int kMaxFrameTrailer = 3;
// Longest message the receiver collects (own protocol: LRC byte included).
inline constexpr int kMaxReceivedLength = 9000;

// Frames `length` message bytes into `out` (room for `capacity` bytes) and
// returns the frame's length. A message byte is framed only while it and the
// longest trailer still fit; the rest of the message is dropped and the LRC
// covers what was framed.
int EncodeStxFrame(const unsigned char* message, int length, unsigned char* out, int capacity);
int EncodeDleFrame(const unsigned char* message, int length, unsigned char* out, int capacity);
// The number of message bytes that the encoder above framed.
int FramedMessageLength(bool dleFrame, const unsigned char* message, int length, int capacity);

// The receiver's fields, as the engine holds them.
struct ReceiverView {
    int& receiveState;
    std::uint8_t& runningLrc;
    int& dleSeen;
    int& comErrorSeen;
    int& sendState;
    unsigned char* message;  // kMaxReceivedLength bytes; null: counted, not kept
    int& length;
};

// What one byte did to the receiver.
enum class RxStep {
    Consumed,       // taken into the frame, or a control byte of the framing
    IgnoredEot,     // EOT between frames
    FrameStart,     // a frame began (the state is set for it)
    DuplicateStart, // a frame began while another was open; that one is dropped
    Unexpected,     // a byte outside a frame; now discarding
    TooLong,        // the frame would pass kMaxReceivedLength; now discarding
    FrameEnd,       // the frame's end: the caller checks it (FrameIsGood)
};

// One byte through the receiver, for every state but the link's own waits
// for ACK and EOT, which the caller handles before it calls this.
RxStep ReceiverStep(ReceiverView rx, bool dleFrame, unsigned char b);

// At a frame end: own protocol, the LRC was collected with the message;
// second protocol, `lrcByte` is the byte that ended the frame.
bool FrameIsGood(bool dleFrame, std::uint8_t runningLrc, unsigned char lrcByte);

}  // namespace kp
