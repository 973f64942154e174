#include "onboarding/OnboardingRules.h"

#include <WendriftKit/NameSearch.h>
#include <WendriftKit/TextUtilities.h>

namespace Wendrift {

QString onboardingInitials(const QString& name) {
  const QStringList words = WendriftKit::trimmedSpacesAndTabs(name).split(u' ', Qt::SkipEmptyParts);
  if (words.isEmpty()) return QStringLiteral("?");
  if (words.size() == 1) return WendriftKit::uppercased(WendriftKit::graphemePrefix(words.first(), 2));
  return WendriftKit::uppercased(WendriftKit::graphemePrefix(words.first(), 1) +
                                 WendriftKit::graphemePrefix(words.last(), 1));
}

QString onboardingClippedName(const QString& name) {
  if (WendriftKit::graphemeCount(name) < 25) return name;
  return WendriftKit::graphemePrefix(name, 24);
}

bool onboardingCanCreateProfile(const QString& name) { return !WendriftKit::trimmedSpacesAndTabs(name).isEmpty(); }

QString onboardingConnectionAddress(const Connection& connection) {
  return (connection.host.isEmpty() ? QStringLiteral("localhost") : connection.host) + u':' + connection.port;
}

std::optional<Connection> onboardingFinishConnection(const QList<Connection>& connections,
                                                     const std::optional<QString>& defaultConn) {
  if (defaultConn) {
    for (const Connection& c : connections)
      if (c.id == *defaultConn) return c;
  }
  if (connections.isEmpty()) return std::nullopt;
  return connections.last();
}

std::optional<QString> onboardingConnectionName(const QList<Connection>& connections, const QString& id) {
  for (const Connection& c : connections)
    if (c.id == id) return c.name;
  return std::nullopt;
}

OnboardingPickerList onboardingPickerList(const QList<Connection>& connections, const QString& search,
                                          const std::optional<QString>& defaultConn, const QString& appDefaultLabel) {
  OnboardingPickerList list;
  if (search.isEmpty()) list.entries.append({std::nullopt, appDefaultLabel, !defaultConn.has_value()});
  bool anyMatch = false;
  for (const Connection& c : connections) {
    if (!WendriftKit::searchMatches(c.name, search)) continue;
    anyMatch = true;
    list.entries.append({c.id, c.name, defaultConn == c.id});
  }
  list.noMatch = !anyMatch && !search.isEmpty();
  return list;
}

}  // namespace Wendrift
