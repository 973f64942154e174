#include "parameters/TimeZoneCatalog.h"

#include <WendriftKit/TextUtilities.h>
#include <WendriftKit/TimeZoneRules.h>

namespace Wendrift {

namespace {

QList<TimeZoneCatalog::Zone> buildCatalog() {
  QList<TimeZoneCatalog::Zone> zones{{"UTC", "Coordinated Universal Time", ""}, {"local", "Local Time", ""}};
  for (const QString& identifier : WendriftKit::systemZoneIdentifiers()) {
    // The fixed first row already stands for UTC; its identifier picks the same setting.
    if (identifier == u"UTC") continue;
    const QStringList parts = identifier.split(u'/', Qt::SkipEmptyParts);
    QString city = parts.isEmpty() ? identifier : parts.last();
    city.replace(u'_', u' ');
    zones.append({identifier, city, parts.size() >= 2 ? parts.first() : QStringLiteral("Other")});
  }
  return zones;
}

}  // namespace

const QList<TimeZoneCatalog::Zone>& TimeZoneCatalog::all() {
  static const QList<Zone> zones = buildCatalog();
  return zones;
}

QList<TimeZoneCatalog::Zone> TimeZoneCatalog::filtered(const QString& search) {
  const QString query = WendriftKit::lowercased(WendriftKit::trimmedSpacesAndTabs(search));
  if (query.isEmpty()) return all();
  QList<Zone> result;
  for (const Zone& zone : all()) {
    if (WendriftKit::lowercased(zone.id).contains(query) || WendriftKit::lowercased(zone.city).contains(query) ||
        WendriftKit::lowercased(zone.group).contains(query))
      result.append(zone);
  }
  return result;
}

QString TimeZoneCatalog::title(const Zone& zone) {
  if (zone.id.isEmpty() || zone.id == u"UTC") return QStringLiteral("UTC");
  if (zone.id == u"local") return QStringLiteral("Local Time");
  QString title = zone.id;
  return title.replace(u'_', u' ');
}

bool TimeZoneCatalog::isMarked(const Zone& zone, const QString& selected) {
  return selected == zone.id || (selected.isEmpty() && zone.id == u"UTC");
}

}  // namespace Wendrift
