#include "WendCharts/InteractionOverlay.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>

#include <cmath>
#include <QPainter>

#include "WendCharts/CartesianPlot.h"
#include "WendCharts/ChartTiming.h"
#include "WendCharts/TooltipPanel.h"

namespace WendCharts {

namespace {
bool g_animateZoom = true;
}

void InteractionOverlay::setAnimatesZoom(bool animate) { g_animateZoom = animate; }

InteractionOverlay::InteractionOverlay(CartesianPlot& plot) : QWidget(&plot), m_plot(plot), m_tooltip(new TooltipPanel(this)) {
  setMouseTracking(true);
  setAttribute(Qt::WA_AcceptTouchEvents);
  grabGesture(Qt::PinchGesture);
  m_tooltip->hide();
  m_tooltip->setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(m_tooltip, &TooltipPanel::pointerInside, this, [this](bool inside) {
    if (m_pinned) tooltipHoverChanged(inside);
  });
}

void InteractionOverlay::refreshInputs() {
  if (m_hover) setHover(m_hover);
}

void InteractionOverlay::setHover(std::optional<HoverInfo> hover) {
  m_hover = std::move(hover);
  if (!m_hover) {
    m_tooltip->hide();
    update();
    return;
  }
  const auto& inputs = m_plot.inputs();
  TooltipPanel::Callbacks callbacks;
  callbacks.onClose = [this] { closeTooltip(); };
  callbacks.onEmphasize = [this](std::optional<QString> name) { m_plot.setEmphasized(std::move(name)); };
  callbacks.onToggle = [this](const QString& name) { m_plot.state().toggle(name); };
  callbacks.onIsolate = [this](const QString& name) {
    m_plot.state().setHidden(ResolvedChart::isolate(name, m_plot.inputs().resolved.names(), m_plot.state().hidden()));
  };
  m_tooltip->setContent(*m_hover, inputs.theme, inputs.resolved.series.size() == 1, m_pinned, m_plot.state().hidden(),
                        std::move(callbacks));
  m_tooltip->setAttribute(Qt::WA_TransparentForMouseEvents, !m_pinned);
  placeTooltip();
  m_tooltip->show();
  m_tooltip->raise();
  update();
}

void InteractionOverlay::placeTooltip() {
  if (!m_hover) return;
  const QPointF centre = tooltipCenter(size(), m_hover->cursor, int(m_hover->rows.size()));
  const QSize s = m_tooltip->size();
  m_tooltip->move(int(std::round(centre.x() - s.width() / 2.0)), int(std::round(centre.y() - s.height() / 2.0)));
}

std::optional<HoverInfo> InteractionOverlay::hoverInfo(QPointF location) {
  const PlotGeometry g = m_plot.geometry();
  if (!insideRect(g.plot, location)) return std::nullopt;
  const auto& resolved = m_plot.inputs().resolved;
  if (m_plot.inputs().mark == WendMark::point) {
    return scatterHoverInfo(location, g, resolved, m_plot.visibleSeries(), m_plot.effectiveDomain(), m_scatterMemo);
  }
  return categoryHoverInfo(location, g, resolved, m_plot.visibleSeries(), m_plot.effectiveDomain());
}

void InteractionOverlay::handleHover(std::optional<QPointF> location) {
  if (m_pinned) return;
  if (!location) {
    scheduleHide();
    return;
  }
  if (m_dragSel) return;
  if (m_tooltipHovered) return;
  m_hideTask.reset();
  setHover(hoverInfo(*location));
}

void InteractionOverlay::togglePin() {
  if (m_pinned) {
    m_pinned = false;
    m_tooltipHovered = false;
    m_plot.setEmphasized(std::nullopt);
    if (m_hover) setHover(m_hover);
    scheduleHide();
  } else if (m_hover) {
    m_pinned = true;
    m_hideTask.reset();
    setHover(m_hover);
  }
}

void InteractionOverlay::closeTooltip() {
  m_pinned = false;
  m_tooltipHovered = false;
  m_plot.setEmphasized(std::nullopt);
  if (m_hover) setHover(m_hover);
  scheduleHide();
}

void InteractionOverlay::tooltipHoverChanged(bool inside) {
  m_tooltipHovered = inside;
  if (inside) {
    m_hideTask.reset();
  } else {
    scheduleHide();
  }
}

void InteractionOverlay::scheduleHide() {
  m_hideTask.reset();
  m_hideTask.emplace(ChartTiming::after(kHideDelay, this, [this] {
    if (m_tooltipHovered || m_pinned) return;
    m_plot.setEmphasized(std::nullopt);
    setHover(std::nullopt);
  }));
}

void InteractionOverlay::dragChanged(QPointF start, QPointF location) {
  if (!insideRect(m_plot.geometry().plot, start)) return;
  m_pinned = false;
  m_tooltipHovered = false;
  m_plot.setEmphasized(std::nullopt);
  m_dragSel = std::pair(start, location);
  m_hideTask.reset();
  setHover(std::nullopt);
  update();
}

void InteractionOverlay::dragEnded(QPointF start, QPointF location) {
  if (!m_dragSel) return;
  const auto& resolved = m_plot.inputs().resolved;
  if (const auto window = WendCharts::dragSelection(start.x(), location.x(), m_plot.geometry(), resolved.fullDomain, resolved.numericX)) {
    setWindowAnimated(window);
  }
  m_dragSel.reset();
  update();
}

void InteractionOverlay::pinchChanged(double magnification, QPointF startLocation) {
  const PlotGeometry g = m_plot.geometry();
  if (!m_pinch) {
    if (!insideRect(g.plot, startLocation)) return;
    if (m_pinned) {
      m_pinned = false;
      m_tooltipHovered = false;
      m_plot.setEmphasized(std::nullopt);
    }
    setHover(std::nullopt);
    const ValueRange domain = m_plot.effectiveDomain();
    const double anchor = g.valueAtX(startLocation.x() - g.plot.left()).value_or((domain.lower + domain.upper) * 0.5);
    m_pinch = Pinch{m_plot.state().xWindow(), anchor};
  }
  const auto& resolved = m_plot.inputs().resolved;
  m_plot.state().setXWindow(pinchWindow(magnification, m_pinch->base, m_pinch->anchor, resolved.fullDomain, resolved.numericX));
}

void InteractionOverlay::pinchEnded() { m_pinch.reset(); }

void InteractionOverlay::resetZoom() {
  m_pinned = false;
  m_tooltipHovered = false;
  m_plot.setEmphasized(std::nullopt);
  if (m_hover) setHover(m_hover);
  setWindowAnimated(std::nullopt);
}

void InteractionOverlay::setWindowAnimated(std::optional<ValueRange> window) {
  if (m_zoom) m_zoom->stop();
  const ValueRange from = m_plot.effectiveDomain();
  const ValueRange to = window.value_or(m_plot.inputs().resolved.fullDomain);
  if (!g_animateZoom || !isVisible()) {
    m_plot.state().setXWindow(window);
    return;
  }
  auto* animation = new QVariantAnimation(this);
  animation->setDuration(kZoomMilliseconds);
  animation->setEasingCurve(QEasingCurve::OutCubic);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  connect(animation, &QVariantAnimation::valueChanged, this, [this, from, to](const QVariant& value) {
    const double t = value.toDouble();
    m_plot.state().setXWindow(ValueRange{from.lower + (to.lower - from.lower) * t, from.upper + (to.upper - from.upper) * t});
  });
  connect(animation, &QVariantAnimation::finished, this, [this, window] { m_plot.state().setXWindow(window); });
  m_zoom = animation;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void InteractionOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF plot = m_plot.geometry().plot;
  const auto& theme = m_plot.inputs().theme;
  if (m_dragSel) {
    const auto [lo, hi] = selectionBand(m_dragSel->first.x(), m_dragSel->second.x(), plot);
    const QRectF band((lo + hi) / 2 - std::max(1.0, hi - lo) / 2, plot.top(), std::max(1.0, hi - lo), plot.height());
    painter.fillRect(band, withOpacity(theme.gradientStart, 0.12));
    painter.setPen(QPen(withOpacity(theme.gradientStart, 0.45), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.drawRect(band.adjusted(0.5, 0.5, -0.5, -0.5));
    return;
  }
  if (m_hover && m_hover->showRule) {
    painter.fillRect(QRectF(m_hover->ruleX - 0.5, plot.top(), 1, plot.height()), withOpacity(theme.axisLabel, 0.35));
  }
  if (m_tooltip->isVisible()) paintTooltipShadow(painter, QRectF(m_tooltip->geometry()));
}

void InteractionOverlay::paintTooltipShadow(QPainter& painter, const QRectF& card) {
  // Black at 0.28 blurred over 10 points, 3 points down: rings that fade outwards, their sum
  // reaching the full opacity at the card's edge.
  constexpr double kShadowOpacity = 0.28;
  constexpr int kShadowBlur = 10;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QRectF shape = card.translated(0, 3);
  for (int ring = kShadowBlur; ring >= 1; --ring) {
    const double spread = ring;
    QColor shade(0, 0, 0);
    shade.setAlphaF(float(kShadowOpacity * 2.0 / (kShadowBlur * (kShadowBlur + 1)) * (kShadowBlur - ring + 1)));
    painter.setBrush(shade);
    painter.drawRoundedRect(shape.adjusted(-spread, -spread, spread, spread), 6 + spread, 6 + spread);
  }
  painter.restore();
}

void InteractionOverlay::mouseMoveEvent(QMouseEvent* event) {
  const QPointF p = event->position();
  if (m_pressAt && (event->buttons() & Qt::LeftButton)) {
    if (!m_dragging && QLineF(*m_pressAt, p).length() >= kDragThreshold) m_dragging = true;
    if (m_dragging) {
      dragChanged(*m_pressAt, p);
      return;
    }
  }
  handleHover(p);
}

void InteractionOverlay::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    m_pressAt = event->position();
    m_dragging = false;
  }
}

void InteractionOverlay::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const auto start = std::exchange(m_pressAt, std::nullopt);
  if (std::exchange(m_dragging, false) && start) {
    dragEnded(*start, event->position());
    return;
  }
  if (m_clicks.swallowRelease()) return;
  m_clicks.click(this, [this] { togglePin(); });
}

void InteractionOverlay::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  m_clicks.doubleClick([this] { resetZoom(); });
}

void InteractionOverlay::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  // Entering the pinned tooltip is not leaving the chart.
  if (m_tooltip->isVisible() && m_tooltip->geometry().contains(mapFromGlobal(QCursor::pos()))) return;
  handleHover(std::nullopt);
}

bool InteractionOverlay::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    switch (gesture->gestureType()) {
      case Qt::BeginNativeGesture:
        m_gestureScale = 1;
        m_reportedScale = 1;
        m_gestureStart = gesture->position();
        return true;
      case Qt::ZoomNativeGesture:
        if (m_gestureScale == 1 && !m_pinch) m_gestureStart = gesture->position();
        // Each report is a step; the window follows the product since the gesture began, and
        // moves only once it has changed by a hundredth since it last moved, so the touchpad's
        // trembling steps do not redraw the chart.
        m_gestureScale *= 1 + gesture->value();
        if (std::abs(m_gestureScale - m_reportedScale) >= kMinimumPinchChange) {
          m_reportedScale = m_gestureScale;
          pinchChanged(m_gestureScale, m_gestureStart);
        }
        return true;
      case Qt::EndNativeGesture:
        m_gestureScale = 1;
        m_reportedScale = 1;
        pinchEnded();
        return true;
      default: break;
    }
  }
  return QWidget::event(event);
}

}  // namespace WendCharts
