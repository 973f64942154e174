#include "query/AssistantRunSummary.h"

#include <QSet>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace Wendrift::AssistantRunSummary {

namespace {

bool isValue(const QString& cell) { return !cell.isEmpty() && cell != u"NULL"; }

bool readsAsInteger(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  const char* begin = bytes.constData();
  const char* end = begin + bytes.size();
  if (begin != end && *begin == '+') ++begin;
  std::int64_t value = 0;
  const auto [ptr, error] = std::from_chars(begin, end, value);
  return begin != end && error == std::errc() && ptr == end;
}

std::optional<double> readsAsDouble(const QString& text) {
  if (text.isEmpty() || text.front().isSpace()) return std::nullopt;
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  const QByteArray bytes = text.toUtf8();
  char* parsedEnd = nullptr;
  const double value = strtod_l(bytes.constData(), &parsedEnd, cLocale);
  if (parsedEnd != bytes.constData() + bytes.size()) return std::nullopt;
  return value;
}

QString tidyNumber(double value) {
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.2e18)
    return QString::number(std::int64_t(value));
  return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString inferColumnKind(qsizetype column, const QList<QStringList>& rows) {
  QString kind = QStringLiteral("int");
  bool seen = false;
  for (qsizetype r = 0; r < std::min<qsizetype>(40, rows.size()); ++r) {
    if (column >= rows[r].size() || !isValue(rows[r][column])) continue;
    const QString& v = rows[r][column];
    seen = true;
    if (readsAsInteger(v)) continue;
    if (readsAsDouble(v)) {
      if (kind == u"int") kind = QStringLiteral("float");
      continue;
    }
    const QString head = v.left(10);
    if (v.size() > 18 && std::all_of(head.cbegin(), head.cend(), [](QChar c) { return c.isNumber() || c == u'-'; }) &&
        v.contains(u':')) {
      kind = QStringLiteral("timestamp");
    } else if (v.size() == 10 && v[4] == u'-' && v[7] == u'-' &&
               std::all_of(v.cbegin(), v.cend(), [](QChar c) { return c.isNumber() || c == u'-'; })) {
      kind = QStringLiteral("date");
    } else if (v == u"true" || v == u"false" || v == u"t" || v == u"f") {
      kind = QStringLiteral("bool");
    } else {
      return QStringLiteral("text");
    }
  }
  return seen ? kind : QStringLiteral("text");
}

}  // namespace

QString tidyNumberText(const QString& text) {
  const auto value = readsAsDouble(text);
  return value ? tidyNumber(*value) : text;
}

std::int64_t sampleRowCount(std::int64_t total, std::int64_t columns) {
  if (columns > 100) return std::min<std::int64_t>(total, 10);
  if (total <= 10) return total;
  if (columns <= 20) return std::min<std::int64_t>(total, 50);
  return std::min<std::int64_t>(1000 / std::max<std::int64_t>(columns, 1), total);
}

QString columnProfileText(std::int64_t totalRows, const QList<ColumnAggregate>& aggregates) {
  QStringList lines{QStringLiteral("profile of all %1 rows:").arg(totalRows)};
  const QString ellipsis = QStringLiteral(" … ");
  for (const ColumnAggregate& a : aggregates) {
    if (a.nonNull < 1) {
      lines.append(QStringLiteral("  ") + a.name + QStringLiteral(": all NULL"));
      continue;
    }
    QString part;
    if (a.category == u"int" || a.category == u"float") {
      part = a.min && a.max ? tidyNumberText(*a.min) + ellipsis + tidyNumberText(*a.max)
                            : QString::number(a.distinct.value_or(a.nonNull)) + QStringLiteral(" distinct");
    } else if (a.category == u"date" || a.category == u"timestamp") {
      part = a.min && a.max ? *a.min + ellipsis + *a.max : QString::number(a.nonNull) + QStringLiteral(" distinct");
    } else {
      const std::int64_t distinct = a.distinct.value_or(0);
      part = QString::number(distinct) + QStringLiteral(" distinct");
      if (distinct <= 8 && !a.examples.isEmpty())
        part += QStringLiteral(" (") + a.examples.mid(0, 5).join(QStringLiteral(", ")) + u')';
    }
    if (a.nulls >= 1) part += QStringLiteral(", %1 NULL").arg(a.nulls);
    lines.append(QStringLiteral("  ") + a.name + QStringLiteral(": ") + part);
  }
  return lines.join(u'\n');
}

QStringList inferColumnKinds(const QStringList& columns, const QList<QStringList>& rows) {
  QStringList kinds;
  for (qsizetype c = 0; c < columns.size(); ++c) kinds.append(rows.isEmpty() ? QStringLiteral("text") : inferColumnKind(c, rows));
  return kinds;
}

QString sampleProfileText(const QStringList& columns, const QList<QStringList>& rows, const QStringList& kinds) {
  QStringList lines{QStringLiteral("profile of all %1 rows:").arg(rows.size())};
  for (qsizetype c = 0; c < columns.size(); ++c) {
    QStringList values;
    for (const QStringList& row : rows)
      if (c < row.size() && isValue(row[c])) values.append(row[c]);
    const qsizetype nulls = rows.size() - values.size();
    if (values.isEmpty()) {
      lines.append(QStringLiteral("  ") + columns[c] + QStringLiteral(": all NULL"));
      continue;
    }
    const QString kind = kinds.value(c);
    QSet<QString> distinctSet(values.cbegin(), values.cend());
    QString part;
    if (kind == u"int" || kind == u"float") {
      std::optional<double> low, high;
      for (const QString& v : values) {
        if (const auto d = readsAsDouble(v)) {
          low = low ? std::min(*low, *d) : *d;
          high = high ? std::max(*high, *d) : *d;
        }
      }
      part = low ? tidyNumber(*low) + QStringLiteral(" … ") + tidyNumber(*high)
                 : QString::number(distinctSet.size()) + QStringLiteral(" distinct");
    } else if (kind == u"date" || kind == u"timestamp") {
      part = *std::min_element(values.cbegin(), values.cend()) + QStringLiteral(" … ") +
             *std::max_element(values.cbegin(), values.cend());
    } else {
      QStringList distinct = distinctSet.values();
      std::sort(distinct.begin(), distinct.end());
      part = QString::number(distinct.size()) + QStringLiteral(" distinct");
      if (distinct.size() <= 8) part += QStringLiteral(" (") + distinct.mid(0, 5).join(QStringLiteral(", ")) + u')';
    }
    if (nulls >= 1) part += QStringLiteral(", %1 NULL").arg(nulls);
    lines.append(QStringLiteral("  ") + columns[c] + QStringLiteral(": ") + part);
  }
  return lines.join(u'\n');
}

QString text(const Input& input) {
  const CellOutput& output = input.output;
  if (output.isError)
    return input.caption + QStringLiteral(" error: ") + output.message.value_or(QStringLiteral("unknown error"));
  if (!output.result) {
    if (output.message || output.duration) return input.caption + QStringLiteral(": ") + output.message.value_or(QStringLiteral("executed")) + u'.';
    return input.caption + QStringLiteral(": nothing to run.");
  }
  const QueryResult& result = *output.result;
  const std::int64_t total = input.totalRows.value_or(result.totalRows.value_or(result.rows.size()));
  const std::int64_t columns = result.columns.size();
  QString out = input.caption + QStringLiteral(": %1 row(s) × %2 column(s). Columns: ").arg(total).arg(columns) +
                result.columns.join(QStringLiteral(", "));
  if (!input.rowsVisible) return out + QStringLiteral("\n[Row values hidden — “Run queries” is off.]");
  const QList<QStringList>& rows = input.page ? *input.page : result.rows;
  const std::int64_t shown = std::min<std::int64_t>(sampleRowCount(total, columns), rows.size());
  for (std::int64_t r = 0; r < shown; ++r) out += u'\n' + rows[r].join(QStringLiteral(" | "));
  if (shown < total) {
    const QString profile = input.aggregates
                                ? columnProfileText(total, *input.aggregates)
                                : sampleProfileText(result.columns, result.rows, inferColumnKinds(result.columns, result.rows));
    out += QStringLiteral("\n[showing %1 of %2 rows — ").arg(shown).arg(total) + profile + u']';
  }
  if (!input.aggregates && result.truncated)
    out += QStringLiteral("\n[note: result capped server-side at %1 rows — counts/ranges cover what was fetched.]").arg(total);
  return out;
}

}  // namespace Wendrift::AssistantRunSummary
