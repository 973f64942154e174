#pragma once

#include <QList>
#include <QLocale>
#include <QString>

#include "WendCharts/WendChartData.h"

// The number texts and scales of every chart. Pure functions.
namespace WendCharts {

// 1, 2, 2.5, 5 or 10 times a power of ten near span / count; 1 when the span is not positive and
// finite, or when the division leaves no positive finite step (a span that underflows).
double niceStep(double span, int count);
// A zero-based range over [lo, hi] ending on multiples of a nice step; 0 ... 1 for non-finite
// input or when both are 0.
ValueRange niceZeroBasedDomain(double lo, double hi);
// Multiples of niceStep(hi - lo, count) within [lo, hi], at most count + 2 of them; a value within
// 1e-9 steps of zero reads exactly 0.
QList<double> niceTicks(double lo, double hi, int count);
// At most about `maxLabels` category positions inside the window, on a stride from the first.
QList<int> categoryTicks(int count, int maxLabels, double lo, double hi);
// A tick of an axis: where it stands (an x value) and its text.
struct AxisTick {
  double value = 0;
  QString label;
  bool operator==(const AxisTick&) const = default;
};
// Round times within the window lo ... hi of category positions whose wall-clock times are
// `times` (seconds, one per category, never falling): the first step of 1, 2, 5, 10, 15 or 30
// seconds or minutes, 1, 2, 3, 6 or 12 hours, 1 or 2 days, a week (from Monday), 1, 2, 3 or 6
// months or 1, 2, 5 … years that gives at most `maxLabels` ticks. A tick stands between the
// categories its time falls between; its text names the step's unit ("14:30", "14:30:15",
// "Jan 4", "Mar", "2025"), a new day or year showing as such ("Jan 4" at midnight, "2025" on
// January 1st of a day or month axis). Empty when the window holds less than two times.
QList<AxisTick> timeTicks(const QList<double>& times, int maxLabels, double lo, double hi,
                          const QLocale& locale = QLocale());
// The one text of a chart value in `locale` (the default locale unless given): up to 4 fraction
// digits below 1 in magnitude, else 0 or 2, rounded half to even, trailing zeros dropped; "—"
// for a value that is not finite; never "-0".
QString formatChartValue(double value, bool grouping, const QLocale& locale = QLocale());
// The shortest decimal text that reads back as the same double, with at least one fraction
// digit ("0.0", "12.5", "1e+300"), for cache keys.
QString shortestDouble(double value);

}  // namespace WendCharts
