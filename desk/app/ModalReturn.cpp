#include "app/ModalReturn.h"

#include <QApplication>
#include <QDialog>

namespace desk {

int execModal(QDialog& dialog) {
  const int result = dialog.exec();
  QWidget* back = QApplication::activeModalWidget();
  if (back == nullptr && dialog.parentWidget() != nullptr) back = dialog.parentWidget()->window();
  // A window still being set up (start-up) or already closed gets nothing.
  if (back != nullptr && back != &dialog && back->isVisible()) back->activateWindow();
  return result;
}

}  // namespace desk
