#include <QPointer>

#include <algorithm>

#include <WendriftAI/ErrorText.h>
#include <WendriftKit/Logging.h>

#include "database/ConnectTimeout.h"
#include "database/ConnectionLimiter.h"
#include "database/LiveDatabase.h"
#include "database/SecretStoreError.h"
#include "model/AppModel.h"
#include "schema/SchemaStore.h"
#include "store/PersistChange.h"
#include "store/Store.h"

namespace Wendrift {

namespace {

const QString kDeleteFailedWarning = QStringLiteral(
    "Couldn’t delete the saved credential from the keyring — it may still be on disk. You can remove it with your "
    "desktop’s password manager.");

// The secret store's own sentence for its failures, the error-text helper's for any other.
QString secretFailureText(const std::exception& error) {
  if (dynamic_cast<const SecretStoreError*>(&error)) return QString::fromUtf8(error.what());
  return WendriftAI::userMessage(error);
}

// Writes a non-empty value (a failure is thrown) or deletes the item. False when a delete failed,
// which is never thrown. Any thread: it touches only the store.
bool writeSecret(SecretStoring& store, const QString& key, const QString& value) {
  if (!value.isEmpty()) {
    store.write(value, key);
    return true;
  }
  try {
    store.remove(key);
  } catch (const std::exception& error) {
    qCWarning(WendriftKit::logCategory("secrets"), "Keychain delete failed: %s", error.what());
    return false;
  }
  return true;
}

void cacheSecret(QHash<QString, QString>& cache, const QString& id, const QString& value) {
  if (value.isEmpty()) {
    cache.remove(id);
  } else {
    cache.insert(id, value);
  }
}

// writeSecret, then the cache follows (left alone when the write threw).
bool storeSecret(SecretStoring& store, QHash<QString, QString>& cache, const QString& prefix, const QString& id,
                 const QString& value) {
  const bool removed = writeSecret(store, prefix + id, value);
  cacheSecret(cache, id, value);
  return removed;
}

}  // namespace

ConnectionReadiness AppModel::connectionReadiness(const QString& tabID) const {
  const std::optional<Connection> found = connection(tabID);
  if (!found) {
    // A tab that names a connection no longer saved must not fall back to another one silently.
    if (tabConnectionIsMissing(tabID)) {
      return {ConnectionReadiness::NotReady{
          QStringLiteral("This tab’s connection is in the Trash or was deleted — choose another.")}};
    }
    return {ConnectionReadiness::NotReady{QStringLiteral("No connection selected.")}};
  }
  const auto rootCA = m_rootCASecrets.constFind(found->id);
  ConnectionConfig config = ConnectionConfig::make(
      *found, m_secrets.value(found->id),
      rootCA == m_rootCASecrets.cend() ? std::nullopt : std::optional<QString>(*rootCA));
  if (!config.hasValidPort()) return {ConnectionReadiness::NotReady{kInvalidPortText}};
  return {ConnectionReadiness::Ready{*found, std::move(config)}};
}

std::optional<QList<SchemaTable>> AppModel::schemaTables(const QString& connectionName) const {
  for (const Connection& candidate : connections.get()) {
    if (candidate.name != connectionName) continue;
    const auto& schema = m_schemaStore->schemaByConnection().get();
    const auto it = schema.constFind(candidate.id);
    if (it == schema.cend()) return std::nullopt;
    return *it;
  }
  return std::nullopt;
}

void AppModel::setAppDefaultConnection(const std::optional<QString>& connectionID) {
  appDefaultConnectionID.set(connectionID);
  persistChange(Persist::AppDefault{});
}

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

void AppModel::storePassword(const QString& password, const QString& connectionID) {
  if (!storeSecret(*m_secretStore, m_secrets, QStringLiteral("conn:"), connectionID, password)) {
    keychainWarning.set(kDeleteFailedWarning);
  }
}

void AppModel::storeRootCA(const std::optional<QString>& pem, const QString& connectionID) {
  if (!storeSecret(*m_secretStore, m_rootCASecrets, QStringLiteral("rootca:"), connectionID, pem.value_or(QString()))) {
    keychainWarning.set(kDeleteFailedWarning);
  }
}

bool AppModel::isPasswordMissing(const Connection& connection) const {
  return m_secrets.value(connection.id).isEmpty();
}

bool AppModel::isRootCAMissing(const Connection& connection) const {
  const bool verifies = connection.sslMode == SSLMode::verifyCA || connection.sslMode == SSLMode::verifyFull;
  return verifies && connection.hasRootCA && !m_rootCASecrets.contains(connection.id);
}

// What writing a saved connection's secrets did; made on any thread, read on the main one.
struct AppModel::ConnectionSecretWrites {
  // The editor's message for the failed write; nothing after it was tried.
  std::optional<QString> error;
  bool passwordWritten = false;
  bool rootCAWritten = false;
  bool removalFailed = false;

  // The password first (none: left alone), then the certificate (empty: removed).
  static ConnectionSecretWrites write(SecretStoring& store, const QString& id, const std::optional<QString>& password,
                                      const QString& rootCA) {
    ConnectionSecretWrites done;
    if (password) {
      try {
        done.removalFailed = !writeSecret(store, QStringLiteral("conn:") + id, *password);
        done.passwordWritten = true;
      } catch (const std::exception& error) {
        done.error = QStringLiteral("Couldn’t save the password to the keyring: ") + secretFailureText(error) +
                     QStringLiteral(". The connection was not saved.");
        return done;
      }
    }
    try {
      done.removalFailed = !writeSecret(store, QStringLiteral("rootca:") + id, rootCA) || done.removalFailed;
      done.rootCAWritten = true;
    } catch (const std::exception& error) {
      done.error = QStringLiteral("Couldn’t save the root certificate to the keyring: ") + secretFailureText(error) +
                   QStringLiteral(". The connection was not saved.");
    }
    return done;
  }
};

std::optional<QString> AppModel::passwordToSave(const QString& connectionID, const QString& password) const {
  // A password the user cleared in the editor must stop being used: the empty text removes the
  // stored one. With none stored the keyring is left alone.
  if (!password.isEmpty() || m_secrets.contains(connectionID)) return password;
  return std::nullopt;
}

std::optional<QString> AppModel::saveConnection(const Connection& connection, const QString& password,
                                                const std::optional<QString>& rootCA) {
  const ConnectionSecretWrites writes = ConnectionSecretWrites::write(
      *m_secretStore, connection.id, passwordToSave(connection.id, password), rootCA.value_or(QString()));
  return finishSavingConnection(connection, password, rootCA, writes);
}

WendriftKit::Task<std::optional<QString>> AppModel::saveConnectionInBackground(Connection connection, QString password,
                                                                               std::optional<QString> rootCA) {
  // Held by the frame; the job takes plain pointers to it (see the coroutine note in the
  // architecture notes).
  QPointer<AppModel> self(this);
  const std::shared_ptr<SecretStoring> store = m_secretStore;
  const std::optional<QString> toWrite = passwordToSave(connection.id, password);
  const QString ca = rootCA.value_or(QString());
  SecretStoring* storePointer = store.get();
  const QString* id = &connection.id;
  const std::optional<QString>* written = &toWrite;
  const QString* caPointer = &ca;
  // Run regardless: once asked, the keyring and the model must end up agreeing.
  const ConnectionSecretWrites writes = co_await WendriftKit::ThreadPoolExecutor::shared().run(
      [storePointer, id, written, caPointer] {
        return ConnectionSecretWrites::write(*storePointer, *id, *written, *caPointer);
      },
      WendriftKit::RunPolicy::runRegardless);
  // A quit may have taken the model while the keyring was written.
  if (!self) co_return std::nullopt;
  co_return finishSavingConnection(connection, password, rootCA, writes);
}

std::optional<QString> AppModel::finishSavingConnection(const Connection& connection, const QString& password,
                                                        const std::optional<QString>& rootCA,
                                                        const ConnectionSecretWrites& writes) {
  if (writes.passwordWritten) cacheSecret(m_secrets, connection.id, password);
  if (writes.rootCAWritten) cacheSecret(m_rootCASecrets, connection.id, rootCA.value_or(QString()));
  if (writes.removalFailed) keychainWarning.set(kDeleteFailedWarning);
  if (writes.error) return writes.error;
  connections.modify([&](QList<Connection>& list) {
    const auto it = std::find_if(list.begin(), list.end(), [&](const Connection& c) { return c.id == connection.id; });
    if (it == list.end()) {
      list.append(connection);
    } else {
      *it = connection;
    }
  });
  persistChange(Persist::Connections{});
  connectionSheet.set(std::nullopt);
  applyConnectionLimit(connection);
  if (m_settingsService->healthCheckEnabled.get()) startHealthCheck(connection);
  return std::nullopt;
}

void AppModel::trashConnection(const QString& connectionID) {
  const QList<Connection>& list = connections.get();
  const auto it = std::find_if(list.cbegin(), list.cend(), [&](const Connection& c) { return c.id == connectionID; });
  if (it == list.cend()) return;
  const Connection trashed = *it;
  const auto index = it - list.cbegin();
  connections.modify([&](QList<Connection>& items) { items.removeAt(index); });
  const QDateTime now = wallNow();
  trashedConnections.modify([&](QList<TrashedConnection>& items) { items.prepend(TrashedConnection{trashed, now}); });
  healthByConnection.modify([&](QHash<QString, ConnectionHealth>& health) { health.remove(connectionID); });
  m_schemaStore->cancelLoad(connectionID);
  if (m_store) {
    const double at = double(now.toMSecsSinceEpoch()) / 1000.0;
    m_store->enqueueWrite([connectionID, at](SQLite::Database& db) { Store::trashConnection(db, connectionID, at); });
  }
  persistChange(Persist::Connections{});
}

void AppModel::restoreConnection(const QString& connectionID) {
  const QList<TrashedConnection>& trash = trashedConnections.get();
  const auto it = std::find_if(trash.cbegin(), trash.cend(),
                               [&](const TrashedConnection& item) { return item.id() == connectionID; });
  if (it == trash.cend()) return;
  const Connection restored = it->connection;
  const auto index = it - trash.cbegin();
  trashedConnections.modify([&](QList<TrashedConnection>& items) { items.removeAt(index); });
  connections.modify([&](QList<Connection>& items) { items.append(restored); });
  if (m_store) {
    m_store->enqueueWrite([connectionID](SQLite::Database& db) { Store::restoreConnection(db, connectionID); });
  }
  persistChange(Persist::Connections{});
  if (m_settingsService->healthCheckEnabled.get()) startHealthCheck(restored);
}

void AppModel::applyConnectionLimit(const Connection& connection) {
  const ConnectionConfig config = ConnectionConfig::make(connection, m_secrets.value(connection.id), std::nullopt);
  ConnectionLimiter::shared().setLimit(connection.maxConnections,
                                       LiveDatabase::keyFor(config, ConnectionLimiter::Lane::interactive));
}

void AppModel::applyConnectionLimits() {
  for (const Connection& connection : connections.get()) applyConnectionLimit(connection);
}

void AppModel::setConnectTimeout(int seconds) {
  const int clamped = std::clamp(seconds, 1, 60);
  if (clamped == m_settingsService->connectTimeout.get()) return;
  m_settingsService->connectTimeout.set(clamped);
  setConnectTimeoutSeconds(clamped);
  persistChange(Persist::AppMeta{});
}

void AppModel::setAssistantQueryTimeoutEnabled(bool enabled) {
  if (enabled == m_settingsService->assistantQueryTimeoutEnabled.get()) return;
  m_settingsService->assistantQueryTimeoutEnabled.set(enabled);
  if (enabled && m_settingsService->assistantQueryTimeout.get() <= 0)
    m_settingsService->assistantQueryTimeout.set(60);
  persistChange(Persist::AppMeta{});
}

void AppModel::setAssistantQueryTimeout(int seconds) {
  const int clamped = std::clamp(seconds, 10, 3600);
  if (clamped == m_settingsService->assistantQueryTimeout.get()) return;
  m_settingsService->assistantQueryTimeout.set(clamped);
  persistChange(Persist::AppMeta{});
}

}  // namespace Wendrift
