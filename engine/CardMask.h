#pragma once
// Card numbers never reach a log in the clear. A run of digits, with single
// blanks or dashes between its groups ("4111 1111 1111 1111"), that holds a
// Luhn-valid number of 13 to 19 digits anywhere in it (also glued to other
// digits) keeps only that number's last four digits. A group that is a time
// stamp stays whole: about one in ten of them passes the Luhn check.
#include <cstddef>
#include <string>
#include <string_view>

namespace kp {

inline constexpr char kCardMaskChar = '*';
inline constexpr std::size_t kMinCardDigits = 13;
inline constexpr std::size_t kMaxCardDigits = 19;
inline constexpr std::size_t kKeptCardDigits = 4;
// yyyymmddhhmmss
inline constexpr std::size_t kTimeStampDigits = 14;
// The years a terminal's clock can show; 14-digit card numbers (30..., 36...,
// 38...) lie outside.
inline constexpr int kFirstTimeStampYear = 1970;
inline constexpr int kLastTimeStampYear = 2099;

bool PassesLuhn(std::string_view digits);
// Exactly 14 digits yyyymmddhhmmss naming a real moment: a year in the range
// above, a month 01..12, a day that month has (29 February in leap years
// only), hours 00..23, minutes and seconds 00..59.
bool IsTimeStamp(std::string_view digits);
// The text with every card number masked in place; its length is unchanged
// and only digits change (to kCardMaskChar).
std::string MaskCardNumbers(std::string_view text);
// For a field that holds the card number by its position in a layout: every
// digit of text[begin, end) but the last four becomes kCardMaskChar.
void MaskCardField(std::string& text, std::size_t begin, std::size_t end);

}  // namespace kp
