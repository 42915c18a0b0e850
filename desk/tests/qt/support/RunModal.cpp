/*
 * Two single-shot timers are armed before the blocking dialog.run(): the zero one runs the test's
 * step once the loop turns, the guard rejects a dialog still visible.
 */
#include "RunModal.h"

#include <QTimer>

namespace desktest {

bool RunModal(desk::ModalDialog& dialog, const std::function<void()>& whileShown, int guardMs) {
  bool guardClosed = false;
  QTimer action;
  action.setSingleShot(true);
  QObject::connect(&action, &QTimer::timeout, [&] { whileShown(); });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    if (dialog.isVisible()) {
      guardClosed = true;
      dialog.reject();
    }
  });
  action.start(0);
  guard.start(guardMs);
  dialog.run();
  return !guardClosed;
}

}  // namespace desktest
