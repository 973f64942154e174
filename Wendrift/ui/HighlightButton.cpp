#include "ui/HighlightButton.h"

#include <QPainter>

#include "ui/theme/KitFont.h"
#include "ui/KitPaintingParts.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

HighlightButton::HighlightButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setText(text);
  setFixedHeight(32);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  auto restyle = [this] {
    setFont(systemFont(12.5 * ThemeHolder::shared().fontScale.get(), QFont::DemiBold));
    update();
  };
  restyle();
  onThemeChange(this, restyle);
}

QSize HighlightButton::sizeHint() const { return {fontMetrics().horizontalAdvance(text()) + 24, 32}; }

void HighlightButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = ThemeHolder::shared().highlightColor(&Palette::accent);
  if (isDown()) fill = fill.darker(110);
  painter.fillPath(roundedPath(QRectF(rect()), 8), fill);
  painter.setPen(ThemeHolder::shared().textOnHighlight());
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace Wendrift
