#pragma once
// The three amount boxes' texts as the core's amount rules take them.
#include <QLineEdit>

#include "app/DeskText.h"
#include "core/AmountEntry.h"

namespace desk {

inline AmountTexts readBoxes(const QLineEdit* purchase, const QLineEdit* cash, const QLineEdit* total) {
  return {toCp1252(purchase->text()), toCp1252(cash->text()), toCp1252(total->text())};
}

// Only the boxes whose text changed are written, so the caret of the box
// being typed in stays where it is.
inline void writeBoxes(const AmountTexts& before, const AmountTexts& after, QLineEdit* purchase, QLineEdit* cash,
                       QLineEdit* total) {
  if (after.purchase != before.purchase) purchase->setText(fromCp1252(after.purchase));
  if (after.cash != before.cash) cash->setText(fromCp1252(after.cash));
  if (after.total != before.total) total->setText(fromCp1252(after.total));
}

}  // namespace desk
