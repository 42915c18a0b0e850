#pragma once
// Amounts as the cashier types them: kroner with a decimal comma (a point
// is taken too, and turned into a comma before a request starts).
//
// A text is a number when it is: an optional '-' or '+', digits, and at
// most one ',' or '.' anywhere among them, with at least one digit
// ("12", "12,", "12.", ",5", "-3,25"). No blanks, no exponent, no
// thousands separator. The empty text is not a number, nor is one whose
// value is beyond the range of a double.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace desk {

bool IsNumber(std::string_view text);

// The text's value in kroner; nullopt when it is not a number.
std::optional<double> ToNumber(std::string_view text);

// The shortest decimal form with a decimal comma: no thousands separator,
// no trailing zeros, no exponent, at most 15 significant digits (80,01;
// 150; 0,5; 0,1 + 0,2 gives 0,3). Empty for an infinite or undefined value.
std::string FormatNumber(double value);

// A typed amount held exactly: digits * 10^-scale, negated when negative.
// Kept normal (no leading zero digit, no trailing zero after the separator,
// zero never negative), so equal values are equal members.
struct Decimal {
  bool negative = false;
  std::string digits;     // "" for zero
  std::size_t scale = 0;  // digits after the separator

  friend bool operator==(const Decimal&, const Decimal&) = default;
};

// The text's value exactly; nullopt when it is not a number.
std::optional<Decimal> ToDecimal(std::string_view text);

Decimal operator+(const Decimal& a, const Decimal& b);
Decimal operator-(const Decimal& a, const Decimal& b);
std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

// The shortest exact form with a decimal comma: no thousands separator, no
// leading or trailing zeros beyond "0," (401,56; 150; 0,5; -0,001).
std::string FormatDecimal(const Decimal& value);

// Kroner to whole øre, exactly in decimal and rounded down (19,99 -> 1999;
// 12,345 -> 1234; -0,001 -> -1). Empty, not a number, or outside a signed
// 32-bit number of øre: 0.
std::int32_t ToOre(std::string_view text);

}  // namespace desk
