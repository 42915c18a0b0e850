#include "app/KeyRepeatGuard.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QWidget>

namespace desk {

bool KeyRepeatGuard::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<const QKeyEvent*>(event);
  if (!key->isAutoRepeat()) return false;
  if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter && key->key() != Qt::Key_Space) return false;
  const auto* widget = qobject_cast<const QWidget*>(watched);
  // A button presses itself; a window hands Enter to its default button.
  return widget != nullptr && (qobject_cast<const QAbstractButton*>(widget) != nullptr || widget->isWindow());
}

}  // namespace desk
