#pragma once

#include <QList>
#include <QLocale>
#include <QString>

#include "WendCharts/ChartData.h"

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
// The one text of a chart value in `locale` (the default locale unless given): up to 4 fraction
// digits below 1 in magnitude, else 0 or 2, rounded half to even, trailing zeros dropped; "—"
// for a value that is not finite; never "-0".
QString formatChartValue(double value, bool grouping, const QLocale& locale = QLocale());
// The shortest decimal text that reads back as the same double, with at least one fraction
// digit ("0.0", "12.5", "1e+300"), for cache keys.
QString shortestDouble(double value);

}  // namespace WendCharts
