#include <algorithm>

#include "model/AppModel.h"
#include "schema/SchemaStore.h"
#include "store/PersistChange.h"
#include "store/Store.h"
#include "settings/SettingRanges.h"

namespace Wendrift {

void AppModel::selectConnectionForActiveTab(const QString& connectionID) {
  const QString profile = activeProfileID.get();
  if (!tabsByProfile->contains(profile)) return;
  const std::optional<QString> active = activeTabID();
  if (!active) return;
  setConnection(connectionID, *active);
}

void AppModel::setConnection(const QString& connectionID, const QString& tabID) {
  const std::optional<QString> owner = profileID(tabID);
  if (!owner) return;
  tabsByProfile.modify([&](QHash<QString, QList<SessionTab>>& lists) {
    for (SessionTab& tab : lists[*owner]) {
      if (tab.id == tabID) tab.connectionName = connectionID;
    }
  });
  persistChange(Persist::Tab{tabID});
}

void AppModel::trashConnection(const QString& connectionID) {
  ConnectionsService& service = *m_connectionsService;
  const QList<Connection>& list = service.connections.get();
  const auto it =
      std::find_if(list.cbegin(), list.cend(), [&](const Connection& c) { return c.id == connectionID; });
  if (it == list.cend()) return;
  const Connection trashed = *it;
  const auto index = it - list.cbegin();
  service.connections.modify([&](QList<Connection>& items) { items.removeAt(index); });
  const QDateTime now = wallNow();
  trashedConnections.modify([&](QList<TrashedConnection>& items) {
    items.prepend(TrashedConnection{trashed, now});
  });
  service.healthByConnection.modify(
      [&](QHash<QString, ConnectionHealth>& health) { health.remove(connectionID); });
  m_schemaStore->cancelLoad(connectionID);
  if (m_store) {
    const double at = double(now.toMSecsSinceEpoch()) / 1000.0;
    m_store->enqueueWrite(
        [connectionID, at](SQLite::Database& db) { Store::trashConnection(db, connectionID, at); });
  }
  persistChange(Persist::Connections{});
}

void AppModel::restoreConnection(const QString& connectionID) {
  ConnectionsService& service = *m_connectionsService;
  const QList<TrashedConnection>& trash = trashedConnections.get();
  const auto it = std::find_if(trash.cbegin(), trash.cend(),
                               [&](const TrashedConnection& item) { return item.id() == connectionID; });
  if (it == trash.cend()) return;
  const Connection restored = it->connection;
  const auto index = it - trash.cbegin();
  trashedConnections.modify([&](QList<TrashedConnection>& items) { items.removeAt(index); });
  service.connections.modify([&](QList<Connection>& items) { items.append(restored); });
  if (m_store) {
    m_store->enqueueWrite(
        [connectionID](SQLite::Database& db) { Store::restoreConnection(db, connectionID); });
  }
  persistChange(Persist::Connections{});
  if (m_settingsService->healthCheckEnabled.get()) service.startHealthCheck(restored);
}

void AppModel::setAssistantQueryTimeoutEnabled(bool enabled) {
  if (enabled == m_settingsService->assistantQueryTimeoutEnabled.get()) return;
  m_settingsService->assistantQueryTimeoutEnabled.set(enabled);
  if (enabled && m_settingsService->assistantQueryTimeout.get() <= 0) m_settingsService->assistantQueryTimeout.set(60);
  persistChange(Persist::AppMeta{});
}

void AppModel::setAssistantQueryTimeout(int seconds) {
  const int clamped = int(SettingRanges::assistantQueryTimeout.clamp(seconds));
  if (clamped == m_settingsService->assistantQueryTimeout.get()) return;
  m_settingsService->assistantQueryTimeout.set(clamped);
  persistChange(Persist::AppMeta{});
}

}  // namespace Wendrift
