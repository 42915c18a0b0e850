#include "platform/SerialPort.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <limits>

namespace kp::platform {

namespace {

struct BaudEntry {
    long baud;
    speed_t code;
};

// Each speed is listed because the termios codes are opaque constants, not numbers that can be
// computed from the rate. A rate missing here is refused by both lookups below.
constexpr BaudEntry kBaudTable[] = {
    {110, B110},       {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// The byte that opens an in-band mark when PARMRK is set. A real data byte of this value arrives
// doubled, which is how the decoder tells them apart.
constexpr std::uint8_t kMark = 0xFF;
constexpr std::size_t kRawChunk = 4096;
// A burst is taken in a few reads per wake-up; the rest comes at the next.
constexpr int kMaxReadsPerProgress = 4;
// Longest pause between two looks at a draining output queue.
constexpr long kMaxDrainPollMs = 50;

// Pseudo-terminal slaves: they carry no parity and refuse a request for it
// once the line is set up otherwise as asked.
bool IsPseudoTerminal(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return false;
    }
    // These are the major numbers Linux gives to pseudo-terminal slaves. A descriptor that cannot
    // be examined, or is no character device, counts as an ordinary port and so gets parity.
    const unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

// The steady clock's zero point is arbitrary, so only differences between two results mean
// anything. Both sides are cut to whole milliseconds, which is why callers clamp the difference to
// at least 1.
long NowMs(std::chrono::steady_clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

}  // namespace

bool SerialNameIsDevicePath(std::string_view portName) { return !portName.empty() && portName.front() == '/'; }

// A path passes through unchecked. Otherwise the name is COM in either case plus one to four
// digits: "com3" gives /dev/ttyS2, while "COM", "COM0" and "COM12345" give an empty string.
std::string SerialDevicePath(std::string_view portName) {
    if (SerialNameIsDevicePath(portName)) {
        return std::string(portName);
    }
    if (portName.size() < 4 || portName.size() > 7) {
        return {};
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(portName[i])) != "COM"[i]) {
            return {};
        }
    }
    long n = 0;
    for (std::size_t i = 3; i < portName.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(portName[i]))) {
            return {};
        }
        // The length check above limits this to four digits, so n stays at or below 9999 and
        // cannot overflow.
        n = n * 10 + (portName[i] - '0');
    }
    if (n < 1) {
        return {};
    }
    return "/dev/ttyS" + std::to_string(n - 1);
}

bool SerialBaudSupported(long baud) {
    return std::any_of(std::begin(kBaudTable), std::end(kBaudTable), [baud](const BaudEntry& e) { return e.baud == baud; });
}

// ENXIO and ENODEV occur when the device node exists but nothing is behind it. Open also sets
// ENOENT for a name that maps to no path, so a malformed name counts as not found too.
bool SerialErrorIsNotFound(int err) { return err == ENOENT || err == ENODEV || err == ENXIO; }

// On an unknown rate out is left untouched and errno is EINVAL. The rate is kept beside its code
// because the drain estimate needs the plain number.
bool BuildSerialLineSettings(long baud, SerialLineSettings& out) {
    for (const BaudEntry& e : kBaudTable) {
        if (e.baud == baud) {
            out.baud = baud;
            out.speedCode = static_cast<unsigned>(e.code);
            return true;
        }
    }
    errno = EINVAL;
    return false;
}

// ---- LineMarkDecoder

void LineMarkDecoder::Feed(std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& data, std::vector<LineError>& errors) {
    // Every data byte goes through here so that produced_ stays equal to the number of bytes given
    // out; error positions depend on it.
    auto put = [&](std::uint8_t b) {
        data.push_back(b);
        ++produced_;
    };
    for (std::uint8_t b : raw) {
        switch (state_) {
        case State::Data:
            if (b == kMark) {
                state_ = State::AfterMark;
            } else {
                put(b);
            }
            break;
        case State::AfterMark:
            if (b == kMark) {
                put(kMark);
                state_ = State::Data;
            } else if (b == 0x00) {
                state_ = State::AfterMarkZero;
            } else {
                // Not a mark the line discipline makes; keep what came.
                put(kMark);
                put(b);
                state_ = State::Data;
            }
            break;
        case State::AfterMarkZero:
            // The error is recorded before its byte is counted, so position is the index of the
            // damaged byte itself. Raw 41 FF 00 42 gives data 41 42 and an error at position 1.
            // For a break the zero byte is kept as data too.
            errors.push_back({produced_, b == 0x00 ? kLineErrorBreak : kLineErrorParityOrFraming});
            put(b);
            state_ = State::Data;
            break;
        }
    }
}

// Restarting the count is only valid together with clearing the port's handedOut_ and lineErrors_,
// since positions are compared with handedOut_. Close and Purge do all of this together.
void LineMarkDecoder::Reset() {
    state_ = State::Data;
    produced_ = 0;
}

// ---- SerialPort

SerialPort::SerialPort() { inputInHand_.Set(); }

SerialPort::~SerialPort() { Close(); }

bool SerialPort::Open(std::string_view portName) {
    Close();
    const std::string path = SerialDevicePath(portName);
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    // O_NONBLOCK keeps the open from waiting for a carrier signal and makes later reads and writes
    // return at once, which the single-wait design relies on. O_NOCTTY stops the line from
    // becoming the process's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The lock is what a second engine on the same port runs into.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        errno = EBUSY;
        return false;
    }
    const bool terminal = ::isatty(fd) == 1;
    if (terminal && ::ioctl(fd, TIOCEXCL) != 0) {
        // close may change errno, so the ioctl's error is saved across it.
        const int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    // The members are set only after every step has succeeded, so a failed Open leaves the port
    // closed.
    fd_ = fd;
    isTerminal_ = terminal;
    return true;
}

bool SerialPort::Adopt(int fd) {
    Close();
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return false;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    fd_ = fd;
    // Marked as no terminal even if it is one: Purge then skips the flush, and CheckDrained treats
    // bytes as gone once the descriptor has accepted them.
    isTerminal_ = false;
    return true;
}

void SerialPort::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
    isTerminal_ = false;
    hungUp_ = false;
    hangUpReported_ = false;
    decoder_.Reset();
    input_.clear();
    handedOut_ = 0;
    lineErrors_.clear();
    errorsReached_ = 0;
    eventMask_ = 0;
    eventWait_ = nullptr;
    EndSpan();
}

bool SerialPort::SetupQueues(std::size_t, std::size_t) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    // The attributes are read only to prove that the terminal answers; the values are not used. An
    // adopted descriptor takes the second check and fails with ENOTTY unless it really is a
    // terminal.
    termios t{};
    if (isTerminal_ && ::tcgetattr(fd_, &t) != 0) {
        return false;
    }
    if (!isTerminal_ && ::isatty(fd_) != 1) {
        errno = ENOTTY;
        return false;
    }
    return true;
}

bool SerialPort::ApplyLineSettings(const SerialLineSettings& settings) {
    termios t{};
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (::tcgetattr(fd_, &t) != 0) {
        return false;
    }
    // Raw: ETX, EOT, FS, XON/XOFF and CR/LF must pass untouched. Parity,
    // framing and break errors are marked in-band at their byte.
    t.c_iflag = INPCK | PARMRK;
    t.c_oflag = 0;
    t.c_lflag = 0;
    // PARENB without PARODD means even parity, and leaving out CSTOPB means one stop bit. CLOCAL
    // ignores the modem control lines, so a cable without carrier detect still works.
    t.c_cflag = CS8 | (IsPseudoTerminal(fd_) ? 0 : PARENB) | CREAD | CLOCAL;
    // With VMIN at 0 an idle line could make read return 0, which PullInput takes for a hang-up.
    // At 1 an idle non-blocking read gives EAGAIN instead.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    const auto speed = static_cast<speed_t>(settings.speedCode);
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) {
        return false;
    }
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
        return false;
    }
    // tcsetattr succeeds when any part was taken; check the parts we need.
    termios back{};
    if (::tcgetattr(fd_, &back) != 0) {
        return false;
    }
    // Only settings that would alter the bytes or their framing are compared. Parity is compared
    // with what was requested, so a pseudo-terminal passes without it.
    const tcflag_t cflagMask = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;
    if ((back.c_cflag & cflagMask) != (t.c_cflag & cflagMask) || (back.c_iflag & (INPCK | PARMRK | IXON | IXOFF | ISTRIP)) != (INPCK | PARMRK) ||
        ::cfgetospeed(&back) != speed) {
        errno = EINVAL;
        return false;
    }
    // Stored only once the line has confirmed the speed, because CheckDrained computes its pauses
    // from it.
    baud_ = settings.baud;
    return true;
}

bool SerialPort::SetLineErrorEvents(std::uint32_t mask) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    eventMask_ = mask;
    return true;
}

void SerialPort::Purge() {
    if (fd_ >= 0 && isTerminal_) {
        ::tcflush(fd_, TCIOFLUSH);
    }
    decoder_.Reset();
    input_.clear();
    handedOut_ = 0;
    lineErrors_.clear();
    errorsReached_ = 0;
    EndSpan();
}

bool SerialPort::SetTimeouts(std::uint32_t readInterval, std::uint32_t writeMultiplier, std::uint32_t writeConstant) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    // An interval of 0 is raised to 1 ms, so the timer is never started with zero.
    readIntervalMs_ = std::max<std::uint32_t>(readInterval, 1);
    writeMultiplierMs_ = writeMultiplier;
    writeConstantMs_ = writeConstant;
    return true;
}

// ---- reading

void SerialPort::OpenSpan(const SerialReadRecord& read) {
    if (!spanOpen_) {
        spanOpen_ = true;
        spanCount_ = read.count;
    }
    if (spanCount_ >= read.capacity) {
        EndSpan();
        return;
    }
    spanEnd_.Start(static_cast<int>(readIntervalMs_));
}

void SerialPort::EndSpan() {
    spanOpen_ = false;
    spanCount_ = 0;
    spanEnd_.Stop();
}

void SerialPort::RaiseLineError() {
    const LineError e = lineErrors_.front();
    lineErrors_.erase(lineErrors_.begin());
    if ((eventMask_ & kCommEventError) == 0) {
        return;
    }
    // The read without a boundary would have ended before the mark.
    EndSpan();
    errorsReached_ |= e.bits;
    if (eventWait_ != nullptr) {
        eventWait_->mask = kCommEventError;
        eventWait_->pending = false;
        eventWait_->event.Set();
        eventWait_ = nullptr;
    } else {
        errorEventUnreported_ = true;
    }
}

// Moves decoded bytes into the read up to a line-error mark, the read's
// capacity or the owner's boundary; true when it moved any. `atBoundary`
// tells that the last byte moved ends the read.
bool SerialPort::TakeInput(SerialReadRecord& read, bool& atBoundary) {
    bool moved = false;
    atBoundary = false;
    for (;;) {
        if (errorsReached_ != 0) {
            break;  // the read stops before the mark until the error is cleared
        }
        if (!lineErrors_.empty() && lineErrors_.front().position <= handedOut_) {
            RaiseLineError();
            continue;
        }
        if (input_.empty() || read.count >= read.capacity) {
            break;
        }
        read.buffer[read.count++] = input_.front();
        input_.pop_front();
        ++handedOut_;
        moved = true;
        if (spanOpen_ && ++spanCount_ >= read.capacity) {
            EndSpan();
        }
        if (read.boundary != nullptr && read.boundary->EndsAfter(std::span<const std::uint8_t>(read.buffer, read.count))) {
            atBoundary = true;
            break;
        }
    }
    if (moved && spanOpen_) {
        spanEnd_.Start(static_cast<int>(readIntervalMs_));
    }
    return moved;
}

void SerialPort::PullInput() {
    std::uint8_t raw[kRawChunk];
    std::vector<std::uint8_t> data;
    std::vector<LineError> errors;
    for (int i = 0; i < kMaxReadsPerProgress; ++i) {
        const ssize_t n = ::read(fd_, raw, sizeof raw);
        if (n > 0) {
            data.clear();
            decoder_.Feed(std::span<const std::uint8_t>(raw, static_cast<std::size_t>(n)), data, errors);
            input_.insert(input_.end(), data.begin(), data.end());
            // A short read means the driver had no more for now, so another call would most likely
            // just return EAGAIN.
            if (static_cast<std::size_t>(n) < sizeof raw) {
                break;
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            break;
        }
        // End of file or an I/O error: the adapter went away or the peer
        // closed. The descriptor is not watched any more.
        hungUpError_ = n == 0 ? EIO : errno;
        hungUp_ = true;
        break;
    }
    // Positions count over the whole stream, so appending keeps the list sorted, and TakeInput
    // needs to look only at the front.
    lineErrors_.insert(lineErrors_.end(), errors.begin(), errors.end());
}

// pending stays true here; the set event is what makes ReadWaiting false, and GetReadResult clears
// pending when the owner collects the outcome.
void SerialPort::CompleteRead(SerialReadRecord& read, int error) {
    read.interval.Stop();
    read.error = error;
    read.done->Set();
}

SerialPort::ReadStart SerialPort::StartRead(SerialReadRecord& read, std::uint8_t* buffer, std::size_t capacity) {
    if (fd_ < 0) {
        errno = EBADF;
        return ReadStart::Failed;
    }
    read.done->Reset();
    read.interval.Stop();
    read.buffer = buffer;
    read.capacity = capacity;
    read.count = 0;
    read.error = 0;
    read.pending = true;
    if (read.boundary != nullptr) {
        read.boundary->ReadStarted();
    }
    // Bytes taken in before (behind an earlier read's boundary) are handed
    // out at once when they reach the next boundary (or fill the read);
    // otherwise the read goes on with them like any other.
    bool atBoundary = false;
    TakeInput(read, atBoundary);
    if (read.count > 0 && (atBoundary || read.count >= read.capacity || errorsReached_ != 0)) {
        if (atBoundary) {
            OpenSpan(read);
        }
        read.pending = false;
        return ReadStart::Completed;
    }
    if (read.count > 0) {
        read.interval.Start(static_cast<int>(readIntervalMs_));
        return ReadStart::Pending;
    }
    if (hungUp_ && !hangUpReported_) {
        hangUpReported_ = true;
        read.pending = false;
        errno = hungUpError_;
        return ReadStart::Failed;
    }
    return ReadStart::Pending;
}

bool SerialPort::GetReadResult(SerialReadRecord& read) {
    read.pending = false;
    read.interval.Stop();
    if (read.error != 0) {
        errno = read.error;
        return false;
    }
    return true;
}

bool SerialPort::ReadWaiting(const SerialReadRecord& read) const {
    return read.pending && !read.done->IsSet();
}

// ---- line-error wait

bool SerialPort::WaitLineEvent(SerialEventRecord& record) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (errorEventUnreported_) {
        errorEventUnreported_ = false;
        record.mask = kCommEventError;
        record.pending = false;
        return true;
    }
    record.mask = 0;
    record.pending = true;
    // The port keeps this pointer until an error is raised or the port is closed, so the record
    // must stay alive that long. A second call replaces the earlier wait.
    eventWait_ = &record;
    // A false result with errno 0 means that the wait is outstanding, as opposed to a failure such
    // as EBADF.
    errno = 0;
    return false;
}

std::uint32_t SerialPort::ClearErrors() {
    const std::uint32_t bits = errorsReached_;
    errorsReached_ = 0;
    // An error cleared here must not be reported by a later WaitLineEvent, so the unreported flag
    // goes with it.
    errorEventUnreported_ = false;
    return bits;
}

// ---- writing

void SerialPort::CompleteWrite(SerialWriteRecord& write, int error) {
    write.drain.Stop();
    write.expiry.Stop();
    write.queue.clear();
    write.busy = false;
    write.bytesInWrite = 0;
    write.error = error;
    write.done->Set();
}

// Returns 0 both when everything was taken and when the port is full, so callers must look at the
// queue to tell which. Any other result is an errno value.
int SerialPort::PushOutput(SerialWriteRecord& write) {
    std::uint8_t chunk[kRawChunk];
    while (!write.queue.empty()) {
        const std::size_t n = std::min(write.queue.size(), sizeof chunk);
        // A deque is not contiguous, so bytes are copied into a flat chunk, and only those the
        // port accepted are removed from the queue.
        std::copy_n(write.queue.begin(), n, chunk);
        const ssize_t w = ::write(fd_, chunk, n);
        if (w > 0) {
            write.queue.erase(write.queue.begin(), write.queue.begin() + w);
            continue;
        }
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return 0;
        }
        return w < 0 ? errno : EIO;
    }
    return 0;
}

void SerialPort::CheckDrained(SerialWriteRecord& write) {
    int queued = 0;
    if (isTerminal_ && ::ioctl(fd_, TIOCOUTQ, &queued) != 0) {
        queued = 0;
    }
    const auto now = MonotonicNow();
    if (queued <= 0 || now >= write.deadline) {
        CompleteWrite(write, 0);
        return;
    }
    // Look again about when the queued bytes should have left (11 bits each).
    long ms = static_cast<long>(queued) * 11 * 1000 / std::max(baud_, 1L);
    ms = std::clamp(ms, 1L, kMaxDrainPollMs);
    ms = std::min(ms, std::max(1L, NowMs(write.deadline) - NowMs(now)));
    write.drain.Start(static_cast<int>(ms));
}

bool SerialPort::StartWrite(SerialWriteRecord& write, const std::uint8_t* bytes, std::size_t length) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    const bool earlier = write.busy;
    if (!earlier) {
        write.busy = true;
        write.bytesInWrite = 0;
        write.error = 0;
    }
    // A new write extends the one in progress: completion means that
    // everything written so far has left the port.
    write.done->Reset();
    write.drain.Stop();
    write.queue.insert(write.queue.end(), bytes, bytes + length);
    write.bytesInWrite += length;
    write.deadline = MonotonicNow() +
                     std::chrono::milliseconds(static_cast<long long>(writeMultiplierMs_) * static_cast<long long>(write.queue.size()) +
                                               writeConstantMs_);
    const int err = PushOutput(write);
    if (err != 0) {
        if (earlier) {
            CompleteWrite(write, err);
        } else {
            write.queue.clear();
            write.busy = false;
            write.bytesInWrite = 0;
        }
        errno = err;
        return false;
    }
    if (write.queue.empty()) {
        CheckDrained(write);
    } else {
        ArmWriteExpiry(write);
    }
    return true;
}

void SerialPort::ArmWriteExpiry(SerialWriteRecord& write) {
    // A port that stops taking bytes (a frozen adapter, a peer that does not
    // read) must still end the write, or the owner waits for ever.
    const auto now = MonotonicNow();
    const long ms = std::max(1L, NowMs(write.deadline) - NowMs(now));
    write.expiry.Start(static_cast<int>(std::min<long>(ms, std::numeric_limits<int>::max())));
}

// ---- the owner's wait

void SerialPort::AppendWaitItems(const SerialReadRecord& read, const SerialWriteRecord& write, std::vector<WaitItem>& items) const {
    if (fd_ < 0) {
        return;
    }
    const bool reading = ReadWaiting(read);
    if (reading && !hungUp_ && errorsReached_ == 0) {
        items.push_back({fd_, POLLIN});
    }
    if (reading && read.count > 0) {
        items.push_back({read.interval.Fd(), POLLIN});
    }
    if (reading && errorsReached_ == 0 && !input_.empty()) {
        items.push_back({inputInHand_.Fd(), POLLIN});
    }
    if (spanOpen_) {
        items.push_back({spanEnd_.Fd(), POLLIN});
    }
    if (write.busy && !write.queue.empty() && !hungUp_) {
        items.push_back({fd_, POLLOUT});
    }
    if (write.busy && !write.queue.empty()) {
        items.push_back({write.expiry.Fd(), POLLIN});
    }
    if (write.busy && write.queue.empty()) {
        items.push_back({write.drain.Fd(), POLLIN});
    }
}

void SerialPort::Progress(SerialReadRecord& read, SerialWriteRecord& write) {
    if (fd_ < 0) {
        return;
    }
    bool moved = false;
    if (ReadWaiting(read)) {
        if (!hungUp_ && errorsReached_ == 0) {
            PullInput();
        }
        bool atBoundary = false;
        moved = TakeInput(read, atBoundary);
        if (read.count > 0 && atBoundary) {
            OpenSpan(read);
            CompleteRead(read, 0);
        } else if (read.count > 0 && (errorsReached_ != 0 || read.count >= read.capacity)) {
            CompleteRead(read, 0);
        } else if (read.count > 0 && read.interval.ConsumeExpiry() && !moved) {
            CompleteRead(read, 0);
            EndSpan();  // the interval read ends with this one
        } else if (moved) {
            read.interval.Start(static_cast<int>(readIntervalMs_));
        } else if (read.count == 0 && hungUp_ && !hangUpReported_) {
            hangUpReported_ = true;
            CompleteRead(read, hungUpError_);
        }
    }
    // The interval read ends when the line has been quiet for the interval
    // (a byte taken just now keeps it going) or the line went away. A read
    // that holds bytes ends it itself, when its own interval runs out.
    if (spanOpen_ && (hungUp_ || (!moved && spanEnd_.ConsumeExpiry() && !(ReadWaiting(read) && read.count > 0)))) {
        EndSpan();
    }
    if (write.busy) {
        if (hungUp_) {
            CompleteWrite(write, hungUpError_);
        } else if (!write.queue.empty()) {
            const bool expired = write.expiry.ConsumeExpiry();
            const int err = PushOutput(write);
            if (err != 0) {
                CompleteWrite(write, err);
            } else if (write.queue.empty()) {
                write.expiry.Stop();
                CheckDrained(write);
            } else if (expired || MonotonicNow() >= write.deadline) {
                CompleteWrite(write, ETIMEDOUT);
            }
        } else if (write.drain.ConsumeExpiry()) {
            CheckDrained(write);
        }
    }
}

}  // namespace kp::platform
