#pragma once
// What the desk's main sets up before its window, for the widget tests.
#include <QApplication>
#include <QStyleFactory>

#include "app/DeskFonts.h"

namespace desktest {

inline void prepareApplication() {
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  desk::InstallFontSubstitutes();
}

}  // namespace desktest

#include <QString>
#include <QWindow>
#include <QtTest>

namespace desktest {

// Keys as a keyboard sends them: to the window, which hands them to its
// focused widget.
inline void typeKeys(QWindow* window, const QString& keys) {
  for (const QChar c : keys) QTest::keyClick(window, c.toLatin1());
}

}  // namespace desktest
