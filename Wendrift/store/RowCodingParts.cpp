#include "store/RowCodingParts.h"

#include <cmath>

namespace Wendrift {

QString databaseDateText(const QDateTime& date) {
  return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

double secondsSince1970(const QDateTime& date) {
  return static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0;
}

QDateTime dateFromSecondsSince1970(double seconds) {
  return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0), Qt::UTC);
}

namespace {

// Reads `count` ASCII digits at `pos`; none when any of them is not a digit.
std::optional<int> digits(QStringView text, qsizetype pos, qsizetype count) {
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (qsizetype i = pos; i < pos + count; ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c - u'0');
  }
  return value;
}

bool hasAt(QStringView text, qsizetype pos, char16_t c) {
  return pos < text.size() && text[pos].unicode() == c;
}

}  // namespace

std::optional<QDateTime> dateFromDatabaseText(QStringView text) {
  // yyyy-MM-dd HH:mm
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  if (!year || !month || !day || !hour || !minute || !hasAt(text, 4, u'-') || !hasAt(text, 7, u'-') ||
      !(hasAt(text, 10, u' ') || hasAt(text, 10, u'T')) || !hasAt(text, 13, u':')) {
    return std::nullopt;
  }
  qsizetype pos = 16;
  int second = 0;
  int millisecond = 0;
  if (hasAt(text, pos, u':')) {
    const auto s = digits(text, pos + 1, 2);
    if (!s) return std::nullopt;
    second = *s;
    pos += 3;
    if (hasAt(text, pos, u'.')) {
      ++pos;
      const qsizetype start = pos;
      int scale = 100;
      while (digits(text, pos, 1)) {
        millisecond += *digits(text, pos, 1) * scale;
        scale /= 10;
        ++pos;
      }
      if (pos == start) return std::nullopt;
    }
  }
  if (pos != text.size()) return std::nullopt;
  const QDate date(*year, *month, *day);
  const QTime time(*hour, *minute, second, millisecond);
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  return QDateTime(date, time, Qt::UTC);
}

std::optional<QString> StoredValue<QString>::decode(const DatabaseValue& value) {
  if (const auto* text = std::get_if<QString>(&value)) return *text;
  return std::nullopt;
}

std::optional<std::int64_t> StoredValue<std::int64_t>::decode(const DatabaseValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
  if (const auto* real = std::get_if<double>(&value)) {
    // 2^63 itself is out of range; every double below it in magnitude converts exactly.
    if (std::trunc(*real) == *real && std::fabs(*real) < 9223372036854775808.0) {
      return static_cast<std::int64_t>(*real);
    }
  }
  return std::nullopt;
}

std::optional<double> StoredValue<double>::decode(const DatabaseValue& value) {
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return static_cast<double>(*integer);
  return std::nullopt;
}

std::optional<bool> StoredValue<bool>::decode(const DatabaseValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer != 0;
  if (const auto* real = std::get_if<double>(&value)) return *real != 0.0;
  return std::nullopt;
}

std::optional<QDateTime> StoredValue<QDateTime>::decode(const DatabaseValue& value) {
  if (const auto* text = std::get_if<QString>(&value)) return dateFromDatabaseText(*text);
  return std::nullopt;
}

RowDecodingError::RowDecodingError(std::string_view table, std::string_view column, std::string_view reason)
    : WendriftKit::UserFacingError(
          QStringLiteral("A saved row of “%1” could not be read: its column “%2” %3.")
              .arg(QString::fromUtf8(table.data(), table.size()),
                   QString::fromUtf8(column.data(), column.size()),
                   QString::fromUtf8(reason.data(), reason.size()))),
      m_table(table),
      m_column(column) {}

MissingRequiredColumnError::MissingRequiredColumnError(std::string_view table, std::string_view column)
    : RowDecodingError(table, column, "is a required column and came back NULL") {}

const DatabaseValue* DatabaseRow::value(QStringView name) const {
  const qsizetype index = columnNames.indexOf(name);
  return index >= 0 && index < values.size() ? &values[index] : nullptr;
}

namespace detail {

void throwDecoding(std::string_view table, const char* column, FieldRead read) {
  throw RowDecodingError(
      table, column,
      read == FieldRead::unconvertible ? "holds a value of another type" : "is missing or NULL");
}

void throwMissingRequired(std::string_view table, const char* column) {
  throw MissingRequiredColumnError(table, column);
}

}  // namespace detail

std::string quotedIdentifier(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace Wendrift
