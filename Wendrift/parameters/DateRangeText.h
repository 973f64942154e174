#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <optional>

// What the date range popup computes, as plain functions (the popup view shows their results).
namespace Wendrift::DateRangeText {

// The text a bound field starts with: a relative expression resolved against `now` in `zone`
// ("yyyy-MM-dd HH:mm:ss", the unit's last whole second for an end bound), anything else as
// trimmed of spaces and tabs.
QString absoluteText(const QString& bound, bool isEnd, const QTimeZone& zone, const QDateTime& now);
// False only when both texts are date-times (or days) and From is later than To.
bool isOrdered(const QString& from, const QString& to);
// Both texts begin with a valid day and they are in order.
bool canApply(const QString& from, const QString& to);
// The new value list when Apply may run: the two texts exactly as they stand.
std::optional<QList<QString>> applyAbsolute(const QString& from, const QString& to);
// "UTC" for UTC and GMT, else the identifier, " · " and the zone's offset label at `at`.
QString zoneCaption(const QTimeZone& zone, const QDateTime& at);

}  // namespace Wendrift::DateRangeText
