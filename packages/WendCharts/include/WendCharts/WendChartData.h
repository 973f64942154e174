#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// The charts package's input values and their one-time resolution into what every plot, legend
// and hover component reads. Plain values: any thread may build and read them.
namespace WendCharts {

enum class WendMark { line, bar, area, point, pie };

// "line", "bar", "area", "point", "pie"; and back (none for any other text).
QString rawValue(WendMark mark);
std::optional<WendMark> wendMarkFromRawValue(const QString& text);

struct WendPoint {
  QString x;
  // Absent for a missing value (an SQL NULL); 0.0 and -0.0 compare equal.
  std::optional<double> y;
  bool operator==(const WendPoint&) const = default;
};

struct WendSeries {
  QString name;
  QList<WendPoint> points;
  bool operator==(const WendSeries&) const = default;
};

// A horizontal reference line.
struct WendYLine {
  double value = 0;
  std::optional<QString> label;
  bool operator==(const WendYLine&) const = default;
};

// A closed range of x or y values, lower never above upper.
struct ValueRange {
  double lower = 0;
  double upper = 1;
  double span() const { return upper - lower; }
  bool operator==(const ValueRange&) const = default;
};

struct ResolvedChart {
  // A point names no series: its series holds it. Passes over a million points read the
  // records whole, so they are kept to three numbers.
  struct Point {
    std::int64_t id = 0;
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
  };
  struct Series {
    int index = 0;
    QString name;
    QList<Point> points;
    // By category position: the value of the series' last point there, NaN where it has none.
    QList<double> valueAt;
    bool sortedX = true;
    std::optional<double> value(qsizetype category) const;
  };

  QStringList categories;
  QList<Series> series;
  bool numericX = false;
  std::int64_t stamp = 0;
  int maxCategoryChars = 0;
  ValueRange fullDomain{-0.5, 0.5};
  // The wall-clock time of each category (`wallClockSeconds`) when every category reads as a date
  // or a date and time and they never fall along the axis; empty otherwise. A time axis ticks on
  // round times of these rather than on every so many categories.
  QList<double> categoryTimes;

  ResolvedChart() = default;
  ResolvedChart(WendMark mark, const QList<WendSeries>& input);

  qsizetype pointCount() const;
  QStringList names() const;

  // The hidden set after isolating `target` among `names` (every series, hidden ones included):
  // empty when the target is the only one shown already, else every other name.
  static QSet<QString> isolate(const QString& target, const QStringList& names, const QSet<QString>& hidden);
};

struct WendChartData {
  WendMark mark = WendMark::bar;
  ResolvedChart resolved;
  WendChartData() = default;
  WendChartData(WendMark mark, const QList<WendSeries>& series) : mark(mark), resolved(mark, series) {}
};

// Whether the whole text is a number for `strtod` in the "C" locale (no leading blank, nothing
// left over, no range error); its value when it is.
std::optional<double> chartNumber(const QString& text);
// Ten leading ASCII characters digit{4}-digit{2}-digit{2}, then the end, a space or a "T".
bool looksLikeISODate(const QString& text);
// Proleptic Gregorian dates and their day numbers from 1970-01-01.
struct CivilDate {
  std::int64_t year = 1970;
  int month = 1;
  int day = 1;
};
std::int64_t daysFromCivil(std::int64_t year, int month, int day);
CivilDate civilFromDays(std::int64_t days);
int daysInMonth(std::int64_t year, int month);
// Seconds from 1970-01-01 00:00 of the date and time a text shows, read as a wall clock (a zone
// or offset after the time is left aside, so a tick lands on the time the text reads): a valid
// date "YYYY-MM-DD", alone or followed by a space or "T" and "HH:MM", optionally ":SS" and a
// fraction. None for anything else.
std::optional<double> wallClockSeconds(const QString& text);
// User-perceived characters (grapheme clusters).
int graphemeCount(const QString& text);
// The first `count` grapheme clusters of `text`.
QString graphemePrefix(const QString& text, int count);

}  // namespace WendCharts
