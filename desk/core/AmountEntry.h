#pragma once
// The amount boxes' rules, on their texts: the key check, the consistency
// of purchase, cash and total while they are typed, and the completion
// before a request starts. Texts are the boxes' contents (ASCII digits,
// sign, ',' or '.').
#include <optional>
#include <string>

namespace desk {

inline constexpr int kKeyEnter = 13;

struct AmountKeyCheck {
  bool start = false;  // 1: the request is to be started
  // The box's new text when the last character was taken off.
  std::optional<std::string> newText;
};

// checkAmountKey: Enter in a non-empty box starts; a text that is not a
// number loses its last character (an Enter still starts after that).
AmountKeyCheck CheckAmountKey(int keyCode, const std::string& text);

struct AmountTexts {
  std::string purchase;
  std::string cash;
  std::string total;
};

// txtAmCash_KeyUp without a start: total := purchase + cash, or a copy of
// the purchase when the cash box is empty. Boxes that are not numbers stay.
void CashTyped(AmountTexts& boxes);
// txtAmTotal_KeyUp without a start: the cash box is emptied (as the handler
// does before its key check too), then cash := total - purchase when the
// total (an empty total box counting as 0) is the greater.
void TotalTyped(AmountTexts& boxes);

// txtAmCash_GotFocus: true when the purchase exceeds the total (the
// message box case); else cash := total - purchase.
bool CashFocused(AmountTexts& boxes);
// txtAmTotal_GotFocus: total := cash + purchase when both are given.
void TotalFocused(AmountTexts& boxes);

// Completing the amounts before a request: '.' becomes ','. With the cash
// fields hidden the purchase is the total and the cash box is emptied;
// with them shown the total, cash or purchase is filled in from the others.
// Returns false for the refusal "purchase greater than total", which a cash
// amount below 0 is too (texts changed up to that point stay).
bool CompleteAmounts(AmountTexts& boxes, bool cashShown);

}  // namespace desk
