#include "documents/run/BoundStatement.h"

#include <WendriftSQL/SQLParameters.h>

#include <algorithm>
#include <charconv>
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

}  // namespace

BoundStatement bindParameterMarkers(const QString& sql, const QList<DocumentParameter>& parameters,
                                    int firstPlaceholder, const QHash<QString, QList<QString>>& values) {
  // Keyed by views of the parameters' own names, each with what one of its markers becomes: the
  // values are read once per parameter (not once per marker), and a marker is looked up without
  // a string of its own.
  struct Bound {
    QList<SQLValue> values;
    // The text around each placeholder: "(" and ")::timestamp AT TIME ZONE '…'" or "" and
    // "::timestamp" for a date, nothing for the rest.
    QString before;
    QString after;
    // A marker's placeholders: one for an empty list, bound to null.
    qsizetype placeholders() const { return std::max<qsizetype>(values.size(), 1); }
  };
  QHash<QStringView, Bound> byName;
  byName.reserve(parameters.size());
  for (const DocumentParameter& parameter : parameters) {
    if (byName.contains(parameter.name)) continue;
    Bound bound;
    const QList<QString> elements = values.value(parameter.name);
    const qsizetype count =
        parameter.type == ParamType::multiSelect ? elements.size() : std::min<qsizetype>(elements.size(), 1);
    bound.values.reserve(std::max<qsizetype>(count, 1));
    for (qsizetype i = 0; i < count; ++i) bound.values.append(SQLValue::fromParameterText(elements[i], parameter.type));
    if (count == 0) bound.values.append(SQLValue::null());
    if (parameter.type == ParamType::datetime || parameter.type == ParamType::dateRange) {
      if (parameter.config.dateBindMode == ParamConfig::DateBindMode::timestamptz) {
        bound.before = QStringLiteral("(");
        bound.after = QStringLiteral("::timestamp AT TIME ZONE ") +
                      sqlStringLiteral(parameter.config.sqlTimeZoneIdentifier()) + u')';
      } else {
        bound.after = QStringLiteral("::timestamp");
      }
    }
    // An empty list's one placeholder carries no cast: it binds null.
    if (count == 0) bound.before = bound.after = QString();
    byName.insert(parameter.name, std::move(bound));
  }
  // The markers that have a parameter, with what they become; the others are left as written.
  struct Found {
    qsizetype start;
    qsizetype end;
    const Bound* bound;
  };
  std::vector<Found> found;
  // The text's length once rewritten, worked out whole first: the statement is then written once
  // into a string of exactly that size, with no growth and no check per piece. A statement can
  // hold a hundred thousand placeholders.
  qsizetype length = sql.size();
  qsizetype placeholders = 0;
  WendriftSQL::SQLParameters::visitMarkers(
      std::u16string_view(reinterpret_cast<const char16_t*>(sql.constData()), std::size_t(sql.size())),
      [&](std::u16string_view name, WendriftSQL::SQLRange range) {
        const auto it = byName.constFind(QStringView(name.data(), qsizetype(name.size())));
        if (it == byName.cend()) return;
        found.push_back({range.start, range.end, &*it});
        const qsizetype n = it->placeholders();
        length += n * (it->before.size() + it->after.size()) + 2 * (n - 1) - range.length();
        placeholders += n;
      });
  if (placeholders == 0) return {sql, {}};
  // "$k" for k from the first placeholder on: the digits of every number in the range.
  const qint64 first = firstPlaceholder;
  const qint64 last = first + placeholders - 1;
  length += placeholders;  // the dollar signs
  for (qint64 low = first, width = decimalDigits(first); low <= last; ++width) {
    qint64 nextWidthStart = 1;
    for (qsizetype d = 0; d < width; ++d) nextWidthStart *= 10;
    const qint64 high = std::min(last, nextWidthStart - 1);
    length += (high - low + 1) * width;
    low = high + 1;
  }

  BoundStatement result;
  result.values.reserve(placeholders);
  result.sql = QString(length, Qt::Uninitialized);
  char16_t* out = reinterpret_cast<char16_t*>(result.sql.data());
  const char16_t* source = reinterpret_cast<const char16_t*>(sql.constData());
  auto copy = [&out](const char16_t* from, qsizetype count) {
    std::copy_n(from, count, out);
    out += count;
  };
  // constData, not utf16: a null text's utf16() allocates its terminator, once per placeholder.
  auto copyText = [&copy](const QString& text) {
    if (!text.isEmpty()) copy(reinterpret_cast<const char16_t*>(text.constData()), text.size());
  };
  qint64 next = first;
  qsizetype copied = 0;
  for (const Found& marker : found) {
    const Bound* bound = marker.bound;
    copy(source + copied, marker.start - copied);
    const qsizetype n = bound->placeholders();
    for (qsizetype i = 0; i < n; ++i) {
      if (i > 0) {
        *out++ = u',';
        *out++ = u' ';
      }
      copyText(bound->before);
      char digits[24];
      const auto written = std::to_chars(digits, digits + sizeof digits, next++);
      *out++ = u'$';
      for (const char* d = digits; d < written.ptr; ++d) *out++ = char16_t(*d);
      copyText(bound->after);
    }
    result.values.append(bound->values);
    copied = marker.end;
  }
  copy(source + copied, sql.size() - copied);
  Q_ASSERT(out == reinterpret_cast<char16_t*>(result.sql.data()) + length);
  return result;
}

}  // namespace Wendrift
