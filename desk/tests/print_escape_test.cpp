// Print escapes: "\x" and two characters for one Windows-1252 character,
// put in for the list and the printer, taken out for the receipt log.
#include <gtest/gtest.h>

#include <string>

#include "core/PrintEscape.h"

namespace {

using namespace std::string_literals;

// An escape takes four characters whatever the last two are, so in "\x\x41" the second "\x" is
// used up as two zero digits and "41" stays as plain text. An escape cut short by the end of the
// text empties the whole result, including what came before it. The expected strings are split
// after "\x1B" so that the E does not join the hex escape.
TEST(PrintEscape, InsHexAndNoHex) {
  struct Case {
    const char* what;
    std::string text;
    std::string ins;
    std::string no;
  } const cases[] = {
      {"no escape", "Takk for handelen", "Takk for handelen", "Takk for handelen"},
      {"digits 4 and 1", "\\x41", "A", ""},
      {"digits 1 and B", "\\x1BE", "\x1B"
                                   "E",
       "E"},
      {"lower-case ff", "\\xff", "\xFF", ""},
      {"upper-case FF", "\\xFF", "\xFF", ""},
      {"G counts as 0", "\\xG1", "\x01", ""},
      {"two non-hex characters", "\\xzz", "\0"s, ""},
      {"back to back", "\\x41\\x42", "AB", ""},
      {"the two characters are always taken", "\\x\\x41", "\0"s + "41", "41"},
      {"among text", "a\\x41b", "aAb", "ab"},
      {"at the very end", "ab\\x41", "abA", "ab"},
      {"cut short by one", "ab\\x4", "", ""},
      {"cut short by two", "ab\\x", "", ""},
      {"cut short after a good one", "\\x41 \\x4", "", ""},
      {"upper-case X is plain", "\\X41", "\\X41", "\\X41"},
      {"a backslash before the escape", "\\\\x41", "\\A", "\\"},
      {"empty", "", "", ""},
      {"Windows-1252 letters stay", "\xE6\xF8\xE5\\x41", "\xE6\xF8\xE5"
                                                        "A",
       "\xE6\xF8\xE5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desk::InsHex(c.text), c.ins) << c.what;
    EXPECT_EQ(desk::NoHex(c.text), c.no) << c.what;
  }
}

// The characters just outside each digit range are tried: "/" and ":" around 0 to 9, "@" and "G"
// around A to F, "`" and "g" around a to f. They give 0, the same as a real "0".
TEST(PrintEscape, AscToHexByFirstCharacter) {
  struct Case {
    std::string text;
    std::int32_t value;
  } const cases[] = {
      {"0", 0},  {"9", 9},    {"A", 10}, {"F", 15}, {"a", 10}, {"f", 15}, {"fz", 15}, {"G", 0},
      {"g", 0},  {"/", 0},    {":", 0},  {"@", 0},  {"`", 0},  {"", 0},   {"\xC6", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(desk::AscToHex(c.text), c.value) << c.text;
}

// The first digit weighs 16: "41" is 4 * 16 + 1 = 65, the letter A, and "4" is 64, the "@".
TEST(PrintEscape, ToHexUsesTheFirstTwoCharacters) {
  EXPECT_EQ(desk::ToHex("41"), "A");
  EXPECT_EQ(desk::ToHex("41zz"), "A");
  EXPECT_EQ(desk::ToHex("e6"), "\xE6");
  // One character: the missing second digit counts as 0.
  EXPECT_EQ(desk::ToHex("4"), "@");
  // The s suffix keeps the zero character; a plain literal would compare as an empty string.
  EXPECT_EQ(desk::ToHex(""), "\0"s);
}

}  // namespace
