#include "app/QtPrompts.h"

#include <QMessageBox>

#include "app/ModalReturn.h"
#include "core/DeskCodes.h"

namespace desk {

namespace {

int ask(QWidget* parent, const QString& text, QMessageBox::StandardButtons buttons) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kAppTitle), QtPrompts::lineBreaks(text), buttons,
                  parent);
  box.setObjectName(QStringLiteral("messageBox"));
  box.setDefaultButton(QMessageBox::Ok);
  return execModal(box);
}

}  // namespace

QString QtPrompts::lineBreaks(const QString& text) {
  QString out = text;
  // Pairs go first, or each would become two breaks: "a\r\nb\rc" gives three lines.
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return out;
}

void QtPrompts::message(const QString& text) { ask(parent_, text, QMessageBox::Ok); }

bool QtPrompts::okCancel(const QString& text) {
  return ask(parent_, text, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

}  // namespace desk
