#pragma once
// Positions and sizes of the forms are given in twips, colours as
// 0x00BBGGRR values; these turn them into the toolkit's pixels and colours,
// and name the controls as the forms do.
#include <QColor>
#include <QPalette>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>

namespace desk {

// 1440 twips per inch at 96 pixels per inch.
inline constexpr int kTwipsPerPixel = 15;

inline int twips(int value) { return value / kTwipsPerPixel; }
inline QRect twipsRect(int left, int top, int width, int height) {
  return QRect(twips(left), twips(top), twips(width), twips(height));
}
inline QColor bgrColour(std::uint32_t bbggrr) {
  return QColor(static_cast<int>(bbggrr & 0xFF), static_cast<int>((bbggrr >> 8) & 0xFF),
                static_cast<int>((bbggrr >> 16) & 0xFF));
}

// The widget's background in a 0x00BBGGRR colour; a button or an option
// button fills with its own role, so both are set.
inline void fillBackground(QWidget* widget, std::uint32_t bbggrr) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, bgrColour(bbggrr));
  palette.setColor(widget->backgroundRole(), bgrColour(bbggrr));
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

// The control's name as the form gives it (tests find controls by it).
template <typename T>
T* named(T* widget, const QString& name) {
  widget->setObjectName(name);
  return widget;
}
template <typename T>
T* named(T* widget, const char* name) {
  return named(widget, QString::fromUtf8(name));
}

}  // namespace desk
