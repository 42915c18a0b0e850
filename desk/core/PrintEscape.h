#pragma once
// Print escapes: "\x" and two characters meant as hexadecimal digits stand
// for the one Windows-1252 character with that code. Texts are Windows-1252.
#include <cstdint>
#include <string>
#include <string_view>

namespace desk {

// The text with every escape replaced by its character; an escape cut short
// at the end of the text makes the whole result empty.
std::string InsHex(std::string_view s);
// The text with every escape removed; empty on the same cut-short escape.
std::string NoHex(std::string_view s);
// One character from the first two characters of x.
std::string ToHex(std::string_view x);
// 0..15 for a hexadecimal digit in either case; 0 for anything else.
std::int32_t AscToHex(std::string_view strasc);

}  // namespace desk
