#include "notifications/NotificationsStore.h"

#include <algorithm>

namespace Wendrift {

void NotificationsStore::post(const AppNotification& notification) {
  if (notification.persistence == NotificationPersistence::transient) {
    const bool held = transient->contains(notification.id);
    transient.modify([&](QHash<QString, AppNotification>& map) { map.insert(notification.id, notification); });
    if (!held && onFire) onFire(notification);
    return;
  }
  if (durable->contains(notification.id)) return;
  durable.modify([&](QHash<QString, AppNotification>& map) { map.insert(notification.id, notification); });
  if (host) host->persistNotification(notification);
  if (onFire) onFire(notification);
}

QList<AppNotification> NotificationsStore::all() const {
  QList<AppNotification> list;
  list.reserve(count());
  for (const AppNotification& n : durable.get()) list.append(n);
  for (const AppNotification& n : transient.get()) list.append(n);
  std::stable_sort(list.begin(), list.end(),
                   [](const AppNotification& a, const AppNotification& b) { return a.createdAt > b.createdAt; });
  return list;
}

void NotificationsStore::loadDurable(const QList<AppNotification>& notifications) {
  QHash<QString, AppNotification> map;
  map.reserve(notifications.size());
  for (const AppNotification& n : notifications) {
    if (!map.contains(n.id)) map.insert(n.id, n);
  }
  durable.set(std::move(map));
}

void NotificationsStore::dismiss(const QString& id) {
  if (durable->contains(id)) {
    durable.modify([&](QHash<QString, AppNotification>& map) { map.remove(id); });
    if (host) host->deleteNotification(id);
  }
  if (transient->contains(id)) transient.modify([&](QHash<QString, AppNotification>& map) { map.remove(id); });
}

void NotificationsStore::dismissAll() {
  if (host) {
    for (auto it = durable->cbegin(); it != durable->cend(); ++it) host->deleteNotification(it.key());
  }
  durable.set({});
  transient.set({});
}

void NotificationsStore::dismissWhere(const std::function<bool(const AppNotification&)>& matches) {
  QStringList durableMatches;
  for (const AppNotification& n : durable.get()) {
    if (matches(n)) durableMatches.append(n.id);
  }
  for (const QString& id : durableMatches) {
    durable.modify([&](QHash<QString, AppNotification>& map) { map.remove(id); });
    if (host) host->deleteNotification(id);
  }
  const bool anyTransient = std::any_of(transient->cbegin(), transient->cend(), matches);
  if (anyTransient) {
    transient.modify([&](QHash<QString, AppNotification>& map) { map.removeIf([&](auto it) { return matches(it.value()); }); });
  }
}

void NotificationsStore::dismissRunNotifications(const QString& tabID) {
  using Kind = AppNotification::Kind;
  dismissWhere([&](const AppNotification& n) {
    return (n.kind == Kind::queryResult || n.kind == Kind::queryFailed || n.kind == Kind::resultsEvicted) &&
           n.tabID == tabID;
  });
}

void NotificationsStore::dismissApproval(const QString& ref) {
  dismissWhere([&](const AppNotification& n) { return n.kind == AppNotification::Kind::approval && n.ref == ref; });
}

void NotificationsStore::dismissSuggestion(const QString& ref) {
  dismissWhere([&](const AppNotification& n) { return n.kind == AppNotification::Kind::suggestion && n.ref == ref; });
}

void NotificationsStore::dismissConnectionDown(const QString& connectionID) {
  dismissWhere([&](const AppNotification& n) {
    return n.kind == AppNotification::Kind::connectionDown && n.connectionID == connectionID;
  });
}

void NotificationsStore::dismissMCPApproval(const QString& ref) {
  dismissWhere([&](const AppNotification& n) { return n.kind == AppNotification::Kind::mcpApproval && n.ref == ref; });
}

void NotificationsStore::dismissChatNotifications(const QString& chatID) {
  dismissWhere([&](const AppNotification& n) {
    return (n.kind == AppNotification::Kind::chatReply || n.kind == AppNotification::Kind::chatFailed) &&
           n.ref == chatID;
  });
}

}  // namespace Wendrift
