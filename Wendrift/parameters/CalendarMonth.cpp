#include "parameters/CalendarMonth.h"

#include <WendriftKit/TimeZoneRules.h>

#include <array>

namespace Wendrift::CalendarMonth {

namespace {
constexpr int kCells = 6 * 7;
constexpr std::array<const char*, 12> kMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                                                     "July",    "August",   "September", "October", "November", "December"};
}  // namespace

QList<std::optional<QDate>> cells(const QDateTime& month, const QTimeZone& zone, Qt::DayOfWeek firstWeekday) {
  const QDate day = WendriftKit::wallTime(month, zone).date;
  QList<std::optional<QDate>> result;
  if (!day.isValid()) {
    result.resize(kCells);
    return result;
  }
  const QDate first(day.year(), day.month(), 1);
  const int lead = (first.dayOfWeek() - int(firstWeekday) + 7) % 7;
  result.resize(lead);
  for (int offset = 0; offset < first.daysInMonth(); ++offset) result.append(first.addDays(offset));
  result.resize(kCells);
  return result;
}

QString monthTitle(const QDateTime& month, const QTimeZone& zone) {
  const QDate day = WendriftKit::wallTime(month, zone).date;
  if (!day.isValid()) return {};
  return QString::fromLatin1(kMonthNames[std::size_t(day.month() - 1)]) + u' ' +
         QString::asprintf("%04d", day.year());
}

QStringList weekdayLetters(Qt::DayOfWeek firstWeekday) {
  // Sunday first, as the column heads of a week starting on Sunday.
  const QStringList sundayFirst{"S", "M", "T", "W", "T", "F", "S"};
  QStringList rotated;
  const int start = int(firstWeekday) % 7;
  for (int i = 0; i < 7; ++i) rotated.append(sundayFirst[(start + i) % 7]);
  return rotated;
}

QDateTime shiftMonth(const QDateTime& month, int months, const QTimeZone& zone) {
  WendriftKit::WallClockTime wall = WendriftKit::wallTime(month, zone);
  wall.date = wall.date.addMonths(months);
  const QDateTime moved = WendriftKit::instantOfWallTime(wall, zone);
  return moved.isValid() ? moved : month;
}

}  // namespace Wendrift::CalendarMonth
