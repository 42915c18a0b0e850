/*
 * Shows the text in a modal box and returns once the user closes it.
 */
#include "app/AboutMessageBox.h"

#include <QMessageBox>

#include "core/DeskCodes.h"

namespace desk {

void QtAboutMessageBox::showOk(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kAppTitle), text, QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace desk
