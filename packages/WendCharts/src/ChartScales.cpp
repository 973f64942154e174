#include "WendCharts/ChartScales.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <QDate>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

namespace WendCharts {

namespace {

double niceFactor(double raw) {
  const double m = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / m;
  double factor = 10;
  if (f <= 1) {
    factor = 1;
  } else if (f <= 2) {
    factor = 2;
  } else if (f <= 2.5) {
    factor = 2.5;
  } else if (f <= 5) {
    factor = 5;
  }
  const double step = factor * m;
  // A raw value that underflowed to 0 (or overflowed) gives no usable step.
  return std::isfinite(step) && step > 0 ? step : 1.0;
}

}  // namespace

double niceStep(double span, int count) {
  if (!std::isfinite(span) || span <= 0) return 1;
  const double raw = count >= 2 ? span / count : span;
  return niceFactor(raw);
}

ValueRange niceZeroBasedDomain(double lo, double hi) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) return {0, 1};
  const double a = std::min(lo, 0.0), b = std::max(hi, 0.0);
  if (a == b) return {0, 1};
  const double s = b - a;
  const double step = !std::isfinite(s) || s <= 0 ? 1.0 : niceFactor(s / 5);
  const ValueRange range{std::floor(a / step) * step, std::ceil(b / step) * step};
  if (!std::isfinite(range.lower) || !std::isfinite(range.upper)) return {0, 1};
  return range;
}

QList<double> niceTicks(double lo, double hi, int count) {
  QList<double> ticks;
  if (!std::isfinite(lo) || !std::isfinite(hi)) return ticks;
  const double step = niceStep(hi - lo, count);
  const double eps = 1e-9 * step;
  double v = std::ceil(lo / step) * step;
  if (hi + eps < v) return ticks;
  // A step too small to reach hi in count + 2 values (an underflowed span) stops there.
  const int limit = std::max(count, 0) + 2;
  while (ticks.size() < limit) {
    ticks.append(std::abs(v) < eps ? 0.0 : v);
    const double next = v + step;
    if (next <= v || next > hi + eps) break;
    v = next;
  }
  return ticks;
}

QList<int> categoryTicks(int count, int maxLabels, double lo, double hi) {
  QList<int> ticks;
  if (count <= 0) return ticks;
  const double firstD = std::max(std::ceil(lo), 0.0);
  const double lastD = std::min(double(count - 1), std::floor(hi));
  if (!(lastD >= firstD)) return ticks;
  const int first = int(firstD), last = int(lastD);
  const int m = std::max(maxLabels, 1);
  const int stride = std::max(1, int(std::ceil(double(last - first + 1) / double(m))));
  for (int v = first; v <= last; v += stride) ticks.append(v);
  return ticks;
}

namespace {

enum class TimeUnit { fixed, month, year };
struct TimeStep {
  TimeUnit unit;
  std::int64_t size;  // seconds for fixed steps, else months or years
};

constexpr std::int64_t kDaySeconds = 86400;
// 1970-01-01 was a Thursday: Mondays are 4 days on from it.
constexpr std::int64_t kMondayShift = 4 * kDaySeconds;

std::int64_t monthIndex(double seconds) {
  const CivilDate date = civilFromDays(std::int64_t(std::floor(seconds / kDaySeconds)));
  return date.year * 12 + (date.month - 1);
}

double monthStart(std::int64_t index) {
  const std::int64_t year = index >= 0 ? index / 12 : (index - 11) / 12;
  return double(daysFromCivil(year, int(index - year * 12) + 1, 1)) * kDaySeconds;
}

// The round times of `step` from `from` to `to`, at most `limit` + 1 of them (enough to tell
// that there are too many).
QList<double> roundTimes(TimeStep step, double from, double to, qsizetype limit) {
  QList<double> out;
  if (step.unit == TimeUnit::fixed) {
    const double size = double(step.size);
    const double shift = step.size == 7 * kDaySeconds ? double(kMondayShift) : 0;
    for (double k = std::ceil((from - shift) / size); out.size() <= limit; ++k) {
      const double t = k * size + shift;
      if (t > to) break;
      out.append(t);
    }
    return out;
  }
  const std::int64_t months = step.unit == TimeUnit::month ? step.size : step.size * 12;
  std::int64_t index = monthIndex(from);
  index += (months - ((index % months) + months) % months) % months;
  if (monthStart(index) < from) index += months;
  for (; out.size() <= limit; index += months) {
    const double t = monthStart(index);
    if (t > to) break;
    out.append(t);
  }
  return out;
}

QString timeLabel(TimeStep step, double t, const QLocale& locale) {
  const std::int64_t day = std::int64_t(std::floor(t / kDaySeconds));
  const CivilDate date = civilFromDays(day);
  const QDate qdate(int(date.year), date.month, date.day);
  const double inDay = t - double(day) * kDaySeconds;
  if (step.unit == TimeUnit::year || (step.unit == TimeUnit::month && date.month == 1) ||
      (step.unit == TimeUnit::fixed && step.size >= kDaySeconds && date.month == 1 && date.day == 1))
    return QString::number(date.year);
  if (step.unit == TimeUnit::month) return locale.toString(qdate, QStringLiteral("MMM"));
  if (step.size >= kDaySeconds || inDay == 0) return locale.toString(qdate, QStringLiteral("MMM d"));
  const int secondOfDay = int(std::floor(inDay));
  const QString hm = QStringLiteral("%1:%2").arg(secondOfDay / 3600, 2, 10, QChar(u'0')).arg(secondOfDay / 60 % 60, 2, 10, QChar(u'0'));
  return step.size < 60 ? hm + QStringLiteral(":%1").arg(secondOfDay % 60, 2, 10, QChar(u'0')) : hm;
}

}  // namespace

QList<AxisTick> timeTicks(const QList<double>& times, int maxLabels, double lo, double hi, const QLocale& locale) {
  QList<AxisTick> ticks;
  const qsizetype n = times.size();
  if (n < 2 || !std::isfinite(lo) || !std::isfinite(hi)) return ticks;
  const double first = std::clamp(lo, 0.0, double(n - 1)), last = std::clamp(hi, 0.0, double(n - 1));
  const auto timeAt = [&](double position) {
    const auto i = std::min(qsizetype(std::floor(position)), n - 2);
    return times[i] + (times[i + 1] - times[i]) * (position - double(i));
  };
  const double from = timeAt(first), to = timeAt(last);
  if (!(to > from)) return ticks;
  static const std::vector<TimeStep> kSteps = [] {
    std::vector<TimeStep> steps;
    for (const std::int64_t s : {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200,
                                 86400, 172800, 604800})
      steps.push_back({TimeUnit::fixed, s});
    for (const std::int64_t m : {1, 2, 3, 6}) steps.push_back({TimeUnit::month, m});
    for (std::int64_t y = 1; y <= 100000; y *= 10)
      for (const std::int64_t f : {1, 2, 5}) steps.push_back({TimeUnit::year, y * f});
    return steps;
  }();
  const qsizetype limit = std::max(maxLabels, 1);
  for (const TimeStep& step : kSteps) {
    const QList<double> round = roundTimes(step, from, to, limit);
    if (round.size() > limit) continue;
    for (const double t : round) {
      // Between the categories it falls between, in proportion to their times.
      const auto at = qsizetype(std::lower_bound(times.cbegin(), times.cend(), t) - times.cbegin());
      double position = double(at);
      if (at > 0 && (at == n || times[at] > t)) {
        const double before = times[at - 1], after = at < n ? times[at] : before;
        position = double(at - 1) + (after > before ? (t - before) / (after - before) : 0);
      }
      ticks.append({position, timeLabel(step, t, locale)});
    }
    return ticks;
  }
  return ticks;
}

QString formatChartValue(double value, bool grouping, const QLocale& locale) {
  if (!std::isfinite(value)) return QStringLiteral("\u2014");
  const double magnitude = std::abs(value);
  const int digits = magnitude > 0 && magnitude < 1 ? 4 : (value == std::trunc(value) ? 0 : 2);
  // Formatters are immutable and cost a locale lookup to make: one per locale and shape.
  using Key = std::tuple<QString, int, bool>;
  static std::mutex mutex;
  static std::map<Key, icu::number::LocalizedNumberFormatter> formatters;
  const QString name = locale.bcp47Name();
  icu::number::LocalizedNumberFormatter formatter;
  {
    std::lock_guard lock(mutex);
    const Key key{name, digits, grouping};
    auto found = formatters.find(key);
    if (found == formatters.end()) {
      UErrorCode localeStatus = U_ZERO_ERROR;
      icu::Locale icuLocale = icu::Locale::forLanguageTag(name.toStdString().c_str(), localeStatus);
      if (U_FAILURE(localeStatus)) icuLocale = icu::Locale::getRoot();
      found = formatters
                  .emplace(key, icu::number::NumberFormatter::withLocale(icuLocale)
                                    .precision(icu::number::Precision::minMaxFraction(0, digits))
                                    .roundingMode(UNUM_ROUND_HALFEVEN)
                                    .grouping(grouping ? UNUM_GROUPING_AUTO : UNUM_GROUPING_OFF))
                  .first;
    }
    formatter = found->second;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString formatted = formatter.formatDouble(value, status).toString(status);
  if (U_FAILURE(status)) return QString::number(value);
  QString text = QString(reinterpret_cast<const QChar*>(formatted.getBuffer()), formatted.length());
  if (text == u"-0" || text == u"\u22120") return QStringLiteral("0");
  return text;
}

QString shortestDouble(double value) {
  std::array<char, 32> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  QString text = error == std::errc() ? QString::fromLatin1(buffer.data(), end - buffer.data()) : QStringLiteral("nan");
  if (std::isfinite(value) && !text.contains(u'.') && !text.contains(u'e')) text += QStringLiteral(".0");
  return text;
}

}  // namespace WendCharts
