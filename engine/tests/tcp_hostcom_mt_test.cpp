// CHostCom on its own thread against loopback peers: the terminal role with
// a fake terminal server, the host role with a fake bank host. The link
// hands everything to a recording sink in place of the engine.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeTcpPeer.h"
#include "engine/EcrFrame.h"
#include "engine/HostCom.h"
#include "engine/Log.h"
#include "engine/Messages.h"
#include "platform/Event.h"
#include "platform/Socket.h"

namespace kp {
namespace {

using test::EcrFrameOf;
using test::FakeTcpServer;

constexpr int kWaitMs = 5000;  // upper bound of every wait in these tests

struct Delivery {
    std::string data;  // code 0: 'r' + reply
    int code = 0;
    int error = 0;
};

class RecordingSink : public IHostComSink {
public:
    explicit RecordingSink(bool viaEthernet) : viaEthernet_(viaEthernet) {}

    bool IsViaEthernet() override { return viaEthernet_; }
    void DeliverFromLink(const unsigned char* data, int length, int code, int osError) override
    {
        std::function<void()> after;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            Delivery d;
            if (code == 0) d.data.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
            d.code = code;
            d.error = osError;
            deliveries_.push_back(d);
            changed_.notify_all();
            after = afterDelivery_;
        }
        if (after) after();
    }
    // Runs on the host thread after each hand-over has been recorded (tests
    // use it to hold the thread there).
    void SetAfterDelivery(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        afterDelivery_ = std::move(hook);
    }
    void Log(int level, const char* text) override
    {
        std::lock_guard<std::mutex> hold(mutex_);
        logs_.push_back(std::to_string(level) + " " + text);
        changed_.notify_all();
    }

    // Waits until at least n deliveries arrived.
    bool WaitDeliveries(std::size_t n, int timeoutMs = kWaitMs)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return deliveries_.size() >= n; });
    }
    // Waits until a log line holding `text` has been written `count` times.
    bool WaitLog(const std::string& text, int count = 1, int timeoutMs = kWaitMs)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return CountLocked(text) >= count; });
    }
    int CountLog(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return CountLocked(text);
    }
    std::vector<Delivery> Deliveries()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return deliveries_;
    }

private:
    int CountLocked(const std::string& text) const
    {
        int n = 0;
        for (const std::string& line : logs_)
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }

    bool viaEthernet_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Delivery> deliveries_;
    std::vector<std::string> logs_;
    std::function<void()> afterDelivery_;
};

std::string LinkRequestFor(const std::array<std::uint8_t, 4>& a, std::uint16_t port, int replyWait,
                           unsigned char framing, const std::string& payload)
{
    std::string out = {'q', ' ', static_cast<char>(a[0]), static_cast<char>(a[1]), static_cast<char>(a[2]),
                       static_cast<char>(a[3]), static_cast<char>(port >> 8), static_cast<char>(port & 0xFF),
                       static_cast<char>(replyWait), static_cast<char>(framing)};
    return out + payload;
}

class HostComFixture : public testing::Test {
protected:
    // Starts the link; `adjust` shortens its waits before the thread runs.
    void Begin(bool viaEthernet, const std::function<void(HostComTimings&)>& adjust = {})
    {
        sink = std::make_unique<RecordingSink>(viaEthernet);
        link.SetSink(sink.get());
        link.timings.inactivityMs = 60000;
        link.timings.replyWaitUnitMs = 1000;
        link.timings.shortReplyWaitMs = 50;
        // Long enough for the test thread to send the next piece of a split
        // reply under any load; no test waits for it to run out.
        link.timings.splitReplyWaitMs = kWaitMs;
        link.timings.connectWaitMs = 2000;
        link.timings.hostConnectWaitMs = 2000;
        if (adjust) adjust(link.timings);
        ASSERT_EQ(link.StartThread(), 0);
    }
    void TearDown() override
    {
        link.StopThread();
        EXPECT_EQ(link.IsRunning(), 0);
    }
    void Send(const std::array<std::uint8_t, 4>& a, std::uint16_t port, int replyWait, unsigned char framing,
              const std::string& payload)
    {
        const std::string request = LinkRequestFor(a, port, replyWait, framing, payload);
        link.Request(reinterpret_cast<const unsigned char*>(request.data()), static_cast<int>(request.size()));
    }
    // A terminal-role message the way the engine sends it: '<' and 'Y' around its EcrFrame.
    void SendToTerminal(const FakeTcpServer& terminal, const std::string& message, int replyWait = '<')
    {
        Send(terminal.Address(), terminal.Port(), replyWait, FRAMING_LENGTH, EcrFrameOf(message));
    }

    CHostCom link;
    std::unique_ptr<RecordingSink> sink;
};

// ---------------------------------------------------------------- terminal role

TEST_F(HostComFixture, TerminalExchangeHandsEveryFrameInOrder)
{
    Begin(true);
    FakeTcpServer terminal;
    SendToTerminal(terminal, "[00]");
    ASSERT_TRUE(terminal.Accept(kWaitMs));
    std::string got;
    ASSERT_TRUE(terminal.ReadExactly(10, kWaitMs, got));
    EXPECT_EQ(got, std::string("\x00\x08" "ECR[00];", 10));
    EXPECT_EQ(link.IsConnected(), 1);

    // A display text and the result in one write: both reach the engine,
    // each as 'r' + its own frame.
    ASSERT_TRUE(terminal.Send(EcrFrameOf("A000Vent") + EcrFrameOf("D0003")));
    ASSERT_TRUE(sink->WaitDeliveries(2));
    const auto d = sink->Deliveries();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].data, "r" + EcrFrameOf("A000Vent"));
    EXPECT_EQ(d[1].data, "r" + EcrFrameOf("D0003"));
    EXPECT_EQ(d[0].code, 0);
    // Nothing was lost, so nothing is too long: two complete messages.
    EXPECT_EQ(sink->CountLog("Message too long"), 0);
    EXPECT_EQ(sink->CountLog("Received complete message"), 2);

    // A second message goes over the same connection.
    SendToTerminal(terminal, "[00]");
    ASSERT_TRUE(terminal.ReadExactly(10, kWaitMs, got));
    EXPECT_EQ(sink->CountLog("Connecting to"), 1);
}

TEST_F(HostComFixture, RequestsGoOutInOrderNoneReplaced)
{
    // The engine answers two frames of one read with two "[00]" at once;
    // each request given before the thread took the last one goes out too.
    Begin(true);
    FakeTcpServer terminal;
    const std::string messages[] = {"[00]", "A1", "B22", "[00]"};
    for (const std::string& m : messages) SendToTerminal(terminal, m);
    ASSERT_TRUE(terminal.Accept(kWaitMs));
    for (const std::string& m : messages) {
        std::string got;
        ASSERT_TRUE(terminal.ReadExactly(m.size() + 6, kWaitMs, got));
        EXPECT_EQ(got, EcrFrameOf(m));
    }
    EXPECT_TRUE(sink->Deliveries().empty());
}

TEST_F(HostComFixture, TerminalSplitReplyIsHandedOverOnce)
{
    Begin(true);
    FakeTcpServer terminal;
    SendToTerminal(terminal, "S");
    ASSERT_TRUE(terminal.Accept(kWaitMs));
    std::string got;
    ASSERT_TRUE(terminal.ReadExactly(7, kWaitMs, got));

    std::string frame = EcrFrameOf("B000" + std::string(300, 'x') + "1");
    // Three pieces, the first only the length bytes; each piece waits until
    // the link has taken the one before.
    ASSERT_TRUE(terminal.Send(frame.substr(0, 2)));
    ASSERT_TRUE(sink->WaitLog("Waiting for split message", 1));
    ASSERT_TRUE(terminal.Send(frame.substr(2, 150)));
    ASSERT_TRUE(sink->WaitLog("Waiting for split message", 2));
    ASSERT_TRUE(terminal.Send(frame.substr(152)));
    ASSERT_TRUE(sink->WaitLog("Received complete message"));
    ASSERT_TRUE(sink->WaitDeliveries(1));
    const auto d = sink->Deliveries();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].data, "r" + frame);
}

TEST_F(HostComFixture, TerminalFrameWithoutMessageIsRefused)
{
    Begin(true);
    FakeTcpServer terminal;
    SendToTerminal(terminal, "S");
    ASSERT_TRUE(terminal.Accept(kWaitMs));
    std::string got;
    ASSERT_TRUE(terminal.ReadExactly(7, kWaitMs, got));
    ASSERT_TRUE(terminal.Send(std::string("\x00\x04" "ECR;", 6) + EcrFrameOf("[00]")));
    ASSERT_TRUE(sink->WaitDeliveries(1));
    ASSERT_TRUE(sink->WaitLog("refused"));
    const auto d = sink->Deliveries();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].data, "r" + EcrFrameOf("[00]"));
}

TEST_F(HostComFixture, TerminalFrameHalfWayInSurvivesASend)
{
    // The engine answers while the terminal's next frame is half-way in:
    // the rest of that frame must still complete it, not start a new one.
    Begin(true);
    FakeTcpServer terminal;
    SendToTerminal(terminal, "S");
    ASSERT_TRUE(terminal.Accept(kWaitMs));
    std::string got;
    ASSERT_TRUE(terminal.ReadExactly(7, kWaitMs, got));
    const std::string frame = EcrFrameOf("B000receipt line1");
    ASSERT_TRUE(terminal.Send(frame.substr(0, 9)));
    ASSERT_TRUE(sink->WaitLog("Waiting for split message"));
    SendToTerminal(terminal, "[00]");
    ASSERT_TRUE(terminal.ReadExactly(10, kWaitMs, got));
    ASSERT_TRUE(terminal.Send(frame.substr(9)));
    ASSERT_TRUE(sink->WaitDeliveries(1));
    EXPECT_EQ(sink->Deliveries()[0].data, "r" + frame);
}

TEST_F(HostComFixture, TerminalFrameLargerThanTheBufferEndsTheExchange)
{
    Begin(true);
    FakeTcpServer terminal;
    SendToTerminal(terminal, "S");
    ASSERT_TRUE(terminal.Accept(kWaitMs));
    std::string got;
    ASSERT_TRUE(terminal.ReadExactly(7, kWaitMs, got));
    // N = 9500 announces more than the 8999 bytes the link can gather.
    ASSERT_TRUE(terminal.Send(std::string("\x25\x1C" "ECR", 5) + std::string(9200, 'x')));
    ASSERT_TRUE(sink->WaitDeliveries(1));
    EXPECT_EQ(sink->Deliveries()[0].code, ERR_CONNECTION_CLOSED);
    // This frame is lost: the one place where the terminal link says so.
    EXPECT_EQ(sink->CountLog("2 Message too long"), 1);
    EXPECT_EQ(link.IsConnected(), 0);
    ASSERT_TRUE(terminal.WaitPeerClosed(kWaitMs));  // the link half-closed
}

TEST_F(HostComFixture, TerminalReplyTimeoutKeepsTheConnection)
{
    Begin(true, [](HostComTimings& t) { t.replyWaitUnitMs = 5; });  // '<' = 60 units: 300 ms
    FakeTcpServer terminal;
    SendToTerminal(terminal, "[00]");
    ASSERT_TRUE(terminal.Accept(kWaitMs));
    ASSERT_TRUE(sink->WaitDeliveries(1));
    const auto d = sink->Deliveries();
    EXPECT_EQ(d[0].code, ERR_TERMINAL_TIMEOUT);
    EXPECT_EQ(d[0].error, 0);
    EXPECT_EQ(sink->CountLog("Receive terminal timeout"), 1);
    EXPECT_EQ(link.IsConnected(), 1);
    // The connection stays: a late frame still arrives.
    ASSERT_TRUE(terminal.Send(EcrFrameOf("A000x")));
    ASSERT_TRUE(sink->WaitDeliveries(2));
    EXPECT_EQ(sink->Deliveries()[1].data, "r" + EcrFrameOf("A000x"));
}

TEST_F(HostComFixture, TerminalCloseAndReset)
{
    // An orderly close and a reset both end as the link-closed code; the
    // next request connects afresh.
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        Begin(true);
        FakeTcpServer terminal;
        SendToTerminal(terminal, "[00]");
        ASSERT_TRUE(terminal.Accept(kWaitMs));
        std::string got;
        ASSERT_TRUE(terminal.ReadExactly(10, kWaitMs, got));
        if (reset)
            terminal.ResetConnection();
        else
            terminal.CloseConnection();
        ASSERT_TRUE(sink->WaitDeliveries(1));
        EXPECT_EQ(sink->Deliveries()[0].code, ERR_LINK_CLOSED);
        EXPECT_EQ(sink->Deliveries()[0].error, 0);
        EXPECT_EQ(link.IsConnected(), 0);
        if (reset) {
            EXPECT_EQ(sink->CountLog("Receive error: 10054"), 1);
        }

        SendToTerminal(terminal, "S");
        ASSERT_TRUE(terminal.Accept(kWaitMs));
        ASSERT_TRUE(terminal.ReadExactly(7, kWaitMs, got));
        EXPECT_EQ(link.IsConnected(), 1);
        link.StopThread();
    }
}

TEST_F(HostComFixture, TerminalRefusedConnect)
{
    Begin(true);
    const std::uint16_t port = FakeTcpServer::UnusedPort();
    Send({127, 0, 0, 1}, port, '<', FRAMING_LENGTH, EcrFrameOf("[00]"));
    ASSERT_TRUE(sink->WaitDeliveries(1));
    const auto d = sink->Deliveries();
    EXPECT_EQ(d[0].code, ERR_CONNECT_FAILED);
    EXPECT_EQ(d[0].error, 10061);
    EXPECT_EQ(link.IsConnected(), 0);
}

TEST_F(HostComFixture, TerminalInactivityHalfClosesAndDrains)
{
    Begin(true, [](HostComTimings& t) { t.inactivityMs = 100; });
    FakeTcpServer terminal;
    SendToTerminal(terminal, "[00]");
    ASSERT_TRUE(terminal.Accept(kWaitMs));
    std::string got;
    ASSERT_TRUE(terminal.ReadExactly(10, kWaitMs, got));
    ASSERT_TRUE(terminal.Send(EcrFrameOf("A000x")));
    ASSERT_TRUE(sink->WaitDeliveries(1));
    // No more bytes: the link half-closes, which the terminal reads as the end.
    ASSERT_TRUE(terminal.WaitPeerClosed(kWaitMs));
    EXPECT_EQ(sink->CountLog("No terminal activity, disconnecting"), 1);
    EXPECT_EQ(link.IsConnected(), 0);
    // Bytes after the half-close are dropped, not handed over, and do not
    // keep the thread busy; the terminal's close then ends the socket
    // without a failure to the engine.
    ASSERT_TRUE(terminal.Send(EcrFrameOf("A000late")));
    terminal.CloseConnection();
    ASSERT_TRUE(sink->WaitLog("Disconnected from terminal"));
    EXPECT_EQ(sink->Deliveries().size(), 1u);
}

TEST_F(HostComFixture, TerminalNoReplyExpectedClosesAfterSending)
{
    Begin(true);
    FakeTcpServer terminal;
    SendToTerminal(terminal, "[00]", 0);
    ASSERT_TRUE(terminal.Accept(kWaitMs));
    std::string got;
    ASSERT_TRUE(terminal.ReadExactly(10, kWaitMs, got));
    ASSERT_TRUE(terminal.WaitPeerClosed(kWaitMs));
    EXPECT_EQ(sink->CountLog("Sent response on defrag or close session"), 1);
    terminal.CloseConnection();
    ASSERT_TRUE(sink->WaitLog("Disconnected from terminal"));
    EXPECT_TRUE(sink->Deliveries().empty());
}

TEST_F(HostComFixture, DisconnectAfterSendKeepsTheOrder)
{
    // A send and a disconnect signalled together: the message goes out first.
    Begin(true);
    FakeTcpServer terminal;
    SendToTerminal(terminal, "[00]");
    link.RequestDisconnect();
    ASSERT_TRUE(terminal.Accept(kWaitMs));
    std::string got;
    ASSERT_TRUE(terminal.ReadExactly(10, kWaitMs, got));
    EXPECT_EQ(got, std::string("\x00\x08" "ECR[00];", 10));
    ASSERT_TRUE(terminal.WaitPeerClosed(kWaitMs));
    EXPECT_TRUE(sink->Deliveries().empty());
}

TEST_F(HostComFixture, DisconnectBeforeSendKeepsTheOrder)
{
    // After a result the engine lets the link go, and the next request may
    // be queued before the host thread has seen the disconnect: the old
    // connection must close first and the request go out on a new one, or
    // the late close cuts the new request's answers off. A disconnect asked
    // after that request still follows it.
    Begin(true);
    auto held = std::make_shared<platform::Event>();
    auto release = std::make_shared<platform::Event>();
    sink->SetAfterDelivery([held, release] {
        held->Set();
        release->Wait(kWaitMs);
    });
    FakeTcpServer terminal;
    SendToTerminal(terminal, "[00]");
    ASSERT_TRUE(terminal.Accept(kWaitMs));
    std::string got;
    ASSERT_TRUE(terminal.ReadExactly(10, kWaitMs, got));
    ASSERT_TRUE(terminal.Send(EcrFrameOf("D0003")));
    ASSERT_TRUE(held->Wait(kWaitMs));
    // All three reach the link while its thread is held in the hand-over.
    link.RequestDisconnect();
    SendToTerminal(terminal, "S");
    link.RequestDisconnect();
    sink->SetAfterDelivery({});
    release->Set();

    EXPECT_EQ(terminal.ReadSome(kWaitMs), "");  // the old connection: only its close
    ASSERT_TRUE(terminal.WaitPeerClosed(kWaitMs));
    ASSERT_TRUE(terminal.Accept(kWaitMs));
    ASSERT_TRUE(terminal.ReadExactly(7, kWaitMs, got));
    EXPECT_EQ(got, EcrFrameOf("S"));
    ASSERT_TRUE(terminal.WaitPeerClosed(kWaitMs));
    EXPECT_EQ(sink->CountLog("Disconnect event"), 2);
    EXPECT_EQ(sink->CountLog("Connecting to"), 2);
    EXPECT_EQ(sink->Deliveries().size(), 1u);
}

// ---------------------------------------------------------------- host role

TEST_F(HostComFixture, HostRepliesInEachFraming)
{
    struct Case {
        const char* name;
        unsigned char flag;
        std::vector<std::string> pieces;  // sent one after another, each once the link has read the last
        int splitWaitMs;                  // 0: the fixture's, which never runs out here
        std::vector<const char*> logs;    // each written once by the end
    };
    const std::string y = std::string("\x00\x0E", 2) + "HOSTREPLY-0001";           // L = 14
    const std::string bcd = std::string("HD\x00\x22", 4) + "0123456789ABCDEFGHIJKL";  // V = 22
    // V = 16: six bytes past the message begin a next one, whose header
    // ("IJ" gives 494) announces more than ever comes; the link waits the
    // split wait, then hands every byte over as one reply.
    const std::string surplus = std::string("HD\x00\x16", 4) + "0123456789ABCDEFGHIJKL";
    const Case cases[] = {
        {"length", 'Y', {y.substr(0, 5), y.substr(5)}, 0, {"Received complete message"}},
        {"bcd", 'y', {bcd.substr(0, 3), bcd.substr(3, 10), bcd.substr(13)}, 0, {"Received complete message"}},
        {"bcd surplus", 'y', {surplus}, 100, {"Message too long", "Partly received message"}},
        {"none", 'N', {"0123456789ABCDEF"}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Begin(false, [&c](HostComTimings& t) {
            if (c.splitWaitMs > 0) t.splitReplyWaitMs = c.splitWaitMs;
        });
        FakeTcpServer host;
        Send(host.Address(), host.Port(), 5, c.flag, "REQUEST");
        ASSERT_TRUE(host.Accept(kWaitMs));
        std::string got;
        ASSERT_TRUE(host.ReadExactly(7, kWaitMs, got));
        EXPECT_EQ(got, "REQUEST");
        std::string whole;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            ASSERT_TRUE(host.Send(c.pieces[i]));
            whole += c.pieces[i];
            if (i + 1 < c.pieces.size()) {
                ASSERT_TRUE(sink->WaitLog("Waiting for split message", static_cast<int>(i + 1)));
            }
        }
        ASSERT_TRUE(sink->WaitDeliveries(1));
        const auto d = sink->Deliveries();
        EXPECT_EQ(d[0].code, 0);
        EXPECT_EQ(d[0].data, "r" + whole);
        for (const char* line : c.logs) EXPECT_EQ(sink->CountLog(line), 1) << line;
        EXPECT_EQ(link.IsConnected(), 1);  // stays up for the next exchange
        link.StopThread();
    }
}

TEST_F(HostComFixture, HostShortReplyWaitsThenHandsOver)
{
    Begin(false);
    FakeTcpServer host;
    Send(host.Address(), host.Port(), 5, 'N', "R1");
    ASSERT_TRUE(host.Accept(kWaitMs));
    std::string got;
    ASSERT_TRUE(host.ReadExactly(2, kWaitMs, got));
    ASSERT_TRUE(host.Send("12345"));
    ASSERT_TRUE(sink->WaitDeliveries(1));
    EXPECT_EQ(sink->Deliveries()[0].data, "r12345");
    EXPECT_EQ(sink->CountLog("Short message"), 1);
    EXPECT_EQ(link.IsConnected(), 1);

    // The next exchange on the same connection reads its own reply: the
    // short-read budget does not carry over.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        Send(host.Address(), host.Port(), 5, 'N', "R2");
        ASSERT_TRUE(host.ReadExactly(2, kWaitMs, got));
        ASSERT_TRUE(host.Send("abc"));
        ASSERT_TRUE(sink->WaitDeliveries(static_cast<std::size_t>(i) + 2));
        EXPECT_EQ(sink->Deliveries().back().data, "rabc");
    }
}

TEST_F(HostComFixture, HostInactivityClosesTheConnection)
{
    Begin(false, [](HostComTimings& t) { t.inactivityMs = 100; });
    FakeTcpServer host;
    Send(host.Address(), host.Port(), 5, 'Y', "R1");
    ASSERT_TRUE(host.Accept(kWaitMs));
    std::string got;
    ASSERT_TRUE(host.ReadExactly(2, kWaitMs, got));
    ASSERT_TRUE(host.Send(std::string("\x00\x08", 2) + "01234567"));
    ASSERT_TRUE(sink->WaitDeliveries(1));
    ASSERT_TRUE(host.WaitPeerClosed(kWaitMs));
    EXPECT_EQ(sink->CountLog("No host activity, disconneting"), 1);
    EXPECT_EQ(link.IsConnected(), 0);
}

TEST_F(HostComFixture, HostFailures)
{
    // Time-out: no reply byte within the wait (1 unit of 100 ms).
    {
        SCOPED_TRACE("timeout");
        Begin(false, [](HostComTimings& t) { t.replyWaitUnitMs = 100; });
        FakeTcpServer host;
        Send(host.Address(), host.Port(), 1, 'Y', "R");
        ASSERT_TRUE(host.Accept(kWaitMs));
        ASSERT_TRUE(sink->WaitDeliveries(1));
        EXPECT_EQ(sink->Deliveries()[0].code, ERR_HOST_TIMEOUT);
        EXPECT_EQ(sink->Deliveries()[0].error, 0);
        EXPECT_EQ(sink->CountLog("Timeout select read"), 1);
        EXPECT_TRUE(host.WaitPeerClosed(kWaitMs));
        link.StopThread();
    }
    // The host closes instead of replying.
    {
        SCOPED_TRACE("closed");
        Begin(false);
        FakeTcpServer host;
        Send(host.Address(), host.Port(), 5, 'Y', "R");
        ASSERT_TRUE(host.Accept(kWaitMs));
        std::string got;
        ASSERT_TRUE(host.ReadExactly(1, kWaitMs, got));
        host.CloseConnection();
        ASSERT_TRUE(sink->WaitDeliveries(1));
        EXPECT_EQ(sink->Deliveries()[0].code, ERR_CONNECTION_CLOSED);
        EXPECT_EQ(link.IsConnected(), 0);
        link.StopThread();
    }
    // Refused: the bank host's refusal number travels with the code.
    {
        SCOPED_TRACE("refused");
        Begin(false);
        Send({127, 0, 0, 1}, FakeTcpServer::UnusedPort(), 5, 'Y', "R");
        ASSERT_TRUE(sink->WaitDeliveries(1));
        EXPECT_EQ(sink->Deliveries()[0].code, ERR_CONNECT);
        EXPECT_EQ(sink->Deliveries()[0].error, 10061);
        EXPECT_EQ(sink->CountLog("Connect socket failed:10061"), 1);
        const auto u = BuildLinkError(sink->Deliveries()[0].code, static_cast<std::uint32_t>(sink->Deliveries()[0].error));
        EXPECT_EQ(std::string(u.begin(), u.end()), std::string("u\x00\x84\x27\x4D", 5));
        link.StopThread();
    }
}

TEST_F(HostComFixture, HostDifferentHostIsRefused)
{
    Begin(false);
    FakeTcpServer first("127.0.0.1");
    FakeTcpServer second("127.0.0.2");
    Send(first.Address(), first.Port(), 5, 'N', "R1");
    ASSERT_TRUE(first.Accept(kWaitMs));
    std::string got;
    ASSERT_TRUE(first.ReadExactly(2, kWaitMs, got));
    ASSERT_TRUE(first.Send("0123456789"));
    ASSERT_TRUE(sink->WaitDeliveries(1));

    // Same port number on another address while connected: refused, not sent.
    Send(second.Address(), first.Port(), 5, 'N', "R2");
    ASSERT_TRUE(sink->WaitDeliveries(2));
    EXPECT_EQ(sink->Deliveries()[1].code, ERR_DIFFERENT_HOST);
    EXPECT_EQ(sink->Deliveries()[1].error, 0);
    char line[96];
    std::snprintf(line, sizeof line, "Connected to different host: 100007f %x, 200007f %x",
                  static_cast<unsigned>((first.Port() >> 8) | ((first.Port() & 0xFF) << 8)),
                  static_cast<unsigned>((first.Port() >> 8) | ((first.Port() & 0xFF) << 8)));
    // The line is written after the hand-over, so it is waited for.
    EXPECT_TRUE(sink->WaitLog(line));
    EXPECT_EQ(sink->CountLog(line), 1);
    EXPECT_TRUE(first.WaitPeerClosed(kWaitMs));  // nothing more arrived, then the close

    // The next request connects afresh to the other host.
    Send(second.Address(), second.Port(), 5, 'N', "R3");
    ASSERT_TRUE(second.Accept(kWaitMs));
    ASSERT_TRUE(second.ReadExactly(2, kWaitMs, got));
    EXPECT_EQ(got, "R3");
}

TEST_F(HostComFixture, HostRelayRefusesAddressesNoHostCanHave)
{
    Begin(false);
    const std::array<std::uint8_t, 4> addresses[] = {{0, 0, 0, 0}, {255, 255, 255, 255}, {224, 0, 0, 1}, {240, 1, 2, 3}};
    std::size_t n = 0;
    for (const auto& a : addresses) {
        Send(a, 9000, 5, 'Y', "R");
        ASSERT_TRUE(sink->WaitDeliveries(++n));
    }
    Send({127, 0, 0, 1}, 0, 5, 'Y', "R");
    ASSERT_TRUE(sink->WaitDeliveries(++n));
    for (const Delivery& d : sink->Deliveries()) {
        EXPECT_EQ(d.code, ERR_CONNECT);
        EXPECT_EQ(d.error, 10049);
    }
    EXPECT_EQ(sink->CountLog("Create socket"), 0);
}

TEST_F(HostComFixture, HostRequestShorterThanItsHeaderIsRefused)
{
    Begin(false);
    FakeTcpServer host;
    const std::string shortRequest = LinkRequestFor(host.Address(), host.Port(), 5, 'Y', "").substr(0, 9);
    link.Request(reinterpret_cast<const unsigned char*>(shortRequest.data()), 9);
    EXPECT_TRUE(sink->WaitLog("Host request refused (9 bytes)"));
    EXPECT_FALSE(host.Accept(200));
    EXPECT_TRUE(sink->Deliveries().empty());
}

TEST_F(HostComFixture, HostNoReplyExpectedSendsAndCloses)
{
    Begin(false);
    FakeTcpServer host;
    Send(host.Address(), host.Port(), 0, 'Y', "BYE");
    ASSERT_TRUE(host.Accept(kWaitMs));
    std::string got;
    ASSERT_TRUE(host.ReadExactly(3, kWaitMs, got));
    ASSERT_TRUE(host.WaitPeerClosed(kWaitMs));
    EXPECT_EQ(link.IsConnected(), 0);
    EXPECT_TRUE(sink->Deliveries().empty());
}

// ---------------------------------------------------------------- lifecycle

TEST_F(HostComFixture, StopDuringALongHostExchangeIsPrompt)
{
    Begin(false);
    FakeTcpServer host;
    Send(host.Address(), host.Port(), 60, 'Y', "R");
    ASSERT_TRUE(host.Accept(kWaitMs));
    std::string got;
    ASSERT_TRUE(host.ReadExactly(1, kWaitMs, got));
    const auto start = std::chrono::steady_clock::now();
    link.StopThread();
    EXPECT_EQ(link.IsRunning(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(host.WaitPeerClosed(kWaitMs));
}

TEST_F(HostComFixture, StopRightAfterAnAnswerIsQueued)
{
    // kpClose right after a result: the engine's answer and the stop reach
    // the host thread together (it is held in the hand-over until both are
    // there). In the terminal role the answer still goes out over the open
    // connection, while a message for another address is dropped, not
    // connected; in the host role no relay exchange is begun at a stop.
    for (bool terminalRole : {true, false}) {
        SCOPED_TRACE(terminalRole ? "terminal" : "host");
        Begin(terminalRole);
        // Shared with the hook: an early return must not leave it dangling.
        auto held = std::make_shared<platform::Event>();
        sink->SetAfterDelivery([this, held] {
            held->Set();
            link.exitEvent.Wait(kWaitMs);
        });
        FakeTcpServer peer;
        FakeTcpServer other;
        std::string got;
        if (terminalRole)
            SendToTerminal(peer, "[00]");
        else
            Send(peer.Address(), peer.Port(), 5, 'N', "R1");
        ASSERT_TRUE(peer.Accept(kWaitMs));
        ASSERT_TRUE(peer.ReadExactly(terminalRole ? 10 : 2, kWaitMs, got));
        ASSERT_TRUE(peer.Send(terminalRole ? EcrFrameOf("D0003") : std::string("0123456789")));
        ASSERT_TRUE(held->Wait(kWaitMs));
        if (terminalRole) {
            SendToTerminal(peer, "[00]");
            SendToTerminal(other, "[00]");
        } else {
            Send(peer.Address(), peer.Port(), 5, 'N', "R2");
        }
        link.StopThread();
        EXPECT_EQ(link.IsRunning(), 0);
        if (terminalRole) {
            ASSERT_TRUE(peer.ReadExactly(10, kWaitMs, got));
            EXPECT_EQ(got, EcrFrameOf("[00]"));
            EXPECT_FALSE(other.Accept(0));
            EXPECT_EQ(sink->CountLog("Message to terminal not sent, link stopping"), 1);
        }
        // Then only the link's close.
        EXPECT_EQ(peer.ReadSome(kWaitMs), "");
        EXPECT_TRUE(peer.WaitPeerClosed(kWaitMs));
        sink->SetAfterDelivery({});
    }
}

TEST_F(HostComFixture, StartTwiceAndRestartAfterStop)
{
    Begin(false);
    EXPECT_EQ(link.StartThread(), 0);
    EXPECT_EQ(sink->CountLog("Host communication thread started before"), 1);
    link.StopThread();
    EXPECT_EQ(link.IsRunning(), 0);
    // A stop left behind without a running thread must not end the next one.
    link.StopThread();
    ASSERT_EQ(link.StartThread(), 0);
    FakeTcpServer host;
    Send(host.Address(), host.Port(), 0, 'Y', "X");
    ASSERT_TRUE(host.Accept(kWaitMs));
    std::string got;
    ASSERT_TRUE(host.ReadExactly(1, kWaitMs, got));
}

TEST(HostComLifetime, DestructorEndsThreadAndConnection)
{
    RecordingSink sink(true);
    FakeTcpServer terminal;
    {
        CHostCom link;
        link.SetSink(&sink);
        ASSERT_EQ(link.StartThread(), 0);
        const std::string request = LinkRequestFor(terminal.Address(), terminal.Port(), '<', 'Y', EcrFrameOf("[00]"));
        link.Request(reinterpret_cast<const unsigned char*>(request.data()), static_cast<int>(request.size()));
        ASSERT_TRUE(terminal.Accept(kWaitMs));
        std::string got;
        ASSERT_TRUE(terminal.ReadExactly(10, kWaitMs, got));
    }
    EXPECT_TRUE(terminal.WaitPeerClosed(kWaitMs));
}

}  // namespace
}  // namespace kp
