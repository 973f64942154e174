#include "parameters/DateRangeText.h"

#include <WendriftKit/DateTimeTextParts.h>
#include <WendriftKit/RelativeDateTime.h>
#include <WendriftKit/TextUtilities.h>
#include <WendriftKit/TimeZoneRules.h>

namespace Wendrift::DateRangeText {

QString absoluteText(const QString& bound, bool isEnd, const QTimeZone& zone, const QDateTime& now) {
  const QString trimmed = WendriftKit::trimmedSpacesAndTabs(bound);
  if (const auto date = WendriftKit::parseRelativeDateTime(trimmed, now, zone, isEnd))
    return WendriftKit::wallTimeText(*date, zone);
  return trimmed;
}

bool isOrdered(const QString& from, const QString& to) {
  const auto fromDate = WendriftKit::parseUTCDateTime(from);
  const auto toDate = WendriftKit::parseUTCDateTime(to);
  return !fromDate || !toDate || *fromDate <= *toDate;
}

bool canApply(const QString& from, const QString& to) {
  return WendriftKit::isValidDayText(WendriftKit::datePart(from)) &&
         WendriftKit::isValidDayText(WendriftKit::datePart(to)) && isOrdered(from, to);
}

std::optional<QList<QString>> applyAbsolute(const QString& from, const QString& to) {
  if (!canApply(from, to)) return std::nullopt;
  return QList<QString>{from, to};
}

QString zoneCaption(const QTimeZone& zone, const QDateTime& at) {
  const QString id = QString::fromUtf8(zone.id());
  if (id == u"UTC" || id == u"GMT") return QStringLiteral("UTC");
  return id + QStringLiteral(" · ") + WendriftKit::timeZoneOffsetLabel(zone, at);
}

}  // namespace Wendrift::DateRangeText
