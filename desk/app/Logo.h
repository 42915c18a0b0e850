#pragma once
// The two logo pictures of the main window, drawn at start.
#include <QPixmap>
#include <QSize>

namespace desk {

QPixmap makeLogo(const QSize& size);

}  // namespace desk
