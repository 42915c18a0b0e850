#include "app/Logo.h"

#include <QLinearGradient>
#include <QPainter>

#include "app/DeskFonts.h"

namespace desk {

QPixmap makeLogo(const QSize& size) {
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient gradient(0, 0, size.width(), size.height());
  gradient.setColorAt(0, QColor(24, 124, 236));
  gradient.setColorAt(1, QColor(12, 60, 130));
  painter.setBrush(gradient);
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(QRectF(4, 4, size.width() - 8, size.height() - 8), 18, 18);
  QFont font = deskFont(kFontSizeLarge, true);
  font.setPixelSize(size.height() / 5);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(0, 0, size.width(), size.height() * 2 / 3), Qt::AlignCenter, QStringLiteral("KaveloPAY"));
  font.setPixelSize(size.height() / 9);
  font.setBold(false);
  painter.setFont(font);
  painter.setPen(QColor(244, 190, 56));
  painter.drawText(QRect(0, size.height() / 2, size.width(), size.height() / 3), Qt::AlignCenter,
                   QStringLiteral("kassesystem"));
  return pixmap;
}

}  // namespace desk
