#include "WendCharts/ChartInteractions.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "WendCharts/ChartScales.h"
#include "WendCharts/PlotFrame.h"

namespace WendCharts {

namespace {
bool usableSpan(const ValueRange& r) { return std::isfinite(r.span()) && r.span() != 0; }
}  // namespace

std::optional<double> PlotGeometry::valueAtX(double offset) const {
  if (!(plot.width() > 0) || !(plot.height() > 0)) return std::nullopt;
  if (!usableSpan(x)) return (x.lower + x.upper) / 2;
  return x.lower + offset / plot.width() * x.span();
}

std::optional<double> PlotGeometry::positionForX(double value) const {
  if (!(plot.width() > 0) || !std::isfinite(value)) return std::nullopt;
  if (!usableSpan(x)) return plot.width() / 2;
  return (value - x.lower) / x.span() * plot.width();
}

std::optional<double> PlotGeometry::positionForY(double value) const {
  if (!(plot.height() > 0) || !std::isfinite(value)) return std::nullopt;
  if (!usableSpan(y)) return plot.height() / 2;
  return (y.upper - value) / y.span() * plot.height();
}

std::optional<QPointF> PlotGeometry::place(double xValue, double yValue) const {
  const auto px = positionForX(xValue), py = positionForY(yValue);
  if (!px || !py) return std::nullopt;
  return QPointF(plot.left() + *px, plot.top() + *py);
}

bool insideRect(const QRectF& r, QPointF p) {
  return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}

double roundHalfAway(double value) { return std::round(value); }

std::optional<HoverInfo> categoryHoverInfo(QPointF location, const PlotGeometry& geometry, const ResolvedChart& resolved,
                                           const QList<ResolvedChart::Series>& visible, ValueRange domain) {
  if (!insideRect(geometry.plot, location)) return std::nullopt;
  const auto v = geometry.valueAtX(location.x() - geometry.plot.left());
  if (!v) return std::nullopt;
  const double rounded = roundHalfAway(*v);
  if (!(rounded >= 0) || rounded >= double(resolved.categories.size())) return std::nullopt;
  if (rounded < domain.lower - 0.5 || rounded > domain.upper + 0.5) return std::nullopt;
  const auto i = qsizetype(rounded);
  struct Entry {
    const ResolvedChart::Series* series;
    double value;
  };
  QList<Entry> entries;
  for (const auto& s : visible) {
    if (const auto value = s.value(i)) entries.append({&s, *value});
  }
  if (entries.isEmpty()) return std::nullopt;
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.value != b.value) return a.value > b.value;
    return a.series->index < b.series->index;
  });
  HoverInfo info;
  info.header = resolved.categories[i];
  for (const Entry& e : entries) info.rows.append({e.series->index, e.series->name, formatChartValue(e.value, true)});
  const double x = geometry.positionForX(double(i)).value_or(location.x() - geometry.plot.left());
  info.ruleX = geometry.plot.left() + x;
  info.cursor = location;
  info.showRule = true;
  return info;
}

QString scatterSignature(std::int64_t stamp, ValueRange domain, QSizeF plotSize, const QList<ResolvedChart::Series>& visible) {
  return QString::number(stamp) + u'|' + shortestDouble(domain.lower) + u',' + shortestDouble(domain.upper) + u'|' +
         QString::number(qint64(std::trunc(plotSize.width()))) + u'x' + QString::number(qint64(std::trunc(plotSize.height()))) +
         u'|' + seriesNamesKey(visible);
}

std::optional<HoverInfo> scatterHoverInfo(QPointF location, const PlotGeometry& geometry, const ResolvedChart& resolved,
                                          const QList<ResolvedChart::Series>& visible, ValueRange domain,
                                          ScatterIndexMemo& memo) {
  qsizetype total = 0;
  for (const auto& s : visible) total += s.points.size();
  if (total > kScatterIndexLimit) return std::nullopt;
  const QString signature = scatterSignature(resolved.stamp, domain, geometry.plot.size(), visible);
  bool reuse = memo.index && memo.index->key() == signature;
  if (reuse) {
    for (const auto& sentinel : memo.index->sentinels()) {
      if (sentinel.seriesIndex >= visible.size() || sentinel.pointIndex >= visible[sentinel.seriesIndex].points.size()) {
        reuse = false;
        break;
      }
      const auto& p = visible[sentinel.seriesIndex].points[sentinel.pointIndex];
      const auto at = geometry.place(p.x, p.y);
      if (!at) continue;
      if (std::abs(at->x() - sentinel.position.x()) > 0.5 || std::abs(at->y() - sentinel.position.y()) > 0.5) {
        reuse = false;
        break;
      }
    }
  }
  if (!reuse) {
    auto index = std::make_shared<ScatterHitIndex>(signature);
    for (qsizetype si = 0; si < visible.size(); ++si) {
      const auto& points = visible[si].points;
      for (qsizetype pi = 0; pi < points.size(); ++pi) {
        if (const auto at = geometry.place(points[pi].x, points[pi].y)) index->insert(int(si), int(pi), *at);
      }
    }
    memo.index = std::move(index);
    ++memo.builds;
  }
  const auto hit = memo.index->nearest(location, 14);
  if (!hit) return std::nullopt;
  const auto& series = visible[hit->seriesIndex];
  const auto& point = series.points[hit->pointIndex];
  HoverInfo info;
  info.header = series.name.isEmpty() ? QStringLiteral("\u2014") : series.name;
  info.rows.append({series.index, QString(),
                    QStringLiteral("(") + formatChartValue(point.x, true) + QStringLiteral(", ") +
                        formatChartValue(point.y, true) + QStringLiteral(")")});
  info.cursor = location;
  return info;
}

QPointF tooltipCenter(QSizeF overlay, QPointF c, int rows) {
  const double w = overlay.width(), h = overlay.height();
  const double half = std::min(rows * 19.0 + 30 + 8, 240.0) / 2;
  const double x0 = w >= c.x() + 16 + 232 ? c.x() + 16 + 116 : c.x() - 16 - 116;
  const double x = std::min(std::max(x0, 116.0), std::max(w - 116, 116.0));
  const double y = std::min(std::max(c.y(), half + 2), std::max(h - half - 2, half));
  return {x, y};
}

std::optional<ValueRange> dragSelection(double startX, double endX, const PlotGeometry& geometry, ValueRange full,
                                        bool numericX) {
  const auto a = geometry.valueAtX(startX - geometry.plot.left());
  const auto b = geometry.valueAtX(endX - geometry.plot.left());
  if (!a || !b) return std::nullopt;
  const double lo = std::max(std::min(*a, *b), full.lower);
  const double hi = std::min(std::max(*a, *b), full.upper);
  const double minimum = numericX ? std::min(0.02 * full.span(), 0.5) : 0.5;
  if (hi - lo >= minimum) return ValueRange{lo, hi};
  return std::nullopt;
}

std::pair<double, double> selectionBand(double startX, double currentX, const QRectF& plot) {
  const double lo = std::clamp(std::min(startX, currentX), plot.left(), plot.right());
  const double hi = std::clamp(std::max(startX, currentX), plot.left(), plot.right());
  return {lo, hi};
}

std::optional<ValueRange> pinchWindow(double magnification, std::optional<ValueRange> baseWindow, double anchor,
                                      ValueRange full, bool numericX) {
  const double m = std::max(0.01, magnification);
  const double fullSpan = full.span();
  const double minSpan = numericX ? 0.02 * fullSpan : 1;
  const ValueRange base = baseWindow.value_or(full);
  const double baseSpan = base.span();
  double newSpan = baseSpan / m;
  newSpan = std::max(newSpan, std::min(fullSpan, minSpan));
  newSpan = std::min(newSpan, fullSpan);
  if (!(newSpan < fullSpan)) return std::nullopt;
  const double a = std::min(std::max(anchor, base.lower), base.upper);
  const double f = baseSpan > 0 ? (a - base.lower) / baseSpan : 0.5;
  double lower = a - f * newSpan;
  lower = std::max(lower, full.lower);
  lower = std::min(lower, full.upper - newSpan);
  return ValueRange{lower, lower + newSpan};
}

QList<PieSlice> pieSlices(const ResolvedChart& resolved, const QSet<QString>& hidden) {
  QList<PieSlice> candidates;
  double total = 0;
  for (const auto& s : resolved.series) {
    if (hidden.contains(s.name)) continue;
    double sum = 0;
    for (const auto& p : s.points) sum += p.y;
    if (!std::isfinite(sum) || !(sum > 0)) continue;
    candidates.append({s.index, s.name, sum, 0, 0});
    total += sum;
  }
  if (!(total > 0)) return {};
  double running = 0;
  for (qsizetype i = 0; i < candidates.size(); ++i) {
    candidates[i].startFraction = running;
    running += candidates[i].value / total;
    candidates[i].endFraction = i + 1 == candidates.size() ? 1.0 : running;
  }
  return candidates;
}

QString pieSliceKey(std::int64_t stamp, const QSet<QString>& hidden) {
  QStringList names(hidden.cbegin(), hidden.cend());
  std::sort(names.begin(), names.end());
  QString key = QString::number(stamp) + u'|';
  for (const QString& name : names) key += QString::number(name.toUtf8().size()) + u':' + name;
  return key;
}

namespace {
QHash<QString, QList<PieSlice>>& sliceCache() {
  static QHash<QString, QList<PieSlice>> cache;
  return cache;
}
}  // namespace

QList<PieSlice> cachedPieSlices(const ResolvedChart& resolved, const QSet<QString>& hidden) {
  auto& cache = sliceCache();
  const QString key = pieSliceKey(resolved.stamp, hidden);
  if (const auto found = cache.constFind(key); found != cache.cend()) return *found;
  QList<PieSlice> slices = pieSlices(resolved, hidden);
  if (cache.size() > 32) cache.clear();
  cache.insert(key, slices);
  return slices;
}

int pieSliceCacheSize() { return int(sliceCache().size()); }

std::optional<int> pieHitTest(const QList<PieSlice>& slices, QPointF p, const QRectF& area) {
  if (slices.isEmpty() || !(area.width() > 0)) return std::nullopt;
  const QPointF c = area.center();
  const double r = std::min(area.width(), area.height()) / 2;
  const double d = std::hypot(p.x() - c.x(), p.y() - c.y());
  if (d > r || d < kPieInnerRatio * r) return std::nullopt;
  double a = std::atan2(p.x() - c.x(), -(p.y() - c.y()));
  if (a < 0) a += 2 * std::numbers::pi;
  const double f = a / (2 * std::numbers::pi);
  for (const PieSlice& s : slices) {
    if (s.startFraction <= f && f < s.endFraction) return s.index;
  }
  return std::nullopt;
}

std::pair<double, double> pieInsetAndRadius(int n) {
  if (n <= 12) return {1.5, 4};
  if (n <= 30) return {1, 2};
  return {0.5, 0.5};
}

QPointF pieTooltipCenter(QSizeF overlay, QPointF cursor) {
  const double w = overlay.width(), h = overlay.height();
  const double x0 = w < cursor.x() + 248 ? cursor.x() - 132 : cursor.x() + 132;
  const double x = std::min(std::max(116.0, x0), std::max(116.0, w - 116));
  const double y = std::min(std::max(30.5, cursor.y()), std::max(28.5, h - 30.5));
  return {x, y};
}

HoverInfo pieHoverInfo(const QList<PieSlice>& slices, int index, QPointF cursor) {
  HoverInfo info;
  info.cursor = cursor;
  double total = 0;
  for (const PieSlice& s : slices) total += s.value;
  for (const PieSlice& s : slices) {
    if (s.index != index) continue;
    info.header = s.name.isEmpty() ? QStringLiteral("\u2014") : s.name;
    const double share = total > 0 ? s.value / total * 100 : 0;
    info.rows.append({s.index, QString(),
                      formatChartValue(s.value, true) + QStringLiteral("  (") + formatChartValue(share, false) +
                          QStringLiteral("%)")});
    break;
  }
  return info;
}

QString legendDisplayName(const QString& name) {
  if (name.isEmpty()) return QStringLiteral("\u2014");
  if (!legendNameTruncated(name)) return name;
  return graphemePrefix(name, kLegendNameChars) + QStringLiteral("\u2026");
}

bool legendNameTruncated(const QString& name) {
  return name.size() > kLegendNameChars && graphemeCount(name) > kLegendNameChars;
}

bool legendRowsFit(const QList<double>& widths, double available, double hSpacing, int rowLimit, int* placed) {
  int rows = 1;
  double x = 0;
  for (qsizetype i = 0; i < widths.size(); ++i) {
    const double w = widths[i];
    if (x > 0 && x + w > available) {
      ++rows;
      if (rows > rowLimit) {
        if (placed) *placed = int(i);
        return false;
      }
      x = 0;
    }
    x += w + hSpacing;
  }
  if (placed) *placed = int(widths.size());
  return true;
}

int legendVisibleCount(const QList<double>& entryWidths, const std::function<double(int)>& controlWidth,
                       double available, double lineHeight, const LegendMetrics& m) {
  const auto count = int(entryWidths.size());
  if (available <= 1 || count == 0) return count;
  const int rowLimit = std::max(
      1, int(std::trunc((m.boxHeight - m.topPad - m.bottomPad + m.vSpacing) / (lineHeight + 1 + m.vSpacing))));
  int k = 0;
  if (legendRowsFit(entryWidths, available, m.hSpacing, rowLimit, &k)) return count;
  for (int candidate = k; candidate >= 1; --candidate) {
    QList<double> widths = entryWidths.mid(0, candidate);
    widths.append(controlWidth(count - candidate));
    if (legendRowsFit(widths, available, m.hSpacing, rowLimit)) return candidate;
  }
  return 0;
}

}  // namespace WendCharts
