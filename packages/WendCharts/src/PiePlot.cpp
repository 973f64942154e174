#include "WendCharts/PiePlot.h"

#include <QMouseEvent>
#include <QPainter>
#include <QLineF>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "WendCharts/TooltipPanel.h"

namespace WendCharts {

namespace {

constexpr double kTurn = 2 * std::numbers::pi;

// Angles run clockwise from the top, in radians, on a y-down screen.
QPointF polar(QPointF centre, double angle, double radius) {
  return centre + QPointF(radius * std::sin(angle), -radius * std::cos(angle));
}
// The unit vector across the boundary line at `angle`, towards larger angles.
QPointF across(double angle) { return QPointF(std::cos(angle), std::sin(angle)); }
// Qt's arc angles: degrees counter-clockwise from three o'clock.
double qtDegrees(QPointF v) { return std::atan2(-v.y(), v.x()) * 180 / std::numbers::pi; }

// A rounded corner from the path's current point to `to`, turning clockwise about `centre`.
void cornerTo(QPainterPath& path, QPointF centre, double radius, QPointF to) {
  if (radius <= 0) {
    path.lineTo(to);
    return;
  }
  const double from = qtDegrees(path.currentPosition() - centre);
  double sweep = qtDegrees(to - centre) - from;
  while (sweep > 0) sweep -= 360;
  while (sweep <= -360) sweep += 360;
  path.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), from, sweep);
}

// Along the circle of `radius` about `centre` from one angle to another (clockwise when `to` is larger).
void arcAlong(QPainterPath& path, QPointF centre, double radius, double from, double to) {
  path.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), 90 - from * 180 / std::numbers::pi,
             -(to - from) * 180 / std::numbers::pi);
}

}  // namespace

QPainterPath pieSectorPath(QPointF centre, double outerRadius, double innerRadius, double startFraction,
                           double endFraction, double inset, double cornerRadius) {
  QPainterPath path;
  const double span = endFraction - startFraction;
  if (!(span > 0) || !(outerRadius > 0)) return path;
  const double hole = std::clamp(innerRadius, 0.0, outerRadius);
  if (span >= 1) {
    path.setFillRule(Qt::OddEvenFill);
    path.addEllipse(centre, outerRadius, outerRadius);
    if (hole > 0) path.addEllipse(centre, hole, hole);
    return path;
  }
  const double a0 = startFraction * kTurn, a1 = endFraction * kTurn, angle = a1 - a0;
  const double gap = std::max(0.0, inset);
  // The angle from a boundary line to the centre of a corner circle that lies `radius` from the
  // ring's centre and touches the edge standing `gap` off that line; none when it cannot.
  const auto cornerAngle = [&](double radius, double rounding) -> std::optional<double> {
    if (!(radius > 0)) return std::nullopt;
    const double sine = (gap + rounding) / radius;
    if (sine >= 1) return std::nullopt;
    const double a = std::asin(sine);
    if (!(2 * a < angle)) return std::nullopt;
    return a;
  };
  // A narrow slice takes smaller corners, down to sharp ones.
  double rounding = std::clamp(cornerRadius, 0.0, (outerRadius - hole) / 2);
  std::optional<double> outerAngle, innerAngle;
  for (int attempt = 0;; ++attempt) {
    outerAngle = cornerAngle(outerRadius - rounding, rounding);
    innerAngle = hole > 0 ? cornerAngle(hole + rounding, rounding) : std::nullopt;
    if ((outerAngle && innerAngle) || rounding == 0) break;
    rounding = attempt < 6 ? rounding / 2 : 0;
  }
  if (!outerAngle) return path;
  const QPointF n0 = across(a0), n1 = across(a1);
  if (!innerAngle) {
    // The two edges meet before they reach the hole: a wedge from their meeting point.
    const double det = std::sin(angle);
    if (!(det > 0)) return path;
    const QPointF apex = centre + QPointF(gap * (n1.y() + n0.y()) / det, -gap * (n0.x() + n1.x()) / det);
    if (QLineF(centre, apex).length() >= outerRadius) return path;
    path.moveTo(apex);
    path.lineTo(polar(centre, a0 + *outerAngle, outerRadius));
    arcAlong(path, centre, outerRadius, a0 + *outerAngle, a1 - *outerAngle);
    path.closeSubpath();
    return path;
  }
  const double ro = *outerAngle, ri = *innerAngle;
  const QPointF c1 = polar(centre, a0 + ro, outerRadius - rounding);
  const QPointF c2 = polar(centre, a1 - ro, outerRadius - rounding);
  const QPointF c3 = polar(centre, a1 - ri, hole + rounding);
  const QPointF c4 = polar(centre, a0 + ri, hole + rounding);
  path.moveTo(c1 - rounding * n0);
  cornerTo(path, c1, rounding, polar(centre, a0 + ro, outerRadius));
  arcAlong(path, centre, outerRadius, a0 + ro, a1 - ro);
  cornerTo(path, c2, rounding, c2 + rounding * n1);
  path.lineTo(c3 + rounding * n1);
  cornerTo(path, c3, rounding, polar(centre, a1 - ri, hole));
  arcAlong(path, centre, hole, a1 - ri, a0 + ri);
  cornerTo(path, c4, rounding, c4 - rounding * n0);
  path.closeSubpath();
  return path;
}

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
  const auto [inset, corner] = pieInsetAndRadius(int(current.size()));
  for (const PieSlice& s : current) {
    const QPainterPath path = pieSectorPath(outer.center(), r, inner, s.startFraction, s.endFraction,
                                            current.size() > 1 ? inset : 0, corner);
    if (path.isEmpty()) continue;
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
