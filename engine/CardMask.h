#pragma once
// Card numbers never reach a log in the clear: every run of 13 to 19 digits
// that passes the Luhn check keeps only its last four digits.
#include <string>
#include <string_view>

namespace kp {

inline constexpr char kCardMaskChar = '*';

bool PassesLuhn(std::string_view digits);
// The text with each such run masked in place; its length is unchanged.
std::string MaskCardNumbers(std::string_view text);

}  // namespace kp
