#pragma once

#include <QHash>
#include <QImage>
#include <QPolygonF>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include <WendriftKit/Task.h>

#include "WendCharts/WendChartData.h"
#include "WendCharts/ChartInteractions.h"
#include "WendCharts/ChartScales.h"
#include "WendCharts/WendChartTheme.h"
#include "WendCharts/ChartWidgets.h"
#include "WendCharts/PlotFrame.h"

namespace WendCharts {

class InteractionOverlay;

// The smooth line of a line or area mark: centripetal Catmull-Rom (alpha 0.5) through every point,
// as cubic Béziers, each segment held inside the box its two points span.
QPainterPath catmullRomPath(const QList<QPointF>& points);

// The fills under several area series, column by column across `plot`: between the baseline and
// the lines, each band takes the tint of the line on its far side from the baseline, so that
// overlapping areas never add up to one opaque mass and every band shows which line it lies
// under. `curves` are the lines on screen, left to right, one tint each.
void fillLayeredAreas(QPainter& painter, const QList<QPolygonF>& curves, const QList<QColor>& tints, double baseline,
                      const QRectF& plot);

// Reports the live resize of a widget's window: X11 and Wayland report none, so a burst of the
// window's resizes counts as one, ending 150 ms (charts' clock) after the last. Follows the
// widget into another window. Main thread only.
class WindowLiveResizeObserver : public QObject {
  Q_OBJECT
 public:
  WindowLiveResizeObserver(QWidget* watched, std::function<void(bool)> onChange);

 protected:
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  void follow();
  QWidget* m_watched;
  QPointer<QWidget> m_window;
  std::function<void(bool)> m_onChange;
  ResizeBurst m_burst;
  std::optional<WendriftKit::ScopedTask> m_end;
};

// Lines, bars, areas and point clouds over a cached plot frame (computed off the main thread
// above 80,000 visible points), with axes, grid, axis titles, a reference line and the
// interaction overlay on top. A heavy plot (over 2,000 visible points) shows "Resizing…" while
// its window or the host resizes, and for 0.4 s after any other size change. Main thread only.
class CartesianPlot : public QWidget {
  Q_OBJECT
 public:
  struct Inputs {
    WendMark mark = WendMark::line;
    ResolvedChart resolved;
    WendChartTheme theme = WendChartTheme::dark();
    std::optional<QString> xName;
    std::optional<QString> yName;
    std::optional<WendYLine> yLine;
    bool showsAxes = true;
  };
  struct PlotMemo {
    QString key;
    QList<PlottedSeries> series;
    ValueRange yDomain{0, 1};
    bool decimated = false;
    std::optional<QString> pending;
  };
  static constexpr qsizetype kBackgroundPoints = 80000;
  static constexpr qsizetype kHeavyPoints = 2000;
  static constexpr std::chrono::milliseconds kSettle{400};

  CartesianPlot(ChartState& state, QWidget* parent = nullptr);
  ~CartesianPlot() override;

  void setInputs(Inputs inputs);
  const Inputs& inputs() const { return m_inputs; }
  ChartState& state() const { return m_state; }
  InteractionOverlay* overlay() const { return m_overlay; }

  QList<ResolvedChart::Series> visibleSeries() const;
  ValueRange effectiveDomain() const;
  // The plot area and its maps as last drawn (or as they would be drawn now).
  PlotGeometry geometry() const;
  // Brings the memo up to date for `width`; true when the memo holds the frame of that key.
  void refreshMemo(double width);
  // The frame for `width` computed here and now, whatever its size (benchmarks, exports).
  void computeFrameNow(double width);
  const PlotMemo& memo() const { return m_memo; }
  int memoRevision() const { return m_memoRevision; }
  int frameComputations() const { return m_frameComputations; }
  int backgroundStarts() const { return m_backgroundStarts; }

  const std::optional<QString>& emphasized() const { return m_emphasized; }
  void setEmphasized(std::optional<QString> name);

  // The x axis' ticks for a plot `width` wide over `window`: nice numbers on a numeric axis,
  // round times on a time axis, else every so many categories.
  QList<AxisTick> xAxisTicks(double width, ValueRange window) const;

  bool isHeavy() const;
  bool showsResizePlaceholder() const;
  void liveResizeChanged(bool live);
  void handleSizeChange();
  void setExternalResizing(bool resizing);
  bool windowLiveResizing() const { return m_windowLiveResizing; }
  // The placeholder's spinner has its next turn step pending (only while the placeholder shows).
  bool placeholderTurns() const { return m_spinnerFrame.has_value(); }
  bool sizeSettling() const { return m_sizeSettling; }

 Q_SIGNALS:
  void frameLanded();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  static WendriftKit::Task<void> computeInBackground(QPointer<CartesianPlot> self, QString key, WendMark mark,
                                                     QList<ResolvedChart::Series> visible, bool windowed,
                                                     std::optional<double> reference, ValueRange domain, double width);
  void land(PlotFrame frame);
  void take(PlotFrame frame);
  QRectF plotRect(const QList<double>& yTicks) const;
  QList<double> yTicks() const;
  void drawAxes(QPainter& painter, const PlotGeometry& g, const QList<double>& yTicks);
  void drawSeries(QPainter& painter, const PlotGeometry& g);
  void drawPlaceholder(QPainter& painter);
  const QImage& symbol(const QColor& color);
  void syncOverlay();

  ChartState& m_state;
  Inputs m_inputs;
  PlotMemo m_memo;
  int m_memoRevision = 0;
  int m_frameComputations = 0;
  int m_backgroundStarts = 0;
  std::optional<QString> m_emphasized;
  bool m_windowLiveResizing = false;
  bool m_sizeSettling = false;
  bool m_externalResizing = false;
  bool m_laidOut = false;
  std::optional<WendriftKit::ScopedTask> m_resizeSettle;
  std::optional<WendriftKit::ScopedTask> m_frameTask;
  std::optional<WendriftKit::ScopedTask> m_spinnerFrame;
  QHash<QRgb, QImage> m_symbols;
  InteractionOverlay* m_overlay = nullptr;
  WindowLiveResizeObserver* m_resizeObserver = nullptr;
};

}  // namespace WendCharts
