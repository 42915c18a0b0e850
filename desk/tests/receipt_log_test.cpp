// The receipt log "KaveloPAY printer.log": whole entries byte for byte,
// the "LM: " and "LM data: " rows, roll-over and failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "DeskTestFiles.h"
#include "core/DeskCodes.h"
#include "core/PrintEscape.h"
#include "core/ReceiptComposer.h"
#include "core/ReceiptLog.h"

namespace {

using namespace desktest;
using desk::ReceiptInput;
using desk::ReceiptLog;
using desk::ReceiptStep;

// What one call of writeResultRows gets. The result and the accumulator are character codes, so '
// ' and '0' show in the "LM: " row as hex 20 and 30.
struct ResultRows {
  std::string transInfo;
  std::int16_t result;
  std::int16_t accumulator;
  std::int16_t issuer;
  std::string localModeData;
};

// One entry the way the result handling writes it: the log form of each
// receipt line, the result rows at their place.
bool WriteEntry(ReceiptLog& log, const ReceiptInput& input, const ResultRows& rows) {
  if (!log.beginEntry()) return false;
  // After the first failed write the && skips the later ones, but the loop still runs out and the
  // log is closed on that path too.
  bool ok = true;
  for (const ReceiptStep& step : desk::ComposeReceipt(input)) {
    // NoHex takes the escapes out of the text: the \x1B in front of "Kiosken" in kTop does not
    // reach the file.
    if (step.kind == ReceiptStep::Kind::PrintLine)
      ok = ok && log.writeLine(desk::NoHex(step.text));
    else
      ok = ok && log.writeResultRows(rows.transInfo, rows.result, rows.accumulator, rows.issuer, rows.localModeData);
  }
  log.close();
  return ok;
}

// The doubled backslash makes \x1B four plain characters, an escape still in text form. \xE5 and
// \xF8 are single Latin-1 bytes and must reach the log unchanged.
const std::string kTop = "\\x1BKiosken p\xE5 hj\xF8rnet\r\nStorgata 1";
const std::string kBottom = "Ha en fin dag \xE6\xF8\xE5";

class ReceiptLogTest : public ::testing::Test {
 protected:
  std::string folder() const { return dir_.path() + "/"; }
  std::string logFile() const { return dir_.file("KaveloPAY printer.log"); }
  std::string oldFile() const { return dir_.file("KaveloPAY printer.old"); }
  TempDir dir_;
};

// Three entries go through one log object, which is opened and closed for each, so the test also
// shows that a later entry is added behind the earlier ones.
TEST_F(ReceiptLogTest, EntriesByteForByte) {
  ReceiptLog log(folder());
  EXPECT_EQ(log.logPath(), logFile());
  EXPECT_EQ(log.oldPath(), oldFile());

  // Approved with PIN: top text (its escape removed), the receipt, the rows,
  // the bottom text.
  ASSERT_TRUE(WriteEntry(log,
                         {"KIOSKEN P\xC5 HJ\xD8RNET\nKJ\xD8P\nBEL\xD8P    NOK 19,99\nGODKJENT\n", true, false, kTop,
                          kBottom},
                         {"Trans.type: 48", ' ', ' ', 3,
                          "  03************3456;20260308140509;0;001;123456ABCDEF;0000;00000001999"}));
  // Approved offline with a tear line, terminal header on: the bottom text
  // at the tear line only; the card number the terminal sent whole is masked.
  ASSERT_TRUE(WriteEntry(log, {"KJ\xD8P 250,00\n--- RIV HER ---\nSIGNATUR: ______\n", true, true, kTop, kBottom},
                         {"Trans.type: 48, tilleggsdata: 12345678901", ' ', '"', 3,
                          " \"031234567890123456;20260308141000;1;001;123456ABCDEF;0000;00000025000"}));
  // A local failure result: no texts, no LF at the end, transInfo empty.
  ASSERT_TRUE(WriteEntry(log, {"Brudd med\nbetalingsterminal\nFeilkode:123", false, false, kTop, kBottom},
                         {"", '!', '0', 0, "!0"}));
  EXPECT_FALSE(log.isOpen());

  // The empty line before "Trans.type: 48" is the last line that the receipt's trailing LF leaves.
  // The third receipt has no such LF; its empty line is the transInfo row, which is written even
  // when there is nothing in it.
  const std::string expected =
      "====================\r\n"
      "\r\n"
      "Kiosken p\xE5 hj\xF8rnet\r\n"
      "Storgata 1\r\n"
      "KIOSKEN P\xC5 HJ\xD8RNET\r\n"
      "KJ\xD8P\r\n"
      "BEL\xD8P    NOK 19,99\r\n"
      "GODKJENT\r\n"
      "\r\n"
      "Trans.type: 48\r\n"
      "LM: 2020 3\r\n"
      "LM data:   03************3456;20260308140509;0;001;123456ABCDEF;0000;00000001999\r\n"
      "Ha en fin dag \xE6\xF8\xE5\r\n"
      "====================\r\n"
      "\r\n"
      "KJ\xD8P 250,00\r\n"
      "Ha en fin dag \xE6\xF8\xE5\r\n"
      "\r\n"
      "--- RIV HER ---\r\n"
      "\r\n"
      "SIGNATUR: ______\r\n"
      "\r\n"
      "Trans.type: 48, tilleggsdata: 12345678901\r\n"
      "LM: 2022 3\r\n"
      "LM data:  \"03************3456;20260308141000;1;001;123456ABCDEF;0000;00000025000\r\n"
      "====================\r\n"
      "\r\n"
      "Brudd med\r\n"
      "betalingsterminal\r\n"
      "Feilkode:123\r\n"
      "\r\n"
      "LM: 2130 0\r\n"
      "LM data: !0\r\n";
  EXPECT_EQ(ReadFile(logFile()), expected);
}

// beginEntry() itself writes the separator and the empty line below it, so an entry with one line
// adds three lines to the file.
TEST_F(ReceiptLogTest, EntryAppendsToWhatWasThere) {
  WriteFile(logFile(), "earlier\r\n");
  ReceiptLog log(folder());
  ASSERT_TRUE(log.beginEntry());
  ASSERT_TRUE(log.writeLine("x"));
  log.close();
  EXPECT_EQ(ReadFile(logFile()), "earlier\r\n====================\r\n\r\nx\r\n");
}

// The two codes are upper-case hex without leading zeros and without a gap: 10 and 255 give "AFF",
// and -1 shows its 16 bits as "FFFF". The issuer is decimal with one place for its sign, a blank
// from zero up, so 3 follows as " 3" but -1 as "-1".
TEST(ReceiptLogRows, LmLine) {
  struct Case {
    std::int16_t result;
    std::int16_t accumulator;
    std::int16_t issuer;
    std::string line;
  } const cases[] = {
      {' ', ' ', 3, "LM: 2020 3"},   {' ', '0', 0, "LM: 2030 0"},   {'!', '0', 0, "LM: 2130 0"},
      {' ', '"', 12, "LM: 2022 12"}, {'"', '0', -1, "LM: 2230-1"},  {-1, 0, 5, "LM: FFFF0 5"},
      {10, 255, -32768, "LM: AFF-32768"},
  };
  for (const Case& c : cases) EXPECT_EQ(desk::LmLine(c.result, c.accumulator, c.issuer), c.line) << c.line;
}

// The data starts with the two code characters and two issuer digits; the card number field runs
// from there to the first ';' or the end. Its digits become stars except the last four, so
// 1234567890123456 gives twelve stars and 3456. Blanks are not counted as digits, and a field with
// three digits has nothing to mask.
TEST(ReceiptLogRows, LmDataLineMasksTheCardNumberField) {
  struct Case {
    const char* what;
    std::string data;
    std::string line;
  } const cases[] = {
      {"local failure", "!0", "LM data: !0"},
      {"plain test result", " 0", "LM data:  0"},
      {"empty", "", "LM data: "},
      {"no field after the issuer", " \"03", "LM data:  \"03"},
      {"offline: whole number masked", " \"031234567890123456;20260308141000;1;001",
       "LM data:  \"03************3456;20260308141000;1;001"},
      {"already masked by the terminal", "  03************3456;x", "LM data:   03************3456;x"},
      {"blanks in the number stay", "  03 1234 5678 9012 3456;", "LM data:   03 **** **** **** 3456;"},
      {"no ';': the field runs to the end", " \"031234567890123456", "LM data:  \"03************3456"},
      {"four digits or fewer are left", " \"03123;99999999999", "LM data:  \"03123;99999999999"},
      {"later fields stay as sent", "  03;1234567890123456", "LM data:   03;1234567890123456"},
  };
  for (const Case& c : cases) EXPECT_EQ(desk::LmDataLine(c.data), c.line) << c.what;
}

TEST_F(ReceiptLogTest, RollOverOnlyAboveAMillionBytes) {
  const std::string separator = "====================\r\n\r\n";
  {
    // Whole lines, as the log holds them.
    const std::string exact = std::string(999998, 'x') + "\r\n";
    WriteFile(logFile(), exact);
    ReceiptLog log(folder());
    ASSERT_TRUE(log.beginEntry());
    log.close();
    EXPECT_EQ(ReadFile(logFile()), exact + separator);
    EXPECT_FALSE(Exists(oldFile()));
  }
  {
    const std::string over = std::string(999999, 'y') + "\r\n";
    WriteFile(logFile(), over);
    WriteFile(oldFile(), "the generation before");
    ReceiptLog log(folder());
    ASSERT_TRUE(log.beginEntry());
    log.close();
    EXPECT_EQ(ReadFile(oldFile()), over);
    EXPECT_EQ(ReadFile(logFile()), separator);
  }
}

TEST_F(ReceiptLogTest, EmptyFolderMeansTheCurrentDirectory) {
  // The log's paths are bare names here, so the file lands in whatever directory is current when
  // it is opened.
  const ScopedCwd cwd(dir_.path());
  ReceiptLog log("");
  EXPECT_EQ(log.logPath(), "KaveloPAY printer.log");
  EXPECT_EQ(log.oldPath(), "KaveloPAY printer.old");
  ASSERT_TRUE(log.beginEntry());
  log.close();
  EXPECT_EQ(ReadFile(logFile()), "====================\r\n\r\n");
}

TEST_F(ReceiptLogTest, FolderThatCannotBeWrittenClosesTheLog) {
  // A folder below a regular file cannot be written, also by root.
  WriteFile(dir_.file("plain"), "");
  ReceiptLog log(dir_.file("plain") + "/");
  EXPECT_FALSE(log.beginEntry());
  EXPECT_FALSE(log.isOpen());
  // A failed beginEntry() leaves the log closed, and the writes after it answer false instead of
  // opening it again.
  EXPECT_FALSE(log.writeLine("x"));
  EXPECT_FALSE(log.writeResultRows("", ' ', '0', 0, " 0"));
}

TEST_F(ReceiptLogTest, WriteThatFailsClosesTheLog) {
  if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // /dev/full can be opened, but a write to it fails for lack of space. This reaches the failure
  // after the open, which the folder test above does not, and beginEntry() must notice it before
  // it returns.
  ASSERT_EQ(symlink("/dev/full", logFile().c_str()), 0);
  ReceiptLog log(folder());
  EXPECT_FALSE(log.beginEntry());
  EXPECT_FALSE(log.isOpen());
  EXPECT_FALSE(log.writeLine("x"));
  // Closing a log that the failure has already closed must do no harm.
  log.close();
}

}  // namespace
