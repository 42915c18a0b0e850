#pragma once
// The about box's message box: a text with the OK button alone and the
// program's title. Tests put a fake in its place.
#include <QString>

class QWidget;

namespace desk {

class AboutMessageBox {
 public:
  virtual ~AboutMessageBox() = default;
  virtual void showOk(QWidget* parent, const QString& text) = 0;
};

// The toolkit's modal message box.
class QtAboutMessageBox final : public AboutMessageBox {
 public:
  void showOk(QWidget* parent, const QString& text) override;
};

}  // namespace desk
