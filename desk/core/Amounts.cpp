#include "core/Amounts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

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

// Digit strings of the same length: the sum (one digit longer at most) or
// the difference of the greater a less b, both in plain digits.
std::string AddDigits(const std::string& a, const std::string& b) {
  std::string sum(a.size() + 1, '0');
  int carry = 0;
  for (std::size_t i = a.size(); i-- > 0;) {
    const int d = (a[i] - '0') + (b[i] - '0') + carry;
    sum[i + 1] = static_cast<char>('0' + d % 10);
    carry = d / 10;
  }
  sum[0] = static_cast<char>('0' + carry);
  return sum;
}

std::string SubtractDigits(const std::string& a, const std::string& b) {
  std::string difference(a.size(), '0');
  int borrow = 0;
  for (std::size_t i = a.size(); i-- > 0;) {
    int d = (a[i] - '0') - (b[i] - '0') - borrow;
    borrow = d < 0 ? 1 : 0;
    difference[i] = static_cast<char>('0' + d + 10 * borrow);
  }
  return difference;
}

Decimal Normal(bool negative, std::string digits, std::size_t scale) {
  while (scale > 0 && !digits.empty() && digits.back() == '0') {
    digits.pop_back();
    --scale;
  }
  const std::size_t first = digits.find_first_not_of('0');
  digits.erase(0, first == std::string::npos ? digits.size() : first);
  if (digits.empty()) return {};
  return {negative, std::move(digits), scale};
}

// Both magnitudes as digit strings of one length at one scale.
std::pair<std::string, std::string> Aligned(const Decimal& a, const Decimal& b, std::size_t& scale) {
  scale = std::max(a.scale, b.scale);
  std::string x = a.digits + std::string(scale - a.scale, '0');
  std::string y = b.digits + std::string(scale - b.scale, '0');
  const std::size_t width = std::max(x.size(), y.size());
  x.insert(0, width - x.size(), '0');
  y.insert(0, width - y.size(), '0');
  return {std::move(x), std::move(y)};
}

}  // namespace

std::optional<Decimal> ToDecimal(std::string_view text) {
  // The same texts as ToNumber, so a box is a number for both or neither.
  if (!ToNumber(text)) return std::nullopt;
  const auto p = Parse(text);
  return Normal(p->negative, std::string(p->whole) + std::string(p->fraction), p->fraction.size());
}

Decimal operator+(const Decimal& a, const Decimal& b) {
  std::size_t scale = 0;
  const auto [x, y] = Aligned(a, b, scale);
  if (a.negative == b.negative) return Normal(a.negative, AddDigits(x, y), scale);
  // Opposite signs: the greater magnitude less the smaller, with its sign.
  if (x >= y) return Normal(a.negative, SubtractDigits(x, y), scale);
  return Normal(b.negative, SubtractDigits(y, x), scale);
}

Decimal operator-(const Decimal& a, const Decimal& b) {
  Decimal negated = b;
  if (!negated.digits.empty()) negated.negative = !negated.negative;
  return a + negated;
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
  if (a.negative != b.negative) return a.negative ? std::strong_ordering::less : std::strong_ordering::greater;
  std::size_t scale = 0;
  const auto [x, y] = Aligned(a, b, scale);
  const std::strong_ordering magnitude = x <=> y;
  return a.negative ? 0 <=> magnitude : magnitude;
}

std::string FormatDecimal(const Decimal& value) {
  if (value.digits.empty()) return "0";
  std::string result = value.negative ? "-" : "";
  const std::string& d = value.digits;
  if (d.size() <= value.scale) {
    result += "0,";
    result.append(value.scale - d.size(), '0');
    result += d;
  } else {
    result.append(d, 0, d.size() - value.scale);
    if (value.scale > 0) {
      result += ',';
      result.append(d, d.size() - value.scale);
    }
  }
  return result;
}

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
