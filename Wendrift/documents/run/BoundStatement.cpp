#include "documents/run/BoundStatement.h"

#include <WendriftSQL/SQLParameters.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Wendrift {

QString sqlStringLiteral(const QString& text) {
  QString quoted = text;
  quoted.replace(u'\'', QStringLiteral("''"));
  return u'\'' + quoted + u'\'';
}

namespace {

// How many decimal digits `n` (≥ 0) is written with.
qsizetype decimalDigits(qint64 n) {
  qsizetype digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

// A placeholder number (≥ 0) as its decimal digits, counted up in place: placeholders are
// numbered one after another, so each next number costs a digit or two of carry rather than a
// conversion of its own.
class PlaceholderNumber {
 public:
  explicit PlaceholderNumber(qint64 n) {
    char text[24];
    const auto written = std::to_chars(text, text + sizeof text, n);
    m_width = int(written.ptr - text);
    for (int i = 0; i < m_width; ++i) m_digits[i] = char16_t(text[i]);
  }
  const char16_t* digits() const { return m_digits; }
  int width() const { return m_width; }
  void increment() {
    for (int i = m_width - 1; i >= 0; --i) {
      if (m_digits[i] != u'9') {
        ++m_digits[i];
        return;
      }
      m_digits[i] = u'0';
    }
    // All nines: one digit more, a one before the zeros.
    m_digits[m_width++] = u'0';
    m_digits[0] = u'1';
  }

 private:
  char16_t m_digits[24];
  int m_width = 0;
};

// What each marker of one parameter becomes.
struct Bound {
  const DocumentParameter* parameter;
  QList<QString> elements;
  // How many of the elements bind: every one of a list, the first of the rest.
  qsizetype count;
  // Where the converted values stand in the result's pool, once converted.
  qsizetype first = -1;
  // The text around each placeholder: "(" and ")::timestamp AT TIME ZONE '…'" or "" and
  // "::timestamp" for a date, nothing for the rest.
  QString before;
  QString after;
  // A marker's placeholders: one for an empty list, bound to null.
  qsizetype placeholders() const { return std::max<qsizetype>(count, 1); }
};

// Keyed by views of the parameters' own names: a marker is looked up without a string of its own.
// Every marker costs one lookup, and a statement can hold a hundred thousand of them; Qt's seeded
// text hash takes some hundreds of nanoseconds for a short name on some processors, the standard
// library's a few dozen, so the table is the standard library's.
using BoundByName = std::unordered_map<std::u16string_view, Bound>;

std::u16string_view unitsOf(QStringView text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size())};
}

BoundByName bindingsByName(const QList<DocumentParameter>& parameters,
                           const QHash<QString, QList<QString>>& values) {
  BoundByName byName;
  byName.reserve(parameters.size());
  for (const DocumentParameter& parameter : parameters) {
    if (byName.count(unitsOf(parameter.name)) != 0) continue;
    Bound bound{&parameter, values.value(parameter.name), 0};
    bound.count = parameter.type == ParamType::multiSelect ? bound.elements.size()
                                                           : std::min<qsizetype>(bound.elements.size(), 1);
    // An empty list's one placeholder carries no cast: it binds null.
    if (bound.count > 0 && (parameter.type == ParamType::datetime || parameter.type == ParamType::dateRange)) {
      if (parameter.config.dateBindMode == ParamConfig::DateBindMode::timestamptz) {
        bound.before = QStringLiteral("(");
        bound.after = QStringLiteral("::timestamp AT TIME ZONE ") +
                      sqlStringLiteral(parameter.config.sqlTimeZoneIdentifier()) + u')';
      } else {
        bound.after = QStringLiteral("::timestamp");
      }
    }
    byName.emplace(unitsOf(parameter.name), std::move(bound));
  }
  return byName;
}

// The markers that have a parameter, with what they become; the others are left as written.
struct Found {
  qsizetype start;
  qsizetype end;
  Bound* bound;
};

struct FoundMarkers {
  std::vector<Found> found;
  // The text's length once rewritten, but for the "$k" of the placeholders.
  qsizetype length = 0;
  qsizetype placeholders = 0;
};

FoundMarkers findMarkers(const QString& sql, BoundByName& byName) {
  FoundMarkers markers;
  markers.length = sql.size();
  WendriftSQL::SQLParameters::visitMarkers(
      std::u16string_view(reinterpret_cast<const char16_t*>(sql.constData()), std::size_t(sql.size())),
      [&](std::u16string_view name, WendriftSQL::SQLRange range) {
        const auto it = byName.find(name);
        if (it == byName.end()) return;
        Bound& bound = it->second;
        markers.found.push_back({range.start, range.end, &bound});
        const qsizetype n = bound.placeholders();
        markers.length += n * (bound.before.size() + bound.after.size()) + 2 * (n - 1) - range.length();
        markers.placeholders += n;
      });
  return markers;
}

// The units "$k" takes for every k from `first` through `last`: a dollar sign and the digits.
qsizetype placeholderTextLength(qint64 first, qint64 last) {
  qsizetype length = last - first + 1;
  for (qint64 low = first, width = decimalDigits(first); low <= last; ++width) {
    qint64 nextWidthStart = 1;
    for (qsizetype d = 0; d < width; ++d) nextWidthStart *= 10;
    const qint64 high = std::min(last, nextWidthStart - 1);
    length += (high - low + 1) * width;
    low = high + 1;
  }
  return length;
}

// Where a parameter's converted values stand in `values`: converted and kept at its first marker,
// so that they are converted once however many markers name it.
qsizetype keptValues(Bound& bound, BoundValues& values) {
  if (bound.first < 0) {
    QList<SQLValue> converted;
    converted.reserve(bound.placeholders());
    for (qsizetype i = 0; i < bound.count; ++i)
      converted.append(SQLValue::fromParameterText(bound.elements[i], bound.parameter->type));
    if (bound.count == 0) converted.append(SQLValue::null());
    bound.first = values.keep(converted);
  }
  return bound.first;
}

// Writes into a string already of its final size, with no growth and no check per piece.
class Writer {
 public:
  explicit Writer(char16_t* out) : m_out(out) {}
  const char16_t* position() const { return m_out; }

  void copy(const char16_t* from, qsizetype count) {
    std::copy_n(from, count, m_out);
    m_out += count;
  }

  // A marker's placeholders, numbered on from `next`, joined by ", ".
  void placeholders(const Bound& bound, PlaceholderNumber& next) {
    const qsizetype n = bound.placeholders();
    for (qsizetype i = 0; i < n; ++i) {
      if (i > 0) {
        *m_out++ = u',';
        *m_out++ = u' ';
      }
      copyText(bound.before);
      *m_out++ = u'$';
      for (int d = 0; d < next.width(); ++d) *m_out++ = next.digits()[d];
      next.increment();
      copyText(bound.after);
    }
  }

 private:
  // constData, not utf16: a null text's utf16() allocates its terminator, once per placeholder.
  void copyText(const QString& text) {
    if (!text.isEmpty()) copy(reinterpret_cast<const char16_t*>(text.constData()), text.size());
  }

  char16_t* m_out;
};

// `sql` with each found marker replaced by its placeholders, `length` units long in all.
BoundStatement rewritten(const QString& sql, const std::vector<Found>& found, qint64 first, qsizetype length) {
  BoundStatement result;
  result.values.reserveRuns(found.size());
  result.sql = QString(length, Qt::Uninitialized);
  Writer out(reinterpret_cast<char16_t*>(result.sql.data()));
  const char16_t* source = reinterpret_cast<const char16_t*>(sql.constData());
  PlaceholderNumber next(first);
  qsizetype copied = 0;
  for (const Found& marker : found) {
    const qsizetype kept = keptValues(*marker.bound, result.values);
    out.copy(source + copied, marker.start - copied);
    out.placeholders(*marker.bound, next);
    result.values.appendRun(kept, marker.bound->placeholders());
    copied = marker.end;
  }
  out.copy(source + copied, sql.size() - copied);
  Q_ASSERT(out.position() == reinterpret_cast<const char16_t*>(result.sql.constData()) + length);
  return result;
}

}  // namespace

BoundValues::BoundValues(std::initializer_list<SQLValue> values) {
  if (values.size() == 0) return;
  appendRun(keep(QList<SQLValue>(values)), qsizetype(values.size()));
}

const SQLValue& BoundValues::operator[](qsizetype k) const {
  Q_ASSERT(k >= 0 && k < size());
  const auto run = std::upper_bound(m_runs.cbegin(), m_runs.cend(), k, [](qsizetype at, const Run& r) { return at < r.end; });
  return m_pool[run->first + (k - (run->end - run->count))];
}

QList<SQLValue> BoundValues::mid(qsizetype position, qsizetype length) const {
  const qsizetype total = size();
  position = std::clamp<qsizetype>(position, 0, total);
  const qsizetype last = length < 0 ? total : std::min(total, position + length);
  QList<SQLValue> out;
  out.reserve(last - position);
  for (qsizetype k = position; k < last; ++k) out.append((*this)[k]);
  return out;
}

BoundValues::const_iterator& BoundValues::const_iterator::operator++() {
  if (++m_offset == m_owner->m_runs[m_run].count) {
    ++m_run;
    m_offset = 0;
  }
  return *this;
}

bool BoundValues::operator==(const BoundValues& other) const {
  return size() == other.size() && std::equal(begin(), end(), other.begin());
}

bool BoundValues::operator==(const QList<SQLValue>& list) const {
  return size() == list.size() && std::equal(begin(), end(), list.cbegin());
}

qsizetype BoundValues::keep(const QList<SQLValue>& values) {
  const qsizetype first = m_pool.size();
  m_pool.append(values);
  return first;
}

void BoundValues::appendRun(qsizetype first, qsizetype count) {
  Q_ASSERT(count > 0 && first >= 0 && first + count <= m_pool.size());
  m_runs.push_back({first, count, size() + count});
}

BoundStatement bindParameterMarkers(const QString& sql, const QList<DocumentParameter>& parameters,
                                    int firstPlaceholder, const QHash<QString, QList<QString>>& values) {
  BoundByName byName = bindingsByName(parameters, values);
  const FoundMarkers markers = findMarkers(sql, byName);
  if (markers.placeholders == 0) return {sql, {}};
  // The text's length once rewritten is worked out whole first, so that the statement is written
  // once into a string of exactly that size: it can hold a hundred thousand placeholders.
  const qint64 first = firstPlaceholder;
  const qsizetype length = markers.length + placeholderTextLength(first, first + markers.placeholders - 1);
  return rewritten(sql, markers.found, first, length);
}

}  // namespace Wendrift
