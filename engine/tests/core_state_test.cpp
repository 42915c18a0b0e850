// The engine's own state: setters, reset, the pause before bank mode, and
// the consuming reads of the output texts.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstring>
#include <string>

#include "core_fixture.h"

namespace kp::coretest {
namespace {

// The helpers write receipt texts straight into the engine's buffers, in place of a terminal that
// sends them. snprintf cuts an overlong text and terminates it, and the "%s" keeps percent signs
// in the text from being read as formats.
class StateTest : public EngineFixture {
protected:
    void SetPrint(const char* text) { std::snprintf(engine->printText.data(), engine->printText.size(), "%s", text); }
    void SetSignature(const char* text)
    {
        std::snprintf(engine->signatureText.data(), engine->signatureText.size(), "%s", text);
    }
};

TEST_F(StateTest, IdleAfterConstruction)
{
    // A second engine is built because the fixture's own one has already been given settings such
    // as the BAX. Only an untouched object shows the defaults.
    CTerminalCom fresh;
    EXPECT_EQ(fresh.IsOpen(), 0);
    EXPECT_EQ(fresh.IsInBankMode(), 0);
    EXPECT_EQ(fresh.result, RESULT_FAILED);
    EXPECT_EQ(fresh.accumulator, ACC_NONE);
    EXPECT_EQ(fresh.TakeDisplay(), "Vent");
    EXPECT_EQ(fresh.TakeIssuerName(), "UTSTEDER xx");
    EXPECT_EQ(std::string(fresh.printWidth.data()), "20");
    EXPECT_EQ(fresh.GetProtocol(), PROT_KAVELOPAY);
    EXPECT_EQ(fresh.GetAckTimeout(), 1);
    EXPECT_EQ(fresh.splitSignature, 1);
    EXPECT_EQ(fresh.receiveState, RX_IDLE);
    EXPECT_EQ(std::string(fresh.request.begin(), fresh.request.begin() + 62),
              std::string(RequestTemplate.begin(), RequestTemplate.end()))
        << "request starts as the template with the default BAX";
}

TEST_F(StateTest, SettersClampAndMap)
{
    const struct {
        int in;
        int ack;
        const char* width;
        int protocol;
    } cases[] = {
        {0, 1, "00", PROT_KAVELOPAY},   {1, 1, "01", PROT_SIVRA},    {2, 2, "02", PROT_VIA_ETHERNET},
        {3, 3, "03", PROT_KAVELOPAY},   {5, 5, "05", PROT_KAVELOPAY}, {10, 10, "10", PROT_KAVELOPAY},
        {11, 10, "11", PROT_KAVELOPAY}, {99, 10, "99", PROT_KAVELOPAY}, {100, 10, "99", PROT_KAVELOPAY},
        {-1, 1, "00", PROT_KAVELOPAY},  {-2147483647 - 1, 1, "00", PROT_KAVELOPAY},
    };
    for (const auto& c : cases) {
        engine->SetAckTimeout(c.in);
        engine->SetPrintWidth(c.in);
        engine->SetProtocol(c.in);
        EXPECT_EQ(engine->GetAckTimeout(), c.ack) << c.in;
        EXPECT_EQ(std::string(engine->printWidth.data()), c.width) << c.in;
        EXPECT_EQ(engine->GetProtocol(), c.protocol) << c.in;
    }
    // Writing the field directly goes round the setter's limits. A stored 0 is returned as it is,
    // while 42 is answered with 1, not with the nearest limit.
    engine->ackTimeout = 0;  // GetAckTimeout repairs only what lies outside 0..10
    EXPECT_EQ(engine->GetAckTimeout(), 0);
    engine->ackTimeout = 42;
    EXPECT_EQ(engine->GetAckTimeout(), 1);
}

// The BAX has 6 places and the terminal id 8. Longer input is cut without a warning; shorter input
// is padded with blanks and logged, and null is treated like an empty text. One warns flag serves
// both setters because no row has 6 or 7 characters, where only the terminal id would be too
// short.
TEST_F(StateTest, BaxAndTermIdCopyWhatTheyAreGivenAndPad)
{
    const struct {
        const char* in;
        const char* bax;
        const char* termId;
        bool warns;
    } cases[] = {
        {"12345678", "123456", "12345678", false},
        {"123456789AB", "123456", "12345678", false},
        {"12", "12    ", "12      ", true},
        {"", "      ", "        ", true},
        {nullptr, "      ", "        ", true},
    };
    for (const auto& c : cases) {
        // The main log keeps growing over the rows, so only the part added by this row is
        // searched. Otherwise a warning from an earlier row would count for a later one.
        const std::size_t before = MainLog().size();
        engine->SetBax(c.in);
        engine->SetTermId(c.in);
        EXPECT_EQ(engine->GetBax(), c.bax);
        EXPECT_EQ(engine->GetTermId(), c.termId);
        const std::string added = MainLog().substr(before);
        EXPECT_EQ(added.find("WARNING BAX shorter than 6 characters") != std::string::npos, c.warns) << added;
        EXPECT_EQ(added.find("WARNING Terminal id shorter than 8 characters") != std::string::npos, c.warns);
    }
    // Exactly 6 characters fill the BAX.
    engine->SetBax("ABCDEF");
    EXPECT_EQ(engine->GetBax(), "ABCDEF");
}

// The text is cut at 850 characters and index 850 holds the terminator. An empty text and a null
// pointer both clear what was stored before.
TEST_F(StateTest, TransDataKeeps850Characters)
{
    engine->SetTransData(std::string(900, 'z').c_str());
    EXPECT_EQ(std::string(engine->transData.data()), std::string(850, 'z'));
    EXPECT_EQ(engine->transData[850], '\0');
    engine->SetTransData("");
    EXPECT_STREQ(engine->transData.data(), "");
    engine->SetTransData("abc");
    engine->SetTransData(nullptr);
    EXPECT_STREQ(engine->transData.data(), "");
    EXPECT_NE(MainLog().find("DEBUG   TransData: abc"), std::string::npos);
}

// Every field is first given a value that differs from what is expected after Reset(), or from the
// default if it should survive; splitSignature, for example, starts at 0 because it returns to 1.
// What belongs to a session is cleared, including a request still in the queue. Protocol, options,
// timeout, width, BAX and terminal id are settings and stay.
TEST_F(StateTest, ResetClearsTheSessionAndKeepsTheConfiguration)
{
    engine->SetProtocol(PROT_VIA_ETHERNET);
    engine->SetSivraAllowed();
    engine->optTerminalHeader = 1;
    engine->optSplitSignature = 1;
    engine->SetAckTimeout(7);
    engine->SetPrintWidth(32);
    engine->SetTransData("LOST");
    std::memcpy(engine->newTermId.data(), "NEWID123", 8);
    engine->result = RESULT_OK;
    engine->accumulator = ACC_APPROVED;
    engine->issuer = 3;
    engine->cancelPending = 1;
    engine->requestPending = 1;
    engine->exitThread = 1;
    engine->errorCode = ERR_LINE;
    engine->transactionUnacked = 1;
    engine->batch = 1;
    engine->splitSignature = 0;
    engine->bankMode = 1;
    engine->terminalPort = 9500;
    engine->sendState = SEND_WAIT_ACK;
    engine->requestLength = 4;
    engine->QueueRequest(false);
    SetPrint("receipt");

    engine->Reset();

    EXPECT_EQ(engine->open, 0);
    EXPECT_EQ(engine->bankMode, 0);
    EXPECT_EQ(engine->cancelPending, 0);
    EXPECT_EQ(engine->requestPending, 0);
    EXPECT_EQ(engine->exitThread, 0);
    EXPECT_EQ(engine->errorCode, 0);
    EXPECT_EQ(engine->transactionUnacked, 0);
    EXPECT_EQ(engine->batch, 0);
    EXPECT_EQ(engine->splitSignature, 1);
    EXPECT_EQ(engine->sendState, SEND_IDLE);
    EXPECT_EQ(engine->result, RESULT_FAILED);
    EXPECT_EQ(engine->accumulator, ACC_NONE);
    EXPECT_EQ(engine->issuer, 0);
    EXPECT_EQ(engine->terminalPort, 0);
    EXPECT_STREQ(engine->transData.data(), "");
    EXPECT_STREQ(engine->newTermId.data(), "");
    EXPECT_STREQ(engine->operatorId.data(), "0000");
    EXPECT_FALSE(engine->HasQueuedRequest()) << "nothing of the last session goes out";
    EXPECT_EQ(engine->TakePrintNormal(), "");
    EXPECT_EQ(engine->TakeDisplay(), "Vent");

    EXPECT_EQ(engine->GetProtocol(), PROT_VIA_ETHERNET);
    EXPECT_EQ(engine->sivraAllowed, 1);
    EXPECT_EQ(engine->optTerminalHeader, 1);
    EXPECT_EQ(engine->optSplitSignature, 1);
    EXPECT_EQ(engine->GetAckTimeout(), 7);
    EXPECT_EQ(std::string(engine->printWidth.data()), "32");
    EXPECT_EQ(engine->GetBax(), "123456");
    EXPECT_EQ(engine->GetTermId(), "T1234567");
    // Six characters are compared by length, so the check does not depend on a terminator after
    // them.
    EXPECT_EQ(std::string(engine->clientVersion.data(), 6), "kavelo");
}

// Tells whether the descriptor is ready within the given time. A timeout of 0 only looks and does
// not wait. Running out of time and a failing poll both give false.
bool Readable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

// Reset() has three things to undo: the running timer, an expiry that is waiting to be read from
// the descriptor, and the event that reports it. The timer runs in real time, not on the fake
// clock, so the test waits for 1 ms to pass and allows up to five seconds on a busy machine.
TEST_F(StateTest, ResetStopsTheBankModeTimerAndDropsItsExpiry)
{
    ASSERT_TRUE(engine->bankModeTimer.Start(1));
    ASSERT_TRUE(Readable(engine->bankModeTimer.Fd(), 5000)) << "the timer should have expired";
    engine->bankModeTimeoutEvent.Set();
    engine->Reset();
    EXPECT_FALSE(engine->bankModeTimer.IsRunning());
    EXPECT_FALSE(Readable(engine->bankModeTimer.Fd(), 0)) << "a stale expiry would end the next request";
    EXPECT_FALSE(engine->bankModeTimeoutEvent.IsSet());

    // The second round resets a timer that has not expired yet, to show that stopping does not
    // depend on an expiry having happened.
    ASSERT_TRUE(engine->bankModeTimer.Start(60000));
    engine->Reset();
    EXPECT_FALSE(engine->bankModeTimer.IsRunning());
}

// ---------------------------------------------------------------- pause before bank mode

struct PauseCase {
    platform::WallTime end;
    platform::WallTime now;
    int batch;
    int pause;
};

// A start less than 200 ms after the end pauses for 200 ms, or 100 ms for a batch type; it is a
// fixed length, not the time left over. From 100.900 to 101.099 is 199 ms and pauses, one
// millisecond more does not. A clock that went backwards gives no pause, so a time correction
// cannot hold up a request.
TEST_F(StateTest, PauseBeforeBankMode)
{
    const PauseCase cases[] = {
        {{100, 950}, {101, 50}, 0, 200},   // across the second, 100 ms ago
        {{100, 950}, {101, 50}, 1, 100},   // the same for a batch type
        {{100, 100}, {100, 300}, 0, 0},    // exactly 200 ms is long ago
        {{100, 100}, {100, 299}, 0, 200},  //
        {{100, 100}, {100, 100}, 0, 200},  // the same moment
        {{100, 900}, {101, 99}, 0, 200},   //
        {{100, 900}, {101, 100}, 0, 0},    //
        {{100, 999}, {102, 0}, 0, 0},      // two seconds apart
        {{101, 0}, {100, 999}, 0, 0},      // the clock went back
    };
    for (const PauseCase& c : cases) {
        engine->bankModeEndTime = c.end;
        clock.Set(c.now);
        // The clock's total covers all rows, so each row is judged by the difference.
        const long long before = clock.SleptMilliseconds();
        engine->SleepBeforeBankMode(c.batch);
        EXPECT_EQ(clock.SleptMilliseconds() - before, c.pause)
            << c.end.seconds << "." << c.end.milliseconds << " -> " << c.now.seconds << "." << c.now.milliseconds;
    }
    EXPECT_NE(MainLog().find("DEBUG   curr 101:50 last 100:950"), std::string::npos);
    EXPECT_NE(MainLog().find("DEBUG   Sleep before bankmode: 100"), std::string::npos);
}

// The end time stamped here is what the pause before the next start is measured from. Entering
// bank mode set requestPending, and leaving it keeps the flag.
TEST_F(StateTest, LeavingBankModeStampsTheEnd)
{
    engine->SetBankMode(1);
    clock.Set({2000, 500});
    engine->SetBankMode(0);
    const platform::WallTime end = engine->bankModeEndTime;
    EXPECT_EQ(end.seconds, 2000);
    EXPECT_EQ(end.milliseconds, 500);
    EXPECT_EQ(engine->IsInBankMode(), 0);
    EXPECT_EQ(engine->requestPending, 1) << "leaving bank mode does not touch the request flag";
}

// ---------------------------------------------------------------- consuming reads

TEST_F(StateTest, ConsumingReadsGiveTheTextOnce)
{
    std::snprintf(engine->display.data(), engine->display.size(), "Godkjent");
    std::snprintf(engine->issuerName.data(), engine->issuerName.size(), "VISA");
    std::snprintf(engine->localModeData.data(), engine->localModeData.size(), "  03;details");
    SetPrint("line 1\nline 2");
    SetSignature("sig");

    EXPECT_EQ(engine->TakeDisplay(), "Godkjent");
    EXPECT_EQ(engine->TakeDisplay(), "");
    EXPECT_EQ(engine->TakeIssuerName(), "VISA");
    EXPECT_EQ(engine->TakeIssuerName(), "");
    EXPECT_EQ(engine->TakePrintNormal(), "line 1\nline 2");
    EXPECT_EQ(engine->TakePrintNormal(), "");
    EXPECT_EQ(engine->TakePrintSignature(), "sig");
    EXPECT_EQ(engine->TakePrintSignature(), "");
    EXPECT_EQ(engine->GetLocalModeData(), "  03;details");
    EXPECT_EQ(engine->GetLocalModeData(), "  03;details");
}

// The print text ends where the dots of the tear line begin. The signature text ends two
// characters before "SIGNATUR", which removes the two line breaks: the word starts at 14, and 14 -
// 2 leaves the 12 characters of "Belast konto".
TEST_F(StateTest, SplitSignatureCutsAtTheTearLineAndBeforeTheSignatureLine)
{
    engine->optSplitSignature = 1;
    SetPrint("KVITTERING\n.....RIV HER....\nrest");
    SetSignature("Belast konto\n\nSIGNATUR ________");
    EXPECT_EQ(engine->GetPrintNormal(), "KVITTERING\n");
    EXPECT_EQ(engine->GetPrintNormal(), "KVITTERING\n") << "the cut stays; reading is not consuming";
    EXPECT_EQ(engine->TakePrintSignature(), "Belast konto");
    // The signature text is already gone here, and without one no cut would be made. The result is
    // still short because the earlier read made its cut in the buffer itself.
    EXPECT_EQ(engine->TakePrintNormal(), "KVITTERING\n");
}

TEST_F(StateTest, PrintCutsAreLeftOutWhenTheyDoNotApply)
{
    // Without the option nothing is cut.
    SetPrint("A\n.....RIV HER....\nB");
    SetSignature("x\n\nSIGNATUR");
    EXPECT_EQ(engine->GetPrintNormal(), "A\n.....RIV HER....\nB");
    EXPECT_EQ(engine->GetPrintSignature(), "x\n\nSIGNATUR");

    // With the option but no signature receipt the print text stays whole.
    engine->optSplitSignature = 1;
    SetSignature("");
    EXPECT_EQ(engine->GetPrintNormal(), "A\n.....RIV HER....\nB");

    // "SIGNATUR" first: nothing precedes it, the signature text is empty.
    SetSignature("SIGNATUR ____");
    EXPECT_EQ(engine->TakePrintSignature(), "");
    // Only one character precedes the word, fewer than the two that are normally dropped. The
    // result is an empty text and not a negative length.
    SetSignature("xSIGNATUR");
    EXPECT_EQ(engine->TakePrintSignature(), "");

    // The large buffer is handed over as it is.
    engine->largePrintBuffer = std::make_unique<char[]>(kLargePrintBufferSize);
    std::snprintf(engine->largePrintBuffer.get(), kLargePrintBufferSize, "BIG\n.....RIV HER....\nB");
    // The option is on and a signature text is present, so the small buffer would be cut. It also
    // still holds the "A" text from above; the empty second read shows that this text does not
    // surface once the large one has been taken.
    SetSignature("sig");
    EXPECT_EQ(engine->TakePrintNormal(), "BIG\n.....RIV HER....\nB");
    EXPECT_EQ(engine->TakePrintNormal(), "");
}

// Clearing does not leave every text empty: the display returns to its starting text. The large
// buffer is released, not just blanked, so later print text is read from the small one again.
TEST_F(StateTest, ClearOutputEmptiesTheTextsAndFreesTheLargeBuffer)
{
    engine->largePrintBuffer = std::make_unique<char[]>(kLargePrintBufferSize);
    SetPrint("p");
    SetSignature("s");
    engine->ClearOutput();
    EXPECT_EQ(engine->largePrintBuffer, nullptr);
    EXPECT_EQ(engine->TakePrintNormal(), "");
    EXPECT_EQ(engine->TakePrintSignature(), "");
    EXPECT_EQ(engine->TakeDisplay(), "Vent");
}

TEST_F(StateTest, ErrorCodeAndRequestTemplate)
{
    // SetErrorCode() hands back the number it stores, so a caller can record and return an error
    // in one statement.
    EXPECT_EQ(engine->SetErrorCode(ERR_READ), ERR_READ);
    EXPECT_EQ(engine->errorCode, ERR_READ);
    engine->SetBax("654321");
    {
        // The lock is held around the call because LoadRequestTemplate() does not take it; a
        // std::mutex must not be locked twice by the same thread.
        std::lock_guard<std::mutex> lock(engine->requestLock);
        // The filler reveals any of the 62 bytes that loading leaves unwritten. It also wipes the
        // BAX from the buffer, so the "654321" found afterwards comes from the stored setting.
        engine->request.fill(0xEE);
        engine->LoadRequestTemplate();
    }
    // The template holds what requests have in common, 10+6+8 bytes from offset 1. The leading
    // type byte and the 37 bytes from offset 25 on are zero until a request fills them in.
    EXPECT_EQ(std::string(engine->request.begin(), engine->request.begin() + 62),
              std::string(1, '\0') + "0000000000" + "654321" + "00000000" + std::string(37, '\0'));
}

}  // namespace
}  // namespace kp::coretest
