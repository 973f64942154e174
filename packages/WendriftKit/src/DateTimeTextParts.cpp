#include "WendriftKit/DateTimeTextParts.h"

#include "WendriftKit/TextUtilities.h"
#include "WendriftKit/TimeZoneRules.h"

#include <algorithm>

namespace WendriftKit {

namespace {

bool isASCIIDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// A run of ASCII digits of `minLength`…`maxLength` characters at `pos`, advanced past it.
std::optional<int> readNumber(QStringView text, qsizetype& pos, int minLength, int maxLength) {
  qsizetype end = pos;
  while (end < text.size() && end - pos < maxLength && isASCIIDigit(text[end])) ++end;
  if (end - pos < minLength) return std::nullopt;
  int value = 0;
  for (qsizetype i = pos; i < end; ++i) value = value * 10 + (text[i].unicode() - u'0');
  pos = end;
  return value;
}

bool readChar(QStringView text, qsizetype& pos, char16_t c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

std::optional<QDate> readDay(QStringView text, qsizetype& pos) {
  const auto year = readNumber(text, pos, 4, 4);
  if (!year || !readChar(text, pos, u'-')) return std::nullopt;
  const auto month = readNumber(text, pos, 1, 2);
  if (!month || !readChar(text, pos, u'-')) return std::nullopt;
  const auto day = readNumber(text, pos, 1, 2);
  if (!day) return std::nullopt;
  const QDate date(*year, *month, *day);
  if (!date.isValid()) return std::nullopt;
  return date;
}

std::optional<WallClockTime> readFullValue(QStringView text) {
  qsizetype pos = 0;
  const auto day = readDay(text, pos);
  if (!day || !readChar(text, pos, u' ')) return std::nullopt;
  const auto hour = readNumber(text, pos, 1, 2);
  if (!hour || !readChar(text, pos, u':')) return std::nullopt;
  const auto minute = readNumber(text, pos, 1, 2);
  if (!minute || !readChar(text, pos, u':')) return std::nullopt;
  const auto second = readNumber(text, pos, 1, 2);
  if (!second || pos != text.size()) return std::nullopt;
  const QTime time(*hour, *minute, *second);
  if (!time.isValid()) return std::nullopt;
  return WallClockTime{*day, time};
}

std::optional<QDate> readDayOnly(QStringView text) {
  qsizetype pos = 0;
  const auto day = readDay(text, pos);
  if (!day || pos != text.size()) return std::nullopt;
  return day;
}

QString trimmed(QStringView text) { return trimmedHorizontalWhiteSpace(text); }

// A decimal integer with one optional sign; none for anything else (spaces included).
std::optional<long long> readSignedInteger(QStringView piece) {
  qsizetype pos = 0;
  bool negative = false;
  if (pos < piece.size() && (piece[pos] == u'+' || piece[pos] == u'-')) negative = piece[pos++] == u'-';
  if (pos == piece.size()) return std::nullopt;
  long long value = 0;
  for (; pos < piece.size(); ++pos) {
    if (!isASCIIDigit(piece[pos])) return std::nullopt;
    value = std::min<long long>(value * 10 + (piece[pos].unicode() - u'0'), 1'000'000'000LL);
  }
  return negative ? -value : value;
}

}  // namespace

std::optional<QDateTime> parseDateTimeText(QStringView text, const QTimeZone& zone) {
  const QString value = trimmed(text);
  if (const auto full = readFullValue(value)) return instantOfWallTime(*full, zone);
  if (const auto day = readDayOnly(value)) return instantOfWallTime({*day, QTime(0, 0)}, zone);
  return std::nullopt;
}

std::optional<QDateTime> parseUTCDateTime(QStringView text) {
  const QString value = trimmed(text);
  if (const auto full = readFullValue(value)) return QDateTime(full->date, full->time, QTimeZone::utc());
  return parseUTCDate(value);
}

std::optional<QDateTime> parseUTCDate(QStringView text) {
  if (const auto day = readDayOnly(trimmed(text))) return QDateTime(*day, QTime(0, 0), QTimeZone::utc());
  return std::nullopt;
}

bool isValidDayText(QStringView text) {
  const QString value = trimmed(text);
  const auto day = readDayOnly(value);
  return day && QString::asprintf("%04d-%02d-%02d", day->year(), day->month(), day->day()) == value;
}

QString datePart(QStringView text) {
  const QString value = trimmed(text);
  const qsizetype space = value.indexOf(u' ');
  return space < 0 ? value : value.left(space);
}

QString timePart(QStringView text) {
  const QString value = trimmed(text);
  const qsizetype space = value.indexOf(u' ');
  return space < 0 ? QString() : value.mid(space + 1);
}

std::optional<int> timeField(const QStringList& pieces, qsizetype index, int max) {
  if (index >= pieces.size() || pieces[index].isEmpty()) return 0;
  const auto value = readSignedInteger(pieces[index]);
  if (!value || *value < 0 || *value > max) return std::nullopt;
  return int(*value);
}

TimeOfDay parseStrictTime(QStringView text) {
  const QString value = trimmed(text);
  if (value.isEmpty()) return {};
  const QStringList pieces = value.split(u':');
  if (pieces.size() > 3) return {};
  const auto hour = timeField(pieces, 0, 23);
  const auto minute = timeField(pieces, 1, 59);
  const auto second = timeField(pieces, 2, 59);
  if (!hour || !minute || !second) return {};
  return {*hour, *minute, *second};
}

std::optional<QString> normalizeDateTimeText(QStringView text) {
  const QString day = datePart(text);
  if (!isValidDayText(day)) return std::nullopt;
  return day + u' ' + timeOfDayText(parseStrictTime(timePart(text)));
}

TimeOfDay timeOfDay(const QDateTime& instant, const QTimeZone& zone) {
  const QTime time = wallTime(instant, zone).time;
  return {time.hour(), time.minute(), time.second()};
}

QString sanitizeTimeText(QStringView text) {
  QString result;
  for (const QChar c : text) {
    if (result.size() == 8) break;
    if (isASCIIDigit(c) || c == u':') result.append(c);
  }
  return result;
}

TimeOfDay clampedTimeOfDay(QStringView text) {
  const QStringList pieces = text.toString().split(u':');
  auto field = [&](qsizetype index, int max) {
    if (index >= pieces.size()) return 0;
    const long long value = readSignedInteger(pieces[index]).value_or(0);
    return int(std::clamp<long long>(value, 0, max));
  };
  return {field(0, 23), field(1, 59), field(2, 59)};
}

QString timeOfDayText(const TimeOfDay& time) {
  return QString::asprintf("%02d:%02d:%02d", time.hour, time.minute, time.second);
}

QString combineDayAndTime(const QDateTime& day, QStringView timeText, const QTimeZone& zone) {
  const TimeOfDay time = clampedTimeOfDay(timeText);
  const WallClockTime wall{wallTime(day, zone).date, QTime(time.hour, time.minute, time.second)};
  const QDateTime instant = instantOfWallTime(wall, zone);
  return wallTimeText(instant.isValid() ? instant : day, zone);
}

}  // namespace WendriftKit
