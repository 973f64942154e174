#include "ui/Badge.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include <WendriftKit/TextUtilities.h>

#include "ui/theme/KitFont.h"
#include "ui/KitPaintingParts.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

Badge::Badge(const QString& text, const QColor& color, QWidget* parent) : QWidget(parent), m_text(text), m_color(color) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  onThemeChange(this, [this] {
    updateGeometry();
    update();
  });
}

QString Badge::shownText() const { return WendriftKit::uppercased(m_text); }

QFont Badge::badgeFont() const {
  QFont font = systemFont(8.5 * ThemeHolder::shared().fontScale.get(), QFont::Bold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
  return font;
}

QSize Badge::sizeHint() const {
  const QFontMetricsF metrics(badgeFont());
  return QSize(int(std::ceil(metrics.horizontalAdvance(shownText()) + 12)), int(std::ceil(metrics.height() + 4)));
}

void Badge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = m_color;
  fill.setAlphaF(0.14f);
  painter.fillPath(roundedPath(QRectF(rect()), height() / 2.0), fill);
  painter.setFont(badgeFont());
  painter.setPen(m_color);
  painter.drawText(rect(), Qt::AlignCenter, shownText());
}

}  // namespace Wendrift
