#include "WendCharts/WendChartData.h"

#include "WendCharts/TextIndex.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <numeric>

namespace WendCharts {

namespace {

// One "C" locale for the whole process, so that a number reads the same whatever the user's.
locale_t cLocale() {
  static const locale_t made = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  return made;
}

// A 64-bit mix (the splitmix finaliser) fed value by value.
struct StampHash {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  void feed(std::uint64_t value) {
    std::uint64_t z = state ^ (value + 0x9E3779B97F4A7C15ull + (state << 6) + (state >> 2));
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    state = z ^ (z >> 31);
  }
  void feed(double value) { feed(std::bit_cast<std::uint64_t>(value == 0 ? 0.0 : value)); }
  void feed(const QString& text) {
    feed(std::uint64_t(text.size()));
    feed(std::uint64_t(qHash(text)));
  }
};

}  // namespace

QString rawValue(WendMark mark) {
  switch (mark) {
    case WendMark::line: return QStringLiteral("line");
    case WendMark::bar: return QStringLiteral("bar");
    case WendMark::area: return QStringLiteral("area");
    case WendMark::point: return QStringLiteral("point");
    case WendMark::pie: return QStringLiteral("pie");
  }
  return {};
}

std::optional<WendMark> wendMarkFromRawValue(const QString& text) {
  for (const WendMark mark : {WendMark::line, WendMark::bar, WendMark::area, WendMark::point, WendMark::pie}) {
    if (rawValue(mark) == text) return mark;
  }
  return std::nullopt;
}

std::optional<double> chartNumber(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const QChar first = text.front();
  if (first == u' ' || first == u'\t' || first == u'\n' || first == u'\v' || first == u'\f' || first == u'\r') {
    return std::nullopt;
  }
  // The "C" locale reads ASCII only: a text with anything else in it is no number, and an ASCII
  // one is copied to a buffer on the stack rather than encoded into a new array.
  char small[64];
  QByteArray large;
  const char* bytes = small;
  const qsizetype size = text.size();
  if (size < qsizetype(sizeof small)) {
    for (qsizetype i = 0; i < size; ++i) {
      const char16_t c = text[i].unicode();
      if (c >= 0x80) return std::nullopt;
      small[i] = char(c);
    }
    small[size] = 0;
  } else {
    large = text.toUtf8();
    if (large.size() != size) return std::nullopt;
    bytes = large.constData();
  }
  char* end = nullptr;
  errno = 0;
  const double value = strtod_l(bytes, &end, cLocale());
  if (errno == ERANGE) return std::nullopt;
  // An embedded NUL stops strtod short of the end, so such a text is not a number either.
  if (end != bytes + size) return std::nullopt;
  return value;
}

bool looksLikeISODate(const QString& text) {
  if (text.size() < 10) return false;
  for (int i = 0; i < 10; ++i) {
    const char16_t c = text[i].unicode();
    if (i == 4 || i == 7) {
      if (c != u'-') return false;
    } else if (c < u'0' || c > u'9') {
      return false;
    }
  }
  // The first ten are single ASCII code units, so the eleventh character starts at index 10.
  if (text.size() == 10) return true;
  const char16_t eleventh = text[10].unicode();
  if (eleventh != u' ' && eleventh != u'T') return false;
  // A mark after the blank or "T" joins it into another character. Nothing below U+0300 extends
  // the one before it, so only a code unit at or above it asks the grapheme rules.
  if (text.size() == 11 || text[11].unicode() < 0x300) return true;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  finder.setPosition(11);
  return finder.isAtBoundary();
}

std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int daysInMonth(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

CivilDate civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = int(doy - (153 * mp + 2) / 5 + 1);
  const int m = int(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

std::optional<double> wallClockSeconds(const QString& text) {
  if (!looksLikeISODate(text)) return std::nullopt;
  const auto digits = [&](qsizetype at, qsizetype count) {
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
      if (i >= text.size() || text[i] < u'0' || text[i] > u'9') return -1;
      value = value * 10 + (text[i].unicode() - u'0');
    }
    return value;
  };
  const int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
  double seconds = double(daysFromCivil(year, month, day)) * 86400;
  if (text.size() == 10) return seconds;
  const int hour = digits(11, 2), minute = digits(14, 2);
  if (text.size() < 16 || text[13] != u':' || hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;
  seconds += hour * 3600.0 + minute * 60.0;
  qsizetype at = 16;
  if (at < text.size() && text[at] == u':') {
    const int second = digits(at + 1, 2);
    if (second < 0 || second > 60) return std::nullopt;
    seconds += second;
    at += 3;
    if (at < text.size() && (text[at] == u'.' || text[at] == u',')) {
      double scale = 0.1;
      for (++at; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at, scale /= 10)
        seconds += (text[at].unicode() - u'0') * scale;
    }
  }
  // What may follow is a zone: an offset, "Z", or a blank and a name.
  if (at < text.size() && text[at] != u'+' && text[at] != u'-' && text[at] != u'Z' && text[at] != u' ')
    return std::nullopt;
  return seconds;
}

int graphemeCount(const QString& text) {
  // ASCII without combining marks is one grapheme per code unit, except CR LF.
  bool plain = true;
  for (const QChar c : text) {
    if (c.unicode() >= 0x80 || c == u'\r') {
      plain = false;
      break;
    }
  }
  if (plain) return int(text.size());
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}

QString graphemePrefix(const QString& text, int count) {
  if (count <= 0) return {};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int seen = 0;
  qsizetype at = 0;
  while (seen < count) {
    const qsizetype next = finder.toNextBoundary();
    if (next < 0) return text;
    at = next;
    ++seen;
  }
  return text.left(at);
}

std::optional<double> ResolvedChart::Series::value(qsizetype category) const {
  if (category < 0 || category >= valueAt.size()) return std::nullopt;
  const double v = valueAt[category];
  if (std::isnan(v)) return std::nullopt;
  return v;
}

namespace {

// The categories in first-seen order, into `categories`, and each point's category by its
// place among them, so that no text is looked up twice (a million distinct labels made that the
// chart's largest cost).
std::vector<std::vector<qsizetype>> gatherCategories(const QList<WendSeries>& input, QStringList& categories) {
  TextIndex position;
  std::vector<std::vector<qsizetype>> pointCategory(std::size_t(input.size()));
  for (qsizetype i = 0; i < input.size(); ++i) {
    std::vector<qsizetype>& of = pointCategory[std::size_t(i)];
    of.reserve(std::size_t(input[i].points.size()));
    for (const WendPoint& p : input[i].points) of.push_back(position.add(p.x));
  }
  categories = position.texts();
  return pointCategory;
}

// Each category's number when there are categories and every one reads as a number; none
// otherwise.
std::optional<std::vector<double>> categoryNumbers(const QStringList& categories) {
  if (categories.isEmpty()) return std::nullopt;
  std::vector<double> parsed;
  parsed.reserve(std::size_t(categories.size()));
  for (const QString& c : categories) {
    const auto number = chartNumber(c);
    if (!number) return std::nullopt;
    parsed.push_back(*number);
  }
  return parsed;
}

// Puts the categories in order, by number when `numbers` holds theirs (kept in step) and by
// their NFC text otherwise, and the points' categories with them. Categories already in order
// (the usual result of an ORDER BY) are left as they are.
void sortCategories(QStringList& categories, std::vector<double>& numbers, bool numeric,
                    std::vector<std::vector<qsizetype>>& pointCategory) {
  std::vector<qsizetype> order(std::size_t(categories.size()));
  std::iota(order.begin(), order.end(), 0);
  bool moved = false;
  if (numeric) {
    // NaN after every number, NaNs equal among themselves: a strict weak order.
    const auto before = [&](qsizetype a, qsizetype b) {
      const double va = numbers[std::size_t(a)], vb = numbers[std::size_t(b)];
      if (std::isnan(va)) return false;
      if (std::isnan(vb)) return true;
      return va < vb;
    };
    moved = !std::is_sorted(order.begin(), order.end(), before);
    if (moved) std::stable_sort(order.begin(), order.end(), before);
  } else {
    std::vector<QByteArray> keys;
    keys.reserve(order.size());
    for (const QString& c : categories) keys.push_back(c.normalized(QString::NormalizationForm_C).toUtf8());
    const auto before = [&](qsizetype a, qsizetype b) { return keys[std::size_t(a)] < keys[std::size_t(b)]; };
    moved = !std::is_sorted(order.begin(), order.end(), before);
    if (moved) std::stable_sort(order.begin(), order.end(), before);
  }
  if (!moved) return;
  QStringList reordered;
  std::vector<double> renumbered;
  reordered.reserve(categories.size());
  std::vector<qsizetype> rank(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    const qsizetype i = order[k];
    rank[std::size_t(i)] = qsizetype(k);
    reordered.append(categories[i]);
    if (numeric) renumbered.push_back(numbers[std::size_t(i)]);
  }
  categories = std::move(reordered);
  numbers = std::move(renumbered);
  for (std::vector<qsizetype>& of : pointCategory)
    for (qsizetype& c : of) c = rank[std::size_t(c)];
}

// Each category's wall-clock time, when every one has one and they never fall along the axis;
// empty otherwise.
QList<double> ascendingTimes(const QStringList& categories) {
  QList<double> times;
  times.reserve(categories.size());
  for (const QString& c : categories) {
    const auto t = wallClockSeconds(c);
    if (!t || (!times.isEmpty() && *t < times.last())) return {};
    times.append(*t);
  }
  return times;
}

// The series as plotted: the points with a finite value at a finite x, x being the category's
// number where `numbers` is given and its place otherwise, their ids counted across the series;
// sorted by x when the categories are.
QList<ResolvedChart::Series> resolveSeries(const QList<WendSeries>& input,
                                           const std::vector<std::vector<qsizetype>>& pointCategory,
                                           const std::vector<double>* numbers, qsizetype categoryCount, bool sorted) {
  using Series = ResolvedChart::Series;
  using Point = ResolvedChart::Point;
  std::int64_t counter = 0;
  QList<Series> series;
  series.reserve(input.size());
  for (qsizetype i = 0; i < input.size(); ++i) {
    const WendSeries& in = input[i];
    Series out;
    out.index = int(i);
    out.name = in.name;
    out.points.reserve(in.points.size());
    double previousX = -std::numeric_limits<double>::infinity();
    const std::vector<qsizetype>& of = pointCategory[std::size_t(i)];
    for (qsizetype k = 0; k < in.points.size(); ++k) {
      const WendPoint& p = in.points[k];
      if (!p.y || !std::isfinite(*p.y)) continue;
      const qsizetype c = of[std::size_t(k)];
      const double x = numbers ? (*numbers)[std::size_t(c)] : double(c);
      if (!std::isfinite(x)) continue;
      if (x < previousX) out.sortedX = false;
      previousX = x;
      out.points.append(Point{counter++, x, *p.y});
      if (out.valueAt.isEmpty()) out.valueAt.fill(std::numeric_limits<double>::quiet_NaN(), categoryCount);
      out.valueAt[c] = *p.y;
    }
    if (sorted && !out.sortedX) {
      std::stable_sort(out.points.begin(), out.points.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
      out.sortedX = true;
    }
    series.append(std::move(out));
  }
  return series;
}

// What the chart shows, hashed: the categories, and each series' name and points.
std::int64_t stampOf(const QStringList& categories, const QList<ResolvedChart::Series>& series) {
  StampHash hash;
  hash.feed(std::uint64_t(categories.size()));
  hash.feed(std::uint64_t(series.size()));
  for (const QString& c : categories) hash.feed(c);
  for (const ResolvedChart::Series& s : series) {
    hash.feed(s.name);
    hash.feed(std::uint64_t(s.points.size()));
    for (const ResolvedChart::Point& p : s.points) {
      hash.feed(p.x);
      hash.feed(p.y);
    }
  }
  return std::int64_t(hash.state);
}

// The points' x extent with 4% to each side (half a unit around a single x; 0 to 1 when there
// are no points).
ValueRange numericDomain(const QList<ResolvedChart::Series>& series) {
  double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
  for (const ResolvedChart::Series& s : series) {
    for (const ResolvedChart::Point& p : s.points) {
      lo = std::min(lo, p.x);
      hi = std::max(hi, p.x);
    }
  }
  if (!std::isfinite(lo) || !std::isfinite(hi)) {
    lo = 0;
    hi = 1;
  }
  const double padding = hi == lo ? 0.5 : (hi - lo) * 0.04;
  return {lo - padding, hi + padding};
}

}  // namespace

ResolvedChart::ResolvedChart(WendMark mark, const QList<WendSeries>& input) {
  std::vector<std::vector<qsizetype>> pointCategory = gatherCategories(input, categories);
  // Numeric, else dates.
  std::optional<std::vector<double>> numbers = categoryNumbers(categories);
  const bool allNumeric = numbers.has_value();
  std::vector<double> parsed = allNumeric ? std::move(*numbers) : std::vector<double>();
  const bool allDates = !allNumeric && !categories.isEmpty() &&
                        std::all_of(categories.cbegin(), categories.cend(), [](const QString& c) { return looksLikeISODate(c); });
  const bool fewSeriesKeepOrder = input.size() < 2 && (mark == WendMark::bar || mark == WendMark::point || mark == WendMark::pie);
  const bool sorted = (allNumeric || allDates) && !fewSeriesKeepOrder;
  if (sorted) sortCategories(categories, parsed, allNumeric, pointCategory);
  if (allDates) categoryTimes = ascendingTimes(categories);
  for (const QString& c : categories) maxCategoryChars = std::max(maxCategoryChars, graphemeCount(c));
  numericX = mark == WendMark::point && allNumeric;
  series = resolveSeries(input, pointCategory, numericX ? &parsed : nullptr, categories.size(), sorted);
  stamp = stampOf(categories, series);
  fullDomain = numericX ? numericDomain(series) : ValueRange{-0.5, double(std::max<qsizetype>(categories.size(), 1)) - 0.5};
}

qsizetype ResolvedChart::pointCount() const {
  qsizetype total = 0;
  for (const Series& s : series) total += s.points.size();
  return total;
}

QStringList ResolvedChart::names() const {
  QStringList out;
  out.reserve(series.size());
  for (const Series& s : series) out.append(s.name);
  return out;
}

QSet<QString> ResolvedChart::isolate(const QString& target, const QStringList& names, const QSet<QString>& hidden) {
  bool isolated = names.isEmpty() || !hidden.contains(target);
  for (const QString& name : names) {
    if (name != target && !hidden.contains(name)) isolated = false;
  }
  if (isolated) return {};
  QSet<QString> others;
  for (const QString& name : names) {
    if (name != target) others.insert(name);
  }
  return others;
}

}  // namespace WendCharts
