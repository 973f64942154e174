#pragma once

#include <QDateTime>
#include <QStringView>
#include <QTimeZone>

#include <cstdint>
#include <optional>

// Relative date-time expressions such as "now-6h", "now/d" or "now-1y/y+2h": "now" followed by
// offsets (a sign, an amount, a unit letter) and snaps ("/" and a unit), read against one given
// moment in one zone.
//
// Seconds, minutes and hours are elapsed time, in offsets and snaps alike. Days, weeks, months,
// quarters and years move the wall date in the zone (the day clamped to the month's length),
// keep the wall time, and a unit of a day or more starts at its first instant (a midnight that a
// transition skips starts when the clocks resume). Weeks run Monday to Sunday.
//
// Threads: pure functions, thread-safe.
namespace WendriftKit {

enum class RelativeTimeUnit { second, minute, hour, day, week, month, quarter, year };

// The unit of a snap: "s", "m", "h", "d", "w", "M", "Q" or "fQ", "y" or "fy" (case-sensitive).
std::optional<RelativeTimeUnit> relativeTimeUnit(QStringView letter);

// An offset letter: the unit it adds and how many of them one step is ("Q" is three months,
// "w" seven days).
struct RelativeOffsetStep {
  RelativeTimeUnit unit;
  std::int64_t multiplier;

  bool operator==(const RelativeOffsetStep&) const = default;
};
std::optional<RelativeOffsetStep> relativeOffsetStep(QChar letter);

// What an expression stands for.
struct RelativeDateTime {
  QDateTime date;
  // Whether its last snap was read as the end of its unit (so `date` is the unit's last whole
  // second, and the unit really ends just before the next second begins).
  bool snappedToEnd = false;
};

// The expression read against `now` in `zone`, with snaps giving the start of their unit, or
// with `isEnd` the unit's last whole second. None when the text (trimmed of spaces and tabs) is
// no expression, or a step leaves the range of dates.
std::optional<RelativeDateTime> evaluateRelativeDateTime(QStringView text, const QDateTime& now,
                                                         const QTimeZone& zone, bool isEnd);
std::optional<QDateTime> parseRelativeDateTime(QStringView text, const QDateTime& now, const QTimeZone& zone,
                                               bool isEnd);

// The first instant of the unit holding `date`, or with `isEnd` the unit's last whole second.
std::optional<QDateTime> snapToRelativeUnit(const QDateTime& date, RelativeTimeUnit unit, const QTimeZone& zone,
                                            bool isEnd);

}  // namespace WendriftKit
