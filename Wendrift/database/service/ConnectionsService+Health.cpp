#include <QPointer>

#include "database/DatabaseRunning.h"
#include "database/service/ConnectionsService.h"
#include "records/ConnectionHealth.h"
#include "records/ProfileSnapshot.h"
#include "store/MetaKeys.h"
#include "store/PersistChange.h"
#include "store/Store.h"
#include "settings/SettingRanges.h"

namespace Wendrift {

namespace {

const QString kConnectionFailed = QStringLiteral("Connection failed.");

WendriftKit::Task<void> periodicHealthSweeps(QPointer<ConnectionsService> service, WendriftKit::Clock* clock,
                                             int interval) {
  for (;;) {
    if (WendriftKit::isCancelled()) co_return;
    try {
      co_await WendriftKit::sleep(*clock, std::chrono::seconds(interval));
    } catch (const WendriftKit::CancellationError&) {
    }
    if (WendriftKit::isCancelled() || !service) co_return;
    service->runHealthChecks();
  }
}

}  // namespace

const char* ConnectionHealth::dotColorSlot(const std::optional<ConnectionHealth>& health) {
  if (!health) return "textFaint";
  if (std::holds_alternative<Healthy>(health->value)) return "onlineDot";
  if (std::holds_alternative<Down>(health->value)) return "error";
  return "textFaint";
}

bool ConnectionsService::wasHealthy(const QString& connectionID) const {
  const auto& health = healthByConnection.get();
  if (const auto it = health.constFind(connectionID); it != health.cend()) return it->isHealthy();
  return lastKnownHealthyByConnection->value(connectionID, false);
}

void ConnectionsService::notifyConnectionDown(const QString& connectionID, const QString& name,
                                              const QString& message) {
  if (onConnectionDown) onConnectionDown(connectionID, name, message);
}

void ConnectionsService::dismissConnectionDown(const QString& connectionID) {
  if (onConnectionUp) onConnectionUp(connectionID);
}

void ConnectionsService::recordHealth(const QString& connectionID, const QString& name, bool ok,
                                      std::optional<std::int64_t> latencyMs,
                                      const std::optional<QString>& message, bool wasHealthyBefore) {
  const QString text = message.value_or(kConnectionFailed);
  healthByConnection.modify([&](QHash<QString, ConnectionHealth>& health) {
    health.insert(connectionID, ok ? ConnectionHealth{ConnectionHealth::Healthy{latencyMs}}
                                   : ConnectionHealth{ConnectionHealth::Down{text}});
  });
  if (ok) {
    dismissConnectionDown(connectionID);
  } else if (wasHealthyBefore) {
    notifyConnectionDown(connectionID, name, text);
  }
  const auto& known = lastKnownHealthyByConnection.get();
  if (const auto it = known.constFind(connectionID); it == known.cend() || *it != ok) {
    lastKnownHealthyByConnection.modify([&](QHash<QString, bool>& flags) { flags.insert(connectionID, ok); });
    if (m_store) {
      const QString key = MetaKey::connHealthy + connectionID;
      const QString value = ok ? QStringLiteral("1") : QStringLiteral("0");
      m_store->enqueueWrite([key, value](SQLite::Database& db) { Store::writeMeta(db, key, value); });
    }
  }
  const QDateTime now = wallDateTime(m_clock);
  lastTriedByConnection.modify([&](QHash<QString, QDateTime>& dates) { dates.insert(connectionID, now); });
  if (ok)
    lastConnectedByConnection.modify(
        [&](QHash<QString, QDateTime>& dates) { dates.insert(connectionID, now); });
}

void ConnectionsService::updateConnectionHealth(const QString& connectionID, bool ok,
                                                const std::optional<QString>& message) {
  const bool before = wasHealthy(connectionID);
  QString name = connectionID;
  for (const Connection& candidate : connections.get()) {
    if (candidate.id == connectionID) {
      name = candidate.name;
      break;
    }
  }
  recordHealth(connectionID, name, ok, std::nullopt, message, before);
}

WendriftKit::Task<void> ConnectionsService::checkConnectionHealth(Connection connection) {
  QPointer<ConnectionsService> self(this);
  const bool before = wasHealthy(connection.id);
  healthByConnection.modify([&](QHash<QString, ConnectionHealth>& health) {
    health.insert(connection.id, ConnectionHealth{ConnectionHealth::Checking{}});
  });
  settleSecrets();
  const auto rootCA = m_rootCASecrets.constFind(connection.id);
  const ConnectionConfig config = ConnectionConfig::make(
      connection, m_secrets.value(connection.id),
      rootCA == m_rootCASecrets.cend() ? std::nullopt : std::optional<QString>(*rootCA));
  const std::shared_ptr<DatabaseRunning> database = m_database;
  const DatabaseRunning::PingResult result = co_await database->ping(config);
  if (!self) co_return;
  const auto& list = connections.get();
  const bool present =
      std::any_of(list.cbegin(), list.cend(), [&](const Connection& c) { return c.id == connection.id; });
  if (!present) {
    healthByConnection.modify(
        [&](QHash<QString, ConnectionHealth>& health) { health.remove(connection.id); });
    co_return;
  }
  recordHealth(connection.id, connection.name, result.ok, result.latencyMs, result.message, before);
}

void ConnectionsService::startHealthCheck(const Connection& connection) {
  m_healthCheckTasks.removeIf([](const WendriftKit::Task<void>& task) { return task.isDone(); });
  m_healthCheckTasks.append(checkConnectionHealth(connection));
}

void ConnectionsService::runHealthChecks() {
  for (const Connection& connection : connections.get()) startHealthCheck(connection);
}

void ConnectionsService::restartHealthChecks() {
  m_healthCheckTask.cancel();
  if (!m_settings.healthCheckEnabled.get()) return;
  runHealthChecks();
  const int interval = m_settings.healthCheckInterval.get();
  if (interval < 1) return;
  m_healthCheckTask.replace(periodicHealthSweeps(QPointer<ConnectionsService>(this), &m_clock, interval));
}

void ConnectionsService::setHealthCheckEnabled(bool enabled) {
  if (enabled == m_settings.healthCheckEnabled.get()) return;
  m_settings.healthCheckEnabled.set(enabled);
  m_persisting.persistChange(Persist::AppMeta{});
  restartHealthChecks();
}

void ConnectionsService::setHealthCheckInterval(int seconds) {
  seconds = int(SettingRanges::healthCheckInterval.clamp(seconds));
  if (seconds == m_settings.healthCheckInterval.get()) return;
  m_settings.healthCheckInterval.set(seconds);
  m_persisting.persistChange(Persist::AppMeta{});
  restartHealthChecks();
}

}  // namespace Wendrift
