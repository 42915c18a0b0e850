// The caller's requests: the bytes they queue, the order of their checks and
// what a refused call leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_fixture.h"
#include "engine/ControlCallbacks.h"
#include "engine/Messages.h"

namespace kp::coretest {
namespace {

using namespace std::string_literals;

// Eleven blanks stand in a Q request for a purchase amount of zero, and again for the last fixed
// field before the additional data. The width has to stay at 11, or the fixed part no longer adds
// up to 62 bytes.
constexpr char kSpaces11[] = "           ";

// The tests set engine fields by hand and read back what a call left. TakeQueued() removes one
// queued message and gives "" when none is left. NewTransLog() gives what the transaction log
// gained since the mark transLogAtStart, so a test that looks at a second record moves the mark
// first. SetBankMode(0) stands in for the end of a request, because a new one is refused while
// bank mode lasts.
class RequestTest : public EngineFixture {};

// ---------------------------------------------------------------- golden bytes

TEST_F(RequestTest, PurchaseWithoutAdditionalData)
{
    ASSERT_EQ(engine->StartTransaction('0', 10000, 0, '0', "42"), ERR_OK);
    // The fields by offset: 'Q' at 0, ten zeros, the BAX at 11, eight zeros, the mode at 25, the
    // type at 26, the total in 11 digits at 27, '0', the purchase amount at 39, '0' and 11 blanks.
    // That makes 1+10+6+8+1+1+11+1+11+1+11 = 62. The first operand is a std::string because two
    // plain literals cannot be joined with +.
    const std::string expected = "Q"s + "0000000000" + "123456" + "00000000" + "0" + "0" + "00000010000" + "0" +
                                 kSpaces11 + "0" + kSpaces11;
    ASSERT_EQ(expected.size(), 62u);
    EXPECT_EQ(TakeQueued(), expected);
    EXPECT_EQ(TakeQueued(), "") << "one request, one queued message";
    // A successful start does more than queue bytes: it enters bank mode, marks the request as
    // unanswered and sets sendEvent. The refusal tests below check that none of this happens when
    // a call is turned down.
    EXPECT_TRUE(engine->IsInBankMode());
    EXPECT_TRUE(engine->requestPending);
    EXPECT_TRUE(engine->sendEvent.IsSet());
}

// A non-zero purchase amount replaces the blanks with 11 zero-padded digits, so 99999999 becomes
// 00099999999. The arguments come as type then mode, but the message carries the mode first: type
// '3' with mode '2' is sent as "23".
TEST_F(RequestTest, PurchaseWithCashAndAdditionalData)
{
    engine->SetTransData("REF=77;X");
    ASSERT_EQ(engine->StartTransaction('3', 12345, 99999999, '2', "0001"), ERR_OK);
    const std::string expected = "Q"s + "0000000000" + "123456" + "00000000" + "2" + "3" + "00000012345" + "0" +
                                 "00099999999" + "0" + kSpaces11 + "REF=77;X";
    EXPECT_EQ(TakeQueued(), expected);
    // Starting the transaction moves the text from transData to sentTransData. The copy remains
    // for the log, while the emptied original keeps the next request from sending the same data
    // again.
    EXPECT_STREQ(engine->sentTransData.data(), "REF=77;X");
    EXPECT_STREQ(engine->transData.data(), "") << "TransData goes with one request only";
}

TEST_F(RequestTest, LongestAdditionalDataMakesA912ByteRequest)
{
    // 850 characters are the most SetTransData keeps, so the six of "beyond" are cut off without
    // an error. The request then has 62 + 850 = 912 bytes, with the data starting right after the
    // fixed part.
    const std::string data(850, 'x');
    engine->SetTransData((data + "beyond").c_str());
    ASSERT_EQ(engine->StartTransaction('0', 1, 0, '0', ""), ERR_OK);
    const std::string sent = TakeQueued();
    ASSERT_EQ(sent.size(), 912u);
    EXPECT_EQ(sent.substr(62), data);
}

TEST_F(RequestTest, TransactionWithoutNewDataCarriesNoEarlierData)
{
    // The first request ends without a result, so its data is never logged;
    // the next one, sent without data, must not inherit it.
    engine->SetTransData("FIRST");
    ASSERT_EQ(engine->StartTransaction('0', 100, 0, '0', ""), ERR_OK);
    engine->SetBankMode(0);
    // A start less than 200 ms after the end of bank mode pauses first. Moving the clock by a full
    // second keeps that pause out of tests that are about something else.
    clock.Advance(1000);
    ASSERT_EQ(engine->StartTransaction('0', 100, 0, '0', ""), ERR_OK);
    EXPECT_STREQ(engine->sentTransData.data(), "");
}

TEST_F(RequestTest, ModeOneGoesOutAsZeroOnlyAfterAnUnacknowledgedTransaction)
{
    // The flag is set by hand, as if an earlier transaction had gone without acknowledgement. The
    // start that finds it sends mode '1' as '0' and clears the flag, so the substitution happens
    // once and the second start sends '1' unchanged.
    engine->transactionUnacked = 1;
    ASSERT_EQ(engine->StartTransaction('0', 100, 0, '1', ""), ERR_OK);
    EXPECT_EQ(TakeQueued()[layout::kModeOffset], '0');
    EXPECT_EQ(engine->transactionUnacked, 0);

    engine->SetBankMode(0);
    clock.Advance(1000);
    ASSERT_EQ(engine->StartTransaction('0', 100, 0, '1', ""), ERR_OK);
    EXPECT_EQ(TakeQueued()[layout::kModeOffset], '1');
}

// An administration request shares the first 25 bytes with a transaction, apart from the leading
// 'S'. The two-character code follows at 25, and the byte 0x1C closes the message at 28 bytes;
// there are no amount fields.
TEST_F(RequestTest, AdministrationRequest)
{
    ASSERT_EQ(engine->StartAdmin(ADMIN_RECONCILIATION), ERR_OK);
    const std::string expected = "S"s + "0000000000" + "123456" + "00000000" + "10" + "\x1C";
    EXPECT_EQ(TakeQueued(), expected);
    EXPECT_TRUE(engine->IsInBankMode());
    EXPECT_EQ(engine->splitSignature, 1);
}

// Printing the stored receipt switches splitSignature off, where the reconciliation above leaves
// it at 1. The second half sends a code made from two freely chosen characters: StartAdmin has no
// list of permitted codes, so '9','9' reaches the message as "99".
TEST_F(RequestTest, PrintStoredLeavesTheReceiptUnsplitAndAnyCodeIsSent)
{
    ASSERT_EQ(engine->StartAdmin(ADMIN_PRINT_STORED), ERR_OK);
    EXPECT_EQ(engine->splitSignature, 0);
    EXPECT_EQ(TakeQueued().substr(25, 2), "00");

    engine->SetBankMode(0);
    ASSERT_EQ(engine->StartAdmin(AdminCodeOf('9', '9')), ERR_OK);
    EXPECT_EQ(TakeQueued().substr(25, 3), "99\x1C");
}

// Only a transaction uses up the TransData. An administration request has no field for it, so the
// text waits for the next StartTransaction.
TEST_F(RequestTest, AdministrationKeepsTransDataForALaterTransaction)
{
    engine->SetTransData("KEEP");
    ASSERT_EQ(engine->StartAdmin(ADMIN_X_REPORT), ERR_OK);
    EXPECT_STREQ(engine->transData.data(), "KEEP");
}

// The smallest control the engine can ask for a version. Its other callbacks do nothing, so only
// GetControlVersion() can influence the bytes under test.
class FixedVersion : public IControlCallbacks {
public:
    explicit FixedVersion(std::string v) : version(std::move(v)) {}
    void CallOnKaveloStatus() override {}
    void CallOnKaveloReturn() override {}
    void WriteTermId(const char*) override {}
    std::string GetControlVersion() override { return version; }
    std::string version;
};

// One identification message to build. GoogleTest makes the name part of the test's own name, so
// it must be unique within the suite and consist of letters, digits and underscores.
struct IdentCase {
    const char* name;
    int protocol;
    bool terminalHeader;
    const char* version;  // nullptr: no control installed
    const char* expected;
};

class IdentTest : public EngineFixture, public ::testing::WithParamInterface<IdentCase> {};

TEST_P(IdentTest, BytesOfTheIdentification)
{
    const IdentCase& c = GetParam();
    std::unique_ptr<FixedVersion> control;
    if (c.version) {
        control = std::make_unique<FixedVersion>(c.version);
    }
    // A null pointer is a valid setting and means that no control is installed; the version field
    // is then filled with blanks. The pointer is withdrawn again after the message is built,
    // because the object it refers to is local to this test.
    SetControlCallbacks(control.get());
    engine->SetProtocol(c.protocol);
    engine->optTerminalHeader = c.terminalHeader ? 1 : 0;
    engine->SetPrintWidth(40);
    unsigned char built[kIdentMessageLength];
    engine->BuildIdentMessage(built);
    SetControlCallbacks(nullptr);
    // The expected text is measured first, so that a miscounted literal fails here and not as a
    // confusing byte difference. The fields add up as 1+9+7+6+6+8+6+2+2+1+1+2 = 51.
    ASSERT_EQ(std::string(c.expected).size(), 51u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(built), sizeof built), c.expected);
}

//                     a KaveloPAY version client BAX    termId         width 33 hdr 1 tail
INSTANTIATE_TEST_SUITE_P(
    Variants, IdentTest,
    ::testing::Values(
        IdentCase{"own", PROT_KAVELOPAY, false, "1.8.15",
                  "a" "KaveloPAY" "1.8.15 " "kavelo" "123456" "T1234567" "      " "40" "33" "2" "1" "  "},
        IdentCase{"header", PROT_KAVELOPAY, true, "1.8.15",
                  "a" "KaveloPAY" "1.8.15 " "kavelo" "123456" "T1234567" "      " "40" "33" "B" "1" "  "},
        IdentCase{"sivra", PROT_SIVRA, true, "1.8.15",
                  "a" "KaveloPAY" "1.8.15 " "kavelo" "123456" "        " "      " "40" "33" "2" "1" "!1"},
        IdentCase{"ethernet", PROT_VIA_ETHERNET, false, "10.20.300",
                  "a" "KaveloPAY" "10.20.3" "kavelo" "123456" "T1234567" "      " "40" "33" "2" "1" "  "},
        IdentCase{"nocontrol", PROT_KAVELOPAY, false, nullptr,
                  "a" "KaveloPAY" "       " "kavelo" "123456" "T1234567" "      " "40" "33" "2" "1" "  "}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A communication test enters bank mode like the other requests, yet leaves no line in the
// transaction log. Offset 43 is where the print width starts (1+9+7+6+6+8+6), so the tail reads
// width 20, then "33", '2', '1' and two blanks.
TEST_F(RequestTest, TestComQueuesTheIdentificationAndWritesNoRecord)
{
    ASSERT_EQ(engine->StartTestCom(), ERR_OK);
    const std::string sent = TakeQueued();
    ASSERT_EQ(sent.size(), 51u);
    EXPECT_EQ(sent.substr(0, 10), "aKaveloPAY");
    EXPECT_EQ(sent.substr(43), "2033" "21  ");
    EXPECT_TRUE(engine->IsInBankMode());
    EXPECT_EQ(NewTransLog(), "");
}

// Records what SendFrame is handed, in place of the link.
class SentFrames : public IDialogueSeam {
public:
    void OnSendFrame(const unsigned char* message, int length, int reportFailure) override
    {
        frames.emplace_back(reinterpret_cast<const char*>(message), static_cast<std::size_t>(length));
        flags.push_back(reportFailure);
    }
    void OnHostRequest(const unsigned char*, int) override {}
    void OnHostDisconnect() override {}
    void OnFireEvent(int) override {}
    std::vector<std::string> frames;
    std::vector<int> flags;
};

// A cancel is queued first and a marker byte is put into relayBuffer. Sending the acknowledgement
// and the identification must then disturb neither, which shows that both replies are built in
// storage of their own. A reply that borrowed the request buffer would corrupt a request still
// waiting to be sent.
TEST_F(RequestTest, RepliesBuiltOnTheProtocolThreadLeaveQueuedRequestsAndTheRelayAlone)
{
    SentFrames sent;
    engine->dialogueSeam = &sent;
    engine->SetPrintWidth(24);
    ASSERT_EQ(engine->CancelRequest(), ERR_OK);
    engine->relayBuffer[0] = 'r';
    engine->relayLength = 1;

    engine->SendApplicationAck();
    engine->SendIdentMessage();
    // The seam points at a local object, so it is taken out before the checks, one of which can
    // leave the test early.
    engine->dialogueSeam = nullptr;

    ASSERT_EQ(sent.frames.size(), 2u);
    EXPECT_EQ(sent.frames[0], "[00]");
    EXPECT_EQ(sent.flags[0], 0) << "no local error when a [00] cannot be delivered";
    EXPECT_EQ(sent.frames[1], "a" "KaveloPAY" "       " "kavelo" "123456" "T1234567" "      " "24" "33" "2" "1" "  ");
    EXPECT_EQ(sent.flags[1], 1);

    bool isCancel = false;
    const std::string queued = TakeQueued(&isCancel);
    EXPECT_TRUE(isCancel);
    EXPECT_EQ(queued, "S"s + "0000000000" + "123456" + "00000000" + "12" + "\x1C");
    EXPECT_EQ(engine->relayBuffer[0], 'r');
    EXPECT_EQ(engine->relayLength, 1);
}

TEST_F(RequestTest, ACancelNeverReplacesAQueuedRequest)
{
    ASSERT_EQ(engine->StartAdmin(ADMIN_LINE_CHECK), ERR_OK);
    // With the flag still set, CancelRequest() would wait for the answer and give up. Clearing it
    // lets the cancel through while the line check is still in the queue.
    engine->requestPending = 0;  // as if the terminal had answered
    ASSERT_EQ(engine->CancelRequest(), ERR_OK);
    // isCancel starts with the opposite of the value expected next, so a TakeQueued() that failed
    // to write it would be noticed. The earlier request comes out first, with code "01", and the
    // cancel follows with code "12".
    bool isCancel = true;
    EXPECT_EQ(TakeQueued(&isCancel).substr(25, 2), "01");
    EXPECT_FALSE(isCancel);
    EXPECT_EQ(TakeQueued(&isCancel).substr(25, 2), "12");
    EXPECT_TRUE(isCancel);
}

// ---------------------------------------------------------------- transaction log records

TEST_F(RequestTest, TransactionAndAdministrationRecords)
{
    ASSERT_EQ(engine->StartTransaction('0', 10000, 0, '0', "0000"), ERR_OK);
    EXPECT_EQ(NewTransLog(), "\r\n2009-08-28;11:41:57.123;T;VAREKJ\xD8P        ;00000010000;00000000000;0000;");
    engine->SetBankMode(0);
    // The second record is stamped exactly one second later, 58.123 after 57.123, which holds
    // because the clock moves only by this step before the record is written.
    clock.Advance(1000);
    transLogAtStart = TransLog();

    ASSERT_EQ(engine->StartAdmin(ADMIN_RECONCILIATION), ERR_OK);
    EXPECT_EQ(NewTransLog(), "\r\n2009-08-28;11:41:58.123;A;AVSTEMMING      ;           ;           ;    ;");
}

// "123456" is cut to "1234", and a null operator id becomes four blanks. An unknown type is still
// accepted if the type check allows it: 'r' has the code 114, so its record is named UKJENT
// TRANS114, padded to 16 characters.
TEST_F(RequestTest, OperatorIdIsCutOrPaddedToFour)
{
    ASSERT_EQ(engine->StartTransaction('9', 5, 1, '0', "123456"), ERR_OK);
    EXPECT_STREQ(engine->operatorId.data(), "1234");
    EXPECT_NE(NewTransLog().find(";KONTANTUTTAK    ;00000000005;00000000001;1234;"), std::string::npos);
    engine->SetBankMode(0);
    clock.Advance(1000);
    transLogAtStart = TransLog();
    ASSERT_EQ(engine->StartTransaction('r', 5, 0, '0', nullptr), ERR_OK);
    EXPECT_NE(NewTransLog().find(";UKJENT TRANS114 ;00000000005;00000000000;    ;"), std::string::npos);
}

// The cancel comes while the transaction's record has no result yet. It starts a new line and does
// not continue the open one. requestPending is cleared beforehand so that the cancel does not have
// to wait.
TEST_F(RequestTest, CancelRecordOpensARecordOfItsOwn)
{
    ASSERT_EQ(engine->StartTransaction('0', 100, 0, '0', ""), ERR_OK);
    engine->requestPending = 0;
    transLogAtStart = TransLog();
    ASSERT_EQ(engine->CancelRequest(), ERR_OK);
    EXPECT_EQ(NewTransLog(), "\r\n2009-08-28;11:41:57.123;A;AVBRYT          ;           ;           ;    ;");
    EXPECT_EQ(engine->cancelPending, 1);
    EXPECT_TRUE(engine->IsInBankMode()) << "a cancel does not end bank mode";
}

// ---------------------------------------------------------------- validation order

struct Refusal {
    const char* name;
    int open;
    int bankMode;
    int type;
    int total;
    int purchase;
    int mode;
    const char* transData;
    int expected;
    const char* logLine;
};

class TransactionRefusalTest : public EngineFixture, public ::testing::WithParamInterface<Refusal> {};

TEST_P(TransactionRefusalTest, RefusedWithItsNumberAndNothingElseChanges)
{
    const Refusal& c = GetParam();
    engine->open = c.open;
    engine->bankMode = c.bankMode;
    // 77 is an arbitrary marker. The refusal hands its number to the caller through the return
    // value and must leave the stored errorCode alone.
    engine->errorCode = 77;
    engine->SetTransData(*c.transData ? c.transData : "VALID");  // so that discarding it shows
    const std::string displayBefore(engine->display.data());
    const std::string operatorBefore(engine->operatorId.data());

    EXPECT_EQ(engine->StartTransaction(c.type, c.total, c.purchase, c.mode, "9999"), c.expected);

    EXPECT_STREQ(engine->transData.data(), "") << "a refusal discards the TransData";
    EXPECT_EQ(engine->errorCode, 77);
    // Bank mode is compared with the value it had before, not with zero, because several cases
    // start inside it. A refusal must neither enter bank mode nor end the period that is running.
    EXPECT_EQ(engine->bankMode, c.bankMode);
    EXPECT_EQ(engine->requestPending, 0);
    EXPECT_EQ(engine->batch, 0);
    EXPECT_EQ(std::string(engine->display.data()), displayBefore);
    EXPECT_EQ(std::string(engine->operatorId.data()), operatorBefore);
    EXPECT_EQ(TakeQueued(), "");
    EXPECT_FALSE(engine->sendEvent.IsSet());
    EXPECT_EQ(NewTransLog(), "") << "no transaction-log record for a refused call";
    EXPECT_NE(MainLog().find(c.logLine), std::string::npos) << MainLog();
}

// The refusal table keeps only a pointer into this string. It therefore needs static lifetime; the
// c_str() of a temporary would dangle by the time the tests run.
const std::string kBadByte = std::string("AB") + '\x80';

// The checks run in the order open, type, mode, amounts, data, bank mode. Cases with "Before" in
// their name break two rules at once and expect the number of the earlier one. A type is compared
// as a whole int but logged as its low byte in hex: 0x1230 is refused although its log line shows
// 30, the code of the valid '0'. BankModeDeleteAuth has a total of zero and still reaches the last
// check, so type ' ' is exempt from the lower limit.
INSTANTIATE_TEST_SUITE_P(
    Order, TransactionRefusalTest,
    ::testing::Values(
        Refusal{"NotOpen", 0, 0, '0', 100, 0, '0', "", ERR_NOT_OPEN, "ERROR   Starting transaction, com not inited"},
        Refusal{"NotOpenBeforeBadType", 0, 1, '6', 0, 0, '9', "", ERR_NOT_OPEN, "com not inited"},
        Refusal{"BadType", 1, 0, '6', 100, 0, '0', "", ERR_BAD_TRANS_TYPE, "ERROR   Illegal transaction type: 36"},
        Refusal{"BadTypeLowByte", 1, 0, 0x1230, 100, 0, '0', "", ERR_BAD_TRANS_TYPE, "Illegal transaction type: 30"},
        Refusal{"BadTypeBeforeBadMode", 1, 0, 'x', 0, 0, '3', "", ERR_BAD_TRANS_TYPE, "Illegal transaction type: 78"},
        Refusal{"BadMode", 1, 0, '0', 100, 0, '3', "", ERR_BAD_MODE, "ERROR   Illegal mode code: 33"},
        Refusal{"BadModeBeforeAmount", 1, 0, '0', 0, 0, '3', "", ERR_BAD_MODE, "Illegal mode code: 33"},
        Refusal{"ZeroTotal", 1, 0, '0', 0, 0, '0', "", ERR_BAD_AMOUNT, "WARNING Illegal amount: 0, 0"},
        Refusal{"TotalTooLarge", 1, 0, '0', 100000000, 0, '0', "", ERR_BAD_AMOUNT, "Illegal amount: 100000000, 0"},
        Refusal{"NegativePurchase", 1, 0, '3', 100, -1, '0', "", ERR_BAD_AMOUNT, "Illegal amount: 100, -1"},
        Refusal{"PurchaseTooLarge", 1, 0, '3', 100, 100000000, '0', "", ERR_BAD_AMOUNT, "Illegal amount"},
        Refusal{"AmountBeforeData", 1, 0, '0', 0, 0, '0', "AB\t", ERR_BAD_AMOUNT, "Illegal amount"},
        Refusal{"DataTab", 1, 0, '0', 100, 0, '0', "AB\t", ERR_BAD_TRANS_DATA,
                "ERROR   Illegal additional transaction data"},
        Refusal{"DataHighByte", 1, 0, '0', 100, 0, '0', kBadByte.c_str(), ERR_BAD_TRANS_DATA,
                "Illegal additional transaction data"},
        Refusal{"DataBeforeBankMode", 1, 1, '0', 100, 0, '0', "AB\t", ERR_BAD_TRANS_DATA,
                "Illegal additional transaction data"},
        Refusal{"BankMode", 1, 1, '0', 100, 0, '0', "", ERR_BANK_MODE, "ERROR   Starting transaction in bank mode"},
        Refusal{"BankModeDeleteAuth", 1, 1, ' ', 0, 0, '0', "DATA", ERR_BANK_MODE, "in bank mode"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// These are the last values on the permitted side: 99999999 for either amount, 1 for the total and
// 0x7F for a data byte. One step further, 100000000 or 0x80, is refused in the table above.
TEST_F(RequestTest, BoundaryAmountsAndDataAreAccepted)
{
    engine->SetTransData(std::string(1, '\x7F').c_str());
    EXPECT_EQ(engine->StartTransaction('0', 99999999, 0, '0', ""), ERR_OK);
    engine->SetBankMode(0);
    clock.Advance(1000);
    EXPECT_EQ(engine->StartTransaction('3', 1, 99999999, '0', ""), ERR_OK);
}

TEST_F(RequestTest, ARefusedRequestLeavesTheRunningOneUntouched)
{
    ASSERT_EQ(engine->StartTransaction('0', 500, 0, '0', "0007"), ERR_OK);
    const std::string running = TakeQueued();
    // The event, the queue and the log mark are reset after the first start. Whatever shows up
    // from here on would have to come from one of the three refused calls.
    engine->sendEvent.Reset();
    transLogAtStart = TransLog();

    EXPECT_EQ(engine->StartTransaction('1', 700, 0, '0', "0008"), ERR_BANK_MODE);
    EXPECT_EQ(engine->StartAdmin(ADMIN_LINE_CHECK), ERR_BANK_MODE);
    EXPECT_EQ(engine->StartTestCom(), ERR_BANK_MODE);
    EXPECT_STREQ(engine->operatorId.data(), "0007");
    EXPECT_EQ(TakeQueued(), "");
    EXPECT_FALSE(engine->sendEvent.IsSet());
    EXPECT_EQ(NewTransLog(), "");
    EXPECT_EQ(running.substr(27, 11), "00000000500");
}

// A refusal of one of the calls that take no amounts. The field which selects the call, and a
// value other than 0 or 1 means the cancel.
struct OtherRefusal {
    const char* name;
    int which;  // 0 admin, 1 test, 2 cancel
    int open;
    int bankMode;
    int cancelPending;
    int expected;
    const char* logLine;
};

class OtherRefusalTest : public EngineFixture, public ::testing::WithParamInterface<OtherRefusal> {};

TEST_P(OtherRefusalTest, RefusedWithItsNumber)
{
    const OtherRefusal& c = GetParam();
    engine->open = c.open;
    engine->bankMode = c.bankMode;
    engine->cancelPending = c.cancelPending;
    // No case expects -1.
    int got = -1;
    switch (c.which) {
    case 0: got = engine->StartAdmin(ADMIN_RECONCILIATION); break;
    case 1: got = engine->StartTestCom(); break;
    default: got = engine->CancelRequest(); break;
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(engine->bankMode, c.bankMode);
    EXPECT_EQ(engine->cancelPending, c.cancelPending);
    EXPECT_EQ(TakeQueued(), "");
    EXPECT_EQ(NewTransLog(), "");
    EXPECT_NE(MainLog().find(c.logLine), std::string::npos) << MainLog();
}

// The NotOpen cases also set bank mode or cancelPending, which proves that the open check comes
// first. A cancel differs from the other two: bank mode does not refuse it, but an earlier cancel
// that is still pending does.
INSTANTIATE_TEST_SUITE_P(
    Order, OtherRefusalTest,
    ::testing::Values(
        OtherRefusal{"AdminNotOpen", 0, 0, 1, 0, ERR_NOT_OPEN, "ERROR   Starting amdinistration, com not inited"},
        OtherRefusal{"AdminBankMode", 0, 1, 1, 0, ERR_BANK_MODE, "ERROR   Starting administration in bank mode"},
        OtherRefusal{"TestNotOpen", 1, 0, 1, 0, ERR_NOT_OPEN, "ERROR   Starting test com, com not inited"},
        OtherRefusal{"TestBankMode", 1, 1, 1, 0, ERR_BANK_MODE, "ERROR   Starting test com in bank mode"},
        OtherRefusal{"CancelNotOpen", 2, 0, 0, 1, ERR_NOT_OPEN, "WARNING Cancelling, com not inited"},
        OtherRefusal{"CancelSentBefore", 2, 1, 1, 1, ERR_CANCEL_SENT, "WARNING Cancel sent before"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// ---------------------------------------------------------------- the cancel's wait

TEST_F(RequestTest, CancelGivesUpAfterOneSecondWithoutAnswer)
{
    engine->requestPending = 1;
    EXPECT_EQ(engine->CancelRequest(), ERR_NO_RESPONSE);
    EXPECT_EQ(clock.SleepCount(), 100);
    EXPECT_EQ(clock.SleptMilliseconds(), 1000);
    EXPECT_EQ(engine->cancelPending, 0);
    EXPECT_EQ(TakeQueued(), "");
    EXPECT_EQ(NewTransLog(), "");
    EXPECT_NE(MainLog().find("ERROR   No response on previous request"), std::string::npos);
}

// A clock whose pauses stand for the terminal answering after a few polls.
class AnsweringClock : public platform::FakeClock {
public:
    // The engine pointer is held by reference, so the variable passed in must outlive this clock.
    // polls counts the pauses until the answer.
    AnsweringClock(CTerminalCom*& e, int polls) : FakeClock(kStart), engine(e), pollsLeft(polls) {}
    void Sleep(int milliseconds) override
    {
        FakeClock::Sleep(milliseconds);
        // The counter passes zero once, so the answer is given a single time. It comes from inside
        // the pause, on the thread that is waiting, and the test needs no second thread.
        if (--pollsLeft == 0) {
            engine->ClearRequestPending();
        }
    }
    CTerminalCom*& engine;
    int pollsLeft;
};

TEST_F(RequestTest, CancelFollowsOnceTheTerminalHasAnswered)
{
    CTerminalCom* e = engine.get();
    AnsweringClock answering(e, 3);
    engine->SetClock(&answering);
    engine->requestPending = 1;
    engine->bankMode = 1;
    EXPECT_EQ(engine->CancelRequest(), ERR_OK);
    EXPECT_EQ(answering.SleepCount(), 3);
    EXPECT_EQ(engine->cancelPending, 1);
    bool isCancel = false;
    EXPECT_EQ(TakeQueued(&isCancel).substr(0, 1), "S");
    EXPECT_TRUE(isCancel);
    // The fixture's clock is put back before the local one is destroyed. The checks above are
    // EXPECTs, which do not leave the test when they fail, so this line is still reached.
    engine->SetClock(&clock);
}

// requestPending is 0 here, so there is nothing to wait for. The accepted cancel sets
// cancelPending without entering bank mode, and that flag alone makes the second call return
// ERR_CANCEL_SENT.
TEST_F(RequestTest, CancelOutsideBankModeIsQueuedWithoutWaiting)
{
    EXPECT_EQ(engine->CancelRequest(), ERR_OK);
    EXPECT_EQ(clock.SleepCount(), 0);
    EXPECT_FALSE(engine->IsInBankMode());
    EXPECT_EQ(engine->CancelRequest(), ERR_CANCEL_SENT);
}

// ---------------------------------------------------------------- bank-mode entry

TEST_F(RequestTest, EnteringBankModeClearsTheResultAndStartsTheDisplay)
{
    engine->result = RESULT_OK;
    engine->accumulator = ACC_APPROVED;
    engine->issuer = 3;
    engine->errorCode = ERR_WRITE;
    std::snprintf(engine->printText.data(), engine->printText.size(), "old receipt");
    std::snprintf(engine->localModeData.data(), engine->localModeData.size(), "  03;old");
    ASSERT_EQ(engine->StartTransaction('0', 100, 0, '0', ""), ERR_OK);
    EXPECT_EQ(engine->result, RESULT_FAILED);
    EXPECT_EQ(engine->accumulator, ACC_NONE);
    EXPECT_EQ(engine->issuer, 0);
    EXPECT_EQ(engine->errorCode, 0);
    EXPECT_EQ(engine->GetLocalModeData(), "");
    EXPECT_EQ(engine->TakeIssuerName(), "UTSTEDER xx");
    EXPECT_EQ(engine->TakeDisplay(), "Vent");
    EXPECT_EQ(engine->TakePrintNormal(), "");
}

// The worker's call comes 50 ms after the end and pauses 100 ms, the length for a batch type. Even
// with that pause counted, only 150 ms have passed, which is below 200, so StartTransaction pauses
// for another 100 ms. Type 'q' counts as a batch type and sets batch.
TEST_F(RequestTest, BatchRequestPausesTwiceRightAfterThePreviousPeriod)
{
    engine->SetBankMode(0);
    clock.Advance(50);
    engine->SleepBeforeBankMode(1);  // the control's worker
    ASSERT_EQ(engine->StartTransaction('q', 100, 0, '0', ""), ERR_OK);
    EXPECT_EQ(clock.SleepCount(), 2);
    EXPECT_EQ(clock.SleptMilliseconds(), 200);
    EXPECT_EQ(engine->batch, 1);
}

}  // namespace
}  // namespace kp::coretest
