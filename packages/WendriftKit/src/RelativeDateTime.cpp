#include "WendriftKit/RelativeDateTime.h"

#include "WendriftKit/TextUtilities.h"
#include "WendriftKit/TimeZoneRules.h"

#include <limits>
#include <vector>

namespace WendriftKit {

namespace {

constexpr qint64 kSecondMSecs = 1000;
// Beyond ten thousand years either way nothing can be written "yyyy-MM-dd", so such steps give
// none rather than a date no caller can use.
constexpr int kFirstYear = 1;
constexpr int kLastYear = 9999;

bool inWritableRange(const QDateTime& date) {
  if (!date.isValid()) return false;
  const int year = date.toUTC().date().year();
  return year >= kFirstYear - 1 && year <= kLastYear + 1;
}

qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::optional<QDateTime> addElapsed(const QDateTime& date, std::int64_t amount, qint64 unitMSecs) {
  qint64 delta = 0;
  qint64 result = 0;
  if (__builtin_mul_overflow(amount, unitMSecs, &delta) ||
      __builtin_add_overflow(date.toMSecsSinceEpoch(), delta, &result))
    return std::nullopt;
  // Far outside the writable years: stop before QDateTime is asked about them.
  constexpr qint64 kLimit = qint64(10'001) * 366 * 86'400'000;
  if (result > kLimit || result < -kLimit) return std::nullopt;
  const QDateTime moved = QDateTime::fromMSecsSinceEpoch(result, QTimeZone::utc());
  if (!inWritableRange(moved)) return std::nullopt;
  return moved;
}

// Moves the wall date and keeps the wall time (a time the new day skips moves forward).
std::optional<QDateTime> addToWallDate(const QDateTime& date, RelativeTimeUnit unit, std::int64_t amount,
                                       const QTimeZone& zone) {
  WallClockTime wall = wallTime(date, zone);
  switch (unit) {
    case RelativeTimeUnit::day:
    case RelativeTimeUnit::week:
      if (amount > 4'000'000 || amount < -4'000'000) return std::nullopt;
      wall.date = wall.date.addDays(amount);
      break;
    case RelativeTimeUnit::month:
    case RelativeTimeUnit::quarter:
      if (amount > 130'000 || amount < -130'000) return std::nullopt;
      wall.date = wall.date.addMonths(int(amount));
      break;
    case RelativeTimeUnit::year:
      if (amount > 11'000 || amount < -11'000) return std::nullopt;
      wall.date = wall.date.addYears(int(amount));
      break;
    default:
      return std::nullopt;
  }
  if (!wall.date.isValid() || wall.date.year() < kFirstYear || wall.date.year() > kLastYear) return std::nullopt;
  const QDateTime moved = instantOfWallTime(wall, zone);
  if (!inWritableRange(moved)) return std::nullopt;
  return moved;
}

}  // namespace

std::optional<RelativeTimeUnit> relativeTimeUnit(QStringView letter) {
  if (letter == u"s") return RelativeTimeUnit::second;
  if (letter == u"m") return RelativeTimeUnit::minute;
  if (letter == u"h") return RelativeTimeUnit::hour;
  if (letter == u"d") return RelativeTimeUnit::day;
  if (letter == u"w") return RelativeTimeUnit::week;
  if (letter == u"M") return RelativeTimeUnit::month;
  if (letter == u"Q" || letter == u"fQ") return RelativeTimeUnit::quarter;
  if (letter == u"y" || letter == u"fy") return RelativeTimeUnit::year;
  return std::nullopt;
}

std::optional<RelativeOffsetStep> relativeOffsetStep(QChar letter) {
  switch (letter.unicode()) {
    case u's': return RelativeOffsetStep{RelativeTimeUnit::second, 1};
    case u'm': return RelativeOffsetStep{RelativeTimeUnit::minute, 1};
    case u'h': return RelativeOffsetStep{RelativeTimeUnit::hour, 1};
    case u'd': return RelativeOffsetStep{RelativeTimeUnit::day, 1};
    case u'w': return RelativeOffsetStep{RelativeTimeUnit::week, 7};
    case u'M': return RelativeOffsetStep{RelativeTimeUnit::month, 1};
    case u'Q': return RelativeOffsetStep{RelativeTimeUnit::quarter, 3};
    case u'y': return RelativeOffsetStep{RelativeTimeUnit::year, 1};
    default: return std::nullopt;
  }
}

std::optional<QDateTime> snapToRelativeUnit(const QDateTime& date, RelativeTimeUnit unit, const QTimeZone& zone,
                                            bool isEnd) {
  if (!date.isValid()) return std::nullopt;
  const qint64 at = date.toMSecsSinceEpoch();
  const WallClockTime wall = wallTime(date, zone);
  auto elapsedUnit = [&](qint64 intoUnit, qint64 length) -> std::optional<QDateTime> {
    const qint64 start = at - intoUnit;
    return QDateTime::fromMSecsSinceEpoch(isEnd ? start + length - kSecondMSecs : start, QTimeZone::utc());
  };
  const qint64 ms = wall.time.msec();
  QDate first;
  QDate next;
  switch (unit) {
    case RelativeTimeUnit::second:
      return QDateTime::fromMSecsSinceEpoch(floorDiv(at, kSecondMSecs) * kSecondMSecs, QTimeZone::utc());
    case RelativeTimeUnit::minute:
      return elapsedUnit(wall.time.second() * kSecondMSecs + ms, 60 * kSecondMSecs);
    case RelativeTimeUnit::hour:
      return elapsedUnit((wall.time.minute() * 60 + wall.time.second()) * kSecondMSecs + ms, 3600 * kSecondMSecs);
    case RelativeTimeUnit::day:
      first = wall.date;
      next = first.addDays(1);
      break;
    case RelativeTimeUnit::week:
      first = wall.date.addDays(1 - wall.date.dayOfWeek());
      next = first.addDays(7);
      break;
    case RelativeTimeUnit::month:
      first = QDate(wall.date.year(), wall.date.month(), 1);
      next = first.addMonths(1);
      break;
    case RelativeTimeUnit::quarter:
      first = QDate(wall.date.year(), (wall.date.month() - 1) / 3 * 3 + 1, 1);
      next = first.addMonths(3);
      break;
    case RelativeTimeUnit::year:
      first = QDate(wall.date.year(), 1, 1);
      next = first.addYears(1);
      break;
  }
  const QDateTime start = instantOfWallTime({isEnd ? next : first, QTime(0, 0)}, zone);
  if (!start.isValid()) return std::nullopt;
  return isEnd ? start.addMSecs(-kSecondMSecs) : start;
}

std::optional<RelativeDateTime> evaluateRelativeDateTime(QStringView text, const QDateTime& now,
                                                         const QTimeZone& zone, bool isEnd) {
  const QString trimmed = trimmedSpacesAndTabs(text);
  if (!trimmed.startsWith(u"now") || !now.isValid()) return std::nullopt;
  const QList<uint> codes = trimmed.mid(3).toUcs4();
  RelativeDateTime result{now.toUTC(), false};
  qsizetype i = 0;
  while (i < codes.size()) {
    const uint c = codes[i];
    if (c == u'+' || c == u'-') {
      const bool negative = c == u'-';
      ++i;
      const qsizetype digitsStart = i;
      while (i < codes.size() && isNumeric(char32_t(codes[i]))) ++i;
      if (i >= codes.size()) return std::nullopt;
      const auto step = codes[i] < 0x10000 ? relativeOffsetStep(QChar(char16_t(codes[i]))) : std::nullopt;
      if (!step) return std::nullopt;
      std::int64_t amount = 0;
      bool ascii = i > digitsStart;
      for (qsizetype k = digitsStart; k < i && ascii; ++k) {
        if (codes[k] < u'0' || codes[k] > u'9' || __builtin_mul_overflow(amount, 10, &amount) ||
            __builtin_add_overflow(amount, std::int64_t(codes[k] - u'0'), &amount))
          ascii = false;
      }
      if (!ascii) amount = 1;
      ++i;
      std::int64_t total = 0;
      if (__builtin_mul_overflow(amount, step->multiplier, &total)) return std::nullopt;
      if (negative) total = -total;
      std::optional<QDateTime> moved;
      switch (step->unit) {
        case RelativeTimeUnit::second: moved = addElapsed(result.date, total, kSecondMSecs); break;
        case RelativeTimeUnit::minute: moved = addElapsed(result.date, total, 60 * kSecondMSecs); break;
        case RelativeTimeUnit::hour: moved = addElapsed(result.date, total, 3600 * kSecondMSecs); break;
        default: moved = addToWallDate(result.date, step->unit, total, zone); break;
      }
      if (!moved) return std::nullopt;
      result.date = *moved;
    } else if (c == u'/') {
      ++i;
      if (i >= codes.size()) return std::nullopt;
      QString letter = QString::fromUcs4(reinterpret_cast<const char32_t*>(&codes[i]), 1);
      ++i;
      if (letter == u"f" && i < codes.size()) {
        letter += QString::fromUcs4(reinterpret_cast<const char32_t*>(&codes[i]), 1);
        ++i;
      }
      const auto unit = relativeTimeUnit(letter);
      if (!unit) return std::nullopt;
      const auto snapped = snapToRelativeUnit(result.date, *unit, zone, isEnd);
      if (!snapped || !inWritableRange(*snapped)) return std::nullopt;
      result.date = *snapped;
      result.snappedToEnd = isEnd;
    } else {
      return std::nullopt;
    }
  }
  return result;
}

std::optional<QDateTime> parseRelativeDateTime(QStringView text, const QDateTime& now, const QTimeZone& zone,
                                               bool isEnd) {
  if (auto result = evaluateRelativeDateTime(text, now, zone, isEnd)) return result->date;
  return std::nullopt;
}

}  // namespace WendriftKit
