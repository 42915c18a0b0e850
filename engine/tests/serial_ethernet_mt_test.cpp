// The protocol thread's branches for the protocol via ethernet: what it hands
// the TCP link, and how it unwraps what the link hands back.
#include <string>

#include <gtest/gtest.h>

#include "FakeTcpPeer.h"
#include "Recorder.h"
#include "engine/HostCom.h"
#include "engine/Messages.h"
#include "engine/TerminalCom.h"
#include "platform/Clock.h"

namespace kp::test {
namespace {

constexpr int kWaitMs = 3000;

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

void Relay(CTerminalCom& engine, const std::string& bytes) {
    engine.DeliverFromLink(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), 0, 0);
}

TEST(SerialViaEthernet, MessagesGoToTheLinkAsEcrFrames) {
    TempLog log;
    FakeTcpServer terminal;
    CTerminalCom engine;
    CHostCom link;
    g_pTerminalCom = &engine;
    g_pHostCom = &link;
    Recorder recorder(engine, false);
    engine.SetProtocol(PROT_VIA_ETHERNET);
    ASSERT_EQ(link.StartThread(), 0);
    const std::string portText = "127.0.0.1:" + std::to_string(terminal.Port());
    ASSERT_EQ(engine.Open(portText.c_str(), 0, "tester"), ERR_OK);
    EXPECT_EQ(engine.terminalPort, terminal.Port());

    ASSERT_EQ(engine.StartTestCom(), ERR_OK);
    ASSERT_TRUE(terminal.Accept(kWaitMs));
    std::string got;
    ASSERT_TRUE(terminal.ReadExactly(51 + 6, kWaitMs, got));
    EXPECT_EQ(got.substr(0, 6), Bytes({0x00, 0x37}) + "ECR" + "a");
    EXPECT_EQ(got.back(), ';');

    // The terminal's answer comes back through the relay case; the result is
    // acknowledged with "[00]" as the ten bytes 00 08 "ECR[00];".
    ASSERT_TRUE(terminal.Send(EcrFrameOf("D 0")));
    ASSERT_TRUE(recorder.WaitForDeliveries(0, 1, kWaitMs));
    ASSERT_TRUE(terminal.ReadExactly(10, kWaitMs, got));
    EXPECT_EQ(got, Bytes({0x00, 0x08}) + "ECR[00];");
    EXPECT_EQ(engine.IsInBankMode(), 0);

    link.StopThread();
    EXPECT_EQ(engine.Close(), ERR_OK);
    g_pHostCom = nullptr;
    g_pTerminalCom = nullptr;
}

TEST(SerialViaEthernet, RelayUnwrapsTerminalMessagesAndLinkErrors) {
    TempLog log;
    platform::FakeClock clock;
    CTerminalCom engine;
    g_pTerminalCom = &engine;
    Recorder recorder(engine);  // also stands in for the TCP link
    engine.SetClock(&clock);
    engine.SetProtocol(PROT_VIA_ETHERNET);
    ASSERT_EQ(engine.Open("192.168.1.20", 0, "tester"), ERR_OK);
    EXPECT_EQ(engine.terminalPort, 9500);

    ASSERT_EQ(engine.StartTestCom(), ERR_OK);
    engine.transactionUnacked = 1;
    // A whole frame: 'r', N = 8, "ECR", the message, ";".
    Relay(engine, "r" + Bytes({0x00, 0x0B}) + "ECRA000Hei;");
    ASSERT_TRUE(recorder.WaitForDeliveries(1, 0, kWaitMs));
    EXPECT_EQ(engine.TakeDisplay(), "Hei");
    EXPECT_EQ(engine.transactionUnacked.load(), 0) << "any message from the terminal acknowledges";
    // A frame that announces more than arrived is cut to what arrived.
    Relay(engine, "r" + Bytes({0x00, 0x40}) + "ECRA000Delvis");
    ASSERT_TRUE(recorder.WaitForDeliveries(2, 0, kWaitMs));
    EXPECT_EQ(engine.TakeDisplay(), "Delvi");
    // Too short to hold a message: nothing.
    Relay(engine, "r" + Bytes({0x00, 0x04}) + "EC");
    // A link error in bank mode ends the request.
    engine.DeliverFromLink(nullptr, 0, ERR_CONNECT, 111);
    ASSERT_TRUE(recorder.WaitForDeliveries(3, 1, kWaitMs));
    EXPECT_EQ(engine.errorCode.load(), ERR_SEND_FAILED);
    EXPECT_EQ(engine.IsInBankMode(), 0);

    const auto frames = recorder.Frames();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0].substr(0, 10), "aKaveloPAY");
    EXPECT_EQ(frames[1], "[00]");
    EXPECT_EQ(frames[2], "[00]");
    engine.bankMode = 0;
    EXPECT_EQ(engine.Close(), ERR_OK);
    g_pTerminalCom = nullptr;
}

TEST(SerialViaEthernet, TerminalAddressText) {
    struct Case {
        const char* text;
        int expected;
        std::array<std::uint8_t, 4> address;
        int port;
    } cases[] = {
        {"192.168.1.20", ERR_OK, {192, 168, 1, 20}, 9500},
        {"192.168.1.20:9600", ERR_OK, {192, 168, 1, 20}, 9600},
        {"1.2.3.4.5:7000", ERR_OK, {1, 2, 3, 4}, 9500},
        {"300.1.1.1", ERR_OK, {44, 1, 1, 1}, 9500},
        {" 10.x.3.4", ERR_OK, {10, 0, 3, 4}, 9500},
        {"192.168.1", ERR_BAD_IP_ADDRESS, {}, 0},
        {"", ERR_BAD_IP_ADDRESS, {}, 0},
    };
    TempLog log;
    for (const Case& c : cases) {
        CTerminalCom engine;
        engine.SetProtocol(PROT_VIA_ETHERNET);
        EXPECT_EQ(engine.Open(c.text, 0, "tester"), c.expected) << c.text;
        if (c.expected == ERR_OK) {
            EXPECT_EQ(engine.terminalAddress, c.address) << c.text;
            EXPECT_EQ(engine.terminalPort, c.port) << c.text;
        }
        EXPECT_EQ(engine.Close(), ERR_OK);
    }
    EXPECT_TRUE(log.MainLogHas("Erroneous IP address: 192.168.1"));
}

}  // namespace
}  // namespace kp::test
