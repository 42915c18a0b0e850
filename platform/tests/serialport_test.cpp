// The serial port stand-in: names, baud table, the line-mark decoder, and
// reads and writes over a pseudo-terminal and over the descriptor seam.
#include "platform/SerialPort.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/OneShotTimer.h"

namespace kp::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// COM numbers count from one and ttyS numbers from zero, so COM12 becomes /dev/ttyS11. The /dev
// paths pass through unchanged. The other names give an empty string: COM0, which would need
// ttyS-1, a bare ttyS0, and even a trailing space after a valid name.
TEST(SerialDevicePath, MapsNames) {
    struct Case {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"COM12", "/dev/ttyS11"},
        {"com2", "/dev/ttyS1"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/serial/by-id/usb-Some_Adapter_0123456789-if00-port0", "/dev/serial/by-id/usb-Some_Adapter_0123456789-if00-port0"},
        {"COM0", ""},
        {"COM", ""},
        {"COMx", ""},
        {"ttyS0", ""},
        {"", ""},
        {"COM1 ", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SerialDevicePath(c.name), c.path) << c.name;
    }
}

// The table is exact: a rate it does not hold, such as 9601 next to 9600, is refused rather than
// rounded to a neighbour.
TEST(SerialLineSettings, BaudTable) {
    SerialLineSettings s;
    for (long baud : {1200L, 9600L, 19200L, 115200L}) {
        EXPECT_TRUE(BuildSerialLineSettings(baud, s)) << baud;
        EXPECT_EQ(s.baud, baud);
    }
    for (long baud : {0L, -9600L, 9601L, 12345L}) {
        // Cleared on each turn, or the EINVAL left by the previous rate would satisfy the check
        // below.
        errno = 0;
        EXPECT_FALSE(BuildSerialLineSettings(baud, s)) << baud;
        EXPECT_EQ(errno, EINVAL);
        EXPECT_FALSE(SerialBaudSupported(baud));
    }
}

// ---------------------------------------------------------------- marks

struct MarkCase {
    const char* what;
    // Each inner vector becomes one Feed call, so a case can cut a mark at any byte.
    std::vector<Bytes> feeds;  // the raw stream, as the reads brought it
    Bytes data;
    // Positions index the decoded data, not the raw stream, and run on across feeds.
    std::vector<LineError> errors;
};

// FF introduces a mark: FF FF is one data byte FF, FF 00 x is byte x received with an error, and
// FF 00 00 is a break, which leaves a 00 in the data. So 41 FF 00 58 42 decodes to 41 58 42 with
// the error at position 1, where 58 landed.
TEST(LineMarkDecoder, Table) {
    const MarkCase cases[] = {
        {"plain bytes pass", {{0x02, 0x41, 0x03}}, {0x02, 0x41, 0x03}, {}},
        {"doubled FF is one data byte", {{0x41, 0xFF, 0xFF, 0x42}}, {0x41, 0xFF, 0x42}, {}},
        {"parity or framing error on a byte", {{0x41, 0xFF, 0x00, 0x58, 0x42}}, {0x41, 0x58, 0x42}, {{1, kLineErrorParityOrFraming}}},
        {"break", {{0x41, 0xFF, 0x00, 0x00}}, {0x41, 0x00}, {{1, kLineErrorBreak}}},
        {"mark split after FF", {{0x41, 0xFF}, {0x00, 0x58}}, {0x41, 0x58}, {{1, kLineErrorParityOrFraming}}},
        {"mark split after FF 00", {{0xFF, 0x00}, {0x00, 0x43}}, {0x00, 0x43}, {{0, kLineErrorBreak}}},
        {"doubled FF split", {{0xFF}, {0xFF}}, {0xFF}, {}},
        {"two errors in a row", {{0xFF, 0x00, 0x41, 0xFF, 0x00, 0x00}}, {0x41, 0x00}, {{0, kLineErrorParityOrFraming}, {1, kLineErrorBreak}}},
        {"FF before an ordinary byte is kept", {{0xFF, 0x41}}, {0xFF, 0x41}, {}},
        {"data FF 00 as doubled FF then 00", {{0xFF, 0xFF, 0x00}}, {0xFF, 0x00}, {}},
    };
    for (const MarkCase& c : cases) {
        // The decoder remembers an unfinished mark between feeds, so each case needs a fresh one;
        // data and errors gather over all feeds of the case.
        LineMarkDecoder decoder;
        Bytes data;
        std::vector<LineError> errors;
        for (const Bytes& feed : c.feeds) {
            decoder.Feed(feed, data, errors);
        }
        EXPECT_EQ(data, c.data) << c.what;
        // The sizes must match before the loop below indexes both lists by the same i.
        ASSERT_EQ(errors.size(), c.errors.size()) << c.what;
        for (std::size_t i = 0; i < errors.size(); ++i) {
            EXPECT_EQ(errors[i].position, c.errors[i].position) << c.what;
            EXPECT_EQ(errors[i].bits, c.errors[i].bits) << c.what;
        }
    }
}

// ---------------------------------------------------------------- the port

// Drives the port's progress as the engine's wait does, until the event is
// set or the deadline passes.
bool DriveUntil(SerialPort& port, SerialReadRecord& read, SerialWriteRecord& write, const Event& until, int deadlineMs) {
    // Fixed once on the steady clock, so wakeups along the way do not extend the deadline.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    for (int turn = 0; turn < 10000; ++turn) {
        if (until.IsSet()) {
            return true;
        }
        // The event's descriptor goes in first, so a result of 0 from WaitForAny means the event
        // itself. The list is rebuilt each turn because what the port waits on changes with its
        // progress and with hang-ups or uncleared errors.
        std::vector<WaitItem> items{{until.Fd(), POLLIN}};
        port.AppendWaitItems(read, write, items);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            return until.IsSet();
        }
        const int r = WaitForAny(items, static_cast<int>(left));
        if (r == 0) {
            return true;
        }
        if (r == kWaitTimeout) {
            return until.IsSet();
        }
        // Something other than the event woke the wait, so the port gets its turn; if that
        // completes the read or write, the check at the top of the next turn sees the event set.
        port.Progress(read, write);
    }
    return until.IsSet();
}

// The test plays the remote device on the master end, while the port opens the slave end by its
// path.
class PtyPort : public ::testing::Test {
protected:
    void SetUp() override {
        char name[256];
        ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        path_ = name;
        // Raw mode keeps the pseudo-terminal from echoing or translating bytes before the port has
        // applied settings of its own.
        termios t{};
        ::tcgetattr(master_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master_, TCSANOW, &t);
        // The records only point at the events, and completion is signalled through them, so they
        // are connected before a test starts a read or write.
        read_.done = &readDone_;
        write_.done = &writeDone_;
    }
    void TearDown() override {
        port_.Close();
        // A test that closes a descriptor itself sets it to -1, which keeps it from being closed a
        // second time here.
        if (master_ >= 0) {
            ::close(master_);
        }
        if (slave_ >= 0) {
            ::close(slave_);
        }
    }
    void OpenAndSetUp() {
        ASSERT_TRUE(port_.Open(path_)) << errno;
        ASSERT_TRUE(port_.SetupQueues(2048, 2048));
        SerialLineSettings s;
        ASSERT_TRUE(BuildSerialLineSettings(9600, s));
        ASSERT_TRUE(port_.ApplyLineSettings(s)) << errno;
        ASSERT_TRUE(port_.SetLineErrorEvents(kCommEventError));
        // Tests write to the master only after this helper has run, so the purge cannot drop bytes
        // they wait for.
        port_.Purge();
        // The first value is the read interval: at 10 ms a read ends soon after a burst goes
        // quiet. The boundary test raises it to rule that ending out.
        ASSERT_TRUE(port_.SetTimeouts(10, 10, 1000));
    }
    // Reads until `want` bytes came, read after read (bounded).
    Bytes ReadAll(std::size_t want) {
        Bytes got;
        for (int reads = 0; reads < 100 && got.size() < want; ++reads) {
            // A Completed read has its count filled in already and falls through to the copy. A
            // Pending one has to be driven to its event first, and then GetReadResult tells
            // whether it succeeded.
            auto start = port_.StartRead(read_, buffer_, sizeof buffer_);
            if (start == SerialPort::ReadStart::Pending) {
                if (!DriveUntil(port_, read_, write_, readDone_, 2000) || !port_.GetReadResult(read_)) {
                    break;
                }
            } else if (start == SerialPort::ReadStart::Failed) {
                break;
            }
            // Every read fills the buffer from its start again, so the bytes are copied out before
            // the next one begins.
            got.insert(got.end(), buffer_, buffer_ + read_.count);
        }
        // After a failure or timeout this is whatever came so far, and the caller's comparison
        // shows the shortfall.
        return got;
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    SerialPort port_;
    Event readDone_;
    Event writeDone_;
    SerialReadRecord read_;
    SerialWriteRecord write_;
    // A pending read fills this after StartRead has returned, so it lives in the fixture rather
    // than in a helper's frame.
    std::uint8_t buffer_[9000];
};

// The 256 values include those a terminal may treat specially: 0x03, CR and LF, the flow control
// bytes 0x11 and 0x13, and 0xFF, which the error marks double. Processing left on in either
// direction would change the result.
TEST_F(PtyPort, RawLineCarriesEveryByteValueBothWays) {
    OpenAndSetUp();
    Bytes all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<std::uint8_t>(i));
    }
    ASSERT_EQ(::write(master_, all.data(), all.size()), 256);
    EXPECT_EQ(ReadAll(all.size()), all);

    ASSERT_TRUE(port_.StartWrite(write_, all.data(), all.size()));
    ASSERT_TRUE(DriveUntil(port_, read_, write_, writeDone_, 2000));
    EXPECT_EQ(write_.error, 0);
    // Twice the expected size leaves room for surplus bytes, such as a CR added before an LF, to
    // show up in the comparison.
    Bytes out(512);
    std::size_t got = 0;
    // One read on the master may return only part of the data, so the pieces are gathered until
    // all 256 have come.
    for (int i = 0; i < 100 && got < all.size(); ++i) {
        const ssize_t n = ::read(master_, out.data() + got, out.size() - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    EXPECT_EQ(out, all);
}

TEST_F(PtyPort, ReadCompletesAfterTheLastByteOfABurst) {
    OpenAndSetUp();
    const Bytes frame{0x02, 0x5B, 0x30, 0x30, 0x5D, 0x07, 0x03};
    // Seven bytes cannot fill the 9000-byte buffer and no boundary is set, so the interval after
    // the last byte is what completes this read.
    ASSERT_EQ(port_.StartRead(read_, buffer_, sizeof buffer_), SerialPort::ReadStart::Pending);
    ASSERT_EQ(::write(master_, frame.data(), frame.size()), 7);
    ASSERT_TRUE(DriveUntil(port_, read_, write_, readDone_, 2000));
    ASSERT_TRUE(port_.GetReadResult(read_));
    EXPECT_EQ(Bytes(buffer_, buffer_ + read_.count), frame);
}

TEST_F(PtyPort, ReadStopsAtItsCapacity) {
    OpenAndSetUp();
    Bytes data(40, 0x41);
    ASSERT_EQ(::write(master_, data.data(), data.size()), 40);
    // Pending although 40 bytes are written: StartRead hands out only what the port has already
    // taken in, and that happens in Progress. The second read can therefore complete at once,
    // leaving 8 bytes.
    ASSERT_EQ(port_.StartRead(read_, buffer_, 16), SerialPort::ReadStart::Pending);
    ASSERT_TRUE(DriveUntil(port_, read_, write_, readDone_, 2000));
    ASSERT_TRUE(port_.GetReadResult(read_));
    EXPECT_EQ(read_.count, 16u);
    // The rest was taken in already and comes at once.
    ASSERT_EQ(port_.StartRead(read_, buffer_, 16), SerialPort::ReadStart::Completed);
    EXPECT_EQ(read_.count, 16u);
}

// A boundary after every byte of one value, as a framing's end would be.
class EndAtByte : public ReadBoundary {
public:
    explicit EndAtByte(std::uint8_t end) : end_(end) {}
    void ReadStarted() override { ++reads; }
    // back() needs a non-empty span, so this may be asked only once a byte has been taken.
    bool EndsAfter(std::span<const std::uint8_t> taken) override { return taken.back() == end_; }
    int reads = 0;

private:
    std::uint8_t end_;
};

TEST_F(PtyPort, ReadEndsAtOnceAtItsBoundaryAndTheBytesBehindComeWithTheNext) {
    OpenAndSetUp();
    // An interval far past every deadline below: only the boundary ends a read.
    ASSERT_TRUE(port_.SetTimeouts(60000, 10, 1000));
    EndAtByte boundary(0x03);
    read_.boundary = &boundary;

    // Two frames and the start of a third, all waiting at the port before
    // the read takes any.
    const Bytes burst{0x02, 0x41, 0x03, 0x02, 0x42, 0x03, 0x02, 0x43};
    ASSERT_EQ(::write(master_, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
    int waiting = 0;
    for (int i = 0; i < 1000 && waiting < static_cast<int>(burst.size()); ++i) {
        ASSERT_EQ(::ioctl(port_.Fd(), FIONREAD, &waiting), 0);
        if (waiting < static_cast<int>(burst.size())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_EQ(waiting, static_cast<int>(burst.size()));

    ASSERT_EQ(port_.StartRead(read_, buffer_, sizeof buffer_), SerialPort::ReadStart::Pending);
    ASSERT_TRUE(DriveUntil(port_, read_, write_, readDone_, 2000));
    ASSERT_TRUE(port_.GetReadResult(read_));
    EXPECT_EQ(Bytes(buffer_, buffer_ + read_.count), (Bytes{0x02, 0x41, 0x03}));
    // Taken in already: handed out at once, up to the next boundary...
    ASSERT_EQ(port_.StartRead(read_, buffer_, sizeof buffer_), SerialPort::ReadStart::Completed);
    EXPECT_EQ(Bytes(buffer_, buffer_ + read_.count), (Bytes{0x02, 0x42, 0x03}));
    // ...and what is left past the last one starts a read that goes on like
    // any other: bytes without a boundary wait for the interval.
    ASSERT_EQ(port_.StartRead(read_, buffer_, sizeof buffer_), SerialPort::ReadStart::Pending);
    ASSERT_EQ(::write(master_, "\x44", 1), 1);
    EXPECT_FALSE(DriveUntil(port_, read_, write_, readDone_, 200));
    EXPECT_FALSE(readDone_.IsSet());
    ASSERT_EQ(::write(master_, "\x03", 1), 1);
    ASSERT_TRUE(DriveUntil(port_, read_, write_, readDone_, 2000));
    ASSERT_TRUE(port_.GetReadResult(read_));
    EXPECT_EQ(Bytes(buffer_, buffer_ + read_.count), (Bytes{0x02, 0x43, 0x44, 0x03}));
    EXPECT_EQ(boundary.reads, 3);
}

TEST_F(PtyPort, SecondOpenIsRefusedWhileHeld) {
    OpenAndSetUp();
    SerialPort second;
    errno = 0;
    EXPECT_FALSE(second.Open(path_));
    EXPECT_EQ(errno, EBUSY);
    // A port in use must stay distinguishable from one that does not exist.
    EXPECT_FALSE(SerialErrorIsNotFound(errno));
    port_.Close();
    EXPECT_TRUE(second.Open(path_)) << "the lock goes with the close";
}

TEST_F(PtyPort, HangUpFailsOneReadThenLeavesTheDescriptorAlone) {
    OpenAndSetUp();
    ASSERT_EQ(port_.StartRead(read_, buffer_, sizeof buffer_), SerialPort::ReadStart::Pending);
    ::close(master_);
    master_ = -1;
    ::close(slave_);
    slave_ = -1;
    // A hang-up completes the pending read by setting its event; the failure itself shows only in
    // GetReadResult.
    ASSERT_TRUE(DriveUntil(port_, read_, write_, readDone_, 2000));
    EXPECT_FALSE(port_.GetReadResult(read_));
    EXPECT_TRUE(port_.HungUp());
    // The next read stays pending and nothing is waited on for it, so the
    // owner's wait does not wake again for the dead line.
    ASSERT_EQ(port_.StartRead(read_, buffer_, sizeof buffer_), SerialPort::ReadStart::Pending);
    std::vector<WaitItem> items;
    port_.AppendWaitItems(read_, write_, items);
    // A hung-up descriptor keeps reporting ready to poll, so leaving it in the list would make the
    // wait return again and again.
    EXPECT_TRUE(items.empty());
    const std::uint8_t b = 0x06;
    errno = 0;
    EXPECT_FALSE(port_.StartWrite(write_, &b, 1));
    EXPECT_NE(errno, 0);
}

TEST(SerialPortOpen, Failures) {
    SerialPort port;
    errno = 0;
    EXPECT_FALSE(port.Open("/dev/kp-no-such-port"));
    EXPECT_TRUE(SerialErrorIsNotFound(errno));
    errno = 0;
    // A name that is neither a COM number nor a path fails the same way as a missing device.
    EXPECT_FALSE(port.Open("NOPORT"));
    EXPECT_TRUE(SerialErrorIsNotFound(errno));

    // mkstemp replaces the X characters in place, so this must be a writable array.
    char file[] = "/tmp/kp-serialport-XXXXXX";
    const int fd = ::mkstemp(file);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(port.Open(file)) << "a regular file opens...";
    errno = 0;
    // Open does not check for a terminal; the queue setup is the first step here that does, and it
    // reports ENOTTY.
    EXPECT_FALSE(port.SetupQueues(2048, 2048)) << "...but is no serial port";
    EXPECT_EQ(errno, ENOTTY);
    port.Close();
    ::unlink(file);
}

// ---------------------------------------------------------------- line errors through the seam

TEST(SerialPortSeam, ReadEndsBeforeAMarkAndGoesOnOnceTheErrorIsCleared) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    SerialPort port;
    ASSERT_TRUE(port.Adopt(sv[0]));
    ASSERT_TRUE(port.SetLineErrorEvents(kCommEventError));
    Event readDone, writeDone;
    SerialReadRecord read;
    SerialWriteRecord write;
    read.done = &readDone;
    write.done = &writeDone;
    SerialEventRecord lineEvent;
    ASSERT_FALSE(port.WaitLineEvent(lineEvent)) << "nothing to report yet";

    // STX 'A' <parity error on 'B'> ETX, then a break.
    const Bytes raw{0x02, 0x41, 0xFF, 0x00, 0x42, 0x03, 0xFF, 0x00, 0x00};
    ASSERT_EQ(::write(sv[1], raw.data(), raw.size()), static_cast<ssize_t>(raw.size()));
    std::uint8_t buffer[64];
    ASSERT_EQ(port.StartRead(read, buffer, sizeof buffer), SerialPort::ReadStart::Pending);
    ASSERT_TRUE(DriveUntil(port, read, write, readDone, 2000));
    ASSERT_TRUE(port.GetReadResult(read));
    EXPECT_EQ(Bytes(buffer, buffer + read.count), (Bytes{0x02, 0x41}));
    EXPECT_TRUE(lineEvent.event.IsSet());
    EXPECT_EQ(lineEvent.mask, kCommEventError);

    // Until the error is cleared the read does not pass the mark.
    ASSERT_EQ(port.StartRead(read, buffer, sizeof buffer), SerialPort::ReadStart::Pending);
    std::vector<WaitItem> items;
    port.AppendWaitItems(read, write, items);
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(port.ClearErrors(), kLineErrorParityOrFraming);
    lineEvent.event.Reset();
    ASSERT_FALSE(port.WaitLineEvent(lineEvent));
    port.Progress(read, write);
    ASSERT_TRUE(readDone.IsSet()) << "the bytes up to the break were taken in before";
    ASSERT_TRUE(port.GetReadResult(read));
    EXPECT_EQ(Bytes(buffer, buffer + read.count), (Bytes{0x42, 0x03}));
    EXPECT_TRUE(lineEvent.event.IsSet());
    EXPECT_EQ(port.ClearErrors(), kLineErrorBreak);
    // The byte behind the break starts a read that ends by its interval.
    ASSERT_EQ(port.StartRead(read, buffer, sizeof buffer), SerialPort::ReadStart::Pending);
    ASSERT_TRUE(DriveUntil(port, read, write, readDone, 2000));
    ASSERT_TRUE(port.GetReadResult(read));
    EXPECT_EQ(Bytes(buffer, buffer + read.count), (Bytes{0x00}));
    ::close(sv[1]);
}

// After a read that ends at the owner's boundary, the port follows the read
// the interval alone would have made: open while bytes keep coming within the
// interval, over once the line has been quiet for it, at a line-error mark,
// and with a read of its own that ends by its interval.
TEST(SerialPortSeam, TheIntervalReadBehindAnEarlyEndLastsWhileBytesKeepComing) {
    struct AtAck final : ReadBoundary {
        void ReadStarted() override {}
        bool EndsAfter(std::span<const std::uint8_t> taken) override { return taken.back() == 0x06; }
    } atAck;
    ManualTimeline timeline;
    ManualTimeline::Install(&timeline);
    {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        SerialPort port;
        Event readDone, writeDone;
        SerialReadRecord read;
        SerialWriteRecord write;
        read.done = &readDone;
        read.boundary = &atAck;
        write.done = &writeDone;
        ASSERT_TRUE(port.Adopt(sv[0]));
        ASSERT_TRUE(port.SetLineErrorEvents(kCommEventError));
        ASSERT_TRUE(port.SetTimeouts(10, 0, 0));
        std::uint8_t buffer[64];
        auto send = [&](const Bytes& b) { ASSERT_EQ(::write(sv[1], b.data(), b.size()), static_cast<ssize_t>(b.size())); };
        auto at = [&](long long ms) {
            timeline.AdvanceTo(ms);
            port.Progress(read, write);
        };
        auto earlyEnd = [&](const Bytes& b) {
            ASSERT_EQ(port.StartRead(read, buffer, sizeof buffer), SerialPort::ReadStart::Pending);
            send(b);
            port.Progress(read, write);
            ASSERT_TRUE(readDone.IsSet());
            ASSERT_TRUE(port.GetReadResult(read));
            readDone.Reset();
        };

        // The line quiet for the interval after the early end.
        ASSERT_NO_FATAL_FAILURE(earlyEnd({0x41, 0x06}));
        EXPECT_TRUE(port.IntervalReadOpen());
        ASSERT_EQ(port.StartRead(read, buffer, sizeof buffer), SerialPort::ReadStart::Pending);
        at(9);
        EXPECT_TRUE(port.IntervalReadOpen());
        at(10);
        EXPECT_FALSE(port.IntervalReadOpen());

        // Bytes within the interval keep it open; a read that then ends by its
        // own interval ends it too.
        port.GetReadResult(read);  // the empty read is given up
        ASSERT_NO_FATAL_FAILURE(earlyEnd({0x06}));
        ASSERT_EQ(port.StartRead(read, buffer, sizeof buffer), SerialPort::ReadStart::Pending);
        at(18);
        send({0x42});
        at(18);
        EXPECT_FALSE(readDone.IsSet());
        at(27);
        EXPECT_TRUE(port.IntervalReadOpen()) << "9 ms after the last byte";
        at(28);
        EXPECT_TRUE(readDone.IsSet());
        EXPECT_FALSE(port.IntervalReadOpen());
        ASSERT_TRUE(port.GetReadResult(read));
        readDone.Reset();

        // A line-error mark ends it: the read without a boundary stops there.
        ASSERT_NO_FATAL_FAILURE(earlyEnd({0x06}));
        EXPECT_TRUE(port.IntervalReadOpen());
        ASSERT_EQ(port.StartRead(read, buffer, sizeof buffer), SerialPort::ReadStart::Pending);
        send({0xFF, 0x00, 0x43});
        at(30);
        EXPECT_FALSE(port.IntervalReadOpen());

        port.ClearErrors();
        at(30);
        at(40);
        ASSERT_TRUE(readDone.IsSet());
        ASSERT_TRUE(port.GetReadResult(read));
        EXPECT_EQ(Bytes(buffer, buffer + read.count), Bytes{0x43});
        readDone.Reset();

        // No boundary, no interval read to follow.
        read.boundary = nullptr;
        ASSERT_EQ(port.StartRead(read, buffer, sizeof buffer), SerialPort::ReadStart::Pending);
        send({0x06});
        at(41);
        EXPECT_FALSE(readDone.IsSet());
        EXPECT_FALSE(port.IntervalReadOpen());
        at(51);
        EXPECT_TRUE(readDone.IsSet());
        ::close(sv[1]);
    }
    ManualTimeline::Install(nullptr);
}

}  // namespace
}  // namespace kp::platform
