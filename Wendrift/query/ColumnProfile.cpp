#include "query/ColumnProfile.h"

#include <QSet>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace Wendrift {

bool allDigitsOrHyphens(QStringView text) {
  return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isNumber() || c == u'-'; });
}

namespace {

constexpr qsizetype kKindSampleRows = 40;
const QString kEllipsis = QStringLiteral(" \u2026 ");

// A cell text counts as a value unless it is empty or exactly "NULL".
const QString* valueAt(const QStringList& row, qsizetype column) {
  if (column >= row.size()) return nullptr;
  const QString& text = row[column];
  if (text.isEmpty() || text == QLatin1String("NULL")) return nullptr;
  return &text;
}

bool isTimestampText(const QString& text) {
  return text.size() > 18 && text.contains(u':') && allDigitsOrHyphens(QStringView(text).first(10));
}

bool isDateText(const QString& text) {
  return text.size() == 10 && text[4] == u'-' && text[7] == u'-' && allDigitsOrHyphens(text);
}

QString withNulls(QString line, std::int64_t nulls) {
  if (nulls >= 1) line += QStringLiteral(", ") + QString::number(nulls) + QStringLiteral(" NULL");
  return line;
}

}  // namespace

std::optional<std::int64_t> readDecimalInteger(const QString& text) {
  qsizetype start = 0;
  if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) start = 1;
  if (start == text.size()) return std::nullopt;
  for (qsizetype i = start; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
  }
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return std::int64_t(value);
}

std::optional<double> readWholeDouble(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const char16_t first = text[0].unicode();
  if (first == u' ' || first == u'\t' || first == u'\n' || first == u'\v' || first == u'\f' || first == u'\r' ||
      first == u'\0') {
    return std::nullopt;
  }
  const QByteArray bytes = text.toUtf8();
  // The application's locale must not change what a decimal point is.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  char* end = nullptr;
  const double value = strtod_l(bytes.constData(), &end, cLocale);
  if (end != bytes.constData() + bytes.size() || end == bytes.constData()) return std::nullopt;
  return value;
}

QString inferColumnKind(qsizetype column, const QList<QStringList>& rows) {
  QString kind = QStringLiteral("int");
  bool seen = false;
  const qsizetype limit = std::min<qsizetype>(rows.size(), kKindSampleRows);
  for (qsizetype r = 0; r < limit; ++r) {
    const QString* value = valueAt(rows[r], column);
    if (!value) continue;
    seen = true;
    if (readDecimalInteger(*value)) continue;
    if (readWholeDouble(*value)) {
      if (kind == QLatin1String("int")) kind = QStringLiteral("float");
    } else if (isTimestampText(*value)) {
      kind = QStringLiteral("timestamp");
    } else if (isDateText(*value)) {
      kind = QStringLiteral("date");
    } else if (*value == QLatin1String("true") || *value == QLatin1String("false") || *value == QLatin1String("t") ||
               *value == QLatin1String("f")) {
      kind = QStringLiteral("bool");
    } else {
      return QStringLiteral("text");
    }
  }
  return seen ? kind : QStringLiteral("text");
}

QStringList inferColumnKinds(const QStringList& columns, const QList<QStringList>& rows) {
  QStringList kinds;
  for (qsizetype i = 0; i < columns.size(); ++i) kinds.append(inferColumnKind(i, rows));
  return kinds;
}

QString tidyNumber(double value) {
  if (std::isfinite(value) && value == std::round(value) && value >= -9223372036854775808.0 &&
      value < 9223372036854775808.0) {
    return QString::number(static_cast<qlonglong>(value));
  }
  if (std::isnan(value)) return QStringLiteral("nan");
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return QString::number(value, 'g', 17);
  return QString::fromLatin1(buffer, end - buffer);
}

QString tidyNumberText(const QString& text) {
  const auto value = readWholeDouble(text);
  return value ? tidyNumber(*value) : text;
}

QString columnProfileText(std::int64_t totalRows, const QList<ColumnAggregate>& aggregates) {
  QStringList lines{QStringLiteral("profile of all ") + QString::number(totalRows) + QStringLiteral(" rows:")};
  for (const ColumnAggregate& a : aggregates) {
    const QString head = QStringLiteral("  ") + a.name + QStringLiteral(": ");
    if (a.nonNull < 1) {
      lines.append(QStringLiteral("  ") + a.name + QStringLiteral(": all NULL"));
      continue;
    }
    QString part;
    if (a.category == QLatin1String("int") || a.category == QLatin1String("float")) {
      part = a.min && a.max ? tidyNumberText(*a.min) + kEllipsis + tidyNumberText(*a.max)
                            : QString::number(a.distinct.value_or(a.nonNull)) + QStringLiteral(" distinct");
    } else if (a.category == QLatin1String("date") || a.category == QLatin1String("timestamp")) {
      part = a.min && a.max ? *a.min + kEllipsis + *a.max : QString::number(a.nonNull) + QStringLiteral(" distinct");
    } else {
      const std::int64_t distinct = a.distinct.value_or(0);
      part = QString::number(distinct) + QStringLiteral(" distinct");
      if (distinct <= 8 && !a.examples.isEmpty()) {
        part += QStringLiteral(" (") + a.examples.mid(0, 5).join(QStringLiteral(", ")) + QLatin1Char(')');
      }
    }
    lines.append(withNulls(head + part, a.nulls));
  }
  return lines.join(QLatin1Char('\n'));
}

QString sampleProfileText(const QStringList& columns, const QList<QStringList>& rows, const QStringList& kinds) {
  QStringList lines{QStringLiteral("profile of all ") + QString::number(rows.size()) + QStringLiteral(" rows:")};
  for (qsizetype c = 0; c < columns.size(); ++c) {
    QStringList values;
    for (const QStringList& row : rows) {
      if (const QString* value = valueAt(row, c)) values.append(*value);
    }
    const std::int64_t nulls = std::int64_t(rows.size()) - std::int64_t(values.size());
    if (values.isEmpty()) {
      lines.append(QStringLiteral("  ") + columns[c] + QStringLiteral(": all NULL"));
      continue;
    }
    const QString kind = c < kinds.size() ? kinds[c] : QStringLiteral("text");
    const QSet<QString> distinctSet(values.cbegin(), values.cend());
    QString part;
    if (kind == QLatin1String("int") || kind == QLatin1String("float")) {
      std::optional<double> low, high;
      for (const QString& value : values) {
        const auto number = readWholeDouble(value);
        if (!number) continue;
        if (!low || *number < *low) low = number;
        if (!high || *number > *high) high = number;
      }
      part = low ? tidyNumber(*low) + kEllipsis + tidyNumber(*high)
                 : QString::number(distinctSet.size()) + QStringLiteral(" distinct");
    } else if (kind == QLatin1String("date") || kind == QLatin1String("timestamp")) {
      const auto [low, high] = std::minmax_element(values.cbegin(), values.cend());
      part = *low + kEllipsis + *high;
    } else {
      QStringList distinct(distinctSet.cbegin(), distinctSet.cend());
      part = QString::number(distinct.size()) + QStringLiteral(" distinct");
      if (distinct.size() <= 8) {
        std::sort(distinct.begin(), distinct.end());
        part += QStringLiteral(" (") + distinct.mid(0, 5).join(QStringLiteral(", ")) + QLatin1Char(')');
      }
    }
    lines.append(withNulls(QStringLiteral("  ") + columns[c] + QStringLiteral(": ") + part, nulls));
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace Wendrift
