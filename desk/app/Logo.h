#pragma once
// The pictures of the forms, drawn at start: the two logos of the main
// window and the about box's mark.
#include <QPixmap>
#include <QRect>
#include <QSize>

namespace desk {

// A logo of the stated size whose drawing lies inside shown, the part of
// the picture that the form leaves in view.
QPixmap makeLogo(const QSize& size, const QRect& shown);
// The logo's mark alone, for a small picture.
QPixmap makeMark(const QSize& size);

}  // namespace desk
