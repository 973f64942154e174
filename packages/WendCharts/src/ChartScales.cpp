#include "WendCharts/ChartScales.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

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
