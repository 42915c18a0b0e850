// The main window: the control's status and results, and the receipt to the
// list, the printer and the receipt log.
#include "app/frmMain.h"

#include <QAction>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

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

// The text is more than display: handleResult reads txtDisplayText back and hands it to
// JudgeResult, so the last text set here takes part in judging the result.
void frmMain::KaveloPayApi1_OnKaveloStatus() {
  const std::string text = services_.control.display();
  txtDisplayText->show();
  txtDisplayText->setText(fromCp1252(text));
}

void frmMain::KaveloPayApi1_OnKaveloReturn() { handleResult(); }

void frmMain::handleResult() {
  KaveloPayClient& control = services_.control;
  clsRegistry& settings = services_.settings;
  control.takeFailure();
  const std::int16_t result = control.result();
  const std::int16_t accumulator = control.accumulator();
  const std::int16_t issuer = control.issuer();
  const ResultLook look = JudgeResult(result, accumulator, toCp1252(txtDisplayText->text()), firstResult_);
  firstResult_ = look.firstResult;
  setStatus(fromCp1252(look.text), look.background, look.textColour);
  std::string receipt = control.printNormal();
  receipt += control.printSignature();
  cmdCancel->hide();

  auto endSteps = [&] {
    std::string logFailure;
    if (receiptLog_) {
      receiptLog_->close();
      logFailure = receiptLog_->failure();
      receiptLog_.reset();
    }
    if (toPrinter_) services_.printers.endDocument();
    resetDialog();
    // Told once the receipt is out on the screen and the printer; the next
    // entry tries the log again.
    if (!logFailure.empty()) services_.prompts.message(fromCp1252(logFailure));
  };
  if (const kp::HRESULT failure = control.takeFailure(); failure != kp::S_OK) {
    services_.prompts.message(QStringLiteral("Feil ved lesing av resultatet fra betalingskontrollen (0x%1)\r\n\r\n")
                                  .arg(static_cast<std::uint32_t>(failure), 8, 16, QLatin1Char('0')));
    endSteps();
    return;
  }
  if (toScreenPrint_) {
    lstPrint->clear();
    lstPrint->show();
    lstPrint->setFocus(Qt::OtherFocusReason);
  }
  if (toFilePrint_) {
    receiptLog_ = std::make_unique<ReceiptLog>(filePrintPath_);
    receiptLog_->beginEntry();
  }
  ReceiptInput input;
  input.text = receipt;
  input.banners = look.banners;
  input.terminalHeader = settings.terminalHeader();
  input.toppTekst = settings.toppTekst();
  input.bunnTekst = settings.bunnTekst();
  for (const ReceiptStep& step : ComposeReceipt(input)) {
    if (step.kind == ReceiptStep::Kind::PrintLine) {
      printLine(step.text);
    } else if (toFilePrint_ && receiptLog_ && receiptLog_->isOpen()) {
      logLine(transInfo_);
      logLine(LmLine(result, accumulator, issuer));
      if (receiptLog_->isOpen()) {
        const std::string modeData = control.localModeData();
        if (control.takeFailure() != kp::S_OK) {
          receiptLog_.reset();
          toFilePrint_ = false;
        } else {
          logLine(LmDataLine(modeData));
        }
      }
    }
  }
  endSteps();
}

void frmMain::logLine(const std::string& line) {
  // A log that failed in this entry has closed itself and keeps why.
  if (toFilePrint_ && receiptLog_ && receiptLog_->isOpen()) receiptLog_->writeLine(line);
}

// The list is filled even when toScreenPrint_ is off, since ReprintReceipt_Click prints from it.
void frmMain::printLine(const std::string& line) {
  // Each output gets the line on its own: a printer that fails loses
  // neither the screen's nor the log's copy.
  const std::string shown = InsHex(line);
  auto* item = new QListWidgetItem(fromCp1252(shown));
  // The item keeps the exact bytes beside the displayed text, so a reprint sends what the printer
  // got the first time instead of converting back from Unicode.
  item->setData(Qt::UserRole, QByteArray::fromStdString(shown));
  lstPrint->addItem(item);
  if (toPrinter_) services_.printers.printLine(shown);
  if (toFilePrint_) logLine(NoHex(line));
}

void frmMain::printBanner(const std::string& text) {
  for (const std::string& piece : BannerPieces(text)) printLine(piece);
}

void frmMain::ReprintReceipt_Click() {
  if (lstPrint->count() == 0) {
    txtDisplayText->show();
    txtDisplayText->setText(u8("Ingenting å skrive ut "));
    return;
  }
  lstPrint->show();
  lstPrint->setFocus(Qt::OtherFocusReason);
  if (!myPrinter_.empty() && toPrinter_) {
    services_.printers.setCurrentPrinter(myPrinter_);
  } else {
    if (!services_.prompts.okCancel(u8("Velg kvitteringsskriver først!"))) return;
    if (!selectPrinter()) return;
    // An OK in the dialog does not mean that a printer was chosen: selectPrinter returns true with
    // an empty name too.
    if (myPrinter_.empty()) {
      services_.prompts.message(QStringLiteral("Ingen skriver valgt, ingen utskrift !"));
      return;
    }
  }
  txtDisplayText->show();
  txtDisplayText->setText(QStringLiteral("Skriver til ") + fromCp1252(services_.printers.currentPrinterName()));
  // The pause blocks this thread (main passes a sleep), so without an immediate repaint the text
  // would have no chance to appear before hide() below.
  txtDisplayText->repaint();
  services_.pause(kReprintPauseMs);
  for (int i = 0; i < lstPrint->count(); ++i)
    services_.printers.printLine(lstPrint->item(i)->data(Qt::UserRole).toByteArray().toStdString());
  services_.printers.endDocument();
  txtDisplayText->hide();
}

// The dialog works on copies: the members and the stored settings change only after okExit, and a
// cancel leaves both as they were.
bool frmMain::selectPrinter() {
  dlgPrinter& dialog = printerDialog();
  dialog.myPrinter = myPrinter_;
  dialog.toPrinter = toPrinter_;
  dialog.toScreenPrint = toScreenPrint_;
  dialog.toFilePrint = toFilePrint_;
  dialog.run();
  if (!dialog.okExit) return false;
  toPrinter_ = dialog.toPrinter;
  toScreenPrint_ = dialog.toScreenPrint;
  toFilePrint_ = dialog.toFilePrint;
  myPrinter_ = dialog.myPrinter;
  clsRegistry& settings = services_.settings;
  settings.setMyPrinter(myPrinter_);
  settings.setToPrinter(toPrinter_);
  settings.setToScreenPrint(toScreenPrint_);
  settings.setToFilePrint(toFilePrint_);
  return true;
}

void frmMain::Oppsett_Click(int /*Index*/) { selectPrinter(); }

}  // namespace desk
