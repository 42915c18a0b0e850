/*
 * Registers substitute families with Qt and builds fonts under the original names, so Qt can use
 * the substitutes where an original is not installed.
 */
#include "app/DeskFonts.h"

namespace desk {

void InstallFontSubstitutes() {
  QFont::insertSubstitution(QString::fromLatin1(kFormFontFamily), QString::fromLatin1(kFormFontSubstitute));
  QFont::insertSubstitution(QString::fromLatin1(kListFontFamily), QString::fromLatin1(kListFontSubstitute));
}

QFont deskFont(double pointSize, bool bold) {
  QFont font(QString::fromLatin1(kFormFontFamily));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(pointSize);
  font.setBold(bold);
  return font;
}

QFont listFont() {
  QFont font(QString::fromLatin1(kListFontFamily));
  // Guides Qt to a fixed-width font if neither family is found.
  font.setStyleHint(QFont::TypeWriter);
  font.setPointSizeF(kFontSizeList);
  return font;
}

}  // namespace desk
