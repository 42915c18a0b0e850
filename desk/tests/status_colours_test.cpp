// How a result looks on the status line, and whether it gets the top and
// bottom texts.
#include <gtest/gtest.h>

#include "core/StatusColours.h"

namespace {

using namespace desk;

// The first two rows differ only in firstResult: true gives an empty text and clears the flag,
// false gives "*** OK ***". No other row changes the flag. The last four rows, the approvals and
// additional authorisations, are the ones with banners and black text.
TEST(JudgeResult, ColourTable) {
  struct Case {
    const char* what;
    std::int16_t result;
    // Both codes are characters, so '0' is the digit's code and not zero. With result ' ' the
    // accumulator decides: '0' is a plain OK, ' ' approved and '"' approved offline.
    std::int16_t accumulator;
    std::string status;
    bool firstResult;
    Colour background;
    Colour textColour;
    std::string text;
    bool firstAfter;
    bool banners;
  } const cases[] = {
      {"start-up test, empty line: silent in the idle colour", ' ', '0', "", true, 0x38BEF4, 0xFFFFFF, "", false,
       false},
      {"the next plain OK on an empty line", ' ', '0', "", false, 0xFF0000, 0xFFFFFF, "*** OK ***", false, false},
      {"plain OK keeps a terminal text", ' ', '0', "GODKJENT", true, 0xFF0000, 0xFFFFFF, "GODKJENT", true, false},
      {"please wait becomes OK on a plain OK", ' ', '0', "Vennligst vent", true, 0xFF0000, 0xFFFFFF, "*** OK ***",
       true, false},
      {"please wait becomes OK even when failed", '!', '0', "Vennligst vent", false, 0x0000FF, 0xFFFFFF,
       "*** OK ***", false, false},
      {"please wait is case-sensitive", '!', '0', "vennligst vent", false, 0x0000FF, 0xFFFFFF, "vennligst vent",
       false, false},
      {"failed, any accumulator", '!', ' ', "AVVIST", false, 0x0000FF, 0xFFFFFF, "AVVIST", false, false},
      {"failed on an empty line stays empty", '!', '0', "", true, 0x0000FF, 0xFFFFFF, "", true, false},
      {"approved", ' ', ' ', "GODKJENT", false, 0x00C000, 0x000000, "GODKJENT", false, true},
      {"approved offline", ' ', '"', "GODKJENT", false, 0x00FFFF, 0x000000, "GODKJENT", false, true},
      {"additional authorisation, no accumulation", '"', '0', "", false, 0x00FFFF, 0x000000, "", false, true},
      {"additional authorisation, approved", '"', ' ', "", true, 0x00C000, 0x000000, "", true, true},
  };
  // Each row is a separate call with its own flag, so the order of the rows does not matter.
  // EXPECT lets the remaining checks and rows run after a mismatch, and c.what names the row that
  // failed.
  for (const Case& c : cases) {
    const ResultLook look = JudgeResult(c.result, c.accumulator, c.status, c.firstResult);
    EXPECT_EQ(look.background, c.background) << c.what;
    EXPECT_EQ(look.textColour, c.textColour) << c.what;
    EXPECT_EQ(look.text, c.text) << c.what;
    EXPECT_EQ(look.firstResult, c.firstAfter) << c.what;
    EXPECT_EQ(look.banners, c.banners) << c.what;
  }
}

}  // namespace
