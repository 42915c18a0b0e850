// Local results and the delete authorisation, driven directly on a fake
// clock: what the caller reads, the events in order, and the 2 s pause
// between them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Recorder.h"
#include "engine/TerminalCom.h"
#include "platform/Clock.h"

namespace kp {
namespace {

using test::Recorder;
using test::TempLog;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// Runs the engine without a port or a real wait: requests are faked by setting engine state, the
// local result is triggered by a direct call, and the Recorder notes the events while the fake
// clock measures the pause between them. The members' order matters. The engine is given a pointer
// to the clock and the recorder is built on the engine, so each is declared after what it uses and
// is destroyed before it.
class DialogueLocalResultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before anything can pause; on the real clock each local result would hold the test
        // up for 2 s.
        engine.SetClock(&clock);
        recorder = std::make_unique<Recorder>(engine);
        // Where the fake clock stood when each event was fired.
        recorder->onFire = [this](int kind) {
            (kind == EVENT_RESULT ? sleptAtResult : sleptAtStatus) = clock.SleptMilliseconds();
        };
    }

    // A request under way that has gathered texts of its own.
    void RequestWithTexts()
    {
        // Bank mode and the clearing come before the texts are written, since ClearOutput would
        // wipe them. They also run before the lock is taken, because std::mutex can't be locked
        // twice by one thread.
        engine.SetBankMode(1);
        engine.ClearOutput();
        std::lock_guard<std::mutex> lock(g_outputLock);
        std::snprintf(engine.printText.data(), engine.printText.size(), "KUNDE");
        std::snprintf(engine.signatureText.data(), engine.signatureText.size(), "SIGNATUR forrige kunde");
        // The engine owns this buffer from here on; the table test checks that a local result has
        // released it.
        engine.largePrintBuffer.reset(new char[kLargePrintBufferSize]);
        std::snprintf(engine.largePrintBuffer.get(), kLargePrintBufferSize, "STOR KVITTERING");
    }

    // Copies the text into a string while the lock is held, so the caller never reads the shared
    // buffer itself.
    std::string Display()
    {
        std::lock_guard<std::mutex> lock(g_outputLock);
        return engine.display.data();
    }

    test::ResultSnapshot OnlyResult() { return recorder->OnlyResult(1); }

    platform::FakeClock clock;
    TempLog log;
    CTerminalCom engine;
    std::unique_ptr<Recorder> recorder;
    // No reading of the clock is negative, so -1 means that the event has not fired yet.
    long long sleptAtStatus = -1;
    long long sleptAtResult = -1;
};

// One row of the table: the kind handed to LocalError, the fault already on record, and what must
// come out. Kinds 0 and 42 stand for values outside the named ones and end in the general code
// 126.
struct LocalCase {
    int kind;
    int earlierCode;  // errorCode before the local error
    int code;         // the code the receipt shows
    std::string text;
    std::string display;
};

// An earlier fault replaces the code only for some kinds. After ERR_WRITE a line break shows 120
// instead of 123, but a message error keeps its own 125.
TEST_F(DialogueLocalResultTest, EachKindGivesItsNumberTextsAndEvents)
{
    const std::string broken = "Brudd med terminal";
    const std::vector<LocalCase> cases = {
        {LOCAL_NOT_OPEN, 0, 107, "Kommunikasjon ikke\ninitialisert", broken},
        {LOCAL_LINE_BREAK, 0, 123, "Brudd med\nbetalingsterminal", broken},
        {LOCAL_LINE_BREAK, ERR_WRITE, 120, "Brudd med\nbetalingsterminal", broken},  // the earlier fault shows
        {LOCAL_SEND_FAILED, 0, 124, "Brudd med terminal\nSending feilet", broken},
        {LOCAL_SEND_FAILED, ERR_LINE, 127, "Brudd med terminal\nSending feilet", broken},
        {LOCAL_MESSAGE_ERROR, ERR_WRITE, 125, "Feil i melding", broken},
        {LOCAL_TERMINAL_BUSY, 0, 144, "Terminal opptatt", "Terminal opptatt"},
        {LOCAL_DATA_MISSING, 0, 151, "Data Mangler", "Data Mangler"},
        {0, 0, 126, "Teknisk feil", "Teknisk feil"},
        {42, ERR_WRITE, 126, "Teknisk feil", "Teknisk feil"},
    };
    for (const LocalCase& c : cases) {
        // Tells apart rows that share a kind: 42 after ERR_WRITE is traced as 42000 plus that
        // code.
        SCOPED_TRACE(c.kind * 1000 + c.earlierCode);
        test::ResultSnapshot r;
        {
            // The old recorder goes before the new one is built, so the engine never has two at
            // once. The fresh one counts this row's events alone, but it needs its onFire hook
            // again, or the two times would stay those of the row before.
            recorder.reset();
            recorder = std::make_unique<Recorder>(engine);
            recorder->onFire = [this](int kind) {
                (kind == EVENT_RESULT ? sleptAtResult : sleptAtStatus) = clock.SleptMilliseconds();
            };
            RequestWithTexts();
            // The earlier fault, a pending cancel and a running timer are set up on purpose, so
            // that the checks below show LocalError changing them rather than finding them clear.
            engine.errorCode = c.earlierCode;
            engine.cancelPending = 1;
            engine.RestartBankModeTimer();
            // The clock runs on from row to row, so only differences count: from 4000, STATUS is
            // due at 4000 and RESULT at 6000.
            const long long before = clock.SleptMilliseconds();

            engine.LocalError(c.kind);

            EXPECT_THAT(recorder->Sequence(), ElementsAre("STATUS", "RESULT")) << "no \"[00]\" goes out";
            EXPECT_EQ(sleptAtStatus, before);
            EXPECT_EQ(sleptAtResult, before + 2000) << "RESULT follows STATUS after 2 s";
            r = OnlyResult();
        }
        EXPECT_EQ(engine.errorCode.load(), c.code);
        EXPECT_EQ(Display(), c.display);
        // The third row, for example, gives "Brudd med\nbetalingsterminal\nFeilkode:120".
        EXPECT_EQ(r.printNormal, c.text + "\nFeilkode:" + std::to_string(c.code));
        EXPECT_EQ(r.printSignature, "") << "no earlier customer's signature receipt";
        EXPECT_EQ(r.result, RESULT_FAILED);
        EXPECT_EQ(r.accumulator, ACC_NONE);
        EXPECT_EQ(r.issuer, 0);
        EXPECT_EQ(r.issuerName, "UTSTEDER xx");
        EXPECT_EQ(r.localModeData, "!0");
        EXPECT_EQ(r.inBankMode, 0);
        EXPECT_EQ(engine.cancelPending.load(), 0) << "the next request's cancel must not be refused";
        EXPECT_FALSE(engine.bankModeTimer.IsRunning());
        EXPECT_EQ(engine.splitSignature.load(), 1);
        {
            // The inner block frees the lock before the next row, where RequestWithTexts takes it
            // again and would otherwise deadlock.
            std::lock_guard<std::mutex> lock(g_outputLock);
            EXPECT_EQ(engine.largePrintBuffer, nullptr);
        }
    }
    // The log keeps a message on one line by writing each line feed as <0A>; this is the second
    // row's entry.
    EXPECT_THAT(log.MainLog(), HasSubstr("WARNING Local resp: Brudd med<0A>betalingsterminal<0A>Feilkode:123, Index:2"));
}

TEST_F(DialogueLocalResultTest, LocalErrorClosesTheRequestsRecord)
{
    RequestWithTexts();
    // Opens a record without ending it, so the outcome "FEILET 2;" must be appended to the same
    // entry.
    engine.TransLog("T;X;", 1, 0);
    engine.LocalError(LOCAL_LINE_BREAK);
    OnlyResult();
    EXPECT_THAT(log.TransLog(), EndsWith("T;X;FEILET 2;"));
}

TEST_F(DialogueLocalResultTest, ViaEthernetALocalResultLetsTheTerminalLinkGo)
{
    // With this protocol a third event, the disconnect, must follow, and only after RESULT has
    // gone out.
    engine.SetProtocol(PROT_VIA_ETHERNET);
    RequestWithTexts();
    engine.LocalError(LOCAL_SEND_FAILED);
    EXPECT_THAT(recorder->Sequence(), ElementsAre("STATUS", "RESULT", "disconnect"));
}

TEST_F(DialogueLocalResultTest, DeleteAuthorisationIsAnsweredLocally)
{
    RequestWithTexts();
    // Bank mode is left without the texts being read, so they are still there when the deletion
    // starts.
    engine.SetBankMode(0);
    // The direct call bypasses StartTransaction, so the test opens the log record and supplies the
    // data itself.
    engine.TransLog("T;SLETT AUT;", 1, 0);
    engine.SetTransData("ORDRE123");
    engine.RestartBankModeTimer();
    // Taken before the call; the 2 s pause is all that moves the fake clock, which is why the end
    // time below is exactly two seconds later.
    const platform::WallTime before = clock.Now();

    engine.DeleteAuthorisation();

    EXPECT_THAT(recorder->Sequence(), ElementsAre("STATUS", "RESULT"));
    EXPECT_EQ(sleptAtResult - sleptAtStatus, 2000);
    const test::ResultSnapshot r = OnlyResult();
    EXPECT_EQ(Display(), "AUTORISASJON SLETTET");
    // The texts left unread from the earlier request are gone.
    EXPECT_EQ(r.printNormal, "\nAUTORISASJON SLETTET\nLOKALT");
    EXPECT_EQ(r.printSignature, "");
    EXPECT_EQ(r.result, RESULT_OK);
    EXPECT_EQ(r.accumulator, ACC_NONE);
    EXPECT_EQ(r.issuer, 0);
    EXPECT_EQ(r.localModeData, " 0");
    // The data is used up by the request, so a later one can't pick up "ORDRE123" again.
    EXPECT_EQ(engine.transData[0], '\0');
    EXPECT_EQ(engine.IsInBankMode(), 0);
    // The end time is stamped, so a request right after it pauses.
    EXPECT_EQ(engine.bankModeEndTime.load().seconds, before.seconds + 2);
    EXPECT_THAT(log.TransLog(), EndsWith("T;SLETT AUT;LOKAL OK;TD;ORDRE123;"));
}

// No SetTransData here: the empty data must lead to the same texts and code 151 as
// LOCAL_DATA_MISSING in the table.
TEST_F(DialogueLocalResultTest, DeleteAuthorisationWithoutDataIsTheMissingDataResult)
{
    RequestWithTexts();
    engine.SetBankMode(0);
    engine.DeleteAuthorisation();
    const test::ResultSnapshot r = OnlyResult();
    EXPECT_TRUE(log.MainLogHas("ERROR   Transaction data missing for delete authorisation"));
    EXPECT_EQ(Display(), "Data Mangler");
    EXPECT_EQ(r.printNormal, "Data Mangler\nFeilkode:151");
    EXPECT_EQ(r.result, RESULT_FAILED);
    EXPECT_EQ(r.localModeData, "!0");
}

TEST_F(DialogueLocalResultTest, DeleteAuthorisationThroughStartTransaction)
{
    engine.open = 1;  // as if the link were open; nothing is sent
    engine.SetTransData("ORDRE123");
    EXPECT_EQ(engine.StartTransaction(TRANS_DELETE_AUTH, 0, 0, MODE_NORMAL, "42"), ERR_OK);
    // The clock starts at zero, so this total also shows that no other pause was added before or
    // after the local result.
    EXPECT_EQ(clock.SleptMilliseconds(), 2000) << "the call returns after the whole local result";
    EXPECT_THAT(recorder->Sequence(), ElementsAre("STATUS", "RESULT"));
    const test::ResultSnapshot r = OnlyResult();
    EXPECT_EQ(r.result, RESULT_OK);
    EXPECT_THAT(log.TransLog(), EndsWith("LOKAL OK;TD;ORDRE123;"));
    // Put back before the engine is destroyed, as no link was ever opened behind the flag.
    engine.open = 0;
}

}  // namespace
}  // namespace kp
