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
