// Whole dialogues over a real serial line (a pseudo-terminal pair) against
// the scripted fake terminal: each request ends in exactly one RESULT event
// with the values the caller must see.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FakeTerminal.h"
#include "Recorder.h"
#include "engine/TerminalCom.h"

namespace kp {
namespace {

using test::Bytes;
using test::FakeTerminal;
using test::Msg;
using test::Recorder;
using test::TempLog;
using namespace std::chrono_literals;

constexpr auto kWait = 3000ms;

std::string Text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

class DialoguePtyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(term.Ok());
        engine.timings.localResultPauseMs = 50;
        engine.SetBax("123456");
        engine.SetTermId("TERM0001");
        recorder = std::make_unique<Recorder>(engine, false);
        ASSERT_EQ(engine.Open(term.PortPath().c_str(), 9600, "tester"), ERR_OK);
    }

    void TearDown() override
    {
        EXPECT_EQ(engine.Close(), ERR_OK);
        recorder.reset();
    }

    // The terminal takes the request and returns it.
    Bytes ExpectRequest()
    {
        std::optional<Bytes> frame = term.ExpectFrame(kWait);
        EXPECT_TRUE(frame.has_value()) << term.LastError();
        return frame.value_or(Bytes{});
    }

    // The terminal sends a message; the engine acknowledges it and, for the
    // messages it answers, sends "[00]".
    void Say(const std::string& message, bool answered = true)
    {
        ASSERT_TRUE(term.SendMessage(Msg(message), kWait)) << term.LastError();
        if (answered) {
            std::optional<Bytes> ack = term.ExpectFrame(kWait);
            ASSERT_TRUE(ack.has_value()) << term.LastError();
            EXPECT_EQ(Text(*ack), "[00]");
        }
    }

    // Exactly one RESULT event for the request.
    test::ResultSnapshot TheResult()
    {
        EXPECT_TRUE(recorder->WaitForDeliveries(0, 1, 10000));
        EXPECT_TRUE(engine.WaitForEventThreads(10000));
        std::vector<test::ResultSnapshot> results = recorder->Results();
        EXPECT_EQ(results.size(), 1u) << "one RESULT event per request";
        return results.empty() ? test::ResultSnapshot{} : results.back();
    }

    std::string Display()
    {
        std::lock_guard<std::mutex> lock(g_outputLock);
        return engine.display.data();
    }

    TempLog log;
    FakeTerminal term;
    CTerminalCom engine;
    std::unique_ptr<Recorder> recorder;
};

const std::string kPinDetails = "************1234;20091231120000;0;001;123456ABCDEF;0000;00000010000";

TEST_F(DialoguePtyTest, PurchaseWithPin)
{
    ASSERT_EQ(engine.StartTransaction(TRANS_PURCHASE, 10000, 0, MODE_NORMAL, ""), ERR_OK);
    const std::string request = Text(ExpectRequest());
    ASSERT_EQ(request.size(), 62u);
    EXPECT_EQ(request.substr(0, 1), "Q");
    EXPECT_EQ(request.substr(11, 6), "123456");
    EXPECT_EQ(request.substr(25, 13), "0000000010000");

    Say("A000Sett inn kort");
    Say("A000Tast PIN");
    Say("C060");
    Say("B '*VAREKJ\\P\nBEL\\P NOK 100,00\nGODKJENT\f");
    Say("D  03" + kPinDetails);

    const test::ResultSnapshot r = TheResult();
    EXPECT_EQ(r.result, ' ');
    EXPECT_EQ(r.accumulator, ' ');
    EXPECT_EQ(r.issuer, 3);
    EXPECT_EQ(r.issuerName, "VISA");
    EXPECT_EQ(r.printNormal, "VAREKJ\xD8P\nBEL\xD8P NOK 100,00\nGODKJENT");
    EXPECT_EQ(r.localModeData, "  03" + kPinDetails);
    EXPECT_EQ(r.inBankMode, 0);
    EXPECT_GE(recorder->StatusDeliveries(), 2);
    EXPECT_TRUE(term.ExpectSilence(200ms)) << "nothing more after the result's answer";
}

TEST_F(DialoguePtyTest, PurchaseWithSignature)
{
    engine.optSplitSignature = 1;  // read when the caller takes the texts

    ASSERT_EQ(engine.StartTransaction(TRANS_PURCHASE, 25000, 0, MODE_NORMAL, ""), ERR_OK);
    ExpectRequest();
    Say("A000Signer kvittering");
    const std::string receipt = "KVITTERING\nBEL\\P NOK 250,00\n.....RIV HER....\n";
    const std::string signature = "KORTHOLDERS KOPI\nBEL\\P NOK 250,00\n\nSIGNATUR: ________";
    Say("B '*" + receipt + "\x0E" + signature + "\f");
    Say("D  04************5678;20091231120000;1;001;123456ABCDEF;0000;00000025000");

    const test::ResultSnapshot r = TheResult();
    EXPECT_EQ(r.result, ' ');
    EXPECT_EQ(r.accumulator, ' ');
    EXPECT_EQ(r.issuerName, "EUROCARD");
    EXPECT_EQ(r.printNormal, "KVITTERING\nBEL\xD8P NOK 250,00\n");
    EXPECT_EQ(r.printSignature, "KORTHOLDERS KOPI\nBEL\xD8P NOK 250,00");
}

TEST_F(DialoguePtyTest, Refusal)
{
    ASSERT_EQ(engine.StartTransaction(TRANS_PURCHASE, 10000, 0, MODE_NORMAL, ""), ERR_OK);
    ExpectRequest();
    Say("A000Avvist");
    Say("B '*AVVIST\nKORT SPERRET\f");
    Say("D!0");
    const test::ResultSnapshot r = TheResult();
    EXPECT_EQ(r.result, '!');
    EXPECT_EQ(r.accumulator, '0');
    EXPECT_EQ(r.issuer, 0);
    EXPECT_EQ(r.issuerName, "UTSTEDER xx");
    EXPECT_EQ(r.printNormal, "AVVIST\nKORT SPERRET");
    EXPECT_EQ(r.localModeData, "!0");
}

TEST_F(DialoguePtyTest, Cancel)
{
    ASSERT_EQ(engine.StartTransaction(TRANS_PURCHASE, 10000, 0, MODE_NORMAL, ""), ERR_OK);
    ExpectRequest();
    Say("A000Sett inn kort");
    ASSERT_EQ(engine.CancelRequest(), ERR_OK);
    const std::string cancel = Text(ExpectRequest());
    ASSERT_EQ(cancel.size(), 28u);
    EXPECT_EQ(cancel.substr(0, 1), "S");
    EXPECT_EQ(cancel.substr(25, 3), "12\x1C");
    EXPECT_EQ(engine.CancelRequest(), ERR_CANCEL_SENT);
    Say("A000Avbrutt");
    Say("D!0");
    const test::ResultSnapshot r = TheResult();
    EXPECT_EQ(r.result, '!');
    EXPECT_EQ(r.accumulator, '0');
    EXPECT_EQ(engine.cancelPending.load(), 0);
}

TEST_F(DialoguePtyTest, SilentTerminalEndsInTheLineBreakResult)
{
    // Long enough that the ACK of "[00]" under load is not what ends it.
    engine.timings.bankModeTimeoutMs = 1500;
    ASSERT_EQ(engine.StartTransaction(TRANS_PURCHASE, 10000, 0, MODE_NORMAL, ""), ERR_OK);
    ExpectRequest();
    Say("A000Vent");
    // The terminal says nothing more.
    const test::ResultSnapshot r = TheResult();
    EXPECT_EQ(r.result, '!');
    EXPECT_EQ(r.accumulator, '0');
    EXPECT_EQ(r.localModeData, "!0");
    EXPECT_EQ(r.printNormal, "Brudd med\nbetalingsterminal\nFeilkode:123");
    EXPECT_EQ(Display(), "Brudd med terminal");
    EXPECT_TRUE(term.ExpectSilence(100ms)) << "a local result sends nothing";
}

TEST_F(DialoguePtyTest, TerminalThatNeverAcknowledgesEndsInTheSendFailure)
{
    term.SetDefaultReply(FakeTerminal::Reply::Silent);
    engine.timings.ackTimeoutUnitMs = 200;  // the resends are the subject
    ASSERT_EQ(engine.StartTransaction(TRANS_PURCHASE, 10000, 0, MODE_NORMAL, ""), ERR_OK);
    for (int i = 0; i < 3; ++i) {
        ExpectRequest();  // the first transmission and two resends
    }
    const test::ResultSnapshot r = TheResult();
    EXPECT_EQ(r.result, '!');
    EXPECT_EQ(r.printNormal, "Brudd med terminal\nSending feilet\nFeilkode:124");
}

TEST_F(DialoguePtyTest, BrokenLineEndsInALocalResult)
{
    // Far longer than the engine needs to notice the hang-up: the failed
    // read must be on record well before the silence ends the dialogue.
    engine.timings.bankModeTimeoutMs = 3000;
    ASSERT_EQ(engine.StartTransaction(TRANS_PURCHASE, 10000, 0, MODE_NORMAL, ""), ERR_OK);
    ExpectRequest();
    Say("A000Sett inn kort");
    // The engine has taken the ACK of its "[00]" (the request's and this
    // one), so the pulled cable meets a waiting read and no send.
    ASSERT_TRUE(log.WaitForMainLog("Ack received", 2, kWait));
    term.Hangup();  // the cable is pulled
    ASSERT_TRUE(log.WaitForMainLog("failed:", 1, 2000ms)) << "the hang-up is noticed at once\n" << log.MainLog();
    EXPECT_FALSE(recorder->WaitForDeliveries(0, 1, 0)) << "no result before the silence has lasted";
    const int overlapped = log.MainLogCount("Overlapped result failed:");
    const int read = log.MainLogCount("Read failed:");
    EXPECT_EQ(overlapped + read, 1) << log.MainLog();
    const test::ResultSnapshot r = TheResult();
    EXPECT_EQ(r.result, '!');
    EXPECT_EQ(r.accumulator, '0');
    EXPECT_EQ(r.localModeData, "!0");
    // The receipt keeps the read failure's code, not the plain line break's.
    const int code = overlapped == 1 ? ERR_OVERLAPPED_RESULT : ERR_READ;
    EXPECT_EQ(r.printNormal, "Brudd med\nbetalingsterminal\nFeilkode:" + std::to_string(code));
    EXPECT_EQ(engine.IsInBankMode(), 0);
}

TEST_F(DialoguePtyTest, HandOversFromTheTcpLinkAllReachTheTerminalInOrder)
{
    // Two replies handed over before the protocol thread sent the first one
    // on, and a link error behind them.
    const unsigned char one[] = {'r', 'O', 'N', 'E'};
    const unsigned char two[] = {'r', 'T', 'W', 'O'};
    std::thread host([&] {
        engine.DeliverFromLink(one, 4, 0, 0);
        engine.DeliverFromLink(two, 4, 0, 0);
        engine.DeliverFromLink(nullptr, 0, ERR_CONNECTION_CLOSED, 104);
    });
    host.join();
    EXPECT_EQ(Text(ExpectRequest()), "rONE");
    EXPECT_EQ(Text(ExpectRequest()), "rTWO");
    EXPECT_EQ(Text(ExpectRequest()), std::string("u\x00\x8D\x00\x68", 5));
    EXPECT_TRUE(term.ExpectSilence(100ms));
}

}  // namespace
}  // namespace kp
