#pragma once
// The function setup dialog: which function buttons the main window shows,
// whether it shows the cash-withdrawal fields and the additional-data field,
// and the fixed length of that field. On OK it sets the main window's
// controls through FunctionSetupTarget and stores chkMask and addDataSize in
// the settings store; Cancel changes nothing.
//
// Caller (the main window's funkDialog_Click):
//   dlg.numLines = 5; dlg.run();
//   showFunctions(-1);   // whether it ended with OK or Cancel
#include <array>
#include <cstdint>

#include <QString>

#include "app/ModalDialog.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace desk {

class clsRegistry;

// What the dialog needs of the main window (frmMain implements it).
class FunctionSetupTarget {
 public:
  virtual ~FunctionSetupTarget() = default;

  // optFunction(k)'s own visibility, as last set (whether or not the window
  // itself is on screen: QWidget::isVisibleTo(parent), not isVisible()).
  virtual bool functionVisible(int k) const = 0;
  // optFunction(k)'s caption.
  virtual QString functionCaption(int k) const = 0;
  virtual void setFunctionVisible(int k, bool visible) = 0;
  // txtAmPurchase, txtAmCash, lblAmPurchase and lblAmCash together.
  virtual void setCashFieldsVisible(bool visible) = 0;
  // lblAddData and txtAddData together.
  virtual void setAddDataVisible(bool visible) = 0;
  // txtAddData's maximum length in characters.
  virtual void setAddDataMaxLength(int length) = 0;
};

class dlgFunc final : public ModalDialog {
  Q_OBJECT
 public:
  static constexpr int kBoxCount = 12;

  dlgFunc(FunctionSetupTarget& mainWindow, clsRegistry& settings, QWidget* parent = nullptr);

  bool okExit = false;
  // How many of the main window's function buttons to offer; above 12 the
  // dialog closes at once.
  std::int16_t numLines = 0;

  void OKButton_Click();
  void CancelButton_Click();
  void chkAddData_Click();

 protected:
  void Form_Activate() override;

 private:
  void enableAddData(bool on);
  // The boxes that stand for buttons: numLines, but never more buttons than
  // the main window has.
  int offeredLines() const;

  FunctionSetupTarget& mainWindow_;
  clsRegistry& settings_;

  std::array<QCheckBox*, kBoxCount> Check1{};
  QCheckBox* chkCash = nullptr;
  QCheckBox* chkAddData = nullptr;
  QLabel* lblAddData = nullptr;
  QLineEdit* txtAddData = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
};

}  // namespace desk
