#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "WendCharts/WendChartData.h"
#include "WendCharts/ScatterHitIndex.h"

// The arithmetic of hover, hit tests, placements, zoom, pinch and legend overflow, as plain
// functions over plain values, so that the widgets only route input and paint.
namespace WendCharts {

// A plot area and its linear maps between data values and points. A domain whose span is 0 or
// not finite maps every value to the middle of the area (and every point to the domain's middle).
struct PlotGeometry {
  QRectF plot;
  ValueRange x{0, 1};
  ValueRange y{0, 1};
  // The data x at `offset` points from the plot's left edge; none without a plot area.
  std::optional<double> valueAtX(double offset) const;
  // Offsets from the plot's left (top) edge.
  std::optional<double> positionForX(double value) const;
  std::optional<double> positionForY(double value) const;
  // Overlay coordinates of a data point (the plot's origin added).
  std::optional<QPointF> place(double xValue, double yValue) const;
};

struct HoverInfo {
  struct Row {
    int id = 0;
    QString name;
    QString text;
    bool operator==(const Row&) const = default;
  };
  QString header;
  QList<Row> rows;
  double ruleX = 0;
  QPointF cursor;
  bool showRule = false;
  bool operator==(const HoverInfo&) const = default;
};

// Whether `p` lies inside `r` (minimum edges included, maximum excluded).
bool insideRect(const QRectF& r, QPointF p);
// Rounded to the nearest integer, halves away from zero.
double roundHalfAway(double value);

// The category read-out at `location`: every visible series' value there, largest first.
std::optional<HoverInfo> categoryHoverInfo(QPointF location, const PlotGeometry& geometry, const ResolvedChart& resolved,
                                           const QList<ResolvedChart::Series>& visible, ValueRange domain);

// The overlay's scatter index cache: reused while its signature holds and both sentinels sit
// within 0.5 pt of where the geometry now places them.
struct ScatterIndexMemo {
  std::shared_ptr<ScatterHitIndex> index;
  int builds = 0;
};
constexpr qsizetype kScatterIndexLimit = 50000;
QString scatterSignature(std::int64_t stamp, ValueRange domain, QSizeF plotSize, const QList<ResolvedChart::Series>& visible);
// The nearest-point read-out (radius 14) through the memo; none above 50,000 visible points.
std::optional<HoverInfo> scatterHoverInfo(QPointF location, const PlotGeometry& geometry, const ResolvedChart& resolved,
                                          const QList<ResolvedChart::Series>& visible, ValueRange domain,
                                          ScatterIndexMemo& memo);

// Centre of the 232-point tooltip for a read-out of `rows` rows at `cursor` in a W × H overlay.
QPointF tooltipCenter(QSizeF overlay, QPointF cursor, int rows);

// Zoom. A drag from start to end (overlay x) selects a window when it spans the minimum.
std::optional<ValueRange> dragSelection(double startX, double endX, const PlotGeometry& geometry, ValueRange full,
                                        bool numericX);
// The band a drag draws: its left and right, clamped into the plot.
std::pair<double, double> selectionBand(double startX, double currentX, const QRectF& plot);
// The window of a pinch report: `magnification` since the start, from `base` (none: the whole
// domain) around `anchor`; none means the whole domain.
std::optional<ValueRange> pinchWindow(double magnification, std::optional<ValueRange> base, double anchor,
                                      ValueRange full, bool numericX);

// Pie.
struct PieSlice {
  int index = 0;
  QString name;
  double value = 0;
  double startFraction = 0;
  double endFraction = 0;
  bool operator==(const PieSlice&) const = default;
};
QList<PieSlice> pieSlices(const ResolvedChart& resolved, const QSet<QString>& hidden);
// The slice cache's key: the stamp, then each hidden name (sorted) length-prefixed, so that
// names holding "|" cannot run together.
QString pieSliceKey(std::int64_t stamp, const QSet<QString>& hidden);
// Through the process-wide cache (main thread only), emptied when it passes 32 entries.
QList<PieSlice> cachedPieSlices(const ResolvedChart& resolved, const QSet<QString>& hidden);
int pieSliceCacheSize();
std::optional<int> pieHitTest(const QList<PieSlice>& slices, QPointF p, const QRectF& area);
// Angular inset and corner radius for n slices.
std::pair<double, double> pieInsetAndRadius(int sliceCount);
QPointF pieTooltipCenter(QSizeF overlay, QPointF cursor);
HoverInfo pieHoverInfo(const QList<PieSlice>& slices, int index, QPointF cursor);
constexpr double kPieInnerRatio = 0.588;

// Legend.
constexpr int kLegendNameChars = 16;
QString legendDisplayName(const QString& name);
bool legendNameTruncated(const QString& name);
struct LegendMetrics {
  double hSpacing = 14;
  double vSpacing = 5;
  double hPad = 12;
  double topPad = 8;
  double bottomPad = 6;
  double boxHeight = 78;
};
// How many leading entries the collapsed legend shows; the rest (count − result) go to the
// "Show N more" control, whose width for N is `controlWidth(N)`.
int legendVisibleCount(const QList<double>& entryWidths, const std::function<double(int)>& controlWidth,
                       double available, double lineHeight, const LegendMetrics& metrics);
// Whether `widths` fit in `rowLimit` rows of width `available`.
bool legendRowsFit(const QList<double>& widths, double available, double hSpacing, int rowLimit, int* placed = nullptr);

// Windowing systems that report no live resize: a burst of resize events counts as one, ending
// 150 ms after the last.
class ResizeBurst {
 public:
  static constexpr std::chrono::milliseconds kQuiet{150};
  // A resize arrived; true when it starts a burst. The caller (re)starts its kQuiet timer.
  bool noteResize() { return !std::exchange(m_active, true); }
  // The quiet timer ran out; true when a burst was under way.
  bool quietEnded() { return std::exchange(m_active, false); }
  bool active() const { return m_active; }

 private:
  bool m_active = false;
};

}  // namespace WendCharts
