#include "app/ColourButton.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace desk {

namespace {

constexpr int kFocusInset = 4;

}  // namespace

void ColourButton::paintEvent(QPaintEvent* /*event*/) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  const QColor fill = palette().color(QPalette::Button);
  const QRect r = rect();
  painter.fillRect(r, fill);
  const bool sunk = isDown() || isChecked();
  const QColor light = sunk ? fill.darker(160) : fill.lighter(150);
  const QColor dark = sunk ? fill.lighter(150) : fill.darker(160);
  painter.setPen(light);
  painter.drawLine(r.topLeft(), r.topRight());
  painter.drawLine(r.topLeft(), r.bottomLeft());
  painter.setPen(dark);
  painter.drawLine(r.bottomLeft(), r.bottomRight());
  painter.drawLine(r.topRight(), r.bottomRight());
  painter.drawControl(QStyle::CE_PushButtonLabel, option);
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = r.adjusted(kFocusInset, kFocusInset, -kFocusInset, -kFocusInset);
    focus.backgroundColor = fill;
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

}  // namespace desk
