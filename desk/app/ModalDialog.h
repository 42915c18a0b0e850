#pragma once
// The desk's modal dialogs: created once, hidden (not destroyed) when they
// close, and activated each time they are shown. An activation may close
// the dialog at once; closing a dialog from inside its show event leaves
// exec() waiting for good, so run() activates first and enters exec() only
// when the dialog is still to be shown.
#include <QDialog>

#include "app/ModalReturn.h"

namespace desk {

class ModalDialog : public QDialog {
  Q_OBJECT
 public:
  using QDialog::QDialog;

  // Activates, then shows modally unless the activation closed it.
  void run() {
    closedByActivation_ = false;
    Form_Activate();
    if (closedByActivation_) return;
    execModal(*this);
  }

 protected:
  // Every showing: fill the controls from the public fields.
  virtual void Form_Activate() = 0;
  // For Form_Activate: the dialog is not to be shown this time.
  void closeDuringActivation() { closedByActivation_ = true; }

 private:
  bool closedByActivation_ = false;
};

}  // namespace desk
