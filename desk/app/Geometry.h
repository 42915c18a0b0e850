#pragma once
// Positions and sizes of the forms are given in twips, colours as
// 0x00BBGGRR values; these turn them into the toolkit's pixels and colours.
#include <QColor>
#include <QRect>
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

}  // namespace desk
