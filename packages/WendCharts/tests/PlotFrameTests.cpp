// Plot frames: budget, window slices, min-max buckets, LTTB (with a property test) and the frame.
#include <gtest/gtest.h>

#include "WendCharts/CartesianPlot.h"

#include <random>

#include "WendCharts/ChartScales.h"
#include "WendCharts/PlotFrame.h"

namespace WendCharts {
namespace {

using Point = ResolvedChart::Point;

QList<Point> ramp(int n, std::uint32_t seed = 7) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> noise(-50, 50);
  QList<Point> points;
  for (int i = 0; i < n; ++i) points.append({i, double(i), std::sin(i / 40.0) * 100 + noise(random)});
  return points;
}

ResolvedChart::Series seriesOf(QList<Point> points, bool sorted = true) {
  ResolvedChart::Series s;
  s.name = "s";
  s.points = std::move(points);
  s.sortedX = sorted;
  return s;
}

std::span<const Point> view(const QList<Point>& points) { return {points.constData(), std::size_t(points.size())}; }

// A smooth line stays within the values it joins: a flat run beside a step does not bulge past
// either level, and no segment runs back along x.
TEST(SmoothLine, EachSegmentStaysInItsPointsBox) {
  const QList<QList<QPointF>> cases = {
      {{0, 0}, {1, 0}, {2, 10}, {3, 10}, {4, 0}},
      {{0, 5}, {0.1, 0}, {10, 10}, {10.2, 3}},
      {{0, 0}, {1, 100}, {2, 0}, {3, 100}, {4, 0}},
  };
  for (const auto& points : cases) {
    const QPainterPath path = catmullRomPath(points);
    double lo = points[0].y(), hi = points[0].y();
    for (const QPointF& p : points) lo = std::min(lo, p.y()), hi = std::max(hi, p.y());
    for (int step = 0; step <= 1000; ++step) {
      const QPointF at = path.pointAtPercent(step / 1000.0);
      EXPECT_GE(at.y(), lo - 1e-6) << step;
      EXPECT_LE(at.y(), hi + 1e-6) << step;
    }
    // Segment by segment: between its two points in both directions.
    for (int i = 1; i < path.elementCount(); i += 3) {
      const QPointF a = path.elementAt(i - 1), b = path.elementAt(i + 2);
      for (int c : {i, i + 1}) {
        const QPointF control = path.elementAt(c);
        EXPECT_GE(control.x(), std::min(a.x(), b.x()) - 1e-9);
        EXPECT_LE(control.x(), std::max(a.x(), b.x()) + 1e-9);
        EXPECT_GE(control.y(), std::min(a.y(), b.y()) - 1e-9);
        EXPECT_LE(control.y(), std::max(a.y(), b.y()) + 1e-9);
      }
    }
  }
}

TEST(PlotFrame, PointBudget) {
  struct Case {
    int series;
    double width;
    int budget;
  } cases[] = {{1, 100, 250}, {1, 5000, 8000}, {3, 2000, 2666}, {10000, 2000, 250}, {1, 124.5, 250}, {1, 200, 400}};
  for (const auto& c : cases) EXPECT_EQ(pointBudget(c.series, c.width), c.budget) << c.series << " " << c.width;
}

TEST(PlotFrame, WindowSlice) {
  const QList<Point> points = ramp(10);  // x 0 … 9
  struct Case {
    double lower, upper;
    qsizetype start, end;
  } cases[] = {{2.5, 5.5, 2, 7}, {2, 5, 1, 7}, {-10, -5, 0, 1}, {20, 30, 9, 10}, {-1, 100, 0, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.lower) + " .. " + std::to_string(c.upper));
    EXPECT_EQ(windowSlice(view(points), c.lower, c.upper), std::pair(c.start, c.end));
  }
  EXPECT_EQ(windowSlice({}, 0, 1), std::pair(qsizetype(0), qsizetype(0)));
}

TEST(PlotFrame, MinMaxBuckets) {
  QList<Point> flat;
  for (int i = 0; i < 10; ++i) flat.append({i, double(i), 5});
  // Buckets of equal y give their first point once.
  EXPECT_EQ(minMaxBuckets(view(flat), 4).size(), 4);
  const QList<Point> points = ramp(100000);
  const QList<Point> out = minMaxBuckets(view(points), 4000);
  EXPECT_LE(out.size(), 4002);
  EXPECT_EQ(out.first(), points.first());
  EXPECT_EQ(out.last(), points.last());
  // A spike in the middle survives.
  QList<Point> spiky = ramp(10000);
  spiky[5003].y = 1e6;
  const QList<Point> kept = minMaxBuckets(view(spiky), 100);
  EXPECT_TRUE(std::any_of(kept.cbegin(), kept.cend(), [](const Point& p) { return p.id == 5003; }));
  EXPECT_EQ(minMaxBuckets(view(points), 3).size(), points.size());
}

TEST(PlotFrame, LTTBKeepsEndsAndIsASubListOfExactlyM) {
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    const int n = std::uniform_int_distribution<int>(3, 3000)(random);
    const int m = std::uniform_int_distribution<int>(3, n + 5)(random);
    const QList<Point> points = ramp(n, std::uint32_t(round));
    const QList<Point> out = lttbDownsample(view(points), m);
    SCOPED_TRACE(std::to_string(n) + " to " + std::to_string(m));
    ASSERT_EQ(out.size(), std::min(n, m));
    EXPECT_EQ(out.first(), points.first());
    EXPECT_EQ(out.last(), points.last());
    qsizetype at = 0;
    for (const Point& p : out) {
      while (at < points.size() && !(points[at] == p)) ++at;
      ASSERT_LT(at, points.size()) << "not a sub-list";
      ++at;
    }
  }
  EXPECT_EQ(lttbDownsample(view(ramp(10)), 2).size(), 10);
}

TEST(PlotFrame, Frames) {
  // Empty, and a reference value widening the domain.
  EXPECT_EQ(makePlotFrame("k", WendMark::line, {}, false, std::nullopt, {0, 1}, 500).yDomain, (ValueRange{0, 1}));
  EXPECT_EQ(makePlotFrame("k", WendMark::line, {}, false, 5, {0, 1}, 500).yDomain, (ValueRange{0, 5}));
  EXPECT_EQ(makePlotFrame("k", WendMark::line, {}, false, std::nan(""), {0, 1}, 500).yDomain, (ValueRange{0, 1}));

  QList<Point> negative;
  for (int i = 0; i < 5; ++i) negative.append({i, double(i), -double(i + 1)});
  EXPECT_EQ(makePlotFrame("k", WendMark::bar, {seriesOf(negative)}, false, {}, {-0.5, 4.5}, 500).yDomain.upper, 0);
  // A point exactly on the window's bound counts.
  EXPECT_EQ(makePlotFrame("k", WendMark::bar, {seriesOf(negative)}, true, {}, {4, 4}, 500).yDomain.lower, -5);

  const PlotFrame small = makePlotFrame("k", WendMark::line, {seriesOf(ramp(300))}, false, {}, {-0.5, 299.5}, 100);
  EXPECT_EQ(small.series[0].plotted.size(), 250);
  EXPECT_TRUE(small.decimated);
  const PlotFrame exact = makePlotFrame("k", WendMark::line, {seriesOf(ramp(250))}, false, {}, {-0.5, 249.5}, 100);
  EXPECT_FALSE(exact.decimated);
  EXPECT_EQ(makePlotFrame("k", WendMark::line, {seriesOf(ramp(20000))}, false, {}, {0, 1}, 5000).series[0].plotted.size(),
            8000);
  EXPECT_EQ(makePlotFrame("k", WendMark::line, {seriesOf(ramp(100000))}, false, {}, {0, 1}, 500).series[0].plotted.size(),
            1000);
  EXPECT_EQ(makePlotFrame("k", WendMark::point, {seriesOf(ramp(100000))}, false, {}, {0, 1}, 500).series[0].plotted.size(),
            100000);
  EXPECT_EQ(makePlotFrame("k", WendMark::line, {seriesOf(ramp(1000), false)}, false, {}, {0, 1}, 100).series[0].plotted.size(),
            1000);
  // A thinned series' value range is read from its buckets: the same as over every point, also
  // beside a series that is read whole and with a domain that leaves points out.
  {
    QList<Point> jagged;
    std::uint32_t seed = 7;
    for (int i = 0; i < 30000; ++i) {
      seed = seed * 1664525u + 1013904223u;
      jagged.append({i, double(i), double(int(seed >> 8) % 20001 - 9000) / 7.0});
    }
    double lo = 0, hi = 0;
    for (const Point& p : jagged) {
      lo = std::min(lo, p.y);
      hi = std::max(hi, p.y);
    }
    const QList<Point> few{{0, 1.0, 2000.0}, {1, 2.0, 1.0}};
    EXPECT_EQ(makePlotFrame("k", WendMark::line, {seriesOf(jagged), seriesOf(few)}, false, {}, {0, 29999}, 500).yDomain,
              niceZeroBasedDomain(lo, std::max(hi, 2000.0)));
    EXPECT_EQ(makePlotFrame("k", WendMark::line, {seriesOf(jagged)}, false, {}, {0, 29999}, 500).yDomain,
              niceZeroBasedDomain(lo, hi));
    double partLo = 0, partHi = 0;
    for (const Point& p : jagged.mid(100, 20000)) {
      partLo = std::min(partLo, p.y);
      partHi = std::max(partHi, p.y);
    }
    EXPECT_EQ(makePlotFrame("k", WendMark::line, {seriesOf(jagged)}, false, {}, {100, 20099}, 500).yDomain,
              niceZeroBasedDomain(partLo, partHi));
  }
  // Zoomed into a narrow window: its 120 points and one neighbour on each side.
  const PlotFrame zoomed =
      makePlotFrame("k", WendMark::line, {seriesOf(ramp(50000))}, true, {}, {1000, 1119}, 500);
  EXPECT_EQ(zoomed.series[0].plotted.size(), 122);
  EXPECT_TRUE(zoomed.decimated);
  EXPECT_EQ(makePlotFrame("k", WendMark::line, {seriesOf(ramp(100))}, true, {}, {10, 20}, 500).series[0].plotted.size(), 100);
}

TEST(PlotFrame, KeysAndBars) {
  ResolvedChart::Series a, bc;
  a.name = "a";
  bc.name = "bc";
  EXPECT_EQ(seriesNamesKey({a, bc}), "1:a2:bc");
  bc.name = QString::fromUtf8("\u00e9");
  EXPECT_EQ(seriesNamesKey({bc}), QString::fromUtf8("2:\u00e9"));
  EXPECT_EQ(plotMemoKey(42, WendMark::bar, {-0.5, 9.5}, 300.9, std::nullopt, {a}), "42|bar|-0.5,9.5|300|-|1:a");
  EXPECT_DOUBLE_EQ(barWidth(1, 548, {-0.5, 9.5}), 30);
  EXPECT_NEAR(barWidth(3, 548, {-0.5, 9.5}), 50 * 0.7 / 3 - 1, 1e-12);
  EXPECT_DOUBLE_EQ(barWidth(1, 60, {-0.5, 9.5}), 8);
  EXPECT_DOUBLE_EQ(barWidth(1, 500, {1, 1}), 8);
}

}  // namespace
}  // namespace WendCharts
