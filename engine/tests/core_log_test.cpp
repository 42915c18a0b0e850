// The main log and the transaction log: line formats, levels, record rules,
// rotation, and the masking of card data.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core_fixture.h"
#include "engine/CardMask.h"

namespace kp::coretest {
namespace {

constexpr char kStamp[] = "2009-08-28 11:41:52.123";
constexpr char kTransStamp[] = "2009-08-28;11:41:52.123";

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        utc = std::make_unique<ScopedUtc>();
        Open();
    }
    void TearDown() override
    {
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
        std::fflush(nullptr);
        return ReadFile(dir.File(kMainLogName));
    }
    std::string Trans() { return ReadFile(dir.File(kTransLogName)); }
    // Lines after the start line.
    std::string MainBody()
    {
        const std::string all = Main();
        return all.substr(all.find("\r\n") + 2);
    }

    TempDir dir;
    platform::FakeClock clock{kStart};
    std::unique_ptr<CLog> log;
};

TEST_F(LogTest, StartLinesAtConstructionAndStopLinesAtDestruction)
{
    log.reset();
    g_pLog = nullptr;
    EXPECT_EQ(Main(), std::string(kStamp) + "         ***Started KaveloPAY activeX 1.2.3***\r\n" + kStamp +
                          "         ***Stopped KaveloPAY activeX***\r\n");
    EXPECT_EQ(Trans(), std::string("\r\n") + kTransStamp + ";*;***START   1.2.3;\r\n" + kTransStamp +
                           ";*;***STOP         ;");

    TempDir other;
    { CLog noVersion(nullptr, other.Path().c_str(), &clock); }
    EXPECT_EQ(ReadFile(other.File(kTransLogName)).substr(0, 45),
              std::string("\r\n") + kTransStamp + ";*;***START        ;");
}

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
    EXPECT_EQ(log->IsOn(LOG_DEBUG), 1) << "host trace lets writers build their dumps";
}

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

TEST_F(LogTest, TransactionRecords)
{
    log->SetLevel(LOG_WARNING);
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
    const char* name;
    const char* file;
    const char* old;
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
    static void PadTo(const std::string& path, std::uintmax_t size)
    {
        const std::uintmax_t now = std::filesystem::file_size(path);
        ASSERT_LE(now, size);
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << std::string(size - now, 'p');
    }
};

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
    EXPECT_EQ(std::filesystem::file_size(path), 0u);

    log->SetLevel(LOG_DEBUG);
    log->Write(LOG_ERROR, "after rotation", 1);
    log->TransWrite("T;after;", 1, 0);
    const std::string fresh = c.main ? Main() : Trans();
    EXPECT_NE(fresh.find("after"), std::string::npos) << "writing goes on in the new file";
}

INSTANTIATE_TEST_SUITE_P(Files, RotationTest,
                         ::testing::Values(RotationCase{"Main", kMainLogName, kMainLogOldName, true},
                                           RotationCase{"Trans", kTransLogName, kTransLogOldName, false}),
                         [](const auto& tc) { return std::string(tc.param.name); });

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
    EXPECT_EQ(MainBody(), std::string(kStamp) + " DEBUG   Msg: D  03;************0004;20091028114152;0\r\n");
    const std::string trans = Trans();
    EXPECT_NE(trans.find(";************0004;20091028114152;"), std::string::npos) << trans;
    EXPECT_EQ(trans.find("4925000000000004"), std::string::npos);
}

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
        {"Luhn fails", "4111111111111112", "4111111111111112"},
        {"Visa13", "4222222222222", "*********2222"},
        {"Twelve", "000000000000", "000000000000"},
        {"Nineteen", "6011000000000000001", "***************0001"},
        {"Twenty", "60110000000000000001", "60110000000000000001"},
        {"Embedded", "KORT:4925000000000004;T", "KORT:************0004;T"},
        {"Two", "5200000000000007 x 378282246310005", "************0007 x ***********0005"},
        {"Amounts", "00000010000;00000000000", "00000010000;00000000000"},
        {"Empty", "", ""},
        {"Spaced", "4111 1111 1111 1111", "4111 1111 1111 1111"},
    };
    for (const MaskCase& c : cases) {
        EXPECT_EQ(MaskCardNumbers(c.in), c.out) << c.name;
    }
    EXPECT_TRUE(PassesLuhn("79927398713"));
    EXPECT_FALSE(PassesLuhn("79927398710"));
    EXPECT_FALSE(PassesLuhn(""));
    EXPECT_FALSE(PassesLuhn("12a4"));
}

// ---------------------------------------------------------------- MaskForLog

std::string Mask(const std::string& bytes)
{
    return CTerminalCom::MaskForLog(reinterpret_cast<const unsigned char*>(bytes.data()),
                                    static_cast<int>(bytes.size()));
}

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
    const std::string atCut = Mask("B" + std::string(989, ' ') + card + "\n");
    ASSERT_EQ(atCut.size(), 996u);
    EXPECT_EQ(atCut.substr(990), "******");

    // An expiry keyword beyond the cut still hides the card line before it.
    const std::string line(40, '7');
    const std::string keywordBeyond = Mask("B" + std::string(950, ' ') + "\n" + line + "\nGYLDIG 02/29");
    EXPECT_EQ(keywordBeyond.find('7'), std::string::npos) << keywordBeyond.substr(940);
}

}  // namespace
}  // namespace kp::coretest
