#pragma once
// Card numbers never reach a log in the clear, and the rest of a log stays
// readable. The digits of a text form runs: groups of digits joined by
// separators (any run of blanks, tabs, '.', '/' and '-'). A candidate card
// number has 13 to 19 digits, does not start with 0 (so it is never all
// zeros) and is either
// - a window anywhere inside one group (a number glued to other digits), or
// - a span of whole groups of at most six digits each, as card numbers are
//   printed (4-4-4-4, 4-6-5): a printed card number never starts or ends
//   inside a group, and terminal ids, references and amounts have longer
//   groups, or
// - the whole run, with groups of any length (8-8, 10-6), when its first
//   digit is 2 to 6, as a card scheme's numbers start; the ids, references
//   and amounts the terminal prints start with 0, 1 or 7.
// A Luhn-valid candidate keeps only its last four digits. A time stamp
// (a group yyyymmddhhmmss, or the groups yyyymmdd hhmmss) is left whole and
// no candidate reaches into it.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kp {

inline constexpr char kCardMaskChar = '*';
inline constexpr std::size_t kMinCardDigits = 13;
inline constexpr std::size_t kMaxCardDigits = 19;
inline constexpr std::size_t kKeptCardDigits = 4;
// The longest group of a card number printed in groups.
inline constexpr std::size_t kMaxPrintedGroupDigits = 6;
// The first digits of a whole run in long groups taken for a card number.
inline constexpr char kFirstSchemeDigit = '2';
inline constexpr char kLastSchemeDigit = '6';
// yyyymmddhhmmss, or its date and time as two groups.
inline constexpr std::size_t kTimeStampDigits = 14;
inline constexpr std::size_t kTimeStampDateDigits = 8;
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
// mayBeCard(first, count): whether digits[first, first + count) may be a
// card number at all, for a caller that knows more of where they come from.
using CardWindowFilter = std::function<bool(std::size_t first, std::size_t count)>;
// The same rule over digits given one by one (the nibbles of packed BCD):
// digits[i] is '0'..'9' or any other character, which ends a group; no
// separators, so only windows inside a group count, and of them only those
// mayBeCard takes. True at the digits to hide.
std::vector<bool> CardDigitsToHide(std::string_view digits, const CardWindowFilter& mayBeCard);
// For a field that holds the card number by its position in a layout: every
// digit of text[begin, end) but the last four becomes kCardMaskChar.
void MaskCardField(std::string& text, std::size_t begin, std::size_t end);

}  // namespace kp
