// Nice steps, domains and ticks, category ticks and the one value text, in two locales.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "WendCharts/ChartScales.h"

namespace WendCharts {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ChartScales, NiceStep) {
  struct Case {
    double span;
    int count;
    double step;
  } cases[] = {{10, 5, 2}, {7, 5, 2}, {12, 5, 2.5}, {45, 5, 10}, {0.3, 4, 0.1}, {0, 5, 1},
               {-3, 5, 1}, {kInf, 5, 1}, {3, 0, 5}, {3, 1, 5},
               // An underflowing span (5e-324 / 5 is 0) gives no usable step: 1.
               {5e-324, 5, 1}, {1.7e308, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.span) + " / " + std::to_string(c.count));
    EXPECT_DOUBLE_EQ(niceStep(c.span, c.count), c.step);
  }
}

TEST(ChartScales, NiceZeroBasedDomain) {
  struct Case {
    double lo, hi;
    ValueRange domain;
  } cases[] = {{3, 17, {0, 20}}, {-2, 9, {-2.5, 10}}, {-37, 0, {-40, 0}}, {5, 5, {0, 5}},
               {0, 0, {0, 1}},   {1, kInf, {0, 1}},  {0, 5e-324, {0, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.lo) + " .. " + std::to_string(c.hi));
    const ValueRange got = niceZeroBasedDomain(c.lo, c.hi);
    EXPECT_DOUBLE_EQ(got.lower, c.domain.lower);
    EXPECT_DOUBLE_EQ(got.upper, c.domain.upper);
  }
}

TEST(ChartScales, NiceTicks) {
  EXPECT_EQ(niceTicks(0, 20, 5), QList<double>({0, 5, 10, 15, 20}));
  EXPECT_EQ(niceTicks(-1, 1, 4), QList<double>({-1, -0.5, 0, 0.5, 1}));
  EXPECT_TRUE(niceTicks(-kInf, 1, 4).isEmpty());
  // Repeated addition of 0.1 from -0.3 reaches a value within 1e-9 steps of zero: exactly 0.
  const QList<double> tenths = niceTicks(-0.3, 0.3, 6);
  EXPECT_TRUE(tenths.contains(0.0));
  for (const double t : tenths) EXPECT_TRUE(t == 0.0 || std::abs(t) > 0.05);
  // The last tick missed by less than 1e-9 steps still comes.
  EXPECT_EQ(niceTicks(0, 20 - 1e-12, 5).size(), 5);
  // A span that underflows to a zero step ends after count + 2 values (it used to run forever).
  const QList<double> tiny = niceTicks(0, 5e-324, 5);
  EXPECT_LE(tiny.size(), 7);
  for (const double t : tiny) EXPECT_TRUE(std::isfinite(t));
  EXPECT_LE(niceTicks(0, 1e308, 8).size(), 10);
}

TEST(ChartScales, CategoryTicks) {
  QList<int> tens;
  for (int i = 0; i < 100; i += 10) tens.append(i);
  EXPECT_EQ(categoryTicks(100, 10, -0.5, 99.5), tens);
  EXPECT_EQ(categoryTicks(5, 10, -0.5, 4.5), QList<int>({0, 1, 2, 3, 4}));
  EXPECT_TRUE(categoryTicks(5, 10, -3, -1).isEmpty());
  EXPECT_EQ(categoryTicks(10, 10, 2.5, 6.2), QList<int>({3, 4, 5, 6}));
  EXPECT_TRUE(categoryTicks(0, 10, -0.5, 0.5).isEmpty());
}

TEST(ChartScales, TimeTicksFallOnRoundTimes) {
  const QLocale us(QLocale::English, QLocale::UnitedStates);
  const double day = 86400;
  const double jan1 = 19723 * day;  // 2024-01-01
  // Evenly spaced times from `start`, `step` seconds apart.
  const auto every = [](double start, double step, int count) {
    QList<double> out;
    for (int i = 0; i < count; ++i) out.append(start + step * i);
    return out;
  };
  struct Case {
    const char* name;
    QList<double> times;
    int maxLabels;
    double lo, hi;
    QList<AxisTick> ticks;
  } cases[] = {
      // 20,000 minutes from 00:01: every other day at midnight, not every 4,000th minute.
      {"minutes over two weeks", every(jan1 + 60, 60, 20000), 11, -0.5, 19999.5,
       {{1439, "Jan 2"}, {4319, "Jan 4"}, {7199, "Jan 6"}, {10079, "Jan 8"}, {12959, "Jan 10"}, {15839, "Jan 12"},
        {18719, "Jan 14"}}},
      // Zoomed into an hour of them (01:41 to 02:41): quarter hours.
      {"an hour zoomed", every(jan1 + 60, 60, 20000), 5, 100, 160,
       {{104, "01:45"}, {119, "02:00"}, {134, "02:15"}, {149, "02:30"}}},
      // Hours over three days: noon and a new day's date at midnight.
      {"hours", every(jan1 + 69 * day, 3600, 72), 8, -0.5, 71.5,
       {{0, "Mar 10"}, {12, "12:00"}, {24, "Mar 11"}, {36, "12:00"}, {48, "Mar 12"}, {60, "12:00"}}},
      {"seconds", every(jan1 + 3600, 1, 120), 5, -0.5, 119.5,
       {{0, "01:00:00"}, {30, "01:00:30"}, {60, "01:01:00"}, {90, "01:01:30"}}},
      // Days from December to the next December: every other month, a new year as its number.
      {"days over a year", every(jan1 - 31 * day, day, 397), 8, -0.5, 396.5,
       {{31, "2024"}, {91, "Mar"}, {152, "May"}, {213, "Jul"}, {275, "Sep"}, {336, "Nov"}}},
      // Uneven times: a tick stands between the categories its time falls between.
      {"gaps", {jan1, jan1 + 2 * day, jan1 + 9 * day}, 5, -0.5, 2.5,
       {{0.5, "Jan 2"}, {1 + 1.0 / 7, "Jan 4"}, {1 + 3.0 / 7, "Jan 6"}, {1 + 5.0 / 7, "Jan 8"}, {2, "Jan 10"}}},
      {"one time", {jan1}, 5, -0.5, 0.5, {}},
      {"one repeated time", {jan1, jan1}, 5, -0.5, 1.5, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QList<AxisTick> ticks = timeTicks(c.times, c.maxLabels, c.lo, c.hi, us);
    ASSERT_EQ(ticks.size(), c.ticks.size());
    for (qsizetype i = 0; i < ticks.size(); ++i) {
      EXPECT_NEAR(ticks[i].value, c.ticks[i].value, 1e-9) << i;
      EXPECT_EQ(ticks[i].label.toStdString(), c.ticks[i].label.toStdString()) << i;
    }
  }
}

TEST(ChartScales, FormatChartValue) {
  const QLocale us(QLocale::English, QLocale::UnitedStates);
  const QLocale de(QLocale::German, QLocale::Germany);
  struct Case {
    double value;
    bool grouping;
    const char* en;
    const char* german;
  } cases[] = {{1234, true, "1,234", "1.234"},
               {1234, false, "1234", "1234"},
               {1234.567, true, "1,234.57", "1.234,57"},
               {0.123456, true, "0.1235", "0,1235"},
               {0.5, true, "0.5", "0,5"},
               {100, true, "100", "100"},
               {-0.00001, true, "0", "0"},
               {1.125, true, "1.12", "1,12"},  // half to even
               {1.135, false, "1.14", "1,14"},
               {1234567.5, true, "1,234,567.5", "1.234.567,5"},
               {kInf, true, "\u2014", "\u2014"},
               {std::nan(""), true, "\u2014", "\u2014"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.en);
    EXPECT_EQ(formatChartValue(c.value, c.grouping, us), QString::fromUtf8(c.en));
    EXPECT_EQ(formatChartValue(c.value, c.grouping, de), QString::fromUtf8(c.german));
  }
}

TEST(ChartScales, ShortestDouble) {
  EXPECT_EQ(shortestDouble(0), "0.0");
  EXPECT_EQ(shortestDouble(12.5), "12.5");
  EXPECT_EQ(shortestDouble(0.1), "0.1");
  EXPECT_EQ(shortestDouble(-3), "-3.0");
}

}  // namespace
}  // namespace WendCharts
