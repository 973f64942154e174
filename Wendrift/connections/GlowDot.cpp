#include "connections/GlowDot.h"

#include <QPainter>
#include <QRadialGradient>

#include <cstring>

namespace Wendrift {

QColor healthDotColor(const Palette& palette, const std::optional<ConnectionHealth>& health) {
  const char* slot = ConnectionHealth::dotColorSlot(health);
  if (std::strcmp(slot, "onlineDot") == 0) return palette.onlineDot;
  if (std::strcmp(slot, "error") == 0) return palette.error;
  return palette.textFaint;
}

namespace {
constexpr int kDot = 8;
constexpr int kBlur = 4;
}  // namespace

GlowDot::GlowDot(QColor color, QWidget* parent) : QWidget(parent), m_color(std::move(color)) {
  setFixedSize(kDot + 2 * kBlur, kDot + 2 * kBlur);
  setAttribute(Qt::WA_TranslucentBackground);
}

void GlowDot::setColor(const QColor& color) {
  if (color == m_color) return;
  m_color = color;
  update();
}

void GlowDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = QRectF(rect()).center();
  // The glow: the colour at 70 % fading out over the blur radius beyond the dot's edge.
  QRadialGradient glow(centre, kDot / 2.0 + kBlur);
  QColor inner = m_color;
  inner.setAlphaF(0.7 * m_color.alphaF());
  QColor outer = m_color;
  outer.setAlphaF(0);
  glow.setColorAt(0, inner);
  glow.setColorAt(double(kDot) / (kDot + 2 * kBlur), inner);
  glow.setColorAt(1, outer);
  painter.setPen(Qt::NoPen);
  painter.setBrush(glow);
  painter.drawEllipse(centre, kDot / 2.0 + kBlur, kDot / 2.0 + kBlur);
  painter.setBrush(m_color);
  painter.drawEllipse(centre, kDot / 2.0, kDot / 2.0);
}

}  // namespace Wendrift
