#pragma once
// The main window as the function setup dialog sees it: five function
// buttons with the window's captions, the cash-withdrawal group and the
// additional-data box. It records what the dialog set, and any index
// outside the five buttons.
#include <array>

#include <QWidget>

#include "app/dlgFunc.h"
#include "core/DeskCodes.h"

namespace desktest {

class FakeFunctionTarget final : public QWidget, public desk::FunctionSetupTarget {
 public:
  static constexpr int kUnset = -1;

  std::array<bool, desk::kFunctionCount> visible{true, true, true, true, true};
  std::array<QString, desk::kFunctionCount> captions{
      QStringLiteral("Varekj\u00F8p (ctrl+V)"), QStringLiteral("Annullering (ctrl+A)"),
      QStringLiteral("Retur av vare (ctrl+R)"), QStringLiteral("Saldoforesp\u00F8rsel (ctrl+S)"),
      QStringLiteral("Innskudd (ctrl+I)")};
  bool cashVisible = false;
  bool addDataVisible = false;
  int addDataMaxLength = kUnset;
  mutable bool indexOutOfRange = false;
  int calls = 0;

  int visibleBits() const {
    int bits = 0;
    for (int k = 0; k < desk::kFunctionCount; ++k) bits |= visible[k] ? 1 << k : 0;
    return bits;
  }

  bool functionVisible(int k) const override { return inRange(k) && visible[k]; }
  QString functionCaption(int k) const override { return inRange(k) ? captions[k] : QString(); }
  void setFunctionVisible(int k, bool shown) override {
    ++calls;
    if (inRange(k)) visible[k] = shown;
  }
  void setCashFieldsVisible(bool shown) override {
    ++calls;
    cashVisible = shown;
  }
  void setAddDataVisible(bool shown) override {
    ++calls;
    addDataVisible = shown;
  }
  void setAddDataMaxLength(int length) override {
    ++calls;
    addDataMaxLength = length;
  }

 private:
  bool inRange(int k) const {
    if (k >= 0 && k < desk::kFunctionCount) return true;
    indexOutOfRange = true;
    return false;
  }
};

}  // namespace desktest
