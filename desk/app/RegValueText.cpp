/*
 * Converts the bytes of one queried registry value to text, according to its type.
 */
#include "app/RegValueText.h"

#include <cstdio>

#include "platform/Registry.h"

namespace desk {

std::optional<std::string> RegValueText(std::string_view buffer, std::uint32_t size, std::uint32_t type) {
  std::string text(buffer.substr(0, size));
  if (!text.empty() && text.back() == '\0') text.pop_back();
  if (type == kp::platform::REG_SZ) return text;
  if (type == kp::platform::REG_DWORD) {
    // A number of 1, queried as 01 00 00 00, loses its last zero byte and gives "&h001".
    std::string out = "&h";
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%X", static_cast<unsigned>(static_cast<unsigned char>(*it)));
      out += digits;
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace desk
