#include "core/DeskFuncs.h"

namespace desk {
namespace {

// Lower case in Windows-1252: ASCII, the Latin-1 capitals (not the
// multiplication sign) and the four capitals of 0x80..0x9F.
char LowerCp1252(char c) {
  const auto b = static_cast<unsigned char>(c);
  if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7)) return static_cast<char>(b + 0x20);
  if (b == 0x8A || b == 0x8C || b == 0x8E) return static_cast<char>(b + 0x10);
  if (b == 0x9F) return static_cast<char>(0xFF);
  return c;
}

}  // namespace

bool StrToBool(std::string& text) {
  for (char& c : text) c = LowerCp1252(c);
  return text == "true" || text == "1" || text == "on";
}

}  // namespace desk
