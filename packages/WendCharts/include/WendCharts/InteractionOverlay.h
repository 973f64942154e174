#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

#include <WendriftKit/Task.h>

#include "WendCharts/ChartInteractions.h"
#include "WendCharts/ChartWidgets.h"

class QPainter;

namespace WendCharts {

class CartesianPlot;
class TooltipPanel;

// The transparent layer over a cartesian plot: the hover rule and tooltip by category (nearest
// point on point charts), pinning by click, the tooltip's emphasize / toggle / isolate, drag
// selection and pinch of the x window, and the double click that resets it. Main thread only.
class InteractionOverlay : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kDragThreshold = 8;
  static constexpr std::chrono::milliseconds kHideDelay{150};
  static constexpr int kZoomMilliseconds = 180;

  explicit InteractionOverlay(CartesianPlot& plot);

  // Re-reads the plot's inputs into the tooltip (its hidden set, theme).
  void refreshInputs();

  // The operations the platform input calls; public so that tests drive them directly.
  void handleHover(std::optional<QPointF> location);
  std::optional<HoverInfo> hoverInfo(QPointF location);
  void togglePin();
  void closeTooltip();
  void tooltipHoverChanged(bool inside);
  void scheduleHide();
  void dragChanged(QPointF start, QPointF location);
  void dragEnded(QPointF start, QPointF location);
  void pinchChanged(double magnification, QPointF startLocation);
  void pinchEnded();
  void resetZoom();

  const std::optional<HoverInfo>& hover() const { return m_hover; }
  bool pinned() const { return m_pinned; }
  const std::optional<std::pair<QPointF, QPointF>>& dragSelection() const { return m_dragSel; }
  TooltipPanel* tooltip() const { return m_tooltip; }
  // Off: zoom changes apply at once (tests); on: they ease out over 0.18 s.
  static void setAnimatesZoom(bool animate);

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The tooltip card's drop shadow, drawn here under the card (the card fills its own rectangle).
  static void paintTooltipShadow(QPainter& painter, const QRectF& card);
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void setHover(std::optional<HoverInfo> hover);
  void placeTooltip();
  void setWindowAnimated(std::optional<ValueRange> window);

  CartesianPlot& m_plot;
  TooltipPanel* m_tooltip;
  std::optional<HoverInfo> m_hover;
  ScatterIndexMemo m_scatterMemo;
  bool m_tooltipHovered = false;
  std::optional<WendriftKit::ScopedTask> m_hideTask;
  std::optional<std::pair<QPointF, QPointF>> m_dragSel;
  bool m_pinned = false;
  struct Pinch {
    std::optional<ValueRange> base;
    double anchor = 0;
  };
  std::optional<Pinch> m_pinch;
  static constexpr double kMinimumPinchChange = 0.01;
  double m_gestureScale = 1;
  double m_reportedScale = 1;
  QPointF m_gestureStart;
  std::optional<QPointF> m_pressAt;
  bool m_dragging = false;
  ClickArbiter m_clicks;
  QPointer<QVariantAnimation> m_zoom;
};

}  // namespace WendCharts
