/*
 * Reads and writes amount texts independently of the locale. Parse holds the one grammar, and both
 * readers build on it: ToNumber gives a double for the arithmetic between the boxes, ToOre an
 * exact integer for the control. FormatNumber turns a computed double back into a text that Parse
 * accepts. The readers report trouble differently: ToNumber with nullopt, ToOre with 0, which
 * looks the same as a real zero.
 */
#include "core/Amounts.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace desk {
namespace {

// Significant digits of a number written back into a box.
constexpr int kSignificantDigits = 15;

// The views point into the text given to Parse, so a Parsed must not outlive that text.
struct Parsed {
  bool negative = false;
  std::string_view whole;     // digits before the separator
  std::string_view fraction;  // digits after it
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<Parsed> Parse(std::string_view text) {
  Parsed p;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    p.negative = text[i] == '-';
    ++i;
  }
  const std::size_t start = i;
  std::size_t separator = std::string_view::npos;
  for (; i < text.size(); ++i) {
    if (IsDigit(text[i])) continue;
    if ((text[i] == ',' || text[i] == '.') && separator == std::string_view::npos) {
      separator = i;
      continue;
    }
    return std::nullopt;
  }
  if (separator == std::string_view::npos) {
    p.whole = text.substr(start);
  } else {
    p.whole = text.substr(start, separator - start);
    p.fraction = text.substr(separator + 1);
  }
  if (p.whole.empty() && p.fraction.empty()) return std::nullopt;
  return p;
}

}  // namespace

// Goes by ToNumber and not by Parse alone, so a text with too many digits for a double is no
// number either.
bool IsNumber(std::string_view text) { return ToNumber(text).has_value(); }

std::optional<double> ToNumber(std::string_view text) {
  const auto p = Parse(text);
  if (!p) return std::nullopt;
  // from_chars does not depend on the locale the window toolkit sets.
  std::string plain = p->negative ? "-" : "";
  // An empty side becomes 0: ",5" is read as 0.5 and "12," as 12.0.
  plain += p->whole.empty() ? std::string_view("0") : p->whole;
  plain += '.';
  plain += p->fraction.empty() ? std::string_view("0") : p->fraction;
  double value = 0;
  const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (error != std::errc() || end != plain.data() + plain.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string FormatNumber(double value) {
  if (!std::isfinite(value)) return {};
  // Catches negative zero too, which would otherwise come out as "-0".
  if (value == 0) return "0";
  // d.dddddddddddddde±x: the value rounded to its significant digits.
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, kSignificantDigits - 1);
  if (error != std::errc()) return {};
  const std::string_view s(buffer, static_cast<std::size_t>(end - buffer));
  // For 80.01 the digits become 8001 and the exponent 1, so two digits stand before the comma:
  // 80,01.
  const std::size_t e = s.find('e');
  const bool negative = s.front() == '-';
  std::string digits;
  for (char c : s.substr(0, e))
    if (IsDigit(c)) digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exponent = 0;
  std::string_view exponentText = s.substr(e + 1);
  // from_chars takes a minus sign but not a plus.
  if (!exponentText.empty() && exponentText.front() == '+') exponentText.remove_prefix(1);
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);

  std::string result = negative ? "-" : "";
  // 0.05 is digit 5 with exponent -2, so one zero goes between the comma and the digit: 0,05.
  if (exponent < 0) {
    result += "0,";
    result.append(static_cast<std::size_t>(-exponent - 1), '0');
    result += digits;
    return result;
  }
  const auto wholeDigits = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= wholeDigits) {
    result += digits;
    // 150 has digits 15 and exponent 2; the zero stripped above is put back.
    result.append(wholeDigits - digits.size(), '0');
  } else {
    result += digits.substr(0, wholeDigits);
    result += ',';
    result += digits.substr(wholeDigits);
  }
  return result;
}

std::int32_t ToOre(std::string_view text) {
  const auto p = Parse(text);
  if (!p) return 0;
  constexpr std::int64_t kLimit = std::int64_t{1} << 40;  // far beyond any 32-bit øre value
  std::int64_t ore = 0;
  for (char c : p->whole) {
    ore = ore * 10 + (c - '0');
    // Tested at each digit so that a long text cannot overflow the 64-bit sum; the two øre digits
    // added below still fit.
    if (ore > kLimit) return 0;
  }
  for (std::size_t i = 0; i < 2; ++i) ore = ore * 10 + (i < p->fraction.size() ? p->fraction[i] - '0' : 0);
  bool rest = false;
  // Digits past the second count only below zero: -12,345 gives 1234 and a rest, hence -1235.
  for (std::size_t i = 2; i < p->fraction.size(); ++i) rest = rest || p->fraction[i] != '0';
  if (p->negative) ore = -ore - (rest ? 1 : 0);  // down, also below zero
  // 21474836,47 is the largest amount that passes; one øre more gives 0, which executeTrans
  // refuses.
  if (ore < std::numeric_limits<std::int32_t>::min() || ore > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(ore);
}

}  // namespace desk
