// A line whose other side stops taking bytes (a frozen adapter that stays
// attached, a peer that never reads): a pseudo-terminal whose master is never
// read, with its buffer filled. A write must still end at its deadline, and a
// request must still end with one result, so that the till is never stuck.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Recorder.h"
#include "engine/Log.h"
#include "engine/TerminalCom.h"
#include "platform/Event.h"
#include "platform/SerialPort.h"
#include "platform/Wait.h"

namespace kp::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kVersion[] = "tester";

// A pseudo-terminal pair; the master is held open and never read.
class StalledLine {
public:
    StalledLine() {
        char name[256] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) == 0) {
            path_ = name;
            ::fcntl(slave_, F_SETFL, ::fcntl(slave_, F_GETFL) | O_NONBLOCK);
        }
    }
    ~StalledLine() {
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    StalledLine(const StalledLine&) = delete;
    StalledLine& operator=(const StalledLine&) = delete;

    bool Ok() const { return master_ >= 0 && slave_ >= 0; }
    const std::string& Path() const { return path_; }

    // Writes from the slave side until the line takes no more, not even after
    // the kernel has moved what it buffered on; true when it came to that
    // within a bounded amount.
    bool Fill() {
        const std::vector<unsigned char> chunk(4096, 'x');
        for (int i = 0; i < 4096; ++i) {
            const ssize_t n = ::write(slave_, chunk.data(), chunk.size());
            if (n >= 0) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                return false;
            }
            pollfd p{slave_, POLLOUT, 0};
            if (::poll(&p, 1, 200) == 0) {
                return true;
            }
        }
        return false;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

TEST(SerialStall, AWriteThatThePortNeverTakesFailsAtItsDeadline) {
    StalledLine line;
    ASSERT_TRUE(line.Ok());
    platform::SerialPort port;
    ASSERT_TRUE(port.Open(line.Path()));
    // 1 ms per byte plus 100 ms: a write of 200 bytes has 300 ms.
    ASSERT_TRUE(port.SetTimeouts(10, 1, 100));
    ASSERT_TRUE(line.Fill());

    platform::Event readDone;
    platform::Event writeDone;
    platform::SerialReadRecord read;
    read.done = &readDone;
    platform::SerialWriteRecord write;
    write.done = &writeDone;
    const std::vector<std::uint8_t> bytes(200, 'a');
    const auto start = Clock::now();
    ASSERT_TRUE(port.StartWrite(write, bytes.data(), bytes.size()));
    ASSERT_FALSE(writeDone.IsSet()) << "the full line took the bytes";

    // The owner's wait, as the protocol thread drives it.
    std::vector<platform::WaitItem> items;
    for (int i = 0; i < 1000 && !writeDone.IsSet() && Clock::now() - start < 3s; ++i) {
        items.clear();
        items.push_back({writeDone.Fd(), POLLIN});
        port.AppendWaitItems(read, write, items);
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(3s - (Clock::now() - start)).count());
        const int r = platform::WaitForAny(items, std::max(left, 0));
        ASSERT_NE(r, platform::kWaitFailed);
        if (r == platform::kWaitTimeout) {
            break;
        }
        port.Progress(read, write);
    }
    const auto took = Clock::now() - start;
    ASSERT_TRUE(writeDone.IsSet()) << "the write never ended";
    EXPECT_EQ(write.error, ETIMEDOUT);
    EXPECT_FALSE(write.busy);
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 2s);
}

class StalledEngine : public ::testing::Test {
protected:
    StalledEngine() {
        g_pLog->SetFlush(1);
        g_pTerminalCom = &engine_;
        engine_.timings.localResultPauseMs = 10;
        engine_.SetProtocol(PROT_KAVELOPAY);
    }
    ~StalledEngine() override {
        engine_.bankMode = 0;
        engine_.Close();
        g_pTerminalCom = nullptr;
    }
    void OpenAndStall() {
        ASSERT_TRUE(line_.Ok());
        ASSERT_EQ(engine_.Open(line_.Path().c_str(), 9600, kVersion), ERR_OK);
        ASSERT_EQ(engine_.IsOpen(), 1);
        ASSERT_TRUE(line_.Fill());
    }
    // Looks at the log until `first` is there with `then` after it, bounded
    // in count and time.
    bool WaitForLogLines(const std::string& first, const std::string& then) {
        const auto until = Clock::now() + 3s;
        for (int i = 0; i < 3000 && Clock::now() < until; ++i) {
            const std::string log = log_.MainLog();
            const std::size_t at = log.find(first);
            if (at != std::string::npos && log.find(then, at) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    TempLog log_;
    StalledLine line_;
    CTerminalCom engine_;
    Recorder recorder_{engine_, false};
};

TEST_F(StalledEngine, ARequestWhoseFrameNeverLeavesEndsWithTheSendFailure) {
    engine_.timings.ackTimeoutUnitMs = 100;  // the resends are the subject
    OpenAndStall();
    // The bank-mode timer stays at its minute: the write deadline ends this.
    ASSERT_EQ(engine_.StartTestCom(), ERR_OK);
    ASSERT_TRUE(recorder_.WaitForDeliveries(0, 1, 10000)) << "no result while the line is stalled";
    EXPECT_EQ(engine_.IsInBankMode(), 0);
    EXPECT_EQ(engine_.errorCode.load(), ERR_WRITE);  // the earlier fault of the request
    ASSERT_EQ(engine_.Close(), ERR_OK);
    EXPECT_EQ(recorder_.ResultDeliveries(), 1);
    const std::string log = log_.MainLog();
    EXPECT_NE(log.find("Send retry (2)"), std::string::npos);
    EXPECT_NE(log.find("Send failed"), std::string::npos);
}

TEST_F(StalledEngine, ARequestBehindAStalledFrameStillEndsByTheBankModeTimer) {
    engine_.timings.bankModeTimeoutMs = 300;
    OpenAndStall();
    // A host reply for the terminal goes out first and sticks in the line
    // (its write has about 3 s, three of them before the link is given up).
    std::vector<unsigned char> reply(200, 'y');
    reply[0] = 'r';
    engine_.DeliverFromLink(reply.data(), static_cast<int>(reply.size()), 0, 0);
    // Once the protocol thread is back at its wait, the frame is out of its
    // hands, and bank mode comes after it.
    ASSERT_TRUE(WaitForLogLines("Sending msg (200)", "Pending receive"));

    const auto start = Clock::now();
    ASSERT_EQ(engine_.StartTestCom(), ERR_OK);
    ASSERT_TRUE(recorder_.WaitForDeliveries(0, 1, 2000)) << "bank mode without a timer";
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ(engine_.IsInBankMode(), 0);
    EXPECT_EQ(engine_.errorCode.load(), ERR_LINE_BREAK);
    // The request that never got the line is not sent after its result.
    EXPECT_FALSE(engine_.HasQueuedRequest());
    EXPECT_TRUE(log_.MainLogHas("Request not sent (1), bank mode ended"));
    ASSERT_EQ(engine_.Close(), ERR_OK);
    EXPECT_EQ(recorder_.ResultDeliveries(), 1);
}

}  // namespace
}  // namespace kp::test
