// The bank-host relay through the engine: a host request dispatched as the
// terminal sent it, the exchange with a fake bank host on loopback, and the
// bytes the engine then holds for the terminal ('r' reply or 'u' error).
#include <gtest/gtest.h>

#include <string>

#include "FakeTcpPeer.h"
#include "Recorder.h"
#include "engine/HostCom.h"
#include "engine/Messages.h"
#include "engine/TerminalCom.h"

namespace kp {
namespace {

using test::FakeTcpServer;

constexpr int kWaitMs = 5000;

class Relay : public testing::Test {
protected:
    void SetUp() override
    {
        engine = std::make_unique<CTerminalCom>();
        g_pTerminalCom = engine.get();
        g_pHostCom = &link;
        link.timings.shortReplyWaitMs = 50;
        ASSERT_EQ(link.StartThread(), 0);
    }
    void TearDown() override
    {
        link.StopThread();
        g_pHostCom = nullptr;
        g_pTerminalCom = nullptr;
    }
    // The terminal's MSG_HOST_REQUEST, as the serial link would hand it on.
    void HostRequest(const std::array<std::uint8_t, 4>& a, std::uint16_t port, int wait, char framing,
                     const std::string& payload)
    {
        std::string q = {'q', '0', static_cast<char>(a[0]), static_cast<char>(a[1]), static_cast<char>(a[2]),
                         static_cast<char>(a[3]), static_cast<char>(port >> 8), static_cast<char>(port & 0xFF),
                         static_cast<char>(wait), framing};
        test::Dispatch(*engine, q + payload);
    }
    // The next hand-over the protocol thread would send to the terminal.
    std::string NextForTerminal()
    {
        if (!engine->relayEvent.Wait(kWaitMs)) return "(nothing)";
        std::lock_guard<std::recursive_mutex> hold(engine->relayLock);
        if (engine->relayQueue.empty()) return "(empty)";
        std::string out(engine->relayQueue.front().begin(), engine->relayQueue.front().end());
        engine->relayQueue.pop_front();
        if (engine->relayQueue.empty()) engine->relayEvent.Reset();
        return out;
    }

    test::TempLog log;
    CHostCom link;
    std::unique_ptr<CTerminalCom> engine;
};

TEST_F(Relay, ReplyAndDisconnect)
{
    FakeTcpServer host;
    HostRequest(host.Address(), host.Port(), 5, 'Y', "ISO8583...");
    ASSERT_TRUE(host.Accept(kWaitMs));
    std::string got;
    ASSERT_TRUE(host.ReadExactly(10, kWaitMs, got));
    EXPECT_EQ(got, "ISO8583...");
    const std::string reply = std::string("\x00\x0C", 2) + "APPROVED0000";
    ASSERT_TRUE(host.Send(reply));
    EXPECT_EQ(NextForTerminal(), "r" + reply);
    EXPECT_EQ(link.IsConnected(), 1);

    test::Dispatch(*engine, "t");  // the terminal asks to close
    EXPECT_TRUE(host.WaitPeerClosed(kWaitMs));
}

TEST_F(Relay, FailuresReachTheTerminalAsLinkErrors)
{
    // Refused by the bank host: 132 with the refusal's 10061.
    HostRequest({127, 0, 0, 1}, FakeTcpServer::UnusedPort(), 5, 'Y', "X");
    EXPECT_EQ(NextForTerminal(), std::string("u\x00\x84\x27\x4D", 5));
    // An address no host can have: 132 with 10049, nothing leaves.
    HostRequest({255, 255, 255, 255}, 9000, 5, 'Y', "X");
    EXPECT_EQ(NextForTerminal(), std::string("u\x00\x84\x27\x41", 5));

    // Connected to 127.0.0.1, then a request for 127.0.0.2: 145.
    FakeTcpServer first("127.0.0.1");
    HostRequest(first.Address(), first.Port(), 5, 'N', "A");
    ASSERT_TRUE(first.Accept(kWaitMs));
    std::string got;
    ASSERT_TRUE(first.ReadExactly(1, kWaitMs, got));
    ASSERT_TRUE(first.Send("0123456789"));
    EXPECT_EQ(NextForTerminal(), "r0123456789");
    HostRequest({127, 0, 0, 2}, first.Port(), 5, 'N', "B");
    EXPECT_EQ(NextForTerminal(), std::string("u\x00\x91\x00\x00", 5));
    EXPECT_TRUE(first.WaitPeerClosed(kWaitMs));
}

}  // namespace
}  // namespace kp
