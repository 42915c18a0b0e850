#pragma once
// Serial port stand-in on termios: raw 8E1 line without flow control, line
// errors marked in-band by the line discipline, and a read and a write that
// complete in the background of the owner's one wait (no I/O threads).
//
// Reads complete a read interval after the last byte, when the buffer is
// full, just before a line-error mark, or at once after the byte that the
// owner's read boundary names (the bytes behind it stay for the next read,
// which takes them at once and ends at the next boundary, or goes on like any
// other read). After such an early end the port keeps track of
// the read that the interval alone would have made (IntervalReadOpen), so
// that the owner can hold back what that read would only have led to once it
// was over. A write completes when the output
// queue has drained or its deadline (per byte plus a constant) has passed;
// bytes that the port has not taken by the deadline fail it (ETIMEDOUT).
// Failing calls return false and leave errno set, so that the caller can log
// the system's error number.
#include <climits>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Event.h"
#include "platform/OneShotTimer.h"
#include "platform/Wait.h"

namespace kp::platform {

// Line-error bits, as the engine prints them after "COM error:".
inline constexpr std::uint32_t kLineErrorOverrun = 0x0002;
inline constexpr std::uint32_t kLineErrorParity = 0x0004;
inline constexpr std::uint32_t kLineErrorFraming = 0x0008;
inline constexpr std::uint32_t kLineErrorBreak = 0x0010;
// The line discipline marks a parity and a framing error alike.
inline constexpr std::uint32_t kLineErrorParityOrFraming = kLineErrorParity | kLineErrorFraming;

// The event mask bit of a line error.
inline constexpr std::uint32_t kCommEventError = 0x0080;

// "COMn" (n >= 1) names /dev/ttyS(n-1); a name starting with '/' is a device
// path as it stands. Anything else names no device (empty result).
std::string SerialDevicePath(std::string_view portName);

// A port name that is a device path; it may be as long as a path can be
// (kMaxSerialDevicePath characters), as the names under /dev/serial/by-id/ are.
bool SerialNameIsDevicePath(std::string_view portName);
inline constexpr std::size_t kMaxSerialDevicePath = PATH_MAX - 1;

// Baud rates the line can be set to; others are refused.
bool SerialBaudSupported(long baud);

// True for the errno values that mean "no such device".
bool SerialErrorIsNotFound(int err);

// A line error found in the marked stream: it came before data byte
// `position` (counted over all data bytes the decoder has given out).
struct LineError {
    std::uint64_t position = 0;
    std::uint32_t bits = 0;
};

// Turns the marked byte stream of a terminal with INPCK|PARMRK into data
// bytes and line errors: FF FF is a data byte FF, FF 00 00 a break, FF 00 x
// a parity or framing error on byte x (x is kept as data). A mark may be
// split over reads; the decoder keeps its state between them.
class LineMarkDecoder {
public:
    void Feed(std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& data, std::vector<LineError>& errors);
    void Reset();
    std::uint64_t DataCount() const { return produced_; }

private:
    enum class State { Data, AfterMark, AfterMarkZero };
    State state_ = State::Data;
    std::uint64_t produced_ = 0;
};

// Line settings built from a baud rate: 8 data bits, even parity, 1 stop bit,
// raw input and output, no flow control, input parity marking.
struct SerialLineSettings {
    long baud = 0;
    unsigned speedCode = 0;
};
bool BuildSerialLineSettings(long baud, SerialLineSettings& out);

// Where a read may end before its interval: the owner's framing knows. The
// port asks it after every byte a read takes, on the owner's thread.
class ReadBoundary {
public:
    virtual ~ReadBoundary() = default;
    // A new read starts.
    virtual void ReadStarted() = 0;
    // `taken` holds the read's bytes so far, the last one just taken: true
    // when the read ends after it.
    virtual bool EndsAfter(std::span<const std::uint8_t> taken) = 0;
};

// The read record: one outstanding read into a caller's buffer. `done` is
// the owner's completion event, set when the read has completed or failed.
struct SerialReadRecord {
    Event* done = nullptr;
    ReadBoundary* boundary = nullptr;  // none: a read ends by its interval or its limits
    OneShotTimer interval;  // the read interval after the last byte
    std::uint8_t* buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t count = 0;
    bool pending = false;
    int error = 0;
};

// The write record: writes are queued in order and complete together once
// all of them have left the port.
struct SerialWriteRecord {
    Event* done = nullptr;  // the owner's completion event
    OneShotTimer drain;  // re-checks the driver's output queue
    OneShotTimer expiry;  // the deadline, while bytes still wait for the port
    std::deque<std::uint8_t> queue;
    bool busy = false;
    std::size_t bytesInWrite = 0;
    std::chrono::steady_clock::time_point deadline{};
    int error = 0;
};

// The record of the line-error wait.
struct SerialEventRecord {
    Event event;
    std::uint32_t mask = 0;
    bool pending = false;
};

class SerialPort {
public:
    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    // Opens the named port for reading and writing, not as controlling
    // terminal, non-blocking, and held exclusively (a lock that a second
    // opener sees, and exclusive mode against others). EBUSY when held.
    bool Open(std::string_view portName);
    // Descriptor seam: adopts a descriptor that already carries a marked
    // byte stream (a test's pipe or socket); no line settings are made.
    bool Adopt(int fd);
    void Close();

    // The device must be a terminal; queue sizes are the driver's own.
    bool SetupQueues(std::size_t inBytes, std::size_t outBytes);
    bool ApplyLineSettings(const SerialLineSettings& settings);
    bool SetLineErrorEvents(std::uint32_t mask);
    // Drops queued input and output and forgets pending line errors.
    void Purge();

    // Read interval in ms; write deadline = multiplier * bytes + constant.
    bool SetTimeouts(std::uint32_t readInterval, std::uint32_t writeMultiplier, std::uint32_t writeConstant);

    enum class ReadStart { Completed, Pending, Failed };
    // Starts a read of up to `capacity` bytes; Completed when bytes already
    // received are handed out at once (record.count holds their number):
    // when they reach the owner's boundary, fill the read or run up to a
    // line-error mark. Bytes in hand short of that stay in the pending read.
    ReadStart StartRead(SerialReadRecord& record, std::uint8_t* buffer, std::size_t capacity);
    // The outcome of a completed read: true with record.count, or false with
    // errno set. Ends the read either way.
    bool GetReadResult(SerialReadRecord& record);

    // Queues bytes for writing (copied); false with errno when the port
    // refuses them at once.
    bool StartWrite(SerialWriteRecord& record, const std::uint8_t* bytes, std::size_t length);

    // Line-error wait: true when it completed at once (record.mask set).
    bool WaitLineEvent(SerialEventRecord& record);
    // Returns the line-error bits reached so far and clears them; the read
    // may then go on past the mark.
    std::uint32_t ClearErrors();

    // The owner's wait: the port's own descriptors, appended after the
    // owner's objects, and the progress made when one of them is ready.
    void AppendWaitItems(const SerialReadRecord& read, const SerialWriteRecord& write, std::vector<WaitItem>& items) const;
    void Progress(SerialReadRecord& read, SerialWriteRecord& write);

    bool HungUp() const { return hungUp_; }

    // True after a read that ended at the owner's boundary, for as long as
    // the read without a boundary would still be taking bytes: until the line
    // has been quiet for the read interval, a line-error mark is reached or a
    // whole read's worth of bytes has come. Reads that end at boundaries
    // meanwhile belong to the same interval read. Its end shows in the
    // owner's wait through AppendWaitItems and Progress.
    bool IntervalReadOpen() const { return spanOpen_; }

private:
    void PullInput();
    bool TakeInput(SerialReadRecord& read, bool& atBoundary);
    bool ReadWaiting(const SerialReadRecord& read) const;
    void CompleteRead(SerialReadRecord& read, int error);
    int PushOutput(SerialWriteRecord& write);
    void CheckDrained(SerialWriteRecord& write);
    void CompleteWrite(SerialWriteRecord& write, int error);
    void ArmWriteExpiry(SerialWriteRecord& write);
    void RaiseLineError();
    void OpenSpan(const SerialReadRecord& read);
    void EndSpan();

    int fd_ = -1;
    bool isTerminal_ = false;
    bool hungUp_ = false;
    bool hangUpReported_ = false;
    int hungUpError_ = 0;
    long baud_ = 9600;
    std::uint32_t readIntervalMs_ = 10;
    std::uint32_t writeMultiplierMs_ = 10;
    std::uint32_t writeConstantMs_ = 1000;
    LineMarkDecoder decoder_;
    std::deque<std::uint8_t> input_;       // decoded bytes not yet handed out
    std::uint64_t handedOut_ = 0;          // data bytes handed out so far
    std::vector<LineError> lineErrors_;    // errors ahead of or at the read position
    std::uint32_t errorsReached_ = 0;      // bits of the marks the read has reached
    bool errorEventUnreported_ = false;    // reached while no line-error wait was out
    std::uint32_t eventMask_ = 0;
    SerialEventRecord* eventWait_ = nullptr;
    // Always set: waited on while decoded bytes wait for a read that may
    // take them (behind a line-error mark once it is cleared), so that they
    // are taken when the owner's wait comes to the port, after its own cases.
    Event inputInHand_;
    // The interval read behind reads that ended at a boundary.
    bool spanOpen_ = false;
    std::size_t spanCount_ = 0;
    OneShotTimer spanEnd_;  // the read interval after the span's last byte
};

}  // namespace kp::platform
