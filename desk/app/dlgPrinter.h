#pragma once
// "Velg skriveroppsett": the receipt printer among the installed printers
// (or none) and the receipt log on or off. Values pass in and out through
// the public fields; the caller takes them back only when okExit is true.
#include <array>
#include <string>

#include "app/ModalDialog.h"

class QButtonGroup;
class QCheckBox;
class QFrame;
class QPushButton;
class QRadioButton;

namespace desk {

class PrinterSystem;

inline constexpr int kPrinterRows = 10;

class dlgPrinter final : public ModalDialog {
  Q_OBJECT

 public:
  explicit dlgPrinter(PrinterSystem& printers, QWidget* parent = nullptr);

  bool toPrinter = false;
  bool toScreenPrint = false;
  bool toFilePrint = false;
  std::string myPrinter;
  bool okExit = false;
  // Set before the automatic first setup; cleared by every activation.
  bool init = false;

  void OKButton_Click();
  void CancelButton_Click();

 protected:
  void Form_Activate() override;

 private:
  PrinterSystem& printers_;
  QCheckBox* chkKvitteringsfil = nullptr;
  std::array<QRadioButton*, kPrinterRows> optPrinter{};
  QButtonGroup* optPrinterGroup_ = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
  QFrame* Line1 = nullptr;
};

}  // namespace desk
