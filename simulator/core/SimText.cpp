/*
 * Maps single characters between Windows-1252 and Unicode with one table for both directions, and
 * holds the small text helpers used by the log and the request parser. The functions keep no
 * state.
 */
#include "core/SimText.h"

#include <array>

namespace sim {
namespace {

// Code points of 0x80..0x9F; the rest of the code page equals Latin-1.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

// Byte 0x80 takes entry 0, the euro sign; bytes outside 0x80..0x9F are their own code point.
char32_t cp1252ToUnicode(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) {
    return kHighControls[static_cast<std::size_t>(byte - 0x80)];
  }
  return byte;
}

int unicodeToCp1252(char32_t codePoint) {
  if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) {
    return static_cast<int>(codePoint);
  }
  // A search is enough for 32 entries. U+0081 is found and gives 0x81, while U+0080 is not in the
  // table and gives -1.
  for (std::size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == codePoint) {
      return static_cast<int>(0x80 + i);
    }
  }
  return -1;
}

std::string byteHex(unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // The first digit is left out below 16: 10 gives "A", 216 gives "D8".
  if (byte >= 16) {
    out += kDigits[byte / 16];
  }
  out += kDigits[byte % 16];
  return out;
}

bool isDigits(const std::string& text) {
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

std::string trimBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  // Text of blanks alone ends here, before the positions are used for a length.
  if (first == std::string::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

}  // namespace sim
