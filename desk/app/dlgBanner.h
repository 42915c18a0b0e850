#pragma once
// The receipt-text dialog: the receipt's top and bottom texts. It does not
// touch the settings store's texts: the caller fills toppTekst and
// bunnTekst, runs it and, when okExit is true, stores them back.
//
// Caller (the main window's kvitteringstekster_Click):
//   dlg.toppTekst = settings.toppTekst(); dlg.bunnTekst = settings.bunnTekst();
//   dlg.run();
//   if (dlg.okExit) { settings.setToppTekst(dlg.toppTekst); settings.setBunnTekst(dlg.bunnTekst); }
#include <string>

#include "app/ModalDialog.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace desk {

class clsRegistry;

class dlgBanner final : public ModalDialog {
  Q_OBJECT
 public:
  // Reads settings.terminalHeader once, here: it does not change during a run.
  explicit dlgBanner(const clsRegistry& settings, QWidget* parent = nullptr);

  // Windows-1252, lines separated by CR LF.
  std::string toppTekst;
  std::string bunnTekst;
  bool okExit = false;

  void OKButton_Click();
  void CancelButton_Click();

 protected:
  void Form_Activate() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Form_Load(bool terminalHeader);

  QLabel* Label1 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label2 = nullptr;
  QPlainTextEdit* Text1 = nullptr;
  QLabel* Label3 = nullptr;
  QPlainTextEdit* Text2 = nullptr;
  QPushButton* CancelButton = nullptr;
  QPushButton* OKButton = nullptr;
};

}  // namespace desk
