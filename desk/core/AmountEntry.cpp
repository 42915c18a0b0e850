/*
 * Keeps purchase, cash and total consistent, working on texts alone and without any window.
 * CashTyped and TotalTyped adjust a box that follows from the other two while the cashier types,
 * and the focus functions do the same on entering a box. CompleteAmounts comes last, just before
 * executeTrans turns the texts into øre. Sums and differences are taken on doubles and written
 * back through FormatNumber.
 */
#include "core/AmountEntry.h"

#include <algorithm>

#include "core/Amounts.h"

namespace desk {
namespace {

// target := the result, unless an operand is not a number (or the result
// has no decimal form); then target stays as it was.
template <typename Op>
void Compute(std::string& target, const std::string& a, const std::string& b, Op op) {
  const auto x = ToNumber(a);
  const auto y = ToNumber(b);
  if (!x || !y) return;
  const std::string text = FormatNumber(op(*x, *y));
  if (!text.empty()) target = text;
}

double Plus(double x, double y) { return x + y; }
double Minus(double x, double y) { return x - y; }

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
  // With a purchase of 100, typing 150 leaves cash empty at 1 and 15 and gives 50 at the last
  // digit.
  boxes.cash.clear();
  const auto purchase = ToNumber(boxes.purchase);
  if (!purchase) return;
  const auto total = boxes.total.empty() ? std::optional<double>(0) : ToNumber(boxes.total);
  if (!total) return;
  if (*total > *purchase) boxes.cash = FormatNumber(*total - *purchase);
}

bool CashFocused(AmountTexts& boxes) {
  if (boxes.purchase.empty() || boxes.total.empty()) return false;
  const auto purchase = ToNumber(boxes.purchase);
  const auto total = ToNumber(boxes.total);
  if (!purchase || !total) return false;
  // Equal amounts pass on to Compute and put "0" in cash, where TotalTyped leaves the box empty.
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
  if (boxes.cash.empty() && boxes.total.empty()) {
    boxes.total = boxes.purchase;
  } else if (!boxes.cash.empty()) {
    // Cash outranks a typed total: purchase 100 and cash 50 give 150, whatever the total box held.
    Compute(boxes.total, boxes.purchase, boxes.cash, Plus);
  } else {
    if (cashShown) {
      const auto purchase = ToNumber(boxes.purchase);
      const auto total = ToNumber(boxes.total);
      if (!purchase || !total || *purchase > *total) return false;
      Compute(boxes.cash, boxes.total, boxes.purchase, Minus);
    }
    // The purchase can be empty here only when cash is hidden, as the check above refuses it
    // otherwise.
    if (boxes.purchase.empty()) boxes.purchase = boxes.total;
  }
  return true;
}

}  // namespace desk
