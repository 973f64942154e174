#include "WendCharts/PlotFrame.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "WendCharts/ChartScales.h"

namespace WendCharts {

using Point = ResolvedChart::Point;

int pointBudget(int seriesCount, double width) {
  const double rounded = std::round(width);
  const double r = std::isfinite(rounded) ? std::clamp(rounded, 0.0, 1e9) : 0.0;
  const int share = 8000 / std::max(1, seriesCount);
  return std::max(250, int(std::min(double(share), 2 * r)));
}

std::pair<qsizetype, qsizetype> windowSlice(std::span<const Point> points, double lower, double upper) {
  const auto n = qsizetype(points.size());
  if (n == 0) return {0, 0};
  const auto first = std::partition_point(points.begin(), points.end(), [&](const Point& p) { return p.x < lower; });
  const qsizetype i = first - points.begin();
  const qsizetype start = std::max<qsizetype>(i - 1, 0);
  const auto after = std::partition_point(first, points.end(), [&](const Point& p) { return p.x <= upper; });
  const qsizetype j = after - points.begin();
  qsizetype end = std::min(j + 1, n);
  if (end < start) end = start;
  return {start, end};
}

QList<Point> minMaxBuckets(std::span<const Point> points, int target) {
  const auto n = qsizetype(points.size());
  if (target < 4 || target >= n) return QList<Point>(points.begin(), points.end());
  QList<Point> out;
  out.reserve(target + 2);
  out.append(points[0]);
  const qsizetype e = n - 2;
  const qsizetype b = target / 2;
  for (qsizetype k = 0; k < b; ++k) {
    const qsizetype from = k * e / b + 1;
    const qsizetype to = (k + 1) * e / b;  // inclusive
    if (to < from) continue;
    if (from == to) {
      out.append(points[std::size_t(from)]);
      continue;
    }
    // The extremes so far stay in registers: the points are wide, and re-reading the two
    // records per step costs more than the step itself.
    qsizetype lowAt = from, highAt = from;
    double low = points[std::size_t(from)].y, high = low;
    for (qsizetype p = from + 1; p <= to; ++p) {
      const double y = points[std::size_t(p)].y;
      if (y < low) {
        low = y;
        lowAt = p;
      }
      if (y > high) {
        high = y;
        highAt = p;
      }
    }
    if (lowAt == highAt) {
      out.append(points[std::size_t(lowAt)]);
    } else {
      out.append(points[std::size_t(std::min(lowAt, highAt))]);
      out.append(points[std::size_t(std::max(lowAt, highAt))]);
    }
  }
  out.append(points[std::size_t(n - 1)]);
  return out;
}

QList<Point> lttbDownsample(std::span<const Point> points, int target) {
  const auto n = qsizetype(points.size());
  if (target < 3 || target >= n) return QList<Point>(points.begin(), points.end());
  QList<Point> out;
  out.reserve(target);
  const double every = double(n - 2) / double(target - 2);
  out.append(points[0]);
  qsizetype a = 0;
  const auto at = [&](double position, qsizetype cap) { return std::min(qsizetype(std::floor(position)) + 1, cap); };
  for (int j = 0; j <= target - 3; ++j) {
    const qsizetype avgFrom = at((j + 1) * every, n - 1);
    const qsizetype avgTo = at((j + 2) * every, n);
    double cx = 0, cy = 0;
    if (avgTo > avgFrom) {
      for (qsizetype p = avgFrom; p < avgTo; ++p) {
        cx += points[std::size_t(p)].x;
        cy += points[std::size_t(p)].y;
      }
      cx /= double(avgTo - avgFrom);
      cy /= double(avgTo - avgFrom);
    } else {
      cx = points[std::size_t(n - 1)].x;
      cy = points[std::size_t(n - 1)].y;
    }
    const qsizetype from = at(j * every, n - 1);
    const qsizetype to = at((j + 1) * every, n);
    const Point& pa = points[std::size_t(a)];
    qsizetype chosen = from;
    double best = -1;
    for (qsizetype p = from; p < to; ++p) {
      const Point& pp = points[std::size_t(p)];
      const double score = std::abs((pp.y - pa.y) * (pa.x - cx) - (pa.x - pp.x) * (cy - pa.y));
      if (score > best) {
        best = score;
        chosen = p;
      }
    }
    out.append(points[std::size_t(chosen)]);
    a = chosen;
  }
  out.append(points[std::size_t(n - 1)]);
  return out;
}

PlotFrame makePlotFrame(const QString& key, WendMark mark, const QList<ResolvedChart::Series>& visible, bool windowed,
                        std::optional<double> referenceValue, ValueRange domain, double width) {
  PlotFrame frame;
  frame.key = key;
  double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
  const int m = pointBudget(int(visible.size()), width);
  const bool thinnable = mark == WendMark::line || mark == WendMark::bar || mark == WendMark::area;
  // A series thinned whole inside the domain has its lowest and highest points among its
  // buckets' (every bucket keeps both, and the ends), so its values are read once, there.
  const auto thinnedWhole = [&](const ResolvedChart::Series& s) {
    return thinnable && s.sortedX && m > 2 && s.points.size() > m && !windowed &&
           s.points.first().x >= domain.lower && s.points.last().x <= domain.upper;
  };
  for (const auto& s : visible) {
    if (thinnedWhole(s)) continue;
    // A sorted series is read only over its window.
    if (s.sortedX) {
      const std::span<const Point> all(s.points.constData(), std::size_t(s.points.size()));
      const auto first = std::partition_point(all.begin(), all.end(), [&](const Point& p) { return p.x < domain.lower; });
      for (auto it = first; it != all.end() && it->x <= domain.upper; ++it) {
        lo = std::min(lo, it->y);
        hi = std::max(hi, it->y);
      }
    } else {
      for (const Point& p : s.points) {
        if (p.x < domain.lower || p.x > domain.upper) continue;
        lo = std::min(lo, p.y);
        hi = std::max(hi, p.y);
      }
    }
  }
  frame.series.reserve(visible.size());
  for (const auto& s : visible) {
    PlottedSeries plotted{s, s.points};
    if (thinnable && s.sortedX && s.points.size() > m) {
      std::span<const Point> range(s.points.constData(), std::size_t(s.points.size()));
      if (windowed) {
        const auto [start, end] = windowSlice(range, domain.lower, domain.upper);
        range = range.subspan(std::size_t(start), std::size_t(end - start));
      }
      if (m > 2 && qsizetype(range.size()) > m) {
        const QList<Point> coarse = minMaxBuckets(range, 4 * m);
        if (thinnedWhole(s)) {
          for (const Point& p : coarse) {
            lo = std::min(lo, p.y);
            hi = std::max(hi, p.y);
          }
        }
        plotted.plotted = lttbDownsample(std::span<const Point>(coarse.constData(), std::size_t(coarse.size())), m);
      } else if (qsizetype(range.size()) != s.points.size()) {
        plotted.plotted = QList<Point>(range.begin(), range.end());
      }
    }
    if (plotted.plotted.size() < s.points.size()) frame.decimated = true;
    frame.series.append(std::move(plotted));
  }
  if (referenceValue && std::isfinite(*referenceValue)) {
    lo = std::min(lo, *referenceValue);
    hi = std::max(hi, *referenceValue);
  }
  frame.yDomain = std::isfinite(lo) && std::isfinite(hi) ? niceZeroBasedDomain(lo, hi) : ValueRange{0, 1};
  return frame;
}

QString seriesNamesKey(const QList<ResolvedChart::Series>& series) {
  QString key;
  for (const auto& s : series) {
    key += QString::number(s.name.toUtf8().size());
    key += u':';
    key += s.name;
  }
  return key;
}

QString plotMemoKey(std::int64_t stamp, WendMark mark, ValueRange domain, double width,
                    std::optional<double> referenceValue, const QList<ResolvedChart::Series>& visible) {
  const double whole = std::isfinite(width) ? std::trunc(width) : 0;
  return QString::number(stamp) + u'|' + rawValue(mark) + u'|' + shortestDouble(domain.lower) + u',' +
         shortestDouble(domain.upper) + u'|' + QString::number(qint64(whole)) + u'|' +
         (referenceValue ? shortestDouble(*referenceValue) : QStringLiteral("-")) + u'|' + seriesNamesKey(visible);
}

double barWidth(int seriesCount, double width, ValueRange domain) {
  const double span = domain.span();
  if (!(span > 0) || !(width > 60)) return 8;
  const double unit = (width - 48) / span;
  if (seriesCount > 1) return std::max(unit * 0.7 / seriesCount - 1, 1.0);
  return std::max(std::min(unit * 0.6, 48.0), 1.0);
}

}  // namespace WendCharts
