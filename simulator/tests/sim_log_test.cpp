// The simulator log: line format, printable form, the file, and the
// Windows-1252 table behind the window's texts.

#include <fstream>

#include "SimFixture.h"
#include "core/SimLog.h"
#include "core/SimText.h"

namespace simtest {
namespace {

// Checks the log from the inside out: the formatting functions on fixed values, then the file as a
// session writes it, then the character tables used for texts. A line is date, time, a level
// padded to seven characters, a space, the text and \r\n. Frame bytes pass through the printable
// form first, so control bytes cannot break a line.
TEST(SimLogFormat, LineHasDateTimeLevelAndText) {
  EXPECT_EQ(sim::formatLogLine({2006, 3, 8, 14, 5, 9}, sim::kLevelInfo, "Sendt: <0><8>ECR[00];"),
            "20060308 14:05:09 INFO    Sendt: <0><8>ECR[00];\r\n");
  EXPECT_EQ(sim::formatLogLine({2026, 12, 31, 0, 0, 0}, sim::kLevelError, "x"), "20261231 00:00:00 ERROR   x\r\n");
}

// Equal width keeps the texts in one column. Numbers outside 1 to 4 give UNKNOWN, which is seven
// characters as well.
TEST(SimLogFormat, LevelNamesAreSevenCharacters) {
  EXPECT_EQ(sim::levelName(1), "DEBUG  ");
  EXPECT_EQ(sim::levelName(2), "INFO   ");
  EXPECT_EQ(sim::levelName(3), "WARNING");
  EXPECT_EQ(sim::levelName(4), "ERROR  ");
  EXPECT_EQ(sim::levelName(0), "UNKNOWN");
  EXPECT_EQ(sim::levelName(5), "UNKNOWN");
}

// Bytes from space (0x20) to ~ (0x7E) stay as they are; the others become hexadecimal in brackets.
// A length byte in that range therefore shows as a character: 0x42, 66, is logged as B.
TEST(SimLogFormat, PrintableForm) {
  struct Case {
    std::string bytes;
    std::string text;
  } const cases[] = {
      {std::string("\x00\x42", 2), "<0>B"},
      {"\n\x0C\x17", "<A><C><17>"},
      {"\xD8\x7F\xFF", "<D8><7F><FF>"},
      {" ~!", " ~!"},
      {std::string("\x00\x08", 2) + "ECR[00];", "<0><8>ECR[00];"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sim::stringToLogText(c.bytes), c.text);
  }
  EXPECT_EQ(sim::bytesToLogText("ECR[00];", 3), "ECR");
}

class SimLogFileTest : public SimFixture {};

TEST_F(SimLogFileTest, FramesAreLoggedAndLinesAppendedToWhatWasThere) {
  {
    // The block closes the stream, so the old line is on disk before the session appends to the
    // same file.
    std::ofstream old(log_.path(), std::ios::binary);
    old << "old line\r\n";
  }
  load();
  connect();
  arrive(ackFrame());
  arrive(frame(std::string(1, '\x0E')));
  EXPECT_EQ(readLog(),
            "old line\r\n"
            "20060308 14:05:09 INFO    Mottatt: <0><8>ECR[00];\r\n"
            "20060308 14:05:09 INFO    Mottatt: <0><5>ECR<E>;\r\n");
}

TEST_F(SimLogFileTest, FirstLineCreatesTheFileAndSentFramesAreLoggedWhole) {
  load();
  connect();
  arrive(frame(ident()));
  completeSends();
  // Less than a second, so the stamps of all three lines stay at 14:05:09. In the first, <0>7 is
  // the length: 0x37 is 55.
  advance(200);
  EXPECT_EQ(readLog(),
            "20060308 14:05:09 INFO    Mottatt: <0>7ECRaKaveloPAY1.0.0  kavelo00000012345678      203321  ;\r\n"
            "20060308 14:05:09 INFO    Sendt: <0><17>ECRb  1234567812345600;\r\n"
            "20060308 14:05:09 INFO    Sendt: <0><7>ECRD 0;\r\n");
}

// Creating the object is harmless; the failure shows as false from append(), not as an exception.
TEST(SimLogFileFailure, UnwritableFolderIsReportedNotFatal) {
  const sim::SimLogFile log("/nonexistent-folder-of-the-simulator-test");
  EXPECT_FALSE(log.append("x\r\n"));
}

// 0x80 to 0x9F is where the code page differs from Unicode, as with 0x80 and the euro sign. 0x81
// has no character there and maps to the same number, so it survives the way back.
TEST(Cp1252, TableBothWays) {
  struct Case {
    unsigned char byte;
    char32_t codePoint;
  } const cases[] = {
      {0x41, U'A'}, {0x80, 0x20AC}, {0x81, 0x0081}, {0x8A, 0x0160}, {0x9F, 0x0178},
      {0xA0, 0x00A0}, {0xC5, 0x00C5}, {0xD8, 0x00D8}, {0xE6, 0x00E6}, {0xFF, 0x00FF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sim::cp1252ToUnicode(c.byte), c.codePoint) << int{c.byte};
    EXPECT_EQ(sim::unicodeToCp1252(c.codePoint), int{c.byte});
  }
  // The result is an int so that -1, no such character, differs from byte 0xFF. 0x0100 must not be
  // cut down to 0.
  EXPECT_EQ(sim::unicodeToCp1252(0x4E00), -1);
  EXPECT_EQ(sim::unicodeToCp1252(0x0100), -1);
}

// Upper case, with zero itself still giving one digit.
TEST(SimText, HexWithoutLeadingZeros) {
  EXPECT_EQ(sim::byteHex(0x00), "0");
  EXPECT_EQ(sim::byteHex(0x0A), "A");
  EXPECT_EQ(sim::byteHex(0x30), "30");
  EXPECT_EQ(sim::byteHex(0xD8), "D8");
}

}  // namespace
}  // namespace simtest
