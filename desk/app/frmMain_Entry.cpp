// The main window: function selection and amount entry.
#include "app/frmMain.h"

#include <QAction>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "app/AmountBoxes.h"
#include "app/DeskText.h"
#include "app/Geometry.h"
#include "app/KaveloPayClient.h"
#include "app/PrinterSystem.h"
#include "app/Prompts.h"
#include "app/dlgPrinter.h"
#include "core/AmountEntry.h"
#include "core/Amounts.h"
#include "core/DeskCodes.h"
#include "core/DeskColours.h"
#include "core/FunctionLayout.h"
#include "core/PrintEscape.h"
#include "core/ReceiptComposer.h"
#include "core/ReceiptLog.h"
#include "core/StatusColours.h"
#include "core/clsRegistry.h"

namespace desk {

// Applies one ShowFunctions result to menu and buttons together, so both follow the same settings
// mask. An entry without a top position has its radio button hidden, while its menu item is only
// enabled or disabled.
void frmMain::showFunctions(int keep) {
  const FunctionButtons buttons = ShowFunctions(services_.settings.chkMask(), keep);
  for (std::size_t i = 0; i < functionItems_.size(); ++i) {
    functionItems_[i]->setEnabled(buttons.menuEnabled[i]);
    if (buttons.top[i]) {
      optFunction[i]->move(twips(kButtonLeft), twips(*buttons.top[i]));
      optFunction[i]->show();
    } else {
      optFunction[i]->hide();
    }
  }
}

// Does nothing in bank mode or for an index outside 0 to kFunctionCount - 1. The range check must
// precede the casts, since -1 as a size_t would index far beyond the array.
void frmMain::selectFunction(int index) {
  if (services_.control.isInBankMode() == 1) return;
  if (index < 0 || index >= kFunctionCount) return;
  showFunctions(index);
  optFunction[static_cast<std::size_t>(index)]->setEnabled(true);
  optFunction[static_cast<std::size_t>(index)]->setChecked(true);
  // Qt emits no clicked signal for setChecked, so the click handler is called directly to set up
  // the entry boxes.
  optFunction_Click(index);
}

void frmMain::optFunction_Click(int Index) {
  if (services_.control.isInBankMode() == 1) return;
  const EntryBoxes boxes = BoxesForFunction(Index, services_.settings.chkMask());
  for (QWidget* w : std::initializer_list<QWidget*>{txtAmPurchase, lblAmPurchase, txtAmCash, lblAmCash})
    w->setVisible(boxes.purchaseAndCash);
  txtAmTotal->setVisible(boxes.total);
  lblAmTotal->setVisible(boxes.total);
  showAddData(boxes.addData);
  // Focus is set after the visibility changes because Qt moves focus by itself when the focused
  // widget is hidden; this choice then has the last word.
  switch (boxes.focus) {
    case EntryBoxes::Focus::Purchase:
      txtAmPurchase->setFocus(Qt::OtherFocusReason);
      break;
    case EntryBoxes::Focus::Total:
      txtAmTotal->setFocus(Qt::OtherFocusReason);
      break;
    case EntryBoxes::Focus::Execute:
      cmdExecute->setFocus(Qt::OtherFocusReason);
      break;
  }
  // QLineEdit cuts existing text that exceeds a new maximum length, so a smaller setting also
  // shortens what is already entered.
  if (boxes.addData) txtAddData->setMaxLength(AddDataMaxLength(services_.settings.addDataSize()));
}

void frmMain::showAddData(bool show) {
  lblAddData->setVisible(show);
  txtAddData->setVisible(show);
}

// Returns 1 when the key is to start the transaction, otherwise 0. A replacement text is written
// to the box first in either case, so executeTrans runs after the correction.
int frmMain::checkAmountKey(int keyCode, QLineEdit* box) {
  const AmountKeyCheck check = CheckAmountKey(keyCode, toCp1252(box->text()));
  if (check.newText) {
    box->setText(fromCp1252(*check.newText));
    box->setCursorPosition(static_cast<int>(box->text().size()));
  }
  return check.start ? 1 : 0;
}

void frmMain::txtAmPurchase_KeyUp(int KeyCode) {
  if (checkAmountKey(KeyCode, txtAmPurchase) == 1) {
    cmdExecute->setEnabled(false);
    executeTrans();
  }
}

void frmMain::txtAmCash_KeyUp(int KeyCode) {
  if (checkAmountKey(KeyCode, txtAmCash) == 1) {
    cmdExecute->setEnabled(false);
    executeTrans();
    return;
  }
  // Read only after checkAmountKey, which may have rewritten the box. CashTyped changes a copy,
  // leaving writeBoxes both the old and new texts.
  const AmountTexts before = readBoxes(txtAmPurchase, txtAmCash, txtAmTotal);
  AmountTexts after = before;
  CashTyped(after);
  writeBoxes(before, after, txtAmPurchase, txtAmCash, txtAmTotal);
}

void frmMain::txtAmTotal_KeyUp(int KeyCode) {
  // Cleared before the key is checked, so a start key here reaches executeTrans with an empty cash
  // box.
  txtAmCash->clear();
  if (checkAmountKey(KeyCode, txtAmTotal) == 1) {
    cmdExecute->setEnabled(false);
    executeTrans();
    return;
  }
  const AmountTexts before = readBoxes(txtAmPurchase, txtAmCash, txtAmTotal);
  AmountTexts after = before;
  TotalTyped(after);
  writeBoxes(before, after, txtAmPurchase, txtAmCash, txtAmTotal);
}

void frmMain::txtAmCash_GotFocus() {
  if (txtAmPurchase->text().isEmpty() || txtAmTotal->text().isEmpty()) return;
  const AmountTexts before = readBoxes(txtAmPurchase, txtAmCash, txtAmTotal);
  AmountTexts after = before;
  if (CashFocused(after)) {
    services_.prompts.message(
        u8("Totalbeløpet må være større eller lik varebeløpet !\r\nRett opp feilen og trykk utfør igjen"));
    focusAtEnd(txtAmTotal);
    // The total box's own rule, as on any move into it: the focus event
    // comes inside this handler, or only with the window's activation once
    // the box has closed; neither runs the rule.
    txtAmTotal_GotFocus();
    return;
  }
  writeBoxes(before, after, txtAmPurchase, txtAmCash, txtAmTotal);
}

// Recalculates only when both cash and purchase hold text; unlike the cash box's focus handler, it
// has no refusal path.
void frmMain::txtAmTotal_GotFocus() {
  if (txtAmCash->text().isEmpty() || txtAmPurchase->text().isEmpty()) return;
  const AmountTexts before = readBoxes(txtAmPurchase, txtAmCash, txtAmTotal);
  AmountTexts after = before;
  TotalFocused(after);
  writeBoxes(before, after, txtAmPurchase, txtAmCash, txtAmTotal);
}

}  // namespace desk
