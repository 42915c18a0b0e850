// Which function buttons, menu items and entry boxes the window shows.
#include <gtest/gtest.h>

#include "core/FunctionLayout.h"

namespace {

using desk::EntryBoxes;
using Focus = desk::EntryBoxes::Focus;
// Stands for a button without a position, which is how the layout says that it is not shown.
constexpr std::nullopt_t kHidden = std::nullopt;

// Bits 1 to 16 of the mask show the five buttons, the first at 240 and each next one 440 lower.
// Mask 5 is 1 + 4, so the third button moves up to 680. The kept index shows one button beyond the
// mask, -1 for none, but does not enable its menu item. 3103 is 31 + 1024 + 2048, and the two high
// bits add no button.
TEST(ShowFunctions, ButtonsStackWithoutGapsAndMenusFollowTheMask) {
  struct Case {
    const char* what;
    std::int32_t mask;
    int keep;
    std::array<std::optional<int>, 5> top;
    std::array<bool, 5> menu;
  } const cases[] = {
      {"default mask", 31, -1, {240, 680, 1120, 1560, 2000}, {true, true, true, true, true}},
      {"mask 5", 5, -1, {240, kHidden, 680, kHidden, kHidden}, {true, false, true, false, false}},
      {"keep 3 with mask 1", 1, 3, {240, kHidden, kHidden, 680, kHidden}, {true, false, false, false, false}},
      {"keep a button already shown", 31, 0, {240, 680, 1120, 1560, 2000}, {true, true, true, true, true}},
      {"mask 1024: cash fields, no function", 1024, -1, {kHidden, kHidden, kHidden, kHidden, kHidden},
       {false, false, false, false, false}},
      {"mask 1024 keeping 4", 1024, 4, {kHidden, kHidden, kHidden, kHidden, 240},
       {false, false, false, false, false}},
      {"all bits", 3103, -1, {240, 680, 1120, 1560, 2000}, {true, true, true, true, true}},
      {"deposit alone", 16, -1, {kHidden, kHidden, kHidden, kHidden, 240}, {false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    const desk::FunctionButtons b = desk::ShowFunctions(c.mask, c.keep);
    EXPECT_EQ(b.top, c.top) << c.what;
    EXPECT_EQ(b.menuEnabled, c.menu) << c.what;
  }
}

// Bit 0x400 opens purchase and cash for function 0 alone, and the focus then moves from the total
// to the purchase. Bit 0x800 opens the additional data for functions 0, 2 and 4. Function 3 has no
// box to fill, so the focus goes to the execute button. The function's own bit is not required:
// deposit still gets its total with mask 0x400.
TEST(BoxesForFunction, ByFunctionAndMask) {
  struct Case {
    const char* what;
    int function;
    std::int32_t mask;
    bool purchaseAndCash;
    bool total;
    bool addData;
    Focus focus;
  } const cases[] = {
      {"purchase, default mask", 0, 31, false, true, false, Focus::Total},
      {"purchase, all bits", 0, 3103, true, true, true, Focus::Purchase},
      {"purchase, cash only", 0, 31 | 0x400, true, true, false, Focus::Purchase},
      {"purchase, additional data only", 0, 31 | 0x800, false, true, true, Focus::Total},
      {"reversal, all bits", 1, 3103, false, true, false, Focus::Total},
      {"return, all bits", 2, 3103, false, true, true, Focus::Total},
      {"return, default mask", 2, 31, false, true, false, Focus::Total},
      {"balance, all bits", 3, 3103, false, false, false, Focus::Execute},
      {"deposit, all bits", 4, 3103, false, true, true, Focus::Total},
      {"deposit, cash only", 4, 0x400, false, true, false, Focus::Total},
  };
  for (const Case& c : cases) {
    const EntryBoxes b = desk::BoxesForFunction(c.function, c.mask);
    EXPECT_EQ(b.purchaseAndCash, c.purchaseAndCash) << c.what;
    EXPECT_EQ(b.total, c.total) << c.what;
    EXPECT_EQ(b.addData, c.addData) << c.what;
    EXPECT_EQ(b.focus, c.focus) << c.what;
  }
}

// Zero and negative sizes fall back to 40. That is a default and not an upper limit, as 200 passes
// unchanged.
TEST(AddDataMaxLength, FixedLengthOnlyAboveZero) {
  EXPECT_EQ(desk::AddDataMaxLength(0), 40);
  EXPECT_EQ(desk::AddDataMaxLength(12), 12);
  EXPECT_EQ(desk::AddDataMaxLength(1), 1);
  EXPECT_EQ(desk::AddDataMaxLength(-5), 40);
  EXPECT_EQ(desk::AddDataMaxLength(200), 200);
}

}  // namespace
