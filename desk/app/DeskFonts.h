#pragma once
// The forms' fonts: the original families by name, with free fonts of the
// same metrics put in their place, so captions keep the width the layout
// was made for.
#include <QFont>

namespace desk {

inline constexpr const char* kFormFontFamily = "MS Sans Serif";
inline constexpr const char* kListFontFamily = "Courier";
inline constexpr const char* kFormFontSubstitute = "Liberation Sans";
inline constexpr const char* kListFontSubstitute = "Liberation Mono";
inline constexpr double kFontSizeSmall = 8.25;
inline constexpr double kFontSizeLarge = 12.0;
inline constexpr double kFontSizeList = 9.75;

// Once, before any form is made.
void InstallFontSubstitutes();

QFont deskFont(double pointSize, bool bold);
QFont listFont();

}  // namespace desk
