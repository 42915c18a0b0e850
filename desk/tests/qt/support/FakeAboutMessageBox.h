#pragma once
// The about box's message box, recording each text instead of showing it.
#include <QStringList>

#include "app/AboutMessageBox.h"

namespace desktest {

class FakeAboutMessageBox final : public desk::AboutMessageBox {
 public:
  QStringList shown;
  void showOk(QWidget* /*parent*/, const QString& text) override { shown << text; }
};

}  // namespace desktest
