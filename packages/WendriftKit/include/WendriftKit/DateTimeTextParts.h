#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTimeZone>

#include <optional>

// The fixed forms of date-time values: "yyyy-MM-dd HH:mm:ss" (24-hour clock) and the day alone,
// "yyyy-MM-dd", always in ASCII digits whatever the user's locale. A value names a wall-clock
// time; the zone it is read in is the caller's. "Trimmed" here means spaces and other
// horizontal white space at both ends; line breaks stay.
//
// Threads: pure functions, thread-safe.
namespace WendriftKit {

// Hour 0…23, minute and second 0…59.
struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;

  bool operator==(const TimeOfDay&) const = default;
};

// The trimmed text read as a full value, else as a day (its midnight), in `zone`; the whole text
// must match (2025-03-05 14:07 gives none). A skipped or repeated wall time resolves as
// `instantOfWallTime` does.
std::optional<QDateTime> parseDateTimeText(QStringView text, const QTimeZone& zone);
// The same in UTC: serves where only the order of two texts of one zone matters.
std::optional<QDateTime> parseUTCDateTime(QStringView text);
std::optional<QDateTime> parseUTCDate(QStringView text);

// Whether the trimmed text is a day that exists, written exactly "yyyy-MM-dd" (zero-padded).
bool isValidDayText(QStringView text);
// The trimmed text split once at its first space: the day part (empty for an empty text) and
// everything after that space, leading spaces kept (empty when there is none).
QString datePart(QStringView text);
QString timePart(QStringView text);

// The piece at `index` as a whole number 0…max (one optional sign, nothing else); 0 when the
// piece is missing or empty; none when it is no such number.
std::optional<int> timeField(const QStringList& pieces, qsizetype index, int max);
// "h:m:s" read strictly: any bad field, or more than three, gives 00:00:00; missing fields are 0.
TimeOfDay parseStrictTime(QStringView text);
// A typed value made whole when the user finishes typing: the valid day, a space and the time
// read by `parseStrictTime` ("2025-03-05 9:5" gives "2025-03-05 09:05:00"); none when the day
// part is not valid (the text is then left alone).
std::optional<QString> normalizeDateTimeText(QStringView text);
// The time of day of an instant in `zone`.
TimeOfDay timeOfDay(const QDateTime& instant, const QTimeZone& zone);
// Only ASCII digits and ":" kept, then at most 8 characters.
QString sanitizeTimeText(QStringView text);
// "h:m:s" read leniently (a piece that is no number is 0, pieces past the third ignored), each
// field clamped to its range: "99:99:99" gives 23:59:59.
TimeOfDay clampedTimeOfDay(QStringView text);
// "%02d:%02d:%02d".
QString timeOfDayText(const TimeOfDay& time);
// The full value for a picked day (its date in `zone`) at the time of `timeText` (clamped), in
// `zone`. Always a full "yyyy-MM-dd HH:mm:ss" text.
QString combineDayAndTime(const QDateTime& day, QStringView timeText, const QTimeZone& zone);

}  // namespace WendriftKit
