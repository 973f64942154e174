// Hover read-outs, the scatter index, placements, zoom and pinch, pie slices and legend overflow.
#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>
#include <random>

#include "WendCharts/ChartInteractions.h"

namespace WendCharts {
namespace {

WendSeries series(const QString& name, const QList<std::pair<QString, std::optional<double>>>& points) {
  WendSeries s{name, {}};
  for (const auto& [x, y] : points) s.points.append({x, y});
  return s;
}

class ChartInteraction : public ::testing::Test {
 protected:
  void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
  void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(ChartInteraction, CategoryReadOut) {
  // Ten categories over a plot 1,000 wide: data x = offset / 100 − 0.5.
  QList<std::pair<QString, std::optional<double>>> a, b;
  for (int i = 0; i < 10; ++i) {
    a.append({QString::number(i), i == 4 ? std::nullopt : std::optional(double(i))});
    b.append({QString::number(i), i == 4 ? std::nullopt : std::optional(i == 3 ? 3.0 : 100.0 + i)});
  }
  const ResolvedChart chart(WendMark::bar, {series("a", a), series("b", b)});
  const PlotGeometry g{QRectF(0, 0, 1000, 200), chart.fullDomain, {0, 200}};
  const auto at = [&](double dataX, ValueRange domain) {
    return categoryHoverInfo(QPointF((dataX + 0.5) * 100, 50), g, chart, chart.series, domain);
  };
  EXPECT_EQ(at(2.5, chart.fullDomain)->header, "3");
  EXPECT_EQ(at(-0.4, chart.fullDomain)->header, "0");
  EXPECT_FALSE(at(-0.5, chart.fullDomain).has_value());
  EXPECT_FALSE(at(4, chart.fullDomain).has_value());  // no series has a value there
  EXPECT_TRUE(at(2, {2, 5}).has_value());
  EXPECT_FALSE(at(1, {2, 5}).has_value());
  EXPECT_FALSE(at(6, {2, 5}).has_value());
  // Equal values by series index; larger first.
  const auto three = at(3, chart.fullDomain);
  ASSERT_EQ(three->rows.size(), 2);
  EXPECT_EQ(three->rows[0].name, "a");
  EXPECT_EQ(at(5, chart.fullDomain)->rows[0].name, "b");
  EXPECT_EQ(at(5, chart.fullDomain)->rows[0].text, "105");
  EXPECT_DOUBLE_EQ(at(5, chart.fullDomain)->ruleX, 550);
  EXPECT_FALSE(categoryHoverInfo(QPointF(350, 50), g, chart, {}, chart.fullDomain).has_value());
}

TEST_F(ChartInteraction, ScatterReadOutAndMemo) {
  const ResolvedChart chart(WendMark::point, {series("", {{"3", 1250.5}, {"5", 10}})});
  const PlotGeometry g{QRectF(10, 10, 300, 200), {0, 10}, {0, 2000}};
  ScatterIndexMemo memo;
  const QPointF at = *g.place(3, 1250.5);
  const auto info = scatterHoverInfo(at + QPointF(3, 4), g, chart, chart.series, {0, 10}, memo);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->header, QString::fromUtf8("\u2014"));
  EXPECT_EQ(info->rows[0].text, "(3, 1,250.5)");
  EXPECT_TRUE(info->rows[0].name.isEmpty());
  EXPECT_FALSE(info->showRule);
  scatterHoverInfo(at, g, chart, chart.series, {0, 10}, memo);
  EXPECT_EQ(memo.builds, 1);  // reused
  PlotGeometry moved = g;
  moved.y = {0, 4000};  // same signature, but the sentinels moved
  scatterHoverInfo(at, moved, chart, chart.series, {0, 10}, memo);
  EXPECT_EQ(memo.builds, 2);
  EXPECT_FALSE(scatterHoverInfo(at + QPointF(20, 0), g, chart, chart.series, {0, 10}, memo).has_value());
  EXPECT_EQ(scatterSignature(42, {0, 10}, QSizeF(300.7, 180.2), {ResolvedChart::Series{0, "a", {}, {}, true},
                                                                 ResolvedChart::Series{1, "bb", {}, {}, true}}),
            "42|0.0,10.0|300x180|1:a2:bb");
}

TEST(ScatterHitIndex, Cells) {
  EXPECT_EQ(ScatterHitIndex::cellOf(-0.5), -1);
  EXPECT_EQ(ScatterHitIndex::cellOf(0), 0);
  EXPECT_EQ(ScatterHitIndex::cellOf(13.99), 0);
  EXPECT_EQ(ScatterHitIndex::cellOf(14), 1);
  EXPECT_FALSE(ScatterHitIndex::cellOf(1e12).has_value());
  EXPECT_FALSE(ScatterHitIndex::cellOf(std::nan("")).has_value());
  EXPECT_EQ(ScatterHitIndex::cellKey(-1, 2), 0xFFFFFFFF00000002ull);
  ScatterHitIndex index("k");
  EXPECT_FALSE(index.nearest({0, 0}, 14).has_value());
  EXPECT_FALSE(index.insert(0, 0, {1e12, 0}));  // its cell is outside 32 bits: left out
  index.insert(0, 0, {0, 0});
  EXPECT_EQ(index.sentinels(), std::vector({ScatterHitIndex::Hit{0, 0, {0, 0}}, ScatterHitIndex::Hit{0, 0, {0, 0}}}));
  index.insert(0, 1, {14, 0});
  index.insert(0, 2, {100, 0});
  EXPECT_EQ(index.sentinels()[0].pointIndex, 0);
  EXPECT_EQ(index.sentinels()[1].pointIndex, 2);
  EXPECT_EQ(index.nearest({7, 0}, 14)->pointIndex, 0);  // a tie: the leftmost cell column wins
  EXPECT_EQ(index.nearest({114, 0}, 14)->pointIndex, 2);  // exactly 14 away
  EXPECT_FALSE(index.nearest({114.0001, 0}, 14).has_value());
  // Ties against the probe's own cell: the cell to its left, then the one above, still wins.
  ScatterHitIndex ties("t");
  ties.insert(0, 0, {43, 0});   // cell column 3, right of the probe's
  ties.insert(0, 1, {41, 0});   // cell column 2, left of it
  ties.insert(0, 2, {42, 71});  // cell row 5, below the probe's
  ties.insert(0, 3, {42, 69});  // cell row 4, above it
  EXPECT_EQ(ties.nearest({42, 0}, 14)->pointIndex, 1);
  EXPECT_EQ(ties.nearest({42, 70}, 14)->pointIndex, 3);
}

TEST(ScatterHitIndex, MatchesBruteForceNearest) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> coordinate(-200, 800);
  ScatterHitIndex index("k");
  std::vector<QPointF> points;
  for (int i = 0; i < 5000; ++i) {
    points.emplace_back(coordinate(random), coordinate(random));
    index.insert(0, i, points.back());
  }
  for (int probe = 0; probe < 2000; ++probe) {
    const QPointF p(coordinate(random), coordinate(random));
    double best = 1e300;
    int bestAt = -1;
    for (int i = 0; i < int(points.size()); ++i) {
      const double d = std::pow(points[i].x() - p.x(), 2) + std::pow(points[i].y() - p.y(), 2);
      if (d < best) {
        best = d;
        bestAt = i;
      }
    }
    const auto hit = index.nearest(p, 14);
    if (best <= 14 * 14) {
      ASSERT_TRUE(hit.has_value());
      const QPointF h = points[std::size_t(hit->pointIndex)];
      EXPECT_DOUBLE_EQ(std::pow(h.x() - p.x(), 2) + std::pow(h.y() - p.y(), 2), best) << bestAt;
    } else {
      EXPECT_FALSE(hit.has_value());
    }
  }
}

TEST(ChartPlacement, Tooltip) {
  EXPECT_DOUBLE_EQ(tooltipCenter({500, 300}, {250, 100}, 2).x(), 382);
  EXPECT_DOUBLE_EQ(tooltipCenter({500, 300}, {300, 100}, 2).x(), 168);
  EXPECT_DOUBLE_EQ(tooltipCenter({200, 300}, {10, 100}, 2).x(), 116);
  EXPECT_DOUBLE_EQ(tooltipCenter({200, 300}, {190, 100}, 2).x(), 116);
  // Twenty rows: h capped at 120.
  EXPECT_DOUBLE_EQ(tooltipCenter({500, 400}, {10, 0}, 20).y(), 122);
  EXPECT_DOUBLE_EQ(tooltipCenter({500, 400}, {10, 390}, 20).y(), 278);
  EXPECT_DOUBLE_EQ(tooltipCenter({500, 100}, {10, 50}, 20).y(), 120);
  // The pie's own rule.
  EXPECT_DOUBLE_EQ(pieTooltipCenter({600, 300}, {360, 100}).x(), 228);
  EXPECT_DOUBLE_EQ(pieTooltipCenter({600, 300}, {10, 100}).x(), 142);
  EXPECT_DOUBLE_EQ(pieTooltipCenter({600, 300}, {10, 5}).y(), 30.5);
}

TEST(ChartZoom, DragSelection) {
  // Ten bars over 1,000 points: data x = offset / 100 − 0.5.
  const PlotGeometry g{QRectF(0, 0, 1000, 100), {-0.5, 9.5}, {0, 1}};
  const ValueRange full{-0.5, 9.5};
  const auto px = [](double v) { return (v + 0.5) * 100; };
  EXPECT_FALSE(dragSelection(px(2.0), px(2.4), g, full, false).has_value());
  const auto window = dragSelection(px(2.6), px(2.0), g, full, false);  // right to left
  ASSERT_TRUE(window.has_value());
  EXPECT_NEAR(window->lower, 2.0, 1e-12);
  EXPECT_NEAR(window->upper, 2.6, 1e-12);
  EXPECT_EQ(dragSelection(-300, px(3), g, full, false)->lower, -0.5);  // clamped into the domain
  const PlotGeometry numeric{QRectF(0, 0, 1000, 100), {0, 10}, {0, 1}};
  EXPECT_FALSE(dragSelection(0, 19, numeric, {0, 10}, true).has_value());
  EXPECT_TRUE(dragSelection(0, 20, numeric, {0, 10}, true).has_value());
  const PlotGeometry wide{QRectF(0, 0, 1000, 100), {0, 1000}, {0, 1}};
  EXPECT_FALSE(dragSelection(0, 0.4, wide, {0, 1000}, true).has_value());
  EXPECT_TRUE(dragSelection(0, 0.5, wide, {0, 1000}, true).has_value());
  EXPECT_EQ(selectionBand(-20, 50, QRectF(10, 0, 100, 10)), std::pair(10.0, 50.0));
}

TEST(ChartZoom, Pinch) {
  struct Case {
    double magnification;
    double anchor;
    ValueRange window;
  } cases[] = {{2, 7, {3.5, 8.5}}, {2, 9.5, {4.75, 9.75}}, {2, 10, {5, 10}}, {4, 7, {5.25, 7.75}}};
  for (const auto& c : cases) {
    const auto got = pinchWindow(c.magnification, std::nullopt, c.anchor, {0, 10}, true);
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(got->lower, c.window.lower, 1e-12);
    EXPECT_NEAR(got->upper, c.window.upper, 1e-12);
  }
  // Categories: never narrower than one; out to the whole domain clears the window.
  EXPECT_NEAR(pinchWindow(100, std::nullopt, 3, {-0.5, 9.5}, false)->span(), 1, 1e-12);
  EXPECT_FALSE(pinchWindow(0.5, std::nullopt, 3, {-0.5, 9.5}, false).has_value());
  EXPECT_FALSE(pinchWindow(4, std::nullopt, 0, {-0.5, 0.5}, false).has_value());
  // Below 0.01 counts as 0.01: a hundredfold out of the base, capped at the whole domain.
  EXPECT_NEAR(pinchWindow(0.001, ValueRange{4, 4.01}, 4, {0, 10}, true)->span(), 1, 1e-9);
}

TEST(PieSlices, SumsFractionsAndCache) {
  const ResolvedChart chart(WendMark::pie, {series("a", {{"a", 1}}), series("b", {{"b", 1}}), series("c", {{"c", 2}}),
                                           series("neg", {{"neg", -1}}), series("zero", {{"zero", 0}})});
  const QList<PieSlice> slices = pieSlices(chart, {});
  ASSERT_EQ(slices.size(), 3);
  EXPECT_EQ(slices[2].startFraction, 0.5);
  EXPECT_EQ(slices[2].endFraction, 1.0);
  const QList<PieSlice> two = pieSlices(chart, {"b"});
  EXPECT_EQ(two[1].index, 2);  // keeps its colour slot
  EXPECT_NEAR(two[0].endFraction, 1.0 / 3, 1e-12);
  EXPECT_TRUE(pieSlices(chart, {"a", "b", "c"}).isEmpty());
  // Shares that sum to 0.9999999999999999 still end at exactly 1.
  QList<WendSeries> tenths;
  for (int i = 0; i < 10; ++i) tenths.append(series(QString::number(i), {{"x", 0.1}}));
  EXPECT_EQ(pieSlices(ResolvedChart(WendMark::pie, tenths), {}).last().endFraction, 1.0);

  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(pieHoverInfo(slices, 2, {}).rows[0].text, "2  (50%)");
  EXPECT_EQ(pieHoverInfo(slices, 0, {}).rows[0].text, "1  (25%)");
  const ResolvedChart big(WendMark::pie, {series("", {{"a", 1234.5}}), series("b", {{"b", 4938 - 1234.5}})});
  const QList<PieSlice> bigSlices = pieSlices(big, {});
  EXPECT_EQ(pieHoverInfo(bigSlices, 0, {}).rows[0].text, "1,234.5  (25%)");
  EXPECT_EQ(pieHoverInfo(bigSlices, 0, {}).header, QString::fromUtf8("\u2014"));
  QLocale::setDefault(QLocale::c());

  // Hiding "a|b" is not hiding "a" and "b": the keys differ, so the pie never shows a stale list.
  EXPECT_NE(pieSliceKey(7, {"a|b"}), pieSliceKey(7, {"a", "b"}));
  EXPECT_EQ(pieSliceKey(7, {}), "7|");
  const ResolvedChart piped(WendMark::pie, {series("a|b", {{"x", 1}}), series("a", {{"x", 1}}), series("b", {{"x", 1}})});
  EXPECT_EQ(cachedPieSlices(piped, {"a|b"}).size(), 2);
  EXPECT_EQ(cachedPieSlices(piped, {"a", "b"}).size(), 1);
  // The 34th distinct key empties the cache; the slices served are unchanged.
  for (int i = 0; i < 40; ++i) cachedPieSlices(piped, {QString::number(i)});
  EXPECT_LE(pieSliceCacheSize(), 33);
  EXPECT_EQ(cachedPieSlices(piped, {"a", "b"}).size(), 1);
}

TEST(PieSlices, HitTestAndInsets) {
  const QList<PieSlice> slices{{0, "a", 1, 0, 0.25}, {1, "b", 3, 0.25, 1}};
  const QRectF area(0, 0, 200, 200);  // R 100, hole 58.8
  EXPECT_EQ(pieHitTest(slices, {100, 10}, area), 0);      // straight up: fraction 0
  EXPECT_EQ(pieHitTest(slices, {190, 100}, area), 1);     // three o'clock: 0.25
  EXPECT_FALSE(pieHitTest(slices, {100, 50}, area).has_value());   // the hole
  EXPECT_FALSE(pieHitTest(slices, {100, -1}, area).has_value());   // outside
  EXPECT_FALSE(pieHitTest({}, {100, 10}, area).has_value());
  EXPECT_EQ(pieInsetAndRadius(12), std::pair(1.5, 4.0));
  EXPECT_EQ(pieInsetAndRadius(13), std::pair(1.0, 2.0));
  EXPECT_EQ(pieInsetAndRadius(31), std::pair(0.5, 0.5));
}

TEST(Legend, NamesAndOverflow) {
  EXPECT_EQ(legendDisplayName(""), QString::fromUtf8("\u2014"));
  EXPECT_EQ(legendDisplayName("abcdefghijklmnop"), "abcdefghijklmnop");
  EXPECT_EQ(legendDisplayName("abcdefghijklmnopq"), QString::fromUtf8("abcdefghijklmnop\u2026"));
  EXPECT_FALSE(legendNameTruncated(QString::fromUtf8("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301")));
  const LegendMetrics m;  // 78 high: (78 − 8 − 6 + 5) / (13 + 1 + 5) = 3 rows of 13
  const auto control = [](int) { return 100.0; };
  // Everything fits: all shown.
  EXPECT_EQ(legendVisibleCount({50, 50, 50}, control, 500, 13, m), 3);
  // Ten entries of 186 in 400 (two a row, 3 rows): 6 fit, the control takes the last slot.
  QList<double> ten(10, 186);
  EXPECT_EQ(legendVisibleCount(ten, control, 400, 13, m), 5);
  // No leading group leaves room for a control: only the control.
  LegendMetrics oneRow;
  oneRow.boxHeight = 30;
  EXPECT_EQ(legendVisibleCount({390, 390}, [](int) { return 395.0; }, 400, 13, oneRow), 0);
  EXPECT_EQ(legendVisibleCount({390, 390, 390, 390}, [](int) { return 395.0; }, 400, 13, m), 2);
  EXPECT_EQ(legendVisibleCount(ten, control, 1, 13, m), 10);
}

TEST(ResizeBurst, StartsOnceAndEndsOnQuiet) {
  ResizeBurst burst;
  EXPECT_TRUE(burst.noteResize());
  EXPECT_FALSE(burst.noteResize());
  EXPECT_TRUE(burst.active());
  EXPECT_TRUE(burst.quietEnded());
  EXPECT_FALSE(burst.quietEnded());
  EXPECT_TRUE(burst.noteResize());
}

}  // namespace
}  // namespace WendCharts
