#include "core/PrintEscape.h"

namespace desk {
namespace {

constexpr std::string_view kEscapeMark = "\\x";
constexpr std::size_t kEscapeLength = 4;

// Walks s escape by escape; keep decides whether the escape's character goes
// into the result. An escape cut short at the end empties the whole result.
std::string Walk(std::string_view s, bool keep) {
  std::string result;
  std::size_t position = 0;
  for (;;) {
    const std::size_t at = s.find(kEscapeMark, position);
    if (at == std::string_view::npos) break;
    if (s.size() - at < kEscapeLength) return {};
    result.append(s.substr(position, at - position));
    if (keep) result += ToHex(s.substr(at + kEscapeMark.size(), 2));
    position = at + kEscapeLength;
  }
  result.append(s.substr(position));
  return result;
}

}  // namespace

std::string InsHex(std::string_view s) { return Walk(s, true); }

std::string NoHex(std::string_view s) { return Walk(s, false); }

std::string ToHex(std::string_view x) {
  const std::int32_t value = 16 * AscToHex(x) + AscToHex(x.size() >= 2 ? x.substr(1) : std::string_view());
  return std::string(1, static_cast<char>(static_cast<unsigned char>(value)));
}

std::int32_t AscToHex(std::string_view strasc) {
  if (strasc.empty()) return 0;
  const auto c = static_cast<unsigned char>(strasc.front());
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

}  // namespace desk
