#include "WendCharts/PiePlot.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

#include "WendCharts/TooltipPanel.h"

namespace WendCharts {

PiePlot::PiePlot(QWidget* parent) : QWidget(parent), m_tooltip(new TooltipPanel(this)) {
  setMouseTracking(true);
  m_tooltip->hide();
  m_tooltip->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PiePlot::setInputs(const ResolvedChart& resolved, const WendChartTheme& theme, const QSet<QString>& hidden) {
  m_resolved = resolved;
  m_theme = theme;
  m_hidden = hidden;
  hoverAt(m_cursor);
  update();
}

QRectF PiePlot::ringRect() const {
  const double side = std::min(width(), height());
  return QRectF((width() - side) / 2, (height() - side) / 2, side, side);
}

void PiePlot::hoverAt(std::optional<QPointF> location) {
  m_cursor = location;
  const QList<PieSlice> current = slices();
  const std::optional<int> hit = location ? pieHitTest(current, *location, ringRect()) : std::nullopt;
  if (hit != m_hoveredSlice) {
    m_hoveredSlice = hit;
    update();
  }
  const bool shown = m_cursor && m_hoveredSlice &&
                     std::any_of(current.cbegin(), current.cend(), [&](const PieSlice& s) { return s.index == *m_hoveredSlice; });
  if (!shown) {
    m_tooltip->hide();
    return;
  }
  m_tooltip->setContent(pieHoverInfo(current, *m_hoveredSlice, *m_cursor), m_theme, false, false, {}, {});
  const QPointF centre = pieTooltipCenter(size(), *m_cursor);
  m_tooltip->move(int(std::round(centre.x() - m_tooltip->width() / 2.0)), int(std::round(centre.y() - m_tooltip->height() / 2.0)));
  m_tooltip->show();
  m_tooltip->raise();
}

void PiePlot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QList<PieSlice> current = slices();
  const QRectF outer = ringRect();
  const double r = outer.width() / 2, inner = r * kPieInnerRatio;
  const QPointF c = outer.center();
  const double inset = pieInsetAndRadius(int(current.size())).first;
  for (const PieSlice& s : current) {
    // Angles clockwise from the top; Qt's run counter-clockwise from three o'clock.
    const double spanTurn = s.endFraction - s.startFraction;
    const double insetTurnOuter = current.size() > 1 ? inset / (2 * std::numbers::pi * r) : 0;
    const double insetTurnInner = current.size() > 1 ? inset / (2 * std::numbers::pi * std::max(inner, 1.0)) : 0;
    if (spanTurn <= 2 * insetTurnOuter) continue;
    const double a0 = 90 - (s.startFraction + insetTurnOuter) * 360;
    const double sweep = -(spanTurn - 2 * insetTurnOuter) * 360;
    const double b0 = 90 - (s.endFraction - insetTurnInner) * 360;
    const double backSweep = (std::max(0.0, spanTurn - 2 * insetTurnInner)) * 360;
    QPainterPath path;
    path.arcMoveTo(outer, a0);
    path.arcTo(outer, a0, sweep);
    const QRectF hole(c.x() - inner, c.y() - inner, inner * 2, inner * 2);
    path.arcTo(hole, b0, backSweep);
    path.closeSubpath();
    QColor colour = m_theme.color(s.index);
    if (m_hoveredSlice && *m_hoveredSlice != s.index) colour = withOpacity(colour, 0.55);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(path);
  }
}

void PiePlot::mouseMoveEvent(QMouseEvent* event) { hoverAt(event->position()); }

void PiePlot::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  hoverAt(std::nullopt);
}

}  // namespace WendCharts
