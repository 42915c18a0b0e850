// The whole engine via ethernet: the protocol thread, the message handling
// and the TCP link against a scripted payment terminal on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "FakeTcpPeer.h"
#include "Recorder.h"
#include "engine/HostCom.h"
#include "engine/Messages.h"
#include "engine/TerminalCom.h"

namespace kp {
namespace {

using namespace test;

constexpr int kWaitMs = 10000;

// The engine's own sink, except that the host thread is held right after it
// has handed the terminal's result to the engine, until the engine has
// queued its "[00]" and a stop has been asked for: the answer and the stop
// then wait together, as a kpClose at once after the result finds them.
class HoldAfterResult final : public IHostComSink {
public:
    explicit HoldAfterResult(CHostCom& link) : link_(link) {}
    bool IsViaEthernet() override { return EngineHostComSink().IsViaEthernet(); }
    void Log(int level, const char* text) override { EngineHostComSink().Log(level, text); }
    void DeliverFromLink(const unsigned char* data, int length, int code, int osError) override
    {
        EngineHostComSink().DeliverFromLink(data, length, code, osError);
        // 'r', the length (2), "ECR", then the message with its type first.
        if (code != 0 || length < 7 || data[6] != MSG_RESULT) return;
        answerQueued = link_.sendEvent.Wait(kWaitMs);
        held.Set();
        link_.exitEvent.Wait(kWaitMs);
    }

    platform::Event held;
    std::atomic<bool> answerQueued{false};

private:
    CHostCom& link_;
};

// Sends the debugger output to standard error and catches it there. The
// switch stays on until it goes, after the engine's threads have ended.
class ScopedDebugOutput {
public:
    ScopedDebugOutput()
    {
        setenv("KAVELOPAY_DEBUG_OUTPUT", "1", 1);
        testing::internal::CaptureStderr();
    }
    ~ScopedDebugOutput()
    {
        if (!taken_) {
            Take();
        }
        unsetenv("KAVELOPAY_DEBUG_OUTPUT");
    }
    ScopedDebugOutput(const ScopedDebugOutput&) = delete;
    ScopedDebugOutput& operator=(const ScopedDebugOutput&) = delete;
    std::string Take()
    {
        taken_ = true;
        return testing::internal::GetCapturedStderr();
    }

private:
    bool taken_ = false;
};

class ViaEthernet : public testing::Test {
protected:
    void SetUp() override
    {
        engine = std::make_unique<CTerminalCom>();
        g_pTerminalCom = engine.get();
        g_pHostCom = &link;
        engine->SetProtocol(PROT_VIA_ETHERNET);
        // The link's long waits are settings; these tests finish in well under them.
        engine->timings.localResultPauseMs = 50;
        recorder = std::make_unique<Recorder>(*engine, false);
    }
    void TearDown() override
    {
        link.StopThread();
        engine->Close();
        recorder.reset();
        g_pHostCom = nullptr;
        g_pTerminalCom = nullptr;
        engine.reset();
        debugOutput.reset();
    }
    void Open(const ScriptedEcrTerminal& terminal)
    {
        ASSERT_EQ(link.StartThread(), 0);
        ASSERT_EQ(engine->Open(terminal.PortText().c_str(), 0, "tester"), ERR_OK);
        for (int i = 0; i < 500 && !engine->IsOpen(); ++i) {
            // The engine offers nothing to wait on for its thread's start.
            platform::Event pause;
            pause.Wait(10);
        }
        ASSERT_EQ(engine->IsOpen(), 1);
    }

    std::unique_ptr<ScopedDebugOutput> debugOutput;
    TempLog log;
    // Outlives the link, whose thread may still use it while it ends.
    std::unique_ptr<HoldAfterResult> hold;
    CHostCom link;
    std::unique_ptr<CTerminalCom> engine;
    std::unique_ptr<Recorder> recorder;
};

TEST_F(ViaEthernet, ApprovedPurchase)
{
    ScriptedEcrTerminal terminal(ScriptedEcrTerminal::ApprovedPurchase());
    terminal.Start();
    Open(terminal);
    ASSERT_EQ(engine->StartTransaction('0', 10000, 0, '0', nullptr), ERR_OK);
    ASSERT_TRUE(recorder->WaitForDeliveries(1, 1, kWaitMs));
    EXPECT_TRUE(terminal.Finish()) << terminal.Failure();
    EXPECT_EQ(engine->IsInBankMode(), 0);
    EXPECT_EQ(engine->result.load(), '0');
    EXPECT_EQ(engine->accumulator.load(), '0');
    EXPECT_EQ(engine->issuer.load(), 3);
    const auto received = terminal.Received();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0].substr(0, 1), "Q");
    EXPECT_EQ(received[0].size(), 62u);
    EXPECT_EQ(received[3], "[00]");
}

TEST_F(ViaEthernet, OfflineApprovalLeavesTheCardNumberInNoLog)
{
    // The simulator's offline approval: the issuer digits glued to the card
    // number in front of the details, and a receipt that holds it too.
    const std::string card = "5007450540900001249";
    const std::string result = "D \"01" + card + ";20060308091700;1;001;123456ABCDEF;0000;00000010000;";
    ScriptedEcrTerminal terminal({AcceptConnection(), ExpectMsg("Q"), SendMsg("B '*bankaxept\n" + card + "\nKORT\x0C"),
                                  ExpectMsg("[00]"), SendMsg(result), ExpectMsg("[00]"), ExpectCloseStep()});
    terminal.Start();
    debugOutput = std::make_unique<ScopedDebugOutput>();
    Open(terminal);
    ASSERT_EQ(engine->StartTransaction('0', 10000, 0, '0', nullptr), ERR_OK);
    ASSERT_TRUE(recorder->WaitForDeliveries(0, 1, kWaitMs));
    EXPECT_TRUE(terminal.Finish()) << terminal.Failure();
    link.StopThread();
    engine->Close();
    const std::string debugger = debugOutput->Take();

    EXPECT_EQ(engine->GetLocalModeData(), result.substr(1)) << "the host reads it as the terminal sent it";
    EXPECT_NE(log.TransLog().find("   OK   ;LM;01;***************1249;20060308091700;1;001;"), std::string::npos)
        << log.TransLog();
    EXPECT_TRUE(log.MainLogHas("Msg: r<00>PECRD \"01***************1249;20060308091700;1;")) << log.MainLog();
    EXPECT_TRUE(log.MainLogHas("Msg: r<00>+ECRB '*bankaxept<0A>***************1249<0A>KORT<0C>")) << log.MainLog();
    for (const std::string& where : {log.MainLog(), log.TransLog(), debugger}) {
        EXPECT_EQ(where.find(card), std::string::npos) << where;
        EXPECT_EQ(where.find(card.substr(0, 15)), std::string::npos) << where;
    }
    EXPECT_NE(debugger.find("01***************1249;"), std::string::npos) << debugger;
}

TEST_F(ViaEthernet, ResultBehindADisplayTextInOneRead)
{
    // One write carries the display text and the approved result: the
    // result must not be lost behind the text.
    ScriptedEcrTerminal terminal({AcceptConnection(), ExpectMsg("Q"), SendMsgs({"A000Vent", "D0003"}),
                                  ExpectMsg("[00]"), ExpectMsg("[00]"), ExpectCloseStep()});
    terminal.Start();
    Open(terminal);
    ASSERT_EQ(engine->StartTransaction('0', 2500, 0, '0', nullptr), ERR_OK);
    ASSERT_TRUE(recorder->WaitForDeliveries(1, 1, kWaitMs));
    EXPECT_TRUE(terminal.Finish()) << terminal.Failure();
    EXPECT_EQ(engine->result.load(), '0');
    EXPECT_EQ(engine->IsInBankMode(), 0);
}

TEST_F(ViaEthernet, AcknowledgementAndDisplayTextInOneReadLogNoWarning)
{
    // As the simulator answers a request: its "[00]" and the first display
    // text go out together. Both are handled, so nothing is worth a WARNING
    // in the main log: a shop reads a WARNING as something gone wrong.
    ScriptedEcrTerminal terminal({AcceptConnection(), ExpectMsg("Q"), SendMsgs({"[00]", "A000Vent"}),
                                  ExpectMsg("[00]"), SendMsg("D0003"), ExpectMsg("[00]"), ExpectCloseStep()});
    terminal.Start();
    Open(terminal);
    ASSERT_EQ(engine->StartTransaction('0', 2500, 0, '0', nullptr), ERR_OK);
    ASSERT_TRUE(recorder->WaitForDeliveries(1, 1, kWaitMs));
    EXPECT_TRUE(terminal.Finish()) << terminal.Failure();
    EXPECT_EQ(engine->result.load(), '0');
    link.StopThread();
    engine->Close();
    EXPECT_EQ(log.MainLogCount("Received complete message"), 3) << log.MainLog();
    EXPECT_EQ(log.MainLogCount("Message too long"), 0) << log.MainLog();
    EXPECT_EQ(log.MainLogCount(" WARNING "), 0) << log.MainLog();
}

TEST_F(ViaEthernet, CloseRightAfterTheResultStillAcknowledgesIt)
{
    // The caller closes as soon as the engine has left bank mode, while the
    // "[00]" to the result is still on its way out: the terminal must get it.
    ScriptedEcrTerminal terminal({AcceptConnection(), ExpectMsg("Q"), SendMsg("D0003"), ExpectMsg("[00]"),
                                  ExpectCloseStep()});
    hold = std::make_unique<HoldAfterResult>(link);
    link.SetSink(hold.get());
    terminal.Start();
    Open(terminal);
    ASSERT_EQ(engine->StartTransaction('0', 2500, 0, '0', nullptr), ERR_OK);
    ASSERT_TRUE(hold->held.Wait(kWaitMs));
    EXPECT_TRUE(hold->answerQueued.load());
    EXPECT_EQ(engine->IsInBankMode(), 0);
    link.StopThread();
    EXPECT_EQ(link.IsRunning(), 0);
    EXPECT_TRUE(terminal.Finish()) << terminal.Failure();
    const auto received = terminal.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1], "[00]");
    EXPECT_EQ(engine->result.load(), '0');
}

TEST_F(ViaEthernet, TerminalClosingInBankModeEndsWithALocalResult)
{
    ScriptedEcrTerminal terminal({AcceptConnection(), ExpectMsg("Q"), CloseConnectionStep()});
    terminal.Start();
    Open(terminal);
    ASSERT_EQ(engine->StartTransaction('0', 2500, 0, '0', nullptr), ERR_OK);
    ASSERT_TRUE(recorder->WaitForDeliveries(1, 1, kWaitMs));
    EXPECT_TRUE(terminal.Finish()) << terminal.Failure();
    EXPECT_EQ(engine->result.load(), RESULT_FAILED);
    EXPECT_EQ(engine->IsInBankMode(), 0);
    EXPECT_EQ(link.IsConnected(), 0);
}

}  // namespace
}  // namespace kp
