#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>
#include <QTime>
#include <QTimeZone>

// Time zones and wall-clock arithmetic over the system's zone database (tzdata), the same
// database the PostgreSQL server reads. Qt's own list of zone ids also holds offset ids such as
// "UTC+05:00" and Qt accepts POSIX rules; the server reads those texts differently (a sign the
// other way round), so nothing here takes them for a zone.
//
// Wall-clock times are resolved against the zone's offsets, never through a zoned QDateTime: a
// time that a transition skips moves forward by the length of the gap, a time it repeats takes
// its first occurrence.
//
// Threads: every function is thread-safe; the identifier list is read once per process.
namespace WendriftKit {

// Whether `identifier` names a zone or a link of the system's tzdata (Europe/Paris, Europe/Kiev,
// UTC, EST5EDT), exactly as written (case-sensitive). False for Qt's offset ids, POSIX rules,
// the "posix/" and "right/" copies, paths and the empty text.
bool isSystemZoneIdentifier(QStringView identifier);

// Every identifier for which `isSystemZoneIdentifier` holds, sorted by code unit. Built on first
// use and kept unchanged for the life of the process.
const QList<QString>& systemZoneIdentifiers();

// The zone a parameter's zone setting names, never invalid: the empty text and "UTC" give UTC,
// "local" the system's current zone at the moment of the call, a system zone identifier that
// zone, anything else (also "utc" in lower case) UTC.
QTimeZone resolveTimeZone(QStringView setting);

// The identifier written into SQL for a zone setting: "UTC" for the empty text and "UTC", the
// system zone's identifier for "local" (UTC when it has none the database knows), the setting
// itself when it is a system zone identifier, else "UTC".
QString sqlTimeZoneIdentifier(QStringView setting);

// "UTC+05:45" for the zone's offset at `at` (whole minutes; seconds dropped), "UTC+00:00" for
// UTC, "UTC-03:30" west of it.
QString timeZoneOffsetLabel(const QTimeZone& zone, const QDateTime& at);
QString timeZoneOffsetLabel(const QTimeZone& zone);

// A date and time of day on a wall clock, without a zone.
struct WallClockTime {
  QDate date;
  QTime time;

  bool operator==(const WallClockTime&) const = default;
};

// The wall time of `instant` in `zone` (to the millisecond).
WallClockTime wallTime(const QDateTime& instant, const QTimeZone& zone);

// The instant (in UTC) that the wall time stands for in `zone`: a skipped time moves forward by
// the gap, a repeated time takes its first occurrence. Invalid when the date or time is.
QDateTime instantOfWallTime(const WallClockTime& wall, const QTimeZone& zone);

// "yyyy-MM-dd HH:mm:ss" of a wall time, ASCII digits whatever the locale; fractions dropped.
QString wallTimeText(const WallClockTime& wall);
QString wallTimeText(const QDateTime& instant, const QTimeZone& zone);

}  // namespace WendriftKit
