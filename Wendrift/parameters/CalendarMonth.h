#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>

// What the calendar month view computes, as plain functions: its cells, title and column heads.
namespace Wendrift::CalendarMonth {

// The days of the month holding `month` (its wall date in `zone`), after as many blanks as the
// first day lies past `firstWeekday`, padded with blanks to six rows of seven.
QList<std::optional<QDate>> cells(const QDateTime& month, const QTimeZone& zone, Qt::DayOfWeek firstWeekday);
// "March 2025": the month's English name and its year, whatever the user's locale.
QString monthTitle(const QDateTime& month, const QTimeZone& zone);
// "S M T W T F S" rotated so that `firstWeekday` comes first.
QStringList weekdayLetters(Qt::DayOfWeek firstWeekday);
// `month` moved by whole months, the day clamped to the new month, the time of day kept.
QDateTime shiftMonth(const QDateTime& month, int months, const QTimeZone& zone);

}  // namespace Wendrift::CalendarMonth
