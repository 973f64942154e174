#include "ui/Hairline.h"

#include <QEvent>
#include <QPainter>

#include "ui/ThemeWatch.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

Hairline::Hairline(QWidget* parent, double opacity) : QWidget(parent), m_opacity(opacity) {
  setFixedHeight(1);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  onThemeChange(this, [this] { update(); });
}

Hairline* Hairline::alongBottom(QWidget* row, double opacity) {
  auto* line = new Hairline(row, opacity);
  row->installEventFilter(line);
  line->setGeometry(0, row->height() - 1, row->width(), 1);
  return line;
}

bool Hairline::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize)
    setGeometry(0, parentWidget()->height() - 1, parentWidget()->width(), 1);
  return false;
}

void Hairline::paintEvent(QPaintEvent*) {
  QColor color = ThemeHolder::shared().palette->border;
  color.setAlphaF(color.alphaF() * m_opacity);
  QPainter(this).fillRect(rect(), color);
}

}  // namespace Wendrift
