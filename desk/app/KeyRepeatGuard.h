#pragma once
// A key that is held down repeats, and only its first press counts: a
// repeated Enter or space never presses a button, nor the default button
// of a window. So an Enter held after a start cannot go on into the focused
// "Avbryt" and cancel the request, nor close the message box it opened;
// a fresh press still does either. Installed on the application, it sees a
// key press at every widget it travels through.
#include <QObject>

namespace desk {

class KeyRepeatGuard final : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace desk
