/*
 * Paints the pictures into transparent pixmaps: first the rounded blue ground through paintGround,
 * then the text over it. Sizes of text follow from the height of the area, so a picture scales
 * with the size asked for.
 */
#include "app/Logo.h"

#include <QLinearGradient>
#include <QPainter>

#include "app/DeskFonts.h"

namespace desk {
namespace {

constexpr qreal kInset = 4;
constexpr qreal kCornerRadius = 18;

void paintGround(QPainter& painter, const QRectF& area, qreal radius) {
  QLinearGradient gradient(area.topLeft(), area.bottomRight());
  gradient.setColorAt(0, QColor(24, 124, 236));
  gradient.setColorAt(1, QColor(12, 60, 130));
  painter.setBrush(gradient);
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(area, radius, radius);
}

}  // namespace

// All positions are taken from the part of shown that lies within the pixmap; the rest stays
// transparent.
QPixmap makeLogo(const QSize& size, const QRect& shown) {
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRect area = shown.intersected(QRect(QPoint(0, 0), size));
  paintGround(painter, QRectF(area).adjusted(kInset, kInset, -kInset, -kInset), kCornerRadius);
  QFont font = deskFont(kFontSizeLarge, true);
  // Text heights are fractions of the visible height: at 180 pixels the name gets 36 and the line
  // below it 20.
  font.setPixelSize(area.height() / 5);
  painter.setFont(font);
  painter.setPen(Qt::white);
  // The two text boxes overlap, but their centres do not: at height 180 the name is centred at 60
  // and the second line at 90 + 30 = 120.
  painter.drawText(QRect(area.x(), area.y(), area.width(), area.height() * 2 / 3), Qt::AlignCenter,
                   QStringLiteral("KaveloPAY"));
  font.setPixelSize(area.height() / 9);
  font.setBold(false);
  painter.setFont(font);
  painter.setPen(QColor(244, 190, 56));
  painter.drawText(QRect(area.x(), area.y() + area.height() / 2, area.width(), area.height() / 3), Qt::AlignCenter,
                   QStringLiteral("kassesystem"));
  return pixmap;
}

QPixmap makeMark(const QSize& size) {
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area(QPointF(0, 0), QSizeF(size));
  // One pixel is left free at each edge for the smoothed outline.
  paintGround(painter, area.adjusted(1, 1, -1, -1), area.height() / 5);
  QFont font = deskFont(kFontSizeLarge, true);
  font.setPixelSize(size.height() * 2 / 3);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(area, Qt::AlignCenter, QStringLiteral("K"));
  return pixmap;
}

}  // namespace desk
