// The handling of terminal messages, driven directly: the recorder stands in
// for the terminal link, the TCP link and the control, so every frame sent
// and every event fired shows up in one sequence.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Recorder.h"
#include "engine/Log.h"
#include "engine/TerminalCom.h"
#include "platform/Clock.h"

namespace kp {
namespace {

using test::Dispatch;
using test::Recorder;
using test::TempLog;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The recorder's entry for the plain answer. Sequences are compared as whole strings, so a frame
// sent with a failure report, which gets the trailing " !" seen in the ident test, would not match
// it.
const std::string kAckFrame = "frame [00]";

// A MSG_PRINT carrying `text` (bytes 1..3 and the last byte as the
// simulator sends them).
std::string Print(const std::string& text)
{
    // The text starts at byte 4 and ends before the form feed. An empty text therefore gives a
    // 5-byte message, and 6 bytes is the shortest one that adds anything to the receipt.
    return "B '*" + text + "\f";
}

std::string Display(const std::string& text)
{
    // Four bytes come before the text, so "A000" alone is a display message with no text.
    return "A000" + text;
}

// The order of the members matters: C++ destroys them from the last to the first. The recorder
// goes while the engine it refers to still exists, and the engine goes while its clock and the log
// still exist.
class DialogueDispatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.SetClock(&clock);
        recorder = std::make_unique<Recorder>(engine);
    }

    // Puts the engine where a request leaves it while waiting for the terminal: bank mode on,
    // output cleared and requestPending at 1, as the first test asserts. Loops call it for each
    // case, because a D message ends bank mode and print text of an earlier case would be joined
    // to the next one.
    void EnterBankMode()
    {
        engine.SetBankMode(1);
        engine.ClearOutput();
    }

    // The values the control read at the (only) RESULT event.
    test::ResultSnapshot OnlyResult() { return recorder->OnlyResult(0); }

    platform::FakeClock clock;
    TempLog log;
    CTerminalCom engine;
    std::unique_ptr<Recorder> recorder;
};

// ---------------------------------------------------------------- answers

struct AnswerCase {
    std::string message;
    std::vector<std::string> inBankMode;  // sequence in bank mode
};

TEST_F(DialogueDispatchTest, AnswersByTypeLetterInBankMode)
{
    // An empty list means the message is handled without an answer. "[00]" is itself the answer
    // frame, so answering it could keep both sides acknowledging each other. A display message
    // also fires STATUS, and does so before its answer goes out.
    const std::vector<AnswerCase> cases = {
        {Display("Hei"), {"STATUS", kAckFrame}},
        {Print("LINJE"), {kAckFrame}},
        {"C060", {kAckFrame}},
        {"I", {kAckFrame}},
        {"R", {kAckFrame}},
        {"[00]", {}},
        {"b  TERM000112345600", {}},
        {"t", {"disconnect"}},
        {"Z", {kAckFrame}},       // outside the catalogue
        {"\xF0xyz", {kAckFrame}},  // outside the catalogue, high byte
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(Recorder::Printable(reinterpret_cast<const unsigned char*>(c.message.data()),
                                         static_cast<int>(c.message.size())));
        EnterBankMode();
        // Cleared after the mode change, so whatever entering bank mode may record stays out of
        // the compared sequence.
        recorder->Clear();
        // Without this precondition the check for 0 below would also pass for a handler that left
        // the flag alone.
        ASSERT_EQ(engine.requestPending.load(), 1);
        Dispatch(engine, c.message);
        EXPECT_EQ(recorder->Sequence(), c.inBankMode);
        EXPECT_EQ(engine.IsInBankMode(), 1);
        EXPECT_EQ(engine.requestPending.load(), 0) << "a handled message clears requestPending";
        EXPECT_TRUE(engine.bankModeTimer.IsRunning()) << "every message restarts the bank-mode timer";
    }
    // The type byte is logged as two hex digits, 'Z' being 5A. The F0 case also guards the
    // conversion: a signed char widened as it stands would be logged as FFFFFFF0.
    EXPECT_TRUE(log.MainLogHas("Unknown message: 5A"));
    EXPECT_TRUE(log.MainLogHas("Unknown message: F0"));
}

TEST_F(DialogueDispatchTest, IdentRequestIsAnsweredWithTheIdentMessageOnly)
{
    EnterBankMode();
    recorder->Clear();
    Dispatch(engine, "`");
    const std::vector<std::string> frames = recorder->Frames();
    // Stops the test here if nothing was sent, because frames[0] of an empty vector is undefined.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].size(), 51u);
    EXPECT_EQ(frames[0].substr(0, 10), "aKaveloPAY");
    // The identification asks for a failure report; no "[00]" follows.
    EXPECT_THAT(recorder->Sequence(), ElementsAre("frame " + frames[0] + " !"));
}

TEST_F(DialogueDispatchTest, OutsideBankModeOnlyTheRelayMessagesAct)
{
    engine.requestPending = 1;  // left by a request that ended without a terminal message
    // In bank mode these messages store text, set the result or are answered. Here they must leave
    // no trace, so the checks below cover the frames and events as well as the fields the messages
    // would have written.
    const std::vector<std::string> ignored = {Display("Sent"), Print("Sent"), "C060", "D  03;x", "I", "R",
                                              "`", "b  TERM000112345600", "[00]", "Z"};
    for (const std::string& m : ignored) {
        Dispatch(engine, m);
    }
    EXPECT_THAT(recorder->Sequence(), IsEmpty());
    EXPECT_EQ(engine.TakeDisplay(), "Vent");
    EXPECT_EQ(engine.GetPrintNormal(), "");
    EXPECT_EQ(engine.newTermId[0], '\0');
    // The list holds "D  03;x", whose result byte is a blank and so an approval. RESULT_FAILED
    // shows that it was not taken up.
    EXPECT_EQ(engine.result.load(), RESULT_FAILED);
    EXPECT_FALSE(engine.bankModeTimer.IsRunning());

    // A host request is relayed whole, also outside bank mode.
    const std::string hostRequest = std::string("q") + '\0' + std::string("\x7F\x00\x00\x01\x27\x10", 6) + "\x05Y" + "PAYLOAD";
    // Counts 1 + 1 + 6 + 2 + 7 bytes. The six-byte part is built with an explicit length because a
    // plain literal would end at its first NUL, leaving 12 bytes in all.
    ASSERT_EQ(hostRequest.size(), 17u);
    Dispatch(engine, hostRequest);
    Dispatch(engine, "t");
    // The recorder shows printable bytes as they are and others as hex in angle brackets, which is
    // why 0x27 appears as an apostrophe between <01> and <10>.
    EXPECT_THAT(recorder->Sequence(),
                ElementsAre("host q<00><7F><00><00><01>'<10><05>YPAYLOAD", "disconnect"));
    EXPECT_EQ(engine.requestPending.load(), 1) << "outside bank mode the flag is not ours to clear";
}

TEST_F(DialogueDispatchTest, HostMessagesAreRefusedWhenTheyCannotBeRelayed)
{
    // Shorter than the LinkRequest header: no host is named.
    Dispatch(engine, "q\x01\x02\x03");
    // The logged count includes the type letter: 'q' and three bytes make 4.
    EXPECT_TRUE(log.MainLogHas("ERROR   Host request too short (4)"));

    // The request that follows has 13 bytes and is refused for the protocol, not for its length.
    // The log names the type byte in hex, 0x71 for 'q' and 0x74 for 't'.
    engine.SetProtocol(PROT_VIA_ETHERNET);
    Dispatch(engine, std::string("q") + std::string(12, '1'));
    Dispatch(engine, "t");
    EXPECT_TRUE(log.MainLogHas("ERROR   Msg 0x71 not allowed for prot via ethernet"));
    EXPECT_TRUE(log.MainLogHas("ERROR   Msg 0x74 not allowed for prot via ethernet"));
    EXPECT_THAT(recorder->Sequence(), IsEmpty());
}

// ---------------------------------------------------------------- display

TEST_F(DialogueDispatchTest, DisplayTextIsConvertedAndCut)
{
    struct Case {
        std::string message;
        std::string display;
    };
    const std::string hundred(100, 'x');
    // The terminal sends Norwegian letters in the places of ASCII brackets and the display holds
    // them in Latin-1: '[' becomes C6, '\' D8, ']' C5, '{' E6, '|' F8 and '}' E5. A text of 100
    // characters is cut to 99, which leaves room for the NUL.
    const std::vector<Case> cases = {
        {Display("BEL\\P [}]{|}"), "BEL\xD8P \xC6\xE5\xC5\xE6\xF8\xE5"},
        {Display("Caf\xE9 \x80"), "Caf\xE9 \x80"},  // bytes 0x80 and above pass unchanged
        {Display(hundred), std::string(99, 'x')},   // cut at the field's 99 characters
        {"A000", "previous"},                       // no text: the display stays
        {"A", "previous"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EnterBankMode();
        {
            // Written after EnterBankMode, so clearing the output cannot remove it. The block
            // gives the lock back before Dispatch: a std::mutex cannot be taken twice by the same
            // thread, so a handler that locks it to write the display would hang.
            std::lock_guard<std::mutex> lock(g_outputLock);
            std::snprintf(engine.display.data(), engine.display.size(), "previous");
        }
        recorder->Clear();
        Dispatch(engine, c.message);
        // The two messages without text are expected to fire STATUS and get their answer like the
        // rest, although the display keeps its old text.
        EXPECT_THAT(recorder->Sequence(), ElementsAre("STATUS", kAckFrame));
        std::lock_guard<std::mutex> lock(g_outputLock);
        EXPECT_EQ(std::string(engine.display.data()), c.display);
    }
}

// ---------------------------------------------------------------- print

TEST_F(DialogueDispatchTest, PrintPartsAreJoinedByLineFeeds)
{
    EnterBankMode();
    Dispatch(engine, Print("ABC"));
    Dispatch(engine, Print("DEF"));
    Dispatch(engine, "B '*");   // shorter than 6 bytes: nothing to add
    Dispatch(engine, "B '*\f");
    Dispatch(engine, Print("{|}"));
    // Three parts with text give two line feeds. The two parts without text add no line feed
    // either, or blank lines would stand between DEF and the last part. They are still answered,
    // hence five answers for five messages.
    EXPECT_EQ(engine.GetPrintNormal(), "ABC\nDEF\n\xE6\xF8\xE5");
    EXPECT_EQ(recorder->Count(kAckFrame), 5);
}

TEST_F(DialogueDispatchTest, PrintSwitchesToTheLargeBufferWhenTheNormalTextIsFull)
{
    struct Case {
        int second;  // characters of the second part after a first one of 3994
        bool large;
    };
    // The normal text holds 3999 characters and its NUL.
    for (const Case& c : {Case{4, false}, Case{5, true}}) {
        SCOPED_TRACE(c.second);
        EnterBankMode();
        recorder->Clear();
        Dispatch(engine, Print(std::string(3994, 'a')));
        Dispatch(engine, Print(std::string(static_cast<std::size_t>(c.second), 'b')));
        const std::string expected = std::string(3994, 'a') + "\n" + std::string(static_cast<std::size_t>(c.second), 'b');
        // The same joined text is expected from either buffer, so a caller of GetPrintNormal does
        // not notice the switch.
        EXPECT_EQ(engine.GetPrintNormal(), expected);
        {
            std::lock_guard<std::mutex> lock(g_outputLock);
            EXPECT_EQ(engine.largePrintBuffer != nullptr, c.large);
            if (c.large) {
                // The text lives in one buffer at a time: after the move the normal one is
                // emptied.
                EXPECT_EQ(engine.printText[0], '\0');
                EXPECT_EQ(std::string(engine.display.data()), "Mottar utskrift");
            }
        }
        if (c.large) {
            // The switch changes the display, so a STATUS event comes between the two answers,
            // before the part that caused it is acknowledged.
            EXPECT_THAT(recorder->Sequence(), ElementsAre(kAckFrame, "STATUS", kAckFrame));
        } else {
            EXPECT_THAT(recorder->Sequence(), ElementsAre(kAckFrame, kAckFrame));
        }
    }
    // The result then tells the caller that the receipt is complete.
    recorder->Clear();
    // Builds on the last case of the loop, which left the engine in bank mode with the large
    // buffer in use. That is why STATUS comes before RESULT here, while a result after a short
    // receipt, as in the purchase test, fires RESULT alone.
    Dispatch(engine, "D 0");
    EXPECT_THAT(recorder->Sequence(), ElementsAre("STATUS", "RESULT", kAckFrame));
    std::lock_guard<std::mutex> lock(g_outputLock);
    EXPECT_EQ(std::string(engine.display.data()), "Utskrift mottatt");
}

TEST_F(DialogueDispatchTest, PrintTextStopsGrowingAtTheLargeBufferCap)
{
    EnterBankMode();
    // 16 parts of 7999 characters fill 127999 bytes exactly with their line feeds.
    std::size_t expected = 0;
    for (int i = 0; i < 16; ++i) {
        Dispatch(engine, Print(std::string(7999, static_cast<char>('a' + i))));
        // The first part has no line feed in front of it, so the sum is 16 x 7999 + 15 = 127999.
        // With the NUL that makes 128000 bytes.
        expected += (i == 0 ? 0 : 1) + 7999;
    }
    ASSERT_EQ(expected, 127999u);
    EXPECT_EQ(engine.GetPrintNormal().size(), 127999u);
    EXPECT_FALSE(log.MainLogHas("Too much data for print buffer"));

    recorder->Clear();
    Dispatch(engine, Print("z"));  // no room for its line feed, the byte and the NUL
    EXPECT_TRUE(log.MainLogHas("ERROR   Too much data for print buffer"));
    // The part is dropped as a whole. Had its line feed been stored before the room was checked,
    // the size would now be 128000.
    EXPECT_EQ(engine.GetPrintNormal().size(), 127999u);
    EXPECT_THAT(recorder->Sequence(), ElementsAre(kAckFrame)) << "a dropped part is still answered";
}

// ---------------------------------------------------------------- result

TEST_F(DialogueDispatchTest, PurchaseEndsWithTheResultEventBeforeItsAnswer)
{
    EnterBankMode();
    // Set beforehand, so the check further down can see the result clear it.
    engine.cancelPending = 1;
    // Opens the log line that the result completes: the field made from the D message is appended
    // to this text.
    engine.TransLog("T;VAREKJ\xD8P        ;00000010000;00000000000;0000;", 1, 0);
    const std::string details = "************1234;20091231235959;0;001;123456ABCDEF;0000;00000010000";
    Dispatch(engine, Display("Godkjent"));
    Dispatch(engine, Print("KVITTERING"));
    // Byte 1 is the result, byte 2 the accumulator, and bytes 3 and 4 hold the issuer digits. The
    // local mode data starts at byte 1, so it keeps these four bytes in front of the details.
    Dispatch(engine, "D  03" + details);

    EXPECT_THAT(recorder->Sequence(), ElementsAre("STATUS", kAckFrame, kAckFrame, "RESULT", kAckFrame));
    const test::ResultSnapshot r = OnlyResult();
    EXPECT_EQ(r.result, ' ');
    EXPECT_EQ(r.accumulator, ' ');
    EXPECT_EQ(r.issuer, 3);
    EXPECT_EQ(r.issuerName, "VISA");
    EXPECT_EQ(r.printNormal, "KVITTERING");
    EXPECT_EQ(r.localModeData, "  03" + details);
    EXPECT_EQ(r.inBankMode, 0) << "the caller may start the next request from its handler";
    EXPECT_EQ(engine.cancelPending.load(), 0);
    EXPECT_EQ(engine.requestPending.load(), 0);
    EXPECT_FALSE(engine.bankModeTimer.IsRunning());
    // In the log the two code bytes are replaced by "   OK   ;LM;" and the data goes on from the
    // issuer digits.
    EXPECT_NE(log.TransLog().find(";00000010000;00000000000;0000;   OK   ;LM;03;************1234;"),
              std::string::npos);
}

TEST_F(DialogueDispatchTest, ResultLeavesNoStateBehindForTheNextRequest)
{
    // What the handler of the RESULT event sees: nothing of this request's
    // bookkeeping is still to be done once it may start the next one.
    EnterBankMode();
    engine.splitSignature = 0;  // administration "00"
    // Neither flag takes the value -1 here, so the test also fails if the RESULT event is not
    // fired.
    int pendingAtResult = -1;
    int splitAtResult = -1;
    // Reads the flags at the moment of firing. Looked at after Dispatch they would also be right
    // if they were reset too late, after a handler could have started the next request.
    recorder->onFire = [&](int kind) {
        if (kind == EVENT_RESULT) {
            pendingAtResult = engine.requestPending.load();
            splitAtResult = engine.splitSignature.load();
        }
    };
    Dispatch(engine, "D 0");
    EXPECT_EQ(pendingAtResult, 0);
    EXPECT_EQ(splitAtResult, 1);
}

TEST_F(DialogueDispatchTest, IssuerDigits)
{
    struct Case {
        std::string message;
        int issuer;
        std::string name;
    };
    // The digits are read from bytes 3 and 4 if the message has at least 5 bytes. A number in
    // range without a name of its own gives its two digits, as in "UTSTEDER 07", while 0, -1 and
    // 50 give "UTSTEDER xx".
    const std::vector<Case> cases = {
        {"D  03;x", 3, "VISA"},
        {"D  25", 25, "SENTRUMSGAVEKORT"},
        {"D  07", 7, "UTSTEDER 07"},
        {"D  02", 2, "UTSTEDER 02"},
        {"D  ab", 0, "UTSTEDER xx"},  // letters
        {"D  5x", 5, "AMEX"},         // conversion stops at the first non-digit
        {"D   6", 6, "DINERS"},       // leading blank
        {"D  50", 50, "UTSTEDER xx"},
        {"D  -1", -1, "UTSTEDER xx"},
        {"D  0", 0, "UTSTEDER xx"},   // 4 bytes: the digits are not read
        {"D!0", 0, "UTSTEDER xx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        test::ResultSnapshot r;
        {
            // With a recorder of its own, each case waits for its first result and finds it at
            // index 0. The snapshot is copied out before the recorder goes.
            Recorder local(engine);
            EnterBankMode();
            Dispatch(engine, c.message);
            // The RESULT event is delivered on another thread, so the snapshot may not exist yet
            // when Dispatch returns.
            ASSERT_TRUE(local.WaitForDeliveries(0, 1, 5000));
            r = local.Results().at(0);
        }
        EXPECT_EQ(r.issuer, c.issuer);
        EXPECT_EQ(r.issuerName, c.name);
    }
}

TEST_F(DialogueDispatchTest, ShortMessagesNeverUseBytesLeftFromAnEarlierOne)
{
    // A long message leaves its bytes in the receive area.
    EnterBankMode();
    Dispatch(engine, Display("00TERM9999 and more"));
    // Byte 3 is where the terminal id of a 'b' message and the issuer digits of a result begin.
    // The assertion proves that an old byte really lies there for the short messages to run into.
    ASSERT_EQ(engine.receivedMessage[3], '0');

    Dispatch(engine, "b  ");  // no room for a terminal id
    EXPECT_EQ(engine.newTermId[0], '\0');

    // The message before this one put blanks in bytes 1 and 2. A handler reading past the single
    // byte received would take them for an approval, where RESULT_FAILED and ACC_NONE are
    // expected.
    Dispatch(engine, "D");  // neither result nor accumulator
    const test::ResultSnapshot r = OnlyResult();
    EXPECT_EQ(r.result, RESULT_FAILED);
    EXPECT_EQ(r.accumulator, ACC_NONE);
    EXPECT_EQ(r.issuer, 0);
    EXPECT_EQ(r.localModeData, "");
    EXPECT_EQ(engine.IsInBankMode(), 0) << "even a short result ends bank mode";
}

TEST_F(DialogueDispatchTest, LongResultKeepsItsFirst800BytesAndLogsNoField)
{
    EnterBankMode();
    engine.TransLog("T;X;", 1, 0);
    // 905 bytes follow the 'D'. The control gets the first 800, but FormatResult gives an empty
    // field for more than 800, so the log line gains just the closing ';'.
    Dispatch(engine, "D  01;" + std::string(900, 'x'));
    const test::ResultSnapshot r = OnlyResult();
    EXPECT_EQ(r.localModeData.size(), 800u);
    EXPECT_EQ(r.localModeData.substr(0, 5), "  01;");
    EXPECT_THAT(log.TransLog(), ::testing::EndsWith("T;X;;")) << "the result field is empty";
}

// ---------------------------------------------------------------- signature

TEST_F(DialogueDispatchTest, SignatureReceiptIsSplitOffAtTheSeparator)
{
    const std::string sep(1, static_cast<char>(SIGNATURE_SEPARATOR));
    struct Case {
        int split;
        std::string printed;
        std::string printNormal;
        std::string printSignature;
    };
    // When a receipt is split, the separator goes into neither part. In the last row the signature
    // part is lost and an error is logged, yet the normal text still ends before the separator.
    const std::vector<Case> cases = {
        {1, "KUNDE\n.....RIV HER...." + sep + "SIGNATUR\nBUTIKK", "KUNDE\n.....RIV HER....", "SIGNATUR\nBUTIKK"},
        // Administration "00" prints stored receipts whole.
        {0, "A" + sep + "B", "A" + sep + "B", ""},
        {1, "UTEN SIGNATUR", "UTEN SIGNATUR", ""},
        // Only the first separator splits.
        {1, "A" + sep + "B" + sep + "C", "A", "B" + sep + "C"},
        // 999 characters fit, 1000 do not: the print text is cut all the same.
        {1, "A" + sep + std::string(999, 's'), "A", std::string(999, 's')},
        {1, "A" + sep + std::string(1000, 's'), "A", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printNormal);
        test::ResultSnapshot r;
        {
            Recorder local(engine);
            EnterBankMode();
            engine.splitSignature = c.split;
            Dispatch(engine, Print(c.printed));
            Dispatch(engine, "D  01;x");
            ASSERT_TRUE(local.WaitForDeliveries(0, 1, 5000));
            r = local.Results().at(0);
        }
        EXPECT_EQ(r.printNormal, c.printNormal);
        EXPECT_EQ(r.printSignature, c.printSignature);
        // The result sets the flag back to 1, so a request that prints stored receipts whole does
        // not change how the next receipt is handled.
        EXPECT_EQ(engine.splitSignature.load(), 1);
    }
    EXPECT_TRUE(log.MainLogHas("ERROR   Too long print signature part"));
}

// ---------------------------------------------------------------- terminal id

TEST_F(DialogueDispatchTest, NewTerminalIdIsAdoptedOnlyOnAnApprovedResult)
{
    struct Case {
        const char* name;
        int protocol;
        const char* bax;
        std::string id;
        std::string result;  // bytes 1..2 of the result
        bool adopted;
    };
    // Adoption needs the first serial protocol, a BAX other than 000000, and blanks for both
    // result and accumulator. The id must differ from the current one and from 00000000 and hold
    // no blank, control or non-ASCII byte. The ids with a hex escape are made of two literals,
    // because the escape would swallow the digits after it.
    const std::vector<Case> cases = {
        {"approved", PROT_KAVELOPAY, "123456", "TERM0001", "  ", true},
        {"no BAX", PROT_KAVELOPAY, "000000", "TERM0001", "  ", false},
        {"nothing booked", PROT_KAVELOPAY, "123456", "TERM0001", " 0", false},
        {"offline", PROT_KAVELOPAY, "123456", "TERM0001", " \"", false},
        {"declined", PROT_KAVELOPAY, "123456", "TERM0001", "!0", false},
        {"second serial protocol", PROT_SIVRA, "123456", "TERM0001", "  ", false},
        {"no terminal id", PROT_KAVELOPAY, "123456", "00000000", "  ", false},
        {"the current one", PROT_KAVELOPAY, "123456", "CURRENT1", "  ", false},
        {"blank inside", PROT_KAVELOPAY, "123456", "TERM 001", "  ", false},
        {"control byte", PROT_KAVELOPAY, "123456", std::string("TERM\x01") + "001", "  ", false},
        {"not ASCII", PROT_KAVELOPAY, "123456", "TERM\xC6" "001", "  ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.SetProtocol(c.protocol);
        engine.SetBax(c.bax);
        // Set back for each case, because the approved row changes the id. newTermId is emptied as
        // well, since an id that was not adopted can wait there and would carry over.
        engine.SetTermId("CURRENT1");
        engine.newTermId.fill('\0');
        recorder->Clear();
        EnterBankMode();
        Dispatch(engine, "b  " + c.id + "12345600");
        Dispatch(engine, "D" + c.result + "01;x");
        // Lets this round's event threads finish, so a late delivery cannot land in the recorder
        // after the next round has cleared it.
        engine.WaitForEventThreads(5000);
        EXPECT_EQ(engine.GetTermId(), c.adopted ? c.id : "CURRENT1");
        EXPECT_EQ(recorder->Count("termid " + c.id), c.adopted ? 1 : 0);
        if (c.adopted) {
            EXPECT_EQ(engine.newTermId[0], '\0');
        }
    }
}

TEST_F(DialogueDispatchTest, AnnouncedTerminalIdWaitsForTheApprovedResult)
{
    engine.SetBax("123456");
    engine.SetTermId("CURRENT1");
    EnterBankMode();
    Dispatch(engine, "b  TERM000212345600");
    Dispatch(engine, "D!0");  // declined: the id waits
    EXPECT_EQ(std::string(engine.newTermId.data()), "TERM0002");
    EXPECT_EQ(engine.GetTermId(), "CURRENT1");
    EnterBankMode();
    // No second 'b' message is sent: the approval takes the id kept from the first round, so
    // entering bank mode again must not clear it.
    Dispatch(engine, "D  01;x");
    EXPECT_EQ(engine.GetTermId(), "TERM0002");
}

// ---------------------------------------------------------------- via ethernet

TEST_F(DialogueDispatchTest, ViaEthernetTheResultLetsTheLinkGoUnlessABatchWasApproved)
{
    struct Case {
        int batch;
        std::string result;
        bool disconnect;
    };
    // A batch keeps the link only if result and accumulator are both blank. With " 0" the result
    // is approved too, but the accumulator is '0' and the link is let go as after a decline.
    for (const Case& c : {Case{1, "  ", false}, Case{0, "  ", true}, Case{1, "!0", true}, Case{1, " 0", true}}) {
        SCOPED_TRACE(c.result + std::to_string(c.batch));
        engine.SetProtocol(PROT_VIA_ETHERNET);
        EnterBankMode();
        engine.batch = c.batch;
        recorder->Clear();
        Dispatch(engine, "D" + c.result);
        if (c.disconnect) {
            // The order counts: the link is let go after the result has been answered, not before.
            EXPECT_THAT(recorder->Sequence(), ElementsAre("RESULT", kAckFrame, "disconnect"));
        } else {
            EXPECT_THAT(recorder->Sequence(), ElementsAre("RESULT", kAckFrame));
        }
    }
}

// ---------------------------------------------------------------- hand-overs from the TCP link

TEST_F(DialogueDispatchTest, HandOversFromTheLinkQueueInOrder)
{
    const unsigned char reply1[] = {'r', 'O', 'N', 'E'};
    const unsigned char reply2[] = {'r', 'T', 'W', 'O'};
    engine.DeliverFromLink(reply1, 4, 0, 0);
    // A hand-over with an error and no data is queued as a 'u' message, at its place between the
    // two replies. The code and the system error take two bytes each: 0x27 x 256 + 0x4C = 9984 +
    // 76 = 10060.
    engine.DeliverFromLink(nullptr, 0, ERR_HOST_TIMEOUT, 10060);
    engine.DeliverFromLink(reply2, 4, 0, 0);
    EXPECT_TRUE(engine.relayEvent.IsSet());
    std::lock_guard<std::recursive_mutex> lock(engine.relayLock);
    ASSERT_EQ(engine.relayQueue.size(), 3u);
    EXPECT_EQ(engine.relayQueue[0], std::vector<unsigned char>(reply1, reply1 + 4));
    // 'u', 139 and 10060 big-endian.
    EXPECT_EQ(engine.relayQueue[1], (std::vector<unsigned char>{'u', 0x00, 0x8B, 0x27, 0x4C}));
    EXPECT_EQ(engine.relayQueue[2], std::vector<unsigned char>(reply2, reply2 + 4));
    EXPECT_EQ(engine.relayLength, 0) << "the relay case fills relayBuffer, not the host thread";
}

TEST_F(DialogueDispatchTest, HandOverQueueIsBounded)
{
    const std::vector<unsigned char> reply(9000, 'r');
    // Fills the queue exactly to its limit. The log check after the loop shows that the last
    // permitted hand-over is still accepted, so the one that follows is the first to be refused.
    for (std::size_t i = 0; i < CTerminalCom::kRelayQueueLimit; ++i) {
        engine.DeliverFromLink(reply.data(), static_cast<int>(reply.size()), 0, 0);
    }
    EXPECT_FALSE(log.MainLogHas("Relay queue full"));
    engine.DeliverFromLink(reply.data(), static_cast<int>(reply.size()), 0, 0);
    EXPECT_TRUE(log.MainLogHas("ERROR   Relay queue full, hand-over dropped"));
    std::lock_guard<std::recursive_mutex> lock(engine.relayLock);
    EXPECT_EQ(engine.relayQueue.size(), CTerminalCom::kRelayQueueLimit);
    EXPECT_EQ(engine.relayQueue.front().size(), 9000u);
}

// ---------------------------------------------------------------- transaction log field

TEST_F(DialogueDispatchTest, FormatResultTable)
{
    struct Case {
        int result;
        std::string data;
        int kind;
        int flag;
        std::string field;
    };
    // The data is the message from byte 1 on. The verdict takes eight characters: an approval with
    // a ';' in its data gives "   OK   ", one without gives "RETUR OK", and kind 3 turns that into
    // "LOKAL OK". For '!' the kind is put after FEILET, or a blank if it is 0. Local mode data
    // follows after ";LM;" without the two code bytes.
    const std::vector<Case> cases = {
        {' ', "  03****1234;20091231;0", 0, 0, "   OK   ;LM;03;****1234;20091231;0"},
        {' ', "  03", 0, 0, "RETUR OK;LM;03"},
        {' ', " 0", 0, 0, "RETUR OK"},
        {' ', " 0", 3, 0, "LOKAL OK"},
        {' ', "0123", 0, 0, "0123"},  // none of ';', ' ', '!': the data itself
        {'!', "!0", 2, 0, "FEILET 2"},
        {'!', "!0", 0, 0, "FEILET  "},
        {'"', "\"0", 0, 0, "ADDAUTH "},
        {'X', "X0;9", 0, 0, "X0;9"},
        // Additional data (the flag): no prefix.
        {' ', "ORDRE123", 0, 1, "ORDRE123"},
        {' ', "12;456789", 0, 1, ";4;56789"},
        {' ', "1;3", 0, 1, ""},
        {'!', "ORDRE123", 0, 1, ""},
        {'"', "ORDRE123", 0, 1, ""},
        {' ', std::string(801, ';'), 0, 0, ""},  // longer than 800
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        // The verdict depends on this field as well as on the data: with the flag set, "ORDRE123"
        // is logged for ' ' but gives an empty field for '!' and '"'.
        engine.result = c.result;
        // With the flag set, "12;456789" loses the two bytes before its ';' and gets another ';'
        // after the 4, which gives ";4;56789".
        EXPECT_EQ(engine.FormatResult(c.data.c_str(), static_cast<int>(c.data.size()), c.kind, c.flag), c.field);
    }
}

TEST_F(DialogueDispatchTest, ApprovedResultLogsTheAdditionalDataThatWentOut)
{
    EnterBankMode();
    engine.TransLog("T;X;", 1, 0);
    // The result adds this text to the log line as ";TD;ORDRE123;" after the verdict and then
    // empties the buffer, so it cannot be logged again with a later request.
    std::snprintf(engine.sentTransData.data(), engine.sentTransData.size(), "ORDRE123");
    Dispatch(engine, "D 0");
    EXPECT_EQ(engine.sentTransData[0], '\0');
    EXPECT_THAT(log.TransLog(), ::testing::EndsWith("T;X;RETUR OK;TD;ORDRE123;"));
}

}  // namespace
}  // namespace kp
