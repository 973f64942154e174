#include "ui/LoadingDots.h"

#include <QPainter>
#include <cmath>

#include "ui/FrameTicker.h"

namespace Wendrift {

LoadingDots::LoadingDots(QColor color, QWidget* parent)
    : QWidget(parent), m_color(color), m_tick(new FrameTick(this, FrameTick::kTwentyPerSecondMs)) {
  setFixedSize(sizeHint());
}

void LoadingDots::setColor(QColor color) {
  m_color = color;
  update();
}

bool LoadingDots::isAnimating() const { return m_tick->isTicking(); }

double LoadingDots::dotOpacity(int index, double t) { return 0.3 + 0.6 * (std::sin(4 * (t + 0.18 * index)) + 1) / 2; }

void LoadingDots::paint(QPainter& painter, QSizeF size, const QColor& color, double t) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  constexpr double dot = 6, gap = 5;
  const double left = (size.width() - (3 * dot + 2 * gap)) / 2, top = (size.height() - dot) / 2;
  for (int i = 0; i < 3; ++i) {
    QColor fill = color;
    fill.setAlphaF(float(color.alphaF() * dotOpacity(i, t)));
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(left + i * (dot + gap), top, dot, dot));
  }
  painter.restore();
}

void LoadingDots::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint(painter, size(), m_color, frameTime());
}

}  // namespace Wendrift
