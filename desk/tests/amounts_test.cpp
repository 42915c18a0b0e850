// Amounts as typed: what is a number, its value in øre, the form written
// back into a box, and the amount boxes' key, focus and completion rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/AmountEntry.h"
#include "core/Amounts.h"

namespace {

using desk::AmountTexts;

// A comma or a point serves as the decimal separator, and digits may be missing on one side of it
// but not on both: ",5" and "12," are numbers, "," is not. One leading sign is allowed; spaces,
// exponents and a second separator are not. Size counts too: 400 nines exceed the largest double,
// about 1.8e308, while 300 nines fit. "\xA0" stands apart from "5" because a hex escape would
// otherwise take the 5 as another digit.
TEST(Amounts, IsNumber) {
  struct Case {
    std::string text;
    bool number;
  } const cases[] = {
      {"12", true},     {"12,", true},    {"12.", true},    {",5", true},     {".5", true},
      {"-3,25", true},  {"+5", true},     {"0", true},      {"007", true},    {"12,50", true},
      {"", false},      {"-", false},     {",", false},     {"-,", false},    {"1,2,3", false},
      {"1,2.3", false}, {"12a", false},   {" 12", false},   {"12 ", false},   {"1e5", false},
      {"1 000", false}, {"--1", false},   {"1-", false},    {"kr 5", false},  {"\xA0" "5", false},
      {std::string(400, '9'), false},  // beyond a double
      {std::string(300, '9'), true},
  };
  for (const Case& c : cases) EXPECT_EQ(desk::IsNumber(c.text), c.number) << c.text;
}

// The expected values are exact in binary (12.5, 0.5, -3.25), so plain equality is enough here.
// Text that is no number gives an empty optional rather than 0, so a caller can tell "abc" from a
// typed 0.
TEST(Amounts, ToNumber) {
  EXPECT_EQ(desk::ToNumber("12,5"), 12.5);
  EXPECT_EQ(desk::ToNumber("12.5"), 12.5);
  EXPECT_EQ(desk::ToNumber(",5"), 0.5);
  EXPECT_EQ(desk::ToNumber("12,"), 12.0);
  EXPECT_EQ(desk::ToNumber("-3,25"), -3.25);
  EXPECT_EQ(desk::ToNumber("+7"), 7.0);
  EXPECT_EQ(desk::ToNumber("abc"), std::nullopt);
  EXPECT_EQ(desk::ToNumber(""), std::nullopt);
}

// The øre value has to come from the digits, since going through a double would turn "0,29" into
// 28. Further decimals round towards minus infinity, not towards zero: "1,999999" gives 199 but
// "-0,001" gives -1. The range check follows the rounding, so "21474836,479" still fits as
// 2147483647 while "-21474836,481" falls one below the minimum and gives 0. Text that is no number
// gives 0 as well, so 0 alone does not tell the caller which case it was.
TEST(Amounts, ToOreIsExactAndRoundsDown) {
  struct Case {
    std::string text;
    std::int32_t ore;
  } const cases[] = {
      {"19,99", 1999},
      {"0,29", 29},  // 0.29 * 100 is 28.999... in binary
      {"4,35", 435},
      {"1,005", 100},
      {"12,345", 1234},
      {"1,999999", 199},
      {"150", 15000},
      {"12.50", 1250},
      {"0,1", 10},
      {",01", 1},
      {"1,", 100},
      {"+2", 200},
      {"0000000000000000000000012", 1200},
      {"21474836,47", 2147483647},
      {"21474836,479", 2147483647},
      {"21474836,48", 0},
      {"99999999999999999999999", 0},
      {"-1,50", -150},
      {"-0,001", -1},
      {"-21474836,48", std::numeric_limits<std::int32_t>::min()},
      {"-21474836,481", 0},
      {"", 0},
      {"abc", 0},
      {"1,2,3", 0},
      {"-", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(desk::ToOre(c.text), c.ore) << c.text;
}

// At most 15 significant digits are kept, which hides binary noise: 0.1 + 0.2 is
// 0.30000000000000004 as a double and comes out as "0,3". Digits beyond the fifteenth become zeros
// in a large whole number. No exponent is written, even for 1e-5, because the amount boxes do not
// accept one. Minus zero loses its sign, and infinity and NaN give an empty text.
TEST(Amounts, FormatNumberShortestWithDecimalComma) {
  struct Case {
    double value;
    std::string text;
  } const cases[] = {
      {80.01, "80,01"},
      {150, "150"},
      {0.5, "0,5"},
      {0.1 + 0.2, "0,3"},
      {150.0 - 100.0, "50"},
      {100.5 + 0.25, "100,75"},
      {19.99, "19,99"},
      {-50, "-50"},
      {0, "0"},
      {-0.0, "0"},
      {1e-5, "0,00001"},
      {100000000, "100000000"},
      {1234567.891, "1234567,891"},
      {1.0 / 3, "0,333333333333333"},
      {123456789012345678.0, "123456789012346000"},
      {std::numeric_limits<double>::infinity(), ""},
      {std::nan(""), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(desk::FormatNumber(c.value), c.text) << c.text;
}

TEST(Amounts, DecimalIsExact) {
  struct Case {
    std::string a, b;
    std::string sum, difference;
    int order;  // sign of a - b
  } const cases[] = {
      {"9266,25", "8864,69", "18130,94", "401,56", 1},
      {"0,1", "0,2", "0,3", "-0,1", -1},
      {"-5", "10", "5", "-15", -1},
      {"-10", "-5", "-15", "-5", -1},
      {"-5", "-10", "-15", "5", 1},
      {"5", "-10", "-5", "15", 1},
      {"0,50", ",5", "1", "0", 0},
      {"-0", "0", "0", "0", 0},
      {"007,100", "0", "7,1", "7,1", 1},
      {"99999999,99", "0,01", "100000000", "99999999,98", 1},
      {"0,001", "-0,0001", "0,0009", "0,0011", 1},
      {"123456789012345678901234567890", "1", "123456789012345678901234567891",
       "123456789012345678901234567889", 1},
      {"1.5", "1,5", "3", "0", 0},
  };
  for (const Case& c : cases) {
    const auto a = desk::ToDecimal(c.a);
    const auto b = desk::ToDecimal(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(desk::FormatDecimal(*a + *b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(desk::FormatDecimal(*a - *b), c.difference) << c.a << " - " << c.b;
    EXPECT_EQ((*a <=> *b) < 0 ? -1 : (*a <=> *b) > 0 ? 1 : 0, c.order) << c.a << " <=> " << c.b;
    EXPECT_EQ(*a == *b, c.order == 0) << c.a << " == " << c.b;
  }
  // The same texts are numbers as for ToNumber.
  for (const char* text : {"", "-", ",", "1,2,3", "12a", "1e5"}) EXPECT_EQ(desk::ToDecimal(text), std::nullopt) << text;
  EXPECT_EQ(desk::ToDecimal(std::string(400, '9')), std::nullopt);
}

// The text is what the box holds once the key has done its work, so "12a" already contains the
// typed a. The check judges that text rather than the key; only Enter is treated differently.
TEST(AmountEntry, CheckAmountKey) {
  constexpr int kKeyA = 65;
  constexpr int kKeyBackspace = 8;
  struct Case {
    const char* what;
    int key;
    std::string text;
    // True for Enter in a box that is not empty, even when the text is no number: "12a" is cut to
    // "12" and still starts.
    bool start;
    // The text to put back, or nullopt to leave the box alone. An empty string is a real answer:
    // "a" loses its one character and the box becomes empty. One character goes per key, so "1ab"
    // becomes "1a", which is still no number.
    std::optional<std::string> newText;
  } const cases[] = {
      {"a digit in a number", '2', "12", false, std::nullopt},
      {"12a: the a is taken off", kKeyA, "12a", false, "12"},
      {"Enter in an empty box starts nothing", desk::kKeyEnter, "", false, std::nullopt},
      {"Enter in a number starts", desk::kKeyEnter, "12,50", true, std::nullopt},
      {"Enter on a text that is not a number shortens and starts", desk::kKeyEnter, "12a", true, "12"},
      {"Enter on one letter", desk::kKeyEnter, "a", true, ""},
      {"a key in an empty box", kKeyA, "", false, std::nullopt},
      {"a second separator", ',', "12,5,", false, "12,5"},
      {"only the last character goes", kKeyA, "1ab", false, "1a"},
      {"states while typing are numbers", kKeyBackspace, "12,", false, std::nullopt},
  };
  for (const Case& c : cases) {
    const desk::AmountKeyCheck check = desk::CheckAmountKey(c.key, c.text);
    EXPECT_EQ(check.start, c.start) << c.what;
    EXPECT_EQ(check.newText, c.newText) << c.what;
  }
}

// Boxes written {purchase, cash, total}.
struct BoxCase {
  // Names the row when a check fails, as the loops carry on past a failed EXPECT.
  const char* what;
  AmountTexts before;
  AmountTexts after;
};

// Compares the boxes as text, not as amounts, so "12.5" and "12,5" count as different.
void ExpectBoxes(const AmountTexts& got, const AmountTexts& want, const char* what) {
  EXPECT_EQ(got.purchase, want.purchase) << what;
  EXPECT_EQ(got.cash, want.cash) << what;
  EXPECT_EQ(got.total, want.total) << what;
}

// The total is worked out afresh from the purchase at each change, never added to: typing 5 and
// then 0 after a purchase of 100 gives 105 and then 150. An empty cash box copies the purchase
// text unchecked, even "1x". Otherwise both texts must be numbers, or the old total stays. A sum
// is written with a comma even when the cash was typed with a point.
TEST(AmountEntry, CashTypedKeepsTheTotal) {
  const BoxCase cases[] = {
      {"100 then 5", {"100", "5", ""}, {"100", "5", "105"}},
      {"100 then 50", {"100", "50", "105"}, {"100", "50", "150"}},
      {"cash emptied: the total copies the purchase", {"100", "", "150"}, {"100", "", "100"}},
      {"cash emptied, purchase not a number: copied all the same", {"1x", "", "150"}, {"1x", "", "1x"}},
      {"decimals", {"12,5", "0,25", ""}, {"12,5", "0,25", "12,75"}},
      {"a point in the cash", {"12", "0.5", ""}, {"12", "0.5", "12,5"}},
      {"purchase not a number: the total stays", {"abc", "5", "9"}, {"abc", "5", "9"}},
      {"empty purchase: the total stays", {"", "5", "9"}, {"", "5", "9"}},
      {"cash not a number: the total stays", {"100", "5a", "105"}, {"100", "5a", "105"}},
  };
  for (const BoxCase& c : cases) {
    // The rows are const and the rule changes the boxes in place, so it works on a copy.
    AmountTexts boxes = c.before;
    desk::CashTyped(boxes);
    ExpectBoxes(boxes, c.after, c.what);
  }
}

// The old cash goes first, whatever the total holds, so a stale 70 cannot survive beside a total
// of 15. The difference is written only when both texts are numbers and the total is above the
// purchase: 150 - 100 gives "50", and 10 - (-5) gives "15".
TEST(AmountEntry, TotalTypedEmptiesAndRecomputesTheCash) {
  const BoxCase cases[] = {
      {"100 and 150", {"100", "", "150"}, {"100", "50", "150"}},
      {"the cash box is emptied first", {"100", "70", "150"}, {"100", "50", "150"}},
      {"total equal to the purchase", {"100", "9", "100"}, {"100", "", "100"}},
      {"total below the purchase", {"100", "9", "15"}, {"100", "", "15"}},
      {"empty total counts as 0", {"100", "9", ""}, {"100", "", ""}},
      {"empty purchase", {"", "9", "150"}, {"", "", "150"}},
      {"total not a number", {"100", "9", "15a"}, {"100", "", "15a"}},
      {"negative purchase", {"-5", "", "10"}, {"-5", "15", "10"}},
  };
  for (const BoxCase& c : cases) {
    AmountTexts boxes = c.before;
    desk::TotalTyped(boxes);
    ExpectBoxes(boxes, c.after, c.what);
  }
}

// Entering a box fills it from the other two, but only when both of those are numbers. For the
// cash box an equal purchase and total give "0", where typing the total leaves the cash empty. A
// purchase above the total asks for the message box and changes nothing.
TEST(AmountEntry, Focus) {
  struct Case {
    const char* what;
    AmountTexts before;
    bool message;
    AmountTexts after;
  } const cashCases[] = {
      {"purchase above the total: the message box", {"200", "", "150"}, true, {"200", "", "150"}},
      {"total above the purchase", {"100", "", "150"}, false, {"100", "50", "150"}},
      {"equal", {"100", "7", "100"}, false, {"100", "0", "100"}},
      {"no total", {"100", "7", ""}, false, {"100", "7", ""}},
      {"no purchase", {"", "7", "150"}, false, {"", "7", "150"}},
      {"not numbers change nothing", {"abc", "7", "150"}, false, {"abc", "7", "150"}},
  };
  for (const Case& c : cashCases) {
    AmountTexts boxes = c.before;
    EXPECT_EQ(desk::CashFocused(boxes), c.message) << c.what;
    ExpectBoxes(boxes, c.after, c.what);
  }
  // The total box has no message to ask for: purchase plus cash replaces whatever total was there,
  // and a missing or invalid part leaves it.
  const BoxCase totalCases[] = {
      {"cash and purchase", {"100", "50", ""}, {"100", "50", "150"}},
      {"overwrites the total", {"100", "50", "500"}, {"100", "50", "150"}},
      {"no cash", {"100", "", "500"}, {"100", "", "500"}},
      {"no purchase", {"", "50", "500"}, {"", "50", "500"}},
      {"not a number", {"100", "x", "500"}, {"100", "x", "500"}},
  };
  for (const BoxCase& c : totalCases) {
    AmountTexts boxes = c.before;
    desk::TotalFocused(boxes);
    ExpectBoxes(boxes, c.after, c.what);
  }
}

TEST(AmountEntry, CompleteAmounts) {
  struct Case {
    const char* what;
    bool cashShown;
    AmountTexts before;
    bool ok;
    AmountTexts after;
  } const cases[] = {
      {"cash hidden, total only: the purchase copies it", false, {"", "", "19,99"}, true, {"19,99", "", "19,99"}},
      {"purchase and cash: the total", true, {"100", "50", ""}, true, {"100", "50", "150"}},
      {"purchase and total: the cash", true, {"100", "", "150"}, true, {"100", "50", "150"}},
      {"all three: the total is overwritten", true, {"100", "50", "500"}, true, {"100", "50", "150"}},
      {"cash shown, total only: refused", true, {"", "", "150"}, false, {"", "", "150"}},
      {"purchase above the total: refused", true, {"200", "", "150"}, false, {"200", "", "150"}},
      {"purchase not a number: refused", true, {"abc", "", "150"}, false, {"abc", "", "150"}},
      {"points become commas, also when refused", true, {"1.5", "", "1.2"}, false, {"1,5", "", "1,2"}},
      {"purchase alone, with a point", true, {"12.50", "", ""}, true, {"12,50", "", "12,50"}},
      {"points in every box", true, {"100.5", "", "150.5"}, true, {"100,5", "50", "150,5"}},
      {"equal purchase and total: cash 0", true, {"100", "", "100"}, true, {"100", "0", "100"}},
      {"nothing typed", false, {"", "", ""}, true, {"", "", ""}},
      {"cash not a number: the total stays", true, {"100", "abc", ""}, true, {"100", "abc", ""}},
      // With the cash fields hidden the purchase is the total the cashier
      // sees, whatever an earlier completion or function left in the hidden
      // boxes.
      {"cash hidden: the purchase is the total", false, {"200", "", "150"}, true, {"150", "", "150"}},
      {"cash hidden, a stale purchase below the total", false, {"50", "", "80"}, true, {"80", "", "80"}},
      {"cash hidden, a stale purchase above the total", false, {"50", "", "30"}, true, {"30", "", "30"}},
      {"cash hidden, a stale cash amount is dropped", false, {"100", "50", "30"}, true, {"30", "", "30"}},
      {"cash hidden, a stale cash amount and no total", false, {"100", "50", ""}, true, {"", "", ""}},
      {"cash hidden, no total: the stale purchase goes", false, {"50", "", ""}, true, {"", "", ""}},
      {"cash hidden, a point in the total", false, {"7", "", "12.5"}, true, {"12,5", "", "12,5"}},
      // With them shown, what goes out never has a purchase above the total.
      {"negative cash: refused", true, {"100", "-50", ""}, false, {"100", "-50", "50"}},
      {"negative cash over a typed total: refused", true, {"100", "-50", "500"}, false, {"100", "-50", "50"}},
      {"negative cash with a point", true, {"100", "-0.5", ""}, false, {"100", "-0,5", "99,5"}},
      {"cash of minus nothing is 0", true, {"100", "-0", ""}, true, {"100", "-0", "100"}},
      {"cash no number, total below the purchase: refused", true, {"200", "x", "150"}, false, {"200", "x", "150"}},
      {"cash 0: purchase and total equal", true, {"100", "0", "7"}, true, {"100", "0", "100"}},
      {"purchase above the total by less than an øre: refused", true, {"100,001", "", "100"}, false,
       {"100,001", "", "100"}},
  };
  for (const Case& c : cases) {
    AmountTexts boxes = c.before;
    EXPECT_EQ(desk::CompleteAmounts(boxes, c.cashShown), c.ok) << c.what;
    ExpectBoxes(boxes, c.after, c.what);
  }
}

// Runs the step from typed text to øre as a whole, because the total passes through a double and
// back to text before it is converted.
TEST(AmountEntry, CompletedAmountsInOre) {
  // Total 19,99 with the cash fields hidden: both 1999 øre.
  AmountTexts hidden{"", "", "19,99"};
  // A refusal ends the test here, since amounts from refused boxes would say nothing about the
  // conversion.
  ASSERT_TRUE(desk::CompleteAmounts(hidden, false));
  EXPECT_EQ(desk::ToOre(hidden.total), 1999);
  EXPECT_EQ(desk::ToOre(hidden.purchase), 1999);
  // Purchase 100 and cash 50: 15000 and 10000.
  AmountTexts shown{"100", "50", ""};
  ASSERT_TRUE(desk::CompleteAmounts(shown, true));
  EXPECT_EQ(desk::ToOre(shown.total), 15000);
  EXPECT_EQ(desk::ToOre(shown.purchase), 10000);
  // Purchase 0,1 and cash 0,2: the total 0,3 is 30 øre, not 29.
  AmountTexts small{"0,1", "0,2", ""};
  ASSERT_TRUE(desk::CompleteAmounts(small, true));
  // The rounding in the written sum matters here: 0.1 + 0.2 must become "0,3" before the exact
  // conversion can give 30.
  EXPECT_EQ(small.total, "0,3");
  EXPECT_EQ(desk::ToOre(small.total), 30);
}

// Amounts computed for the cashier are exact: a sum or difference of typed
// amounts in its shortest exact form, never a binary approximation.
TEST(AmountEntry, ComputedAmountsAreExact) {
  const BoxCase cashTyped[] = {
      {"the total of 8864,69 and 401,56", {"8864,69", "401,56", ""}, {"8864,69", "401,56", "9266,25"}},
      {"0,1 and 0,2", {"0,1", "0,2", ""}, {"0,1", "0,2", "0,3"}},
      {"trailing zeros go", {"1,50", "1,50", ""}, {"1,50", "1,50", "3"}},
      {"leading zeros go", {"007", "0,50", ""}, {"007", "0,50", "7,5"}},
      {"bare separators", {"1,", ",5", ""}, {"1,", ",5", "1,5"}},
      {"below an øre", {"12,345", "0,005", ""}, {"12,345", "0,005", "12,35"}},
      {"up to the highest total", {"99999999,99", "0,01", ""}, {"99999999,99", "0,01", "100000000"}},
      {"more digits than a double holds", {"123456789012345,67", "0,01", ""},
       {"123456789012345,67", "0,01", "123456789012345,68"}},
      {"a negative cash amount", {"100", "-0,7", ""}, {"100", "-0,7", "99,3"}},
      {"a negative purchase", {"-100", "0,25", ""}, {"-100", "0,25", "-99,75"}},
      {"to zero", {"-2,5", "2,50", ""}, {"-2,5", "2,50", "0"}},
  };
  for (const BoxCase& c : cashTyped) {
    AmountTexts boxes = c.before;
    desk::CashTyped(boxes);
    ExpectBoxes(boxes, c.after, c.what);
  }
  const BoxCase totalTyped[] = {
      {"the cash of 8864,69 and 9266,25", {"8864,69", "", "9266,25"}, {"8864,69", "401,56", "9266,25"}},
      {"0,3 less 0,1", {"0,1", "", "0,3"}, {"0,1", "0,2", "0,3"}},
      {"below an øre", {"10", "", "10,001"}, {"10", "0,001", "10,001"}},
      {"more digits than a double holds", {"0,01", "", "123456789012345,67"},
       {"0,01", "123456789012345,66", "123456789012345,67"}},
      {"above by less than a double tells", {"100", "", "100,0000000000000001"},
       {"100", "0,0000000000000001", "100,0000000000000001"}},
  };
  for (const BoxCase& c : totalTyped) {
    AmountTexts boxes = c.before;
    desk::TotalTyped(boxes);
    ExpectBoxes(boxes, c.after, c.what);
  }
  // The focus rules and the completion compute the same way.
  AmountTexts focused{"8864,69", "", "9266,25"};
  EXPECT_FALSE(desk::CashFocused(focused));
  EXPECT_EQ(focused.cash, "401,56");
  AmountTexts below{"100,0000000000000001", "", "100"};
  EXPECT_TRUE(desk::CashFocused(below)) << "the purchase is above the total";
  AmountTexts total{"8864,69", "401,56", ""};
  desk::TotalFocused(total);
  EXPECT_EQ(total.total, "9266,25");
  AmountTexts completed{"8864,69", "", "9266,25"};
  ASSERT_TRUE(desk::CompleteAmounts(completed, true));
  EXPECT_EQ(completed.cash, "401,56");
  AmountTexts completedTotal{"8864.69", "401.56", ""};
  ASSERT_TRUE(desk::CompleteAmounts(completedTotal, true));
  EXPECT_EQ(completedTotal.total, "9266,25");
}

// Every pair of amounts under 10 000 kr: the cash shown is the difference
// that goes out, written as the cashier would write it.
TEST(AmountEntry, TheCashShownIsTheDifferenceCharged) {
  const auto kroner = [](std::int64_t ore) {
    std::string text = std::to_string(ore / 100);
    const std::int64_t fraction = ore % 100;
    if (fraction != 0) text += fraction % 10 == 0 ? "," + std::to_string(fraction / 10)
                                                  : (fraction < 10 ? ",0" : ",") + std::to_string(fraction);
    return text;
  };
  EXPECT_EQ(kroner(40156), "401,56");
  EXPECT_EQ(kroner(1050), "10,5");
  EXPECT_EQ(kroner(1005), "10,05");
  std::uint32_t seed = 20;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;  // a fixed sequence, the same on every run
    return static_cast<std::int64_t>(seed >> 8) % 1000000;
  };
  int wrong = 0;
  for (int i = 0; i < 20000 && wrong < 5; ++i) {
    const std::int64_t a = next();
    const std::int64_t b = next();
    const std::int64_t purchase = std::min(a, b);
    const std::int64_t total = std::max(a, b);
    if (purchase == total) continue;
    AmountTexts boxes{kroner(purchase), "", kroner(total)};
    desk::TotalTyped(boxes);
    if (boxes.cash != kroner(total - purchase)) {
      ++wrong;
      ADD_FAILURE() << boxes.purchase << " and " << boxes.total << " gave " << boxes.cash;
    }
    AmountTexts back{kroner(purchase), kroner(total - purchase), ""};
    desk::CashTyped(back);
    if (back.total != kroner(total)) {
      ++wrong;
      ADD_FAILURE() << back.purchase << " and " << back.cash << " gave " << back.total;
    }
  }
}

}  // namespace
