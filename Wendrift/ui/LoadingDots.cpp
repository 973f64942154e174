#include "ui/LoadingDots.h"

#include <QPainter>
#include <cmath>

namespace Wendrift {

LoadingDots::LoadingDots(QColor color, QWidget* parent) : QWidget(parent), m_color(color) {
  m_cycle.setStartValue(0.0);
  m_cycle.setEndValue(1.0);
  m_cycle.setDuration(1200);
  m_cycle.setLoopCount(-1);
  connect(&m_cycle, &QVariantAnimation::valueChanged, this, [this] { update(); });
  setFixedSize(sizeHint());
}

void LoadingDots::setColor(QColor color) {
  m_color = color;
  update();
}

void LoadingDots::showEvent(QShowEvent*) { m_cycle.start(); }

void LoadingDots::hideEvent(QHideEvent*) { m_cycle.stop(); }

void LoadingDots::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const double phase = m_cycle.currentValue().toDouble();
  const QPointF centre = QRectF(rect()).center();
  for (int i = 0; i < 3; ++i) {
    // Each dot peaks a third of a cycle after the one before it.
    const double wave = 0.5 + 0.5 * std::cos(2 * M_PI * (phase - i / 3.0));
    QColor dot = m_color;
    dot.setAlphaF(m_color.alphaF() * (0.3 + 0.7 * wave));
    painter.setBrush(dot);
    painter.drawEllipse(QPointF(centre.x() + (i - 1) * 10, centre.y()), 2.5, 2.5);
  }
}

}  // namespace Wendrift
