#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <span>
#include <utility>

#include "WendCharts/WendChartData.h"

// What a cartesian plot draws: the visible series thinned to a budget that follows the plot's
// width, and the y domain of what the x window shows. Pure functions; any thread.
namespace WendCharts {

struct PlottedSeries {
  ResolvedChart::Series series;
  // A sub-list of `series.points`, same values and ids, same order.
  QList<ResolvedChart::Point> plotted;
};

struct PlotFrame {
  QString key;
  QList<PlottedSeries> series;
  ValueRange yDomain{0, 1};
  bool decimated = false;
};

// Points one series may draw: 8,000 shared among the series, two per point of width, at least 250.
int pointBudget(int seriesCount, double width);
// Start and end (exclusive) of the points in [lower, upper] plus one neighbour on each side.
std::pair<qsizetype, qsizetype> windowSlice(std::span<const ResolvedChart::Point> points, double lower, double upper);
// The first and last point and, per bucket of the interior (target / 2 buckets), its lowest and
// highest; the input itself when target < 4 or target >= its size.
QList<ResolvedChart::Point> minMaxBuckets(std::span<const ResolvedChart::Point> points, int target);
// Largest-triangle-three-buckets: exactly `target` points, first and last among them; the input
// itself when target < 3 or target >= its size.
QList<ResolvedChart::Point> lttbDownsample(std::span<const ResolvedChart::Point> points, int target);

PlotFrame makePlotFrame(const QString& key, WendMark mark, const QList<ResolvedChart::Series>& visible, bool windowed,
                        std::optional<double> referenceValue, ValueRange domain, double width);

// Each name as its UTF-8 byte count, ":" and the name, run together: "1:a2:bc".
QString seriesNamesKey(const QList<ResolvedChart::Series>& series);
// Everything a frame depends on: stamp, mark, domain, whole width, reference value, visible names.
QString plotMemoKey(std::int64_t stamp, WendMark mark, ValueRange domain, double width,
                    std::optional<double> referenceValue, const QList<ResolvedChart::Series>& visible);
// Bar width in points for `seriesCount` plotted series over `domain` on a plot `width` wide.
double barWidth(int seriesCount, double width, ValueRange domain);

}  // namespace WendCharts
