#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <optional>

#include <WendriftKit/Task.h>

#include "WendCharts/ChartInteractions.h"
#include "WendCharts/WendChartTheme.h"
#include "WendCharts/ChartWidgets.h"

class QLabel;

namespace WendCharts {

// The one popup of the process that shows a cut-short legend name in full: a tool-tip window
// shown without activation below (or above) the name, selectable, gone 150 ms after the pointer
// leaves it, one second after it appeared when the pointer never entered, or when its entry
// goes. Main thread only.
class LegendRevealController : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kShowDelay{1000};
  static constexpr std::chrono::milliseconds kAutoHide{1000};
  static constexpr std::chrono::milliseconds kHideDelay{150};

  static LegendRevealController& shared();

  // Shows `text` for entry `id` next to `anchor` (global rectangle) over `window`.
  void show(const QString& text, const WendChartTheme& theme, QRect anchor, QWidget* window, quint64 id);
  void hide();
  void hideIfCurrent(quint64 id);
  void pointerChanged(bool inside);
  void scheduleHide();

  QWidget* panel() const { return m_panel; }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  LegendRevealController() = default;
  QPointer<QWidget> m_panel;
  std::optional<quint64> m_currentID;
  bool m_pointerInPanel = false;
  std::optional<WendriftKit::ScopedTask> m_hideTask;
  std::optional<WendriftKit::ScopedTask> m_autoHideTask;
};

// The legend strip: a swatch and name per series in wrapping rows inside a 78-point box; a click
// hides or shows the series, a double click isolates it; entries beyond the box go behind a
// "Show N more" control that expands a scrolling list, collapsed again by a press or scroll
// elsewhere in the window. Main thread only.
class WendLegend : public QWidget {
  Q_OBJECT
 public:
  WendLegend(ChartState& state, QWidget* parent = nullptr);
  ~WendLegend() override;

  void setInputs(const QList<ResolvedChart::Series>& series, const WendChartTheme& theme);
  bool expanded() const { return m_expanded; }
  void setExpanded(bool expanded);
  // Entries shown while collapsed (the rest behind the control).
  int visibleCount() const;
  // Laid-out rectangles: entries by series position, and the control (empty when not shown).
  QList<QRectF> entryRects() const;
  QRectF controlRect() const;
  // The entry's name text, for the reveal anchor.
  QRectF nameRect(int entry) const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return QSize(0, int(m_metrics.boxHeight)); }

  static double entryWidth(const QString& name);
  static double controlWidth(int hiddenCount);
  static double lineHeight();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  std::optional<int> entryAt(QPointF p) const;
  void hoverName(std::optional<int> entry);
  void endReveal();
  QList<QSizeF> entrySizes() const;

  ChartState& m_state;
  QList<ResolvedChart::Series> m_series;
  WendChartTheme m_theme = WendChartTheme::dark();
  LegendMetrics m_metrics;
  bool m_expanded = false;
  double m_scroll = 0;
  ClickArbiter m_clicks;
  std::optional<int> m_hoveredName;
  quint64 m_id = 0;
  std::optional<WendriftKit::ScopedTask> m_showTask;
};

}  // namespace WendCharts
