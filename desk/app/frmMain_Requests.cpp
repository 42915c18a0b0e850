// The main window: starting requests, and its idle and locked states.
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

// Ways out of executeTrans that start no request end here, since its opening lines disabled
// Execute and showed Cancel.
void frmMain::closingSteps() {
  cmdExecute->setEnabled(true);
  setButtonColour(cmdExecute, kColourGreen);
  cmdCancel->hide();
}

// The entries are checked before a transaction locks the dialog, so a refusal has no lock to undo.
// A start code of 0 means the control took the request: the method returns with the dialog locked
// and Cancel shown, and handleResult unlocks it when the result arrives. Any other code is shown
// and the dialog is reset.
void frmMain::executeTrans() {
  KaveloPayClient& control = services_.control;
  clsRegistry& settings = services_.settings;
  if (control.isInBankMode() == 1) return;
  cmdExecute->setEnabled(false);
  lstPrint->clear();
  cmdCancel->show();
  cmdCancel->move(cmdExecute->x(), cmdCancel->y());
  cmdCancel->setFocus(Qt::OtherFocusReason);

  std::int32_t total = 0;
  std::int32_t purchase = 0;
  if (!txtAmTotal->isHidden()) {
    const AmountTexts before = readBoxes(txtAmPurchase, txtAmCash, txtAmTotal);
    AmountTexts after = before;
    const bool complete = CompleteAmounts(after, !txtAmCash->isHidden());
    // Written back even on a refusal, because CompleteAmounts may have turned points into commas
    // before it gave up.
    writeBoxes(before, after, txtAmPurchase, txtAmCash, txtAmTotal);
    // False also comes back when cash has to be worked out and the purchase or the total is not a
    // number.
    if (!complete) {
      // Refusal D: the purchase is greater than the total.
      setStatus(u8("Totalbeløp må være >= varebeløp !"), kColourRed, kColourWhite);
      services_.prompts.message(
          u8("Totalbeløp må være større eller lik varebeløp !\r\nRett opp feilen og trykk utfør igjen"));
      focusAtEnd(txtAmTotal);
      closingSteps();
      return;
    }
    total = ToOre(after.total);
    purchase = ToOre(after.purchase);
  }

  int function = 0;
  for (int i = 0; i < kFunctionCount; ++i) {
    if (optFunction[static_cast<std::size_t>(i)]->isChecked()) {
      function = i;
      break;
    }
  }
  txtDisplayText->show();
  txtDisplayText->setText(QStringLiteral("vent"));

  std::int16_t type = TRANS_PURCHASE;
  switch (function) {
    case FUNC_PURCHASE:
      // ToOre gives 0 for an unreadable or too large text as well as for a real zero, so this one
      // test refuses them all.
      if (purchase == 0) {
        // Refusal A.
        setStatus(u8("Varebeløpet kan ikke være 0"), kColourRed, kColourWhite);
        resetDialog();
        services_.prompts.message(u8("Feil i inndata, korriger og trykk utfør igjen"));
        closingSteps();
        return;
      }
      // Cash is recognised by the difference: purchase 100 and total 150 give 10000 and 15000 øre,
      // so the type is TRANS_PURCHASE_CASH and both amounts are sent. With 100 and 100 it is
      // TRANS_PURCHASE, and the purchase is set to 0 below.
      type = total == purchase ? TRANS_PURCHASE : TRANS_PURCHASE_CASH;
      break;
    case FUNC_BALANCE: {
      lockDialog();
      const std::int32_t r = control.startAdmin(ADMIN_BALANCE);
      if (r == 0) return;
      showCallError(r);
      resetDialog();
      closingSteps();
      return;
    }
    default:
      if (total == 0) {
        // Refusal B.
        setStatus(u8("Beløpet kan ikke være 0"), kColourRed, kColourWhite);
        txtAmTotal->setEnabled(true);
        txtAmTotal->setFocus(Qt::OtherFocusReason);
        services_.prompts.message(u8("Feil i inndata, korriger og trykk utfør igjen"));
        closingSteps();
        return;
      }
      type = function == FUNC_REVERSAL ? TRANS_REVERSAL : function == FUNC_RETURN ? TRANS_RETURN : TRANS_DEPOSIT;
      break;
  }
  if (type != TRANS_PURCHASE_CASH) purchase = 0;

  // A fixed length of 0 or below means free length.
  const std::int16_t size = settings.addDataSize();
  const bool fixedLength = (settings.chkMask() & MASK_ADD_DATA) != 0 && size > 0 && !txtAddData->isHidden();
  const std::string addData = toCp1252(txtAddData->text());
  // Counted in Windows-1252, where one character is one byte: with a size of 6, "12345" is
  // refused. This comes before lockDialog, so a refusal needs no resetDialog, which would empty
  // the boxes already filled in.
  if (fixedLength && addData.size() != static_cast<std::size_t>(size)) {
    // Refusal C.
    services_.prompts.message(u8("Feil i tilleggsdata. Feltet må inneholde %1 tegn.").arg(size));
    txtAddData->setFocus(Qt::OtherFocusReason);
    closingSteps();
    return;
  }

  lockDialog();
  // The type is written as the number of its character code: TRANS_PURCHASE, '0', gives 48.
  // handleResult puts this text in the log.
  transInfo_ = "Trans.type: " + std::to_string(type);
  if ((!txtAddData->isHidden() && !addData.empty()) || fixedLength) {
    control.setTransData(addData);
    transInfo_ += ", tilleggsdata: " + addData;
  }
  const std::int32_t r = control.startTransaction(type, total, purchase, transMode_);
  if (r == 0) return;
  showCallError(r);
  resetDialog();
  closingSteps();
}

// False means that the control is in bank mode and nothing was changed; the menu handlers then
// start no request. After true the dialog stays locked until resetDialog runs, from handleResult
// or from the caller when its start fails.
bool frmMain::lockDialog() {
  if (services_.control.isInBankMode() == 1) return false;
  setMenusEnabled(false);
  for (QLineEdit* box : {txtAmPurchase, txtAmCash, txtAmTotal}) box->setEnabled(false);
  for (QRadioButton* option : optFunction) option->setEnabled(false);
  setButtonColour(cmdExecute, kColourRed);
  cmdExecute->setEnabled(false);
  lstPrint->clear();
  setStatus(QString(), kColourIdle, kColourBlack);
  setCursor(Qt::WaitCursor);
  return true;
}

// Empties the boxes, goes back to purchase and shows the fields the mask asks for. With
// kDefaultMask, 31, neither MASK_CASH nor MASK_ADD_DATA is set: the total box gets the focus, and
// CompleteAmounts later copies its text into the empty purchase. Status, lstPrint and cmdCancel
// are left to the callers.
void frmMain::resetDialog() {
  clsRegistry& settings = services_.settings;
  for (QLineEdit* box : {txtAmPurchase, txtAmCash, txtAmTotal}) box->setEnabled(true);
  const std::int32_t mask = settings.chkMask();
  const bool cash = (mask & MASK_CASH) != 0;
  const bool addData = (mask & MASK_ADD_DATA) != 0;
  for (QLineEdit* box : {txtAmPurchase, txtAmCash, txtAmTotal, txtAddData}) box->clear();
  optFunction[FUNC_PURCHASE]->setChecked(true);
  for (QWidget* w : std::initializer_list<QWidget*>{txtAmPurchase, lblAmPurchase, txtAmCash, lblAmCash})
    w->setVisible(cash);
  txtAmTotal->show();
  lblAmTotal->show();
  showAddData(addData);
  if (addData) txtAddData->setMaxLength(AddDataMaxLength(settings.addDataSize()));
  setMenusEnabled(true);
  for (QRadioButton* option : optFunction) option->setEnabled(true);
  cmdExecute->setEnabled(true);
  setButtonColour(cmdExecute, kColourGreen);
  (cash ? txtAmPurchase : txtAmTotal)->setFocus(Qt::OtherFocusReason);
  showFunctions(-1);
  unsetCursor();
}

void frmMain::showCallError(std::int32_t code) {
  txtDisplayText->setText(QStringLiteral("*** Feil i funksjonskall: %1").arg(code));
  cmdExecute->setEnabled(true);
  setButtonColour(cmdExecute, kColourGreen);
  resetDialog();
}

void frmMain::cmdExecute_Click() {
  cmdExecute->setEnabled(false);
  setStatus(QString(), kColourIdle, kColourBlack);
  executeTrans();
}

void frmMain::cmdCancel_Click() {
  const std::int32_t r = services_.control.cancelRequest();
  if (r != 0) {
    // Not taken (the terminal has not answered the request yet): the
    // request runs on, and the cashier can press again.
    txtDisplayText->setText(QStringLiteral("*** Avbryt ikke godtatt: %1").arg(r));
    return;
  }
  cmdCancel->hide();
}

// resetDialog keeps the status and the printed lines, so both are cleared separately here.
void frmMain::ResetForm_Click() {
  resetDialog();
  setStatus(QString(), kColourIdle, kColourBlack);
  lstPrint->clear();
}

// As in the other menu requests, a start code of 0 leaves the dialog locked for handleResult to
// release; only a failed start unlocks it here.
void frmMain::Avstemming_Click() {
  if (!lockDialog()) return;
  const std::int32_t r = services_.control.startAdmin(ADMIN_RECONCILIATION);
  if (r != 0) {
    showCallError(r);
    resetDialog();
  }
}

void frmMain::Kommunikasjonstest_Click() {
  if (!lockDialog()) return;
  const std::int32_t r = services_.control.startTestCom();
  if (r != 0) showCallError(r);
}

void frmMain::SkrivUtLagret_Click() {
  if (!lockDialog()) return;
  const std::int32_t r = services_.control.startAdmin(ADMIN_PRINT_STORED);
  if (r != 0) {
    showCallError(r);
    resetDialog();
  }
}

void frmMain::Hosttest_Click() {
  if (!lockDialog()) return;
  const std::int32_t r = services_.control.startAdmin(ADMIN_LINE_CHECK);
  if (r != 0) {
    showCallError(r);
    resetDialog();
  }
}

}  // namespace desk
