#include "core/AmountEntry.h"

#include <algorithm>

#include "core/Amounts.h"

namespace desk {
namespace {

// target := the result, unless an operand is not a number; then target
// stays as it was. Exact, so what a box shows is what the others make.
template <typename Op>
void Compute(std::string& target, const std::string& a, const std::string& b, Op op) {
  const auto x = ToDecimal(a);
  const auto y = ToDecimal(b);
  if (!x || !y) return;
  const std::string text = FormatDecimal(op(*x, *y));
  if (IsNumber(text)) target = text;
}

Decimal Plus(const Decimal& x, const Decimal& y) { return x + y; }
Decimal Minus(const Decimal& x, const Decimal& y) { return x - y; }

}  // namespace

AmountKeyCheck CheckAmountKey(int keyCode, const std::string& text) {
  AmountKeyCheck check;
  if (keyCode == kKeyEnter) {
    if (text.empty()) return check;
    check.start = true;
  }
  // One character goes per key: "12a" becomes "12". A lone '-' or ',' has no digit yet, so it is
  // taken off as well.
  if (IsNumber(text)) return check;
  if (!text.empty()) check.newText = text.substr(0, text.size() - 1);
  return check;
}

void CashTyped(AmountTexts& boxes) {
  if (!boxes.cash.empty())
    Compute(boxes.total, boxes.purchase, boxes.cash, Plus);
  else
    boxes.total = boxes.purchase;
}

void TotalTyped(AmountTexts& boxes) {
  boxes.cash.clear();
  const auto purchase = ToDecimal(boxes.purchase);
  if (!purchase) return;
  const auto total = boxes.total.empty() ? std::optional<Decimal>(Decimal{}) : ToDecimal(boxes.total);
  if (!total) return;
  if (*total > *purchase) boxes.cash = FormatDecimal(*total - *purchase);
}

bool CashFocused(AmountTexts& boxes) {
  if (boxes.purchase.empty() || boxes.total.empty()) return false;
  const auto purchase = ToDecimal(boxes.purchase);
  const auto total = ToDecimal(boxes.total);
  if (!purchase || !total) return false;
  if (*purchase > *total) return true;
  Compute(boxes.cash, boxes.total, boxes.purchase, Minus);
  return false;
}

void TotalFocused(AmountTexts& boxes) {
  if (boxes.cash.empty() || boxes.purchase.empty()) return;
  Compute(boxes.total, boxes.cash, boxes.purchase, Plus);
}

bool CompleteAmounts(AmountTexts& boxes, bool cashShown) {
  for (std::string* box : {&boxes.purchase, &boxes.cash, &boxes.total}) std::replace(box->begin(), box->end(), '.', ',');
  if (!cashShown) {
    // The hidden boxes hold whatever an earlier completion or function left
    // there; the purchase is the total the cashier sees, with no cash. An
    // emptied cash box also keeps the total box's focus rule from using it.
    boxes.cash.clear();
    boxes.purchase = boxes.total;
    return true;
  }
  if (boxes.cash.empty() && boxes.total.empty()) {
    boxes.total = boxes.purchase;
  } else if (!boxes.cash.empty()) {
    Compute(boxes.total, boxes.purchase, boxes.cash, Plus);
    const auto cash = ToDecimal(boxes.cash);
    if (cash && *cash < Decimal{}) return false;
  } else {
    const auto purchase = ToDecimal(boxes.purchase);
    const auto total = ToDecimal(boxes.total);
    if (!purchase || !total || *purchase > *total) return false;
    Compute(boxes.cash, boxes.total, boxes.purchase, Minus);
  }
  // A total the cash box could not make (not a number) may still be below
  // the purchase; such a request would carry a negative withdrawal.
  const auto purchase = ToDecimal(boxes.purchase);
  const auto total = ToDecimal(boxes.total);
  return !(purchase && total && *purchase > *total);
}

}  // namespace desk
