// Resolution of named series into categories, plottable points and the full x domain.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "WendCharts/TextIndex.h"
#include "WendCharts/WendChartData.h"

namespace WendCharts {
namespace {

WendSeries series(const QString& name, const QList<std::pair<QString, std::optional<double>>>& points) {
  WendSeries s{name, {}};
  for (const auto& [x, y] : points) s.points.append({x, y});
  return s;
}

QList<double> xs(const ResolvedChart::Series& s) {
  QList<double> out;
  for (const auto& p : s.points) out.append(p.x);
  return out;
}

// Numbers by first appearance across the table's growth: every repeat, including a copy in
// storage of its own and texts that differ only in length or case, keeps the number it had.
TEST(ChartResolution, TextIndexNumbersByFirstAppearance) {
  TextIndex index;
  EXPECT_EQ(index.add(""), 0);
  EXPECT_EQ(index.add("NULL"), 1);
  EXPECT_EQ(index.add("null"), 2);
  EXPECT_EQ(index.add(QString("NULL ").left(4)), 1);
  EXPECT_EQ(index.add(QString()), 0);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(index.add(QString::number(i)), 3 + i) << i;
  for (int i = 4999; i >= 0; i -= 7) ASSERT_EQ(index.add(QString::number(i)), 3 + i) << i;
  EXPECT_EQ(index.size(), 5003);
  EXPECT_EQ(index.texts()[3 + 4321], "4321");
  EXPECT_EQ(index.texts()[2], "null");
}

// Many categories shared out of order between two series: each point finds its own category.
TEST(ChartResolution, ManySharedCategories) {
  WendSeries a{"a", {}}, b{"b", {}};
  for (int i = 0; i < 3000; ++i) a.points.append({"c" + QString::number(i), double(i)});
  for (int i = 2999; i >= 0; i -= 3) b.points.append({"c" + QString::number(i), -double(i)});
  b.points.append({"extra", 1});
  const ResolvedChart chart(WendMark::bar, {a, b});
  ASSERT_EQ(chart.categories.size(), 3001);
  EXPECT_EQ(chart.categories[1234], "c1234");
  EXPECT_EQ(chart.categories.last(), "extra");
  EXPECT_EQ(chart.series[0].value(1234), 1234);
  EXPECT_EQ(chart.series[1].value(2996), -2996);
  EXPECT_FALSE(chart.series[1].value(2998).has_value());
  EXPECT_EQ(chart.series[1].value(3000), 1);
}

TEST(ChartResolution, EmptyAndAbsentValues) {
  const ResolvedChart none(WendMark::line, {});
  EXPECT_TRUE(none.categories.isEmpty());
  EXPECT_FALSE(none.numericX);
  EXPECT_EQ(none.maxCategoryChars, 0);
  EXPECT_EQ(none.fullDomain, (ValueRange{-0.5, 0.5}));

  const ResolvedChart nulls(WendMark::bar, {series("s", {{"a", std::nullopt}, {"bb", std::nullopt}})});
  EXPECT_EQ(nulls.categories, QStringList({"a", "bb"}));
  EXPECT_TRUE(nulls.series[0].points.isEmpty());
  EXPECT_TRUE(nulls.series[0].sortedX);
  EXPECT_EQ(nulls.fullDomain, (ValueRange{-0.5, 1.5}));
  EXPECT_EQ(nulls.maxCategoryChars, 2);
}

TEST(ChartResolution, OrderingByMarkAndSeriesCount) {
  const WendSeries one = series("s", {{"10", 1}, {"9", 2}, {"100", 3}});
  const ResolvedChart bar(WendMark::bar, {one});
  EXPECT_EQ(bar.categories, QStringList({"10", "9", "100"}));
  EXPECT_EQ(xs(bar.series[0]), QList<double>({0, 1, 2}));

  const ResolvedChart line(WendMark::line, {one});
  EXPECT_EQ(line.categories, QStringList({"9", "10", "100"}));
  EXPECT_EQ(xs(line.series[0]), QList<double>({0, 1, 2}));
  QList<std::int64_t> ids;
  for (const auto& p : line.series[0].points) ids.append(p.id);
  EXPECT_EQ(ids, QList<std::int64_t>({1, 0, 2}));

  const WendSeries dates = series("a", {{"2024-02-01", 1}, {"2024-01-15 10:00", 2}});
  EXPECT_EQ(ResolvedChart(WendMark::bar, {dates}).categories, QStringList({"2024-02-01", "2024-01-15 10:00"}));
  EXPECT_EQ(ResolvedChart(WendMark::bar, {dates, series("b", {})}).categories,
            QStringList({"2024-01-15 10:00", "2024-02-01"}));
}

TEST(ChartResolution, NumericTest) {
  struct Case {
    QString text;
    bool numeric;
  } cases[] = {{" 5", false}, {"5 ", false}, {"", false}, {"1e3", true}, {"-0.5", true}, {"0x10", true},
               {"inf", true}, {"nan", true}, {"1e999", false}, {QString::fromUtf8("5\0", 2), false}, {"1,5", false},
               {QString::fromUtf8("\u0665"), false}, {QString::fromUtf8("5\u00a0"), false},
               // Longer than the short texts read in place.
               {"0." + QString(80, u'0') + "1", true}, {QString(80, u'1') + QString::fromUtf8("\u00e9"), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(chartNumber(c.text).has_value(), c.numeric);
  }
}

TEST(ChartResolution, PointCharts) {
  const ResolvedChart one(WendMark::point, {series("s", {{"3", 1}, {"1", 2}, {"2", 3}})});
  EXPECT_EQ(one.categories, QStringList({"3", "1", "2"}));
  EXPECT_TRUE(one.numericX);
  EXPECT_EQ(xs(one.series[0]), QList<double>({3, 1, 2}));
  EXPECT_FALSE(one.series[0].sortedX);
  EXPECT_NEAR(one.fullDomain.lower, 0.92, 1e-12);
  EXPECT_NEAR(one.fullDomain.upper, 3.08, 1e-12);

  const ResolvedChart two(WendMark::point, {series("a", {{"3", 1}, {"1", 2}}), series("b", {{"2", 3}})});
  EXPECT_EQ(two.categories, QStringList({"1", "2", "3"}));
  EXPECT_EQ(xs(two.series[0]), QList<double>({1, 3}));
  EXPECT_EQ(two.series[0].points[0].id, 1);
  EXPECT_TRUE(two.series[0].sortedX);
  EXPECT_EQ(two.series[1].points[0].id, 2);

  EXPECT_EQ(ResolvedChart(WendMark::point, {series("s", {{"7", 1}, {"7", 2}})}).fullDomain, (ValueRange{6.5, 7.5}));
  const ResolvedChart infinite(WendMark::point, {series("s", {{"inf", 1}, {"nan", 2}})});
  EXPECT_TRUE(infinite.numericX);
  EXPECT_EQ(infinite.pointCount(), 0);
  EXPECT_NEAR(infinite.fullDomain.lower, -0.04, 1e-12);
  EXPECT_NEAR(infinite.fullDomain.upper, 1.04, 1e-12);
}

TEST(ChartResolution, NaNCategoriesSortAfterEveryNumber) {
  // Two series, so the numeric categories are sorted; NaN has no order among numbers.
  const ResolvedChart chart(WendMark::line, {series("a", {{"nan", 1}, {"3", 1}, {"-1", 2}, {"NAN", 4}, {"0", 3}}),
                                             series("b", {{"2", 1}})});
  EXPECT_EQ(chart.categories, QStringList({"-1", "0", "2", "3", "nan", "NAN"}));
  // Their points keep their slots (category axis): no point is lost, and each value is found
  // under its own category after the reorder.
  EXPECT_EQ(chart.series[0].points.size(), 5);
  EXPECT_EQ(chart.series[0].value(0), 2);
  EXPECT_EQ(chart.series[0].value(3), 1);
  EXPECT_EQ(chart.series[0].value(5), 4);
  EXPECT_FALSE(chart.series[0].value(2).has_value());
  EXPECT_EQ(chart.series[1].value(2), 1);
}

TEST(ChartResolution, ValuesIdsStampAndGraphemes) {
  const ResolvedChart chart(WendMark::bar, {series("a", {{"x", 1}, {"x", 2}, {"y", std::nullopt}, {"z", 4}}),
                                            series("b", {{"x", 5}})});
  EXPECT_EQ(chart.series[0].value(0), 2);
  EXPECT_FALSE(chart.series[0].value(1).has_value());
  EXPECT_EQ(chart.series[1].points[0].id, 3);  // the dropped point used no id
  const ResolvedChart same(WendMark::bar, {series("a", {{"x", 1}, {"x", 2}, {"y", std::nullopt}, {"z", 4}}),
                                           series("b", {{"x", 5}})});
  EXPECT_EQ(chart.stamp, same.stamp);
  const ResolvedChart negativeZero(WendMark::bar, {series("a", {{"x", -0.0}})});
  EXPECT_EQ(negativeZero.stamp, ResolvedChart(WendMark::bar, {series("a", {{"x", 0.0}})}).stamp);
  EXPECT_NE(chart.stamp, ResolvedChart(WendMark::bar, {series("a", {{"x", 1}})}).stamp);
  // "é" written as e + combining accent is one user-perceived character; so is a flag.
  const ResolvedChart accents(WendMark::bar, {series("a", {{QString::fromUtf8("e\u0301t\u00e9"), 1},
                                                           {QString::fromUtf8("\U0001F1E9\U0001F1EA"), 2}})});
  EXPECT_EQ(accents.maxCategoryChars, 3);
}

TEST(ChartResolution, ISODates) {
  EXPECT_TRUE(looksLikeISODate("9999-99-99"));
  EXPECT_TRUE(looksLikeISODate("2024-01-15T10:00"));
  EXPECT_TRUE(looksLikeISODate("2024-01-15 10:00"));
  EXPECT_FALSE(looksLikeISODate("2024-01-15x"));
  EXPECT_FALSE(looksLikeISODate("2024-1-15"));
  // The eleventh character is a whole user-perceived character: a blank or "T" carrying a
  // combining mark is neither.
  EXPECT_FALSE(looksLikeISODate(QString::fromUtf8("2024-01-15 \u0301x")));
  EXPECT_FALSE(looksLikeISODate(QString::fromUtf8("2024-01-15T\u0308")));
  EXPECT_FALSE(looksLikeISODate(QString::fromUtf8("2024-01-1\u0665")));
  EXPECT_TRUE(looksLikeISODate(QString::fromUtf8("2024-01-15 \u00e9t\u00e9")));
}

TEST(ChartResolution, WallClockTimesOfDateCategories) {
  const double jan15 = 19737.0 * 86400;  // 2024-01-15, days from 1970-01-01
  struct Case {
    QString text;
    std::optional<double> seconds;
  } cases[] = {{"2024-01-15", jan15},
               {"2024-01-15 10:30", jan15 + 37800},
               {"2024-01-15T10:30:05.25", jan15 + 37805.25},
               {"2024-01-15 10:30:05+05:30", jan15 + 37805},  // the clock the text reads
               {"2024-01-15 10:30:05 UTC", jan15 + 37805},
               {"2024-02-29", 19782.0 * 86400},
               {"1969-12-31 23:59:59", -1},
               {"2023-02-29", std::nullopt},
               {"9999-99-99", std::nullopt},
               {"2024-01-15 25:00", std::nullopt},
               {"2024-01-15 10", std::nullopt},
               {"2024-01-15 week 3", std::nullopt},
               {"2024-01-15 10:30x", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(wallClockSeconds(c.text), c.seconds);
  }
  // A line chart keeps the times of its sorted categories; one unreadable date, or a one-series
  // bar chart whose first-seen order runs back in time, keeps none.
  const ResolvedChart line(WendMark::line, {series("a", {{"2024-01-16", 1}, {"2024-01-15", 2}})});
  EXPECT_EQ(line.categoryTimes, QList<double>({jan15, jan15 + 86400}));
  EXPECT_TRUE(ResolvedChart(WendMark::line, {series("a", {{"2024-01-16", 1}, {"2024-13-01", 2}})}).categoryTimes.isEmpty());
  EXPECT_TRUE(ResolvedChart(WendMark::bar, {series("a", {{"2024-01-16", 1}, {"2024-01-15", 2}})}).categoryTimes.isEmpty());
  EXPECT_TRUE(ResolvedChart(WendMark::line, {series("a", {{"1", 1}, {"2", 2}})}).categoryTimes.isEmpty());
}

TEST(ChartResolution, Isolation) {
  const QStringList names{"A", "B", "C"};
  using Set = QSet<QString>;
  EXPECT_EQ(ResolvedChart::isolate("B", names, {}), Set({"A", "C"}));
  EXPECT_EQ(ResolvedChart::isolate("B", names, {"A", "C"}), Set());
  EXPECT_EQ(ResolvedChart::isolate("B", names, {"A"}), Set({"A", "C"}));
  EXPECT_EQ(ResolvedChart::isolate("B", names, {"A", "B", "C"}), Set({"A", "C"}));
  EXPECT_EQ(ResolvedChart::isolate("B", {}, {"B"}), Set());
}

}  // namespace
}  // namespace WendCharts
