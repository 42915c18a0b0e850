// The main log and the transaction log: line formats, levels, record rules,
// rotation, and the masking of card data.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core_fixture.h"
#include "engine/CardMask.h"
#include "engine/MessageMask.h"

namespace kp::coretest {
namespace {

// Both stamps show the instant at which the fixed clock starts, kStart. The main log parts date
// and time with a blank, the transaction log with a semicolon, which makes them two fields. A
// change to kStart has to be repeated here.
constexpr char kStamp[] = "2009-08-28 11:41:52.123";
constexpr char kTransStamp[] = "2009-08-28;11:41:52.123";

// Each test gets its own directory, a clock that stands still and a log reachable through g_pLog,
// the pointer the engine writes through. The UTC setting is made before the log is opened and
// undone after it is closed, so the start and stop lines both fall under it.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        utc = std::make_unique<ScopedUtc>();
        Open();
    }
    void TearDown() override
    {
        // The global is cleared before the object dies, so it does not dangle during or after the
        // reset.
        g_pLog = nullptr;
        log.reset();
        utc.reset();
    }
    std::unique_ptr<ScopedUtc> utc;
    void Open()
    {
        log = std::make_unique<CLog>("1.2.3", dir.Path().c_str(), &clock);
        g_pLog = log.get();
    }
    std::string Main()
    {
        // Lines below ERROR may still sit in a stdio buffer, and flushing all open streams brings
        // them to the file. Trans() has no such step: its tests also require that a record is in
        // the file when TransWrite returns.
        std::fflush(nullptr);
        return ReadFile(dir.File(kMainLogName));
    }
    std::string Trans() { return ReadFile(dir.File(kTransLogName)); }
    // Lines after the start line.
    std::string MainBody()
    {
        // Needs the start line to be in the file, as it is after construction: the body begins two
        // characters past the first CR LF.
        const std::string all = Main();
        return all.substr(all.find("\r\n") + 2);
    }

    TempDir dir;
    // The log holds a pointer to this clock, so the clock is declared before the log and is
    // destroyed after it.
    platform::FakeClock clock{kStart};
    std::unique_ptr<CLog> log;
};

// The nine blanks in the main log are the empty level column: a blank, seven characters and a
// blank. In the transaction log the line break comes before a record, so the file starts with one
// and its last record has none. START with the version, or STOP, fills 13 characters.
TEST_F(LogTest, StartLinesAtConstructionAndStopLinesAtDestruction)
{
    // Destroying the log here writes the stop lines while the test can still read them. The reset
    // in TearDown then finds nothing to do.
    log.reset();
    g_pLog = nullptr;
    EXPECT_EQ(Main(), std::string(kStamp) + "         ***Started KaveloPAY activeX 1.2.3***\r\n" + kStamp +
                          "         ***Stopped KaveloPAY activeX***\r\n");
    EXPECT_EQ(Trans(), std::string("\r\n") + kTransStamp + ";*;***START   1.2.3;\r\n" + kTransStamp +
                           ";*;***STOP         ;");

    TempDir other;
    { CLog noVersion(nullptr, other.Path().c_str(), &clock); }
    // 45 characters are the first record alone: 2 for the line break, 23 for the stamp and 20 for
    // the text. The stop record behind it is left out. A null version leaves its eight columns
    // blank.
    EXPECT_EQ(ReadFile(other.File(kTransLogName)).substr(0, 45),
              std::string("\r\n") + kTransStamp + ";*;***START        ;");
}

// With the threshold at WARNING, DEBUG and INFO are dropped while WARNING and ERROR pass. HOST
// does not take part in this ordering: it needs the host trace switched on first.
TEST_F(LogTest, LineFormatAndThreshold)
{
    log->SetLevel(LOG_WARNING);
    log->Write(LOG_DEBUG, "dropped", 0);
    log->Write(LOG_INFO, "dropped", 0);
    log->Write(LOG_WARNING, "Timeout select write", 0);
    log->Write(LOG_ERROR, "Error in send:5", 1);
    log->Write(LOG_HOST, "no host trace", 0);
    EXPECT_EQ(MainBody(), std::string(kStamp) + " WARNING Timeout select write\r\n" + kStamp +
                              " ERROR   Error in send:5\r\n");
    EXPECT_EQ(log->IsOn(LOG_INFO), 0);
    EXPECT_EQ(log->IsOn(LOG_ERROR), 1);
}

TEST_F(LogTest, LevelNamesArePaddedToSeven)
{
    EXPECT_EQ(CLog::LevelName(LOG_DEBUG), "DEBUG  ");
    EXPECT_EQ(CLog::LevelName(LOG_INFO), "INFO   ");
    EXPECT_EQ(CLog::LevelName(LOG_WARNING), "WARNING");
    EXPECT_EQ(CLog::LevelName(LOG_ERROR), "ERROR  ");
    EXPECT_EQ(CLog::LevelName(LOG_HOST), "HOST   ");
    EXPECT_EQ(log->MainTimeStamp(), kStamp);
    EXPECT_EQ(log->TransTimeStamp(), kTransStamp);
}

// The host trace level also opens the log down to DEBUG. A later SetLevel raises the threshold
// again, so "w" is dropped at ERROR, but the trace itself stays on and "h2" is written.
TEST_F(LogTest, HostTraceStaysOnAndLaterLevelsMoveOnlyTheThreshold)
{
    log->SetLevel(kHostTraceLevel);
    log->Write(LOG_DEBUG, "d", 0);
    log->Write(LOG_HOST, "h", 0);
    log->SetLevel(LOG_ERROR);
    log->Write(LOG_WARNING, "w", 0);
    log->Write(LOG_ERROR, "e", 0);
    log->Write(LOG_HOST, "h2", 0);
    EXPECT_EQ(MainBody(), std::string(kStamp) + " DEBUG   d\r\n" + kStamp + " HOST    h\r\n" + kStamp + " ERROR   e\r\n" +
                              kStamp + " HOST    h2\r\n");
    // IsOn answers whether a text is worth building, not whether Write would accept it at this
    // level: a DEBUG line would be dropped here, yet the answer is 1.
    EXPECT_EQ(log->IsOn(LOG_DEBUG), 1) << "host trace lets writers build their dumps";
}

// LOG_OFF silences the transaction log as well as the main log. Once the host trace has been on,
// LOG_OFF still stops an ERROR line, but HOST lines and transaction records go through.
TEST_F(LogTest, OffWritesNothingUnlessHostTrace)
{
    log->SetLevel(LOG_OFF);
    log->Write(LOG_ERROR, "e", 1);
    log->TransWrite("T;record;", 1, 0);
    log->TransWrite("TD;x;", 0, 1);
    EXPECT_EQ(MainBody(), "");
    const std::string transBefore = Trans();
    EXPECT_EQ(transBefore.find("T;record;"), std::string::npos);

    log->SetLevel(kHostTraceLevel);
    log->SetLevel(LOG_OFF);
    log->Write(LOG_ERROR, "e", 1);
    log->Write(LOG_HOST, "h", 0);
    log->TransWrite("T;record;", 1, 0);
    EXPECT_EQ(MainBody(), std::string(kStamp) + " HOST    h\r\n");
    EXPECT_NE(Trans().find("T;record;"), std::string::npos);
}

// The limit counts the text without stamp and level. Index 1999 holds the 2000th character, so Z
// is the last one kept and Y the first one lost.
TEST_F(LogTest, LongTextIsCutAfter2000Characters)
{
    log->SetLevel(LOG_DEBUG);
    std::string text(2500, 'a');
    text[1999] = 'Z';
    text[2000] = 'Y';
    log->Write(LOG_INFO, text.c_str(), 0);
    const std::string expected = std::string(kStamp) + " INFO    " + text.substr(0, 2000) + "\r\n";
    EXPECT_EQ(MainBody(), expected);
}

// The engine has no log of its own here and writes through g_pLog. Without that object its log
// calls do nothing, and even the transaction name comes back empty.
TEST_F(LogTest, EngineEntries)
{
    log->SetLevel(LOG_INFO);
    CTerminalCom engine;
    engine.Log(LOG_DEBUG, "not written");
    engine.Logf(LOG_INFO, "NACK received, sending retry (%d)", 2);
    engine.Log(LOG_ERROR, "Send failed");
    EXPECT_EQ(MainBody(), std::string(kStamp) + " INFO    NACK received, sending retry (2)\r\n" + kStamp +
                              " ERROR   Send failed\r\n");
    EXPECT_EQ(engine.TransactionNameForLog('0'), "VAREKJ\xD8P");
    g_pLog = nullptr;
    EXPECT_EQ(engine.TransactionNameForLog('0'), "");
    engine.Log(LOG_ERROR, "no log object: nothing happens");
    engine.TransLog("T;x;", 1, 0);
}

// Main() would flush the streams itself and hide a missing flush, so this test reads the file
// directly. The ERROR write also pushes out the INFO line buffered before it. After SetFlush(1) a
// DEBUG line arrives at once too.
TEST_F(LogTest, ErrorLinesReachTheFileBeforeWriteReturns)
{
    log->SetLevel(LOG_DEBUG);
    log->Write(LOG_INFO, "buffered", 0);
    log->Write(LOG_ERROR, "flushed", 1);
    // Read without flushing our side: the ERROR line and the one before it are there.
    const std::string main = ReadFile(dir.File(kMainLogName));
    EXPECT_NE(main.find("ERROR   flushed\r\n"), std::string::npos);

    log->SetFlush(1);
    log->Write(LOG_DEBUG, "every line", 0);
    EXPECT_NE(ReadFile(dir.File(kMainLogName)).find("DEBUG   every line\r\n"), std::string::npos);
}

// The first flag opens a record with line break and stamp, the last flag closes it. Between them
// one result part is taken: "second result;" is dropped, while the closing "TD;ref;" is still
// appended. With the record closed, "orphan;" has nowhere to go and is dropped.
TEST_F(LogTest, TransactionRecords)
{
    log->SetLevel(LOG_WARNING);
    // The START record is already in the file, so the comparison begins behind it.
    const std::string start = Trans();
    log->TransWrite("T;VAREKJ\xD8P        ;00000010000;00000000000;0000;", 1, 0);
    log->TransWrite("   OK   ;LM;03;details;", 0, 0);
    log->TransWrite("second result;", 0, 0);
    log->TransWrite("TD;ref;", 0, 1);
    log->TransWrite("orphan;", 0, 0);
    EXPECT_EQ(Trans().substr(start.size()), std::string("\r\n") + kTransStamp +
                                                 ";T;VAREKJ\xD8P        ;00000010000;00000000000;0000;"
                                                 "   OK   ;LM;03;details;TD;ref;");
}

// ---------------------------------------------------------------- rotation

struct RotationCase {
    // Becomes the suffix of the generated test name, so it may hold only characters allowed in an
    // identifier.
    const char* name;
    const char* file;
    const char* old;
    // Selects which log is rotated and which one is read back.
    bool main;
};

class RotationTest : public LogTest, public ::testing::WithParamInterface<RotationCase> {
protected:
    void Rotate()
    {
        if (GetParam().main) {
            log->RotateMainLog();
        } else {
            log->RotateTransLog();
        }
    }
    // Grows the file from outside through a second stream. The size is taken from the disk, so
    // text still buffered in the log must be flushed first, or it would be added later and spoil
    // the exact length.
    static void PadTo(const std::string& path, std::uintmax_t size)
    {
        const std::uintmax_t now = std::filesystem::file_size(path);
        // Also keeps the unsigned subtraction below from wrapping round to a huge count.
        ASSERT_LE(now, size);
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << std::string(size - now, 'p');
    }
};

// The limit is 10485759 bytes, one less than 10 MiB. A file of exactly that length stays, and one
// more byte moves it. The stale old file shows both outcomes: untouched in the first case,
// replaced in the second.
TEST_P(RotationTest, MovedAsideOnlyWhenLongerThan9FFFFF)
{
    const RotationCase& c = GetParam();
    const std::string path = dir.File(c.file);
    const std::string old = dir.File(c.old);
    {
        std::ofstream stale(old, std::ios::binary);
        stale << "stale old file";
    }
    Rotate();  // flushes what the log holds
    PadTo(path, 0x9FFFFF);
    Rotate();
    EXPECT_EQ(std::filesystem::file_size(path), 0x9FFFFFu) << "exactly 0x9FFFFF bytes stays";
    EXPECT_EQ(ReadFile(old), "stale old file");

    PadTo(path, 0xA00000);
    Rotate();
    EXPECT_EQ(std::filesystem::file_size(old), 0xA00000u) << "the full file replaced the old one";
    ASSERT_TRUE(std::filesystem::exists(path));
    // The new file is opened during the rotation and gets no start line, hence the length of 0.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);

    log->SetLevel(LOG_DEBUG);
    log->Write(LOG_ERROR, "after rotation", 1);
    // Both logs are written to, so the same steps serve either parameter.
    log->TransWrite("T;after;", 1, 0);
    const std::string fresh = c.main ? Main() : Trans();
    EXPECT_NE(fresh.find("after"), std::string::npos) << "writing goes on in the new file";
}

INSTANTIATE_TEST_SUITE_P(Files, RotationTest,
                         ::testing::Values(RotationCase{"Main", kMainLogName, kMainLogOldName, true},
                                           RotationCase{"Trans", kTransLogName, kTransLogOldName, false}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// The log does not create its directory. With no file open, writing and rotating must simply
// return, and rotation must not create anything either.
TEST(CoreLogFiles, AMissingDirectoryGivesNoFilesAndNoFailures)
{
    CLog l("1.2.3", "/nonexistent-kp-dir/sub");
    l.SetLevel(LOG_DEBUG);
    l.Write(LOG_ERROR, "nowhere", 1);
    l.TransWrite("T;x;", 1, 0);
    l.RotateMainLog();
    l.RotateTransLog();
    EXPECT_FALSE(std::filesystem::exists("/nonexistent-kp-dir"));
}

// A directory under the main log's name cannot be opened for writing, whatever the user's rights.
// The transaction log depends on that open, so its file is not even created.
TEST(CoreLogFiles, NoTransactionLogWhenTheMainLogCannotBeOpened)
{
    TempDir dir;
    std::filesystem::create_directory(dir.File(kMainLogName));  // a directory in its place
    {
        CLog l("1.2.3", dir.Path().c_str());
        l.TransWrite("T;x;", 1, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File(kTransLogName)));
}

// ---------------------------------------------------------------- card data

TEST_F(LogTest, CardNumbersAreMaskedInBothLogs)
{
    log->SetLevel(LOG_DEBUG);
    log->Write(LOG_DEBUG, "Msg: D  03;4925000000000004;20091028114152;0", 0);
    log->TransWrite("   OK   ;LM;03;4925000000000004;20091028114152;", 1, 0);
    // The 16-digit number keeps its last four digits. The 14 digits behind it are a valid date and
    // time and stay whole.
    EXPECT_EQ(MainBody(), std::string(kStamp) + " DEBUG   Msg: D  03;************0004;20091028114152;0\r\n");
    const std::string trans = Trans();
    EXPECT_NE(trans.find(";************0004;20091028114152;"), std::string::npos) << trans;
    EXPECT_EQ(trans.find("4925000000000004"), std::string::npos);
}

// The number fills characters 1991 to 2006 and the cut comes after 2000. Cut first, its ten
// remaining digits would be below the minimum of 13 and stay readable. Masked first, the line ends
// in ten asterisks, and the four digits that masking leaves visible are lost with the cut.
TEST_F(LogTest, ACardNumberAtTheCutIsMaskedBeforeTheCut)
{
    log->SetLevel(LOG_DEBUG);
    const std::string text = std::string(1990, 'a') + "4111111111111111";
    log->Write(LOG_INFO, text.c_str(), 0);
    EXPECT_EQ(MainBody(), std::string(kStamp) + " INFO    " + std::string(1990, 'a') + "**********\r\n");
}

struct MaskCase {
    const char* name;
    std::string in;
    std::string out;
};

TEST(CoreCardMask, RunsOf13To19DigitsThatPassLuhn)
{
    const MaskCase cases[] = {
        {"Visa16", "4111111111111111", "************1111"},
        {"Luhn fails, and no part of it passes", "4111111111111113", "4111111111111113"},
        {"Visa13", "4222222222222", "*********2222"},
        {"Twelve", "000000000000", "000000000000"},
        {"Nineteen", "6011000000000000001", "***************0001"},
        // Only its 13- to 15-digit parts from the fifth digit on pass, and a
        // card number never starts with 0.
        {"Twenty digits holding shorter numbers", "60110000000000000001", "60110000000000000001"},
        {"Embedded", "KORT:4925000000000004;T", "KORT:************0004;T"},
        {"Two", "5200000000000007 x 378282246310005", "************0007 x ***********0005"},
        {"Amounts", "00000010000;00000000000", "00000010000;00000000000"},
        {"Empty", "", ""},
    };
    for (const MaskCase& c : cases) {
        EXPECT_EQ(MaskCardNumbers(c.in), c.out) << c.name;
    }
    EXPECT_TRUE(PassesLuhn("79927398713"));
    EXPECT_FALSE(PassesLuhn("79927398710"));
    EXPECT_FALSE(PassesLuhn(""));
    EXPECT_FALSE(PassesLuhn("12a4"));
}

TEST(CoreCardMask, NumbersGluedToOtherDigitsOrGroupedAreFound)
{
    const MaskCase cases[] = {
        // The simulator's offline approval: issuer digits, then the card number.
        {"Glued behind two digits", "015007450540900001249;20060308091700", "01***************1249;20060308091700"},
        {"Glued on both sides", "141111111111111114", "1************11114"},
        {"Blanks between groups", "KORT 4111 1111 1111 1111\n", "KORT **** **** **** 1111\n"},
        {"Dashes between groups", "4111-1111-1111-1111", "****-****-****-1111"},
        {"Groups of 4, 6 and 5", "3782 822463 10005", "**** ****** *0005"},
        {"Mixed separators", "4111 1111-1111 1111", "**** ****-**** 1111"},
        // Any run of separators joins two groups.
        {"Two blanks between groups", "4111  1111 1111 1111", "****  **** **** 1111"},
        {"A dash between blanks", "4111 - 1111 1111 1111", "**** - **** **** 1111"},
        {"A group in front of the number", "101 4111 1111 1111 1111", "101 **** **** **** 1111"},
    };
    for (const MaskCase& c : cases) {
        EXPECT_EQ(MaskCardNumbers(c.in), c.out) << c.name;
    }
}

// A calendar time is spared only as a field of its own. With a 15th digit attached, the first 14
// are treated as a card number: ten are masked, their last four and the extra 7 remain. An
// impossible date loses the exemption, so its Luhn result decides.
TEST(CoreCardMask, AValidTimeStampIsLeftWhole)
{
    // Each 14-digit row passes the Luhn check.
    const MaskCase cases[] = {
        {"Time stamp", "20260101120000", "20260101120000"},
        {"Time stamp field", "LM;03;************1234;20260101120000;0;", "LM;03;************1234;20260101120000;0;"},
        {"29 February of a leap year", "20240229235906", "20240229235906"},
        {"29 February of 2000", "20000229120007", "20000229120007"},
        {"Next to a card number", "20260101120000;4111111111111111", "20260101120000;************1111"},
        {"Grouped with a card number", "20260101120000 4111 1111 1111 1111", "20260101120000 **** **** **** 1111"},
        {"Glued to another digit it is no field", "202601011200007", "**********00007"},
        {"Month 13", "20261301120006", "**********0006"},
        {"29 February of 2009", "20090229120008", "**********0008"},
        {"31 April", "20260431120001", "**********0001"},
        {"Hour 24", "20260101240006", "**********0006"},
        {"Minute 60", "20260101126007", "**********6007"},
        {"Before 1970", "19691231235909", "**********5909"},
        {"After 2099", "21000101000003", "**********0003"},
    };
    for (const MaskCase& c : cases) {
        EXPECT_EQ(MaskCardNumbers(c.in), c.out) << c.name;
    }
}

// Exactly 14 digits are needed, with a year from 1970 to 2099. 29 February is accepted in 2000 and
// 2024 but not in 2023, and second 60 is refused.
TEST(CoreCardMask, TimeStampsAreCalendarDatesAndTimes)
{
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"19700101000000", true},  {"20991231235959", true},  {"20240229000000", true},
        {"20000229000000", true},  {"19691231235959", false}, {"21000101000000", false},
        {"20230229000000", false}, {"21000229000000", false}, {"20241301000000", false},
        {"20240001000000", false}, {"20241200000000", false}, {"20240431000000", false},
        {"20240101240000", false}, {"20240101006000", false}, {"20240101000060", false},
        {"2024010100000", false},  {"202401010000000", false}, {"2024010100000a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsTimeStamp(c.text), c.valid) << c.text;
    }
}

// The range runs from begin up to but not including end, and an end past the text is tolerated.
// Only digits count towards the four kept: "******00078-1" holds six, so its first two zeros are
// masked and the dash stays. "12-34" has just four and is unchanged.
TEST(CoreCardMask, AFieldByPositionKeepsItsLastFourDigits)
{
    const struct {
        std::string in;
        std::size_t begin, end;
        std::string out;
    } cases[] = {
        {"5007450540900001249", 0, 19, "***************1249"},
        {"D  031234567890123;x", 5, 18, "D  03*********0123;x"},  // no Luhn check by position
        {"******00078-1", 0, 13, "********078-1"},
        {"12-34", 0, 5, "12-34"},
        {"abc", 0, 99, "abc"},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        MaskCardField(text, c.begin, c.end);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

// ---------------------------------------------------------------- MaskForLog

std::string Mask(const std::string& bytes)
{
    // The length is passed separately, so zero bytes within a message are covered too.
    return CTerminalCom::MaskForLog(reinterpret_cast<const unsigned char*>(bytes.data()),
                                    static_cast<int>(bytes.size()));
}

// Bytes outside printable ASCII appear as two hex digits in angle brackets. The line before an
// expiry keyword is hidden character by character, blanks included, but a first line keeps its
// leading type byte. GYLDIG has this effect in messages starting with B, whereas the EXPIRY and
// GILTIG rows show it for other types.
TEST(CoreMaskForLog, PrintableFormWithTheCardLineHidden)
{
    const MaskCase cases[] = {
        {"Escapes", std::string("A\x02\xC6z\x7F\n", 6), "A<02><C6>z<7F><0A>"},
        {"CardLine", "B '*VISA\n4925000000000004\nGYLDIG TIL 02/2019\n\x0C",
         "B '*VISA<0A>################<0A>GYLDIG TIL 02/2019<0A><0C>"},
        {"FirstLine", "BKORT 1234\nGYLDIG", "B#########<0A>GYLDIG"},
        {"Expiry", "D  03;X\nPAN 12345\nEXPIRY 12/30", "D  03;X<0A>#########<0A>EXPIRY 12/30"},
        {"Giltig", "ZZ\n9999\nGILTIG", "ZZ<0A>####<0A>GILTIG"},
        {"GyldigOnlyInPrint", "D\n1234\nGYLDIG", "D<0A>1234<0A>GYLDIG"},
        {"TooEarly", "B\nGYLDIG", "B<0A>GYLDIG"},
        {"EveryOccurrence", "B\n1111\nGYLDIG\n2222\nGYLDIG", "B<0A>####<0A>GYLDIG<0A>####<0A>GYLDIG"},
        {"NoKeyword", "B 1234\n5678", "B 1234<0A>5678"},
    };
    for (const MaskCase& c : cases) {
        EXPECT_EQ(Mask(c.in), c.out) << c.name;
    }
}

// Another byte is taken while the output is shorter than 996 characters. At 995 one escape still
// fits and makes 999. From 300 control bytes, 249 escapes of four characters give exactly 996.
TEST(CoreMaskForLog, OutputStopsBefore999Characters)
{
    EXPECT_EQ(Mask(std::string(2000, 'x')), std::string(996, 'x'));
    EXPECT_EQ(Mask(std::string(995, 'x') + "\x01\x01"), std::string(995, 'x') + "<01>");
    EXPECT_EQ(Mask(std::string(300, '\x01')).size(), 996u);
    EXPECT_EQ(CTerminalCom::MaskForLog(nullptr, 5), "");
}

TEST(CoreMaskForLog, NothingAtTheCutIsLeftInTheClear)
{
    // A Luhn-valid card number straddling the 996-character cut: its leading
    // digits must not survive the cut unmasked.
    const std::string card = "4111111111111111";
    // B and 989 blanks put the card number at position 990, so six of its digits lie before the
    // cut.
    const std::string atCut = Mask("B" + std::string(989, ' ') + card + "\n");
    ASSERT_EQ(atCut.size(), 996u);
    EXPECT_EQ(atCut.substr(990), "******");

    // An expiry keyword beyond the cut still hides the card line before it.
    const std::string line(40, '7');
    // The line feed after the sevens is written as four characters and brings the output to
    // exactly 996, so the keyword is outside it. No other part of the input has a 7, which makes
    // the search below conclusive.
    const std::string keywordBeyond = Mask("B" + std::string(950, ' ') + "\n" + line + "\nGYLDIG 02/29");
    EXPECT_EQ(keywordBeyond.find('7'), std::string::npos) << keywordBeyond.substr(940);
}

// In a D message the card field starts at index 5, after two digits that stay visible, and ends at
// the semicolon or the end of the text. It is masked without a Luhn check. Fields behind it go
// through the ordinary digit search.
TEST(CoreMaskForLog, TheResultsCardFieldIsMaskedByPosition)
{
    const MaskCase cases[] = {
        {"Offline approval", "D \"015007450540900001249;20060308091700;1;001;123456ABCDEF;0000;00000012500;",
         "D \"01***************1249;20060308091700;1;001;123456ABCDEF;0000;00000012500;"},
        {"Not Luhn-valid, masked all the same", "D  031234567890123456;20260101120000;0",
         "D  03************3456;20260101120000;0"},
        {"Masked by the terminal already", "D  01******00078-1;20060308091700;0", "D  01********078-1;20060308091700;0"},
        {"Field up to the end", "D  035007450540900001249", "D  03***************1249"},
        {"Later fields by their digits", "D  03x;4111111111111111;20260101120000", "D  03x;************1111;20260101120000"},
        {"No details", "D 0", "D 0"},
        {"Grouped in a receipt", "B '*KORT 4111 1111 1111 1111\n\x0C", "B '*KORT **** **** **** 1111<0A><0C>"},
    };
    for (const MaskCase& c : cases) {
        EXPECT_EQ(Mask(c.in), c.out) << c.name;
    }
}

// The offset is the index at which the message proper begins when a wrapper precedes it.
std::string MaskAs(const std::string& bytes, MessageSource source, int offset = 0)
{
    return MaskMessageForLog(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                             source, offset);
}

TEST(CoreMaskForLog, BehindTheWrapperOfAReplyViaEthernet)
{
    // 'r', two length bytes and "ECR" come before the terminal's message.
    const std::string relay = std::string("r\x00\x2A" "ECR", 6) + "D  031234567890123456;20260101120000;0;";
    // One type byte, two length bytes and ECR make the offset 6, so the card field starts at index
    // 11. The asterisk after <00> is the length byte 0x2A printed as it is, not a mask.
    EXPECT_EQ(MaskAs(relay, MessageSource::Terminal, 6), "r<00>*ECRD  03************3456;20260101120000;0;");
}

TEST(CoreMaskForLog, OwnRequestsKeepTheirFieldsAndMaskTheHostsData)
{
    const std::string header = "Q" + std::string(10, '0') + "000000" + std::string(8, '0') + "00" + "00000010000" + "0" +
                               std::string(11, ' ') + "0" + std::string(11, ' ');
    ASSERT_EQ(header.size(), 62u);
    EXPECT_EQ(MaskAs(header + "REF 4111111111111111", MessageSource::Engine), header + "REF ************1111");
    // The same bytes from a terminal are trusted in no field.
    const std::string withCard = "Q4111111111111111" + header.substr(17);
    EXPECT_EQ(MaskAs(withCard, MessageSource::Engine), withCard);
    EXPECT_EQ(MaskAs(withCard, MessageSource::Terminal).substr(0, 13), "Q************");

    const std::string admin = "S" + std::string(10, '0') + "000000" + std::string(8, '0') + "10";
    EXPECT_EQ(MaskAs(admin + "\x1C", MessageSource::Engine), admin + "<1C>");
    const std::string ident = "aKaveloPAY1.0.0  kavelo00000012345678      203321  ";
    ASSERT_EQ(ident.size(), 51u);
    EXPECT_EQ(MaskAs(ident, MessageSource::Engine), ident);
    // What the engine relays to the terminal is the bank host's, not its own
    // (its bytes are read as packed digits too).
    const std::string relayed = MaskAs("r4111111111111111", MessageSource::Engine);
    EXPECT_EQ(relayed.find("41111"), std::string::npos) << relayed;
    EXPECT_EQ(relayed.substr(0, 1), "r");
}

// This time stamp passes the Luhn check, so it would be masked if its form were not recognised.
// The field already masked must also come through unchanged.
TEST_F(LogTest, ATimeStampStaysWholeInBothLogs)
{
    log->SetLevel(LOG_DEBUG);
    const std::string field = "   OK   ;LM;03;************1234;20260101120000;0;";
    log->TransWrite(field.c_str(), 1, 0);
    log->Write(LOG_DEBUG, ("Msg: D  03" + field).c_str(), 0);
    EXPECT_NE(Trans().find(field), std::string::npos);
    EXPECT_NE(MainBody().find(field), std::string::npos);
}

TEST_F(LogTest, AMaskedTextIsNotMaskedAgain)
{
    log->SetLevel(LOG_DEBUG);
    // Digits the generic rule would star, as a fixed field of our own request.
    const std::string fixed = "Msg: Q4111111111111111";
    log->WriteMasked(LOG_DEBUG, fixed.c_str(), 0);
    log->Write(LOG_DEBUG, fixed.c_str(), 0);
    EXPECT_EQ(MainBody(), std::string(kStamp) + " DEBUG   " + fixed + "\r\n" + kStamp + " DEBUG   Msg: Q" +
                              std::string(12, '*') + "1111\r\n");
}

TEST_F(LogTest, TheDebuggerOutputIsMaskedAsTheFiles)
{
    log->SetLevel(LOG_DEBUG);
    // The log was built in SetUp, before this variable is set, so the setting has to take effect
    // on a log that already exists.
    ScopedEnv debugOutput("KAVELOPAY_DEBUG_OUTPUT", "1");
    ::testing::internal::CaptureStderr();
    log->Write(LOG_DEBUG, "Msg: D \"015007450540900001249;20060308091700;1", 0);
    log->TransWrite("   OK   ;LM;01;5007450540900001249;", 1, 0);
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("5007450540900001249"), std::string::npos) << out;
    EXPECT_NE(out.find("Msg: D \"01***************1249;20060308091700;1"), std::string::npos) << out;
    EXPECT_NE(out.find(";LM;01;***************1249;"), std::string::npos) << out;
}

// Restores the umask the test found.
class ScopedUmask {
public:
    // umask sets the new mask and returns the previous one. The mask belongs to the whole process,
    // so without the restore later tests would create files under it.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    // A file that cannot be examined gives 07777, which does not match the expected 0640, so a
    // missing file fails the check. The mask removes the file type bits.
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

// Under a umask of 0, a plain creation mode of 0666 would show through unchanged, and under 022 it
// would give 0644. 0640 in both rounds means that the log asks for that mode itself.
TEST(CoreLogFiles, CreatedForOwnerAndGroupOnlyWhateverTheUmask)
{
    for (const mode_t mask : {mode_t{0}, mode_t{022}}) {
        SCOPED_TRACE(mask);
        ScopedUmask scoped(mask);
        TempDir dir;
        CLog l("1.2.3", dir.Path().c_str());
        EXPECT_EQ(ModeOf(dir.File(kMainLogName)), 0640u);
        EXPECT_EQ(ModeOf(dir.File(kTransLogName)), 0640u);
    }
}

TEST(CoreLogFiles, AFileStartedAtRotationHasTheSameMode)
{
    ScopedUmask scoped(0);
    TempDir dir;
    CLog l("1.2.3", dir.Path().c_str());
    // Extends the file to one byte over the rotation limit without writing 10 MiB of text.
    std::filesystem::resize_file(dir.File(kMainLogName), 0xA00000);
    l.RotateMainLog();
    ASSERT_TRUE(std::filesystem::exists(dir.File(kMainLogOldName)));
    EXPECT_EQ(ModeOf(dir.File(kMainLogName)), 0640u);
}

}  // namespace
}  // namespace kp::coretest
