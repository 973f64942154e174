#include "database/service/ConnectionsService.h"

#include <QPointer>

#include <algorithm>

#include <WendriftAI/ErrorText.h>
#include <WendriftKit/Continuation.h>
#include <WendriftKit/Executor.h>
#include <WendriftKit/LoggingParts.h>

#include "database/WithConnectTimeout.h"
#include "database/ConnectionLimiter.h"
#include "database/DatabaseRunning.h"
#include "database/LiveDatabase.h"
#include "database/SecretStoreError.h"
#include "store/PersistChange.h"
#include "settings/SettingRanges.h"

namespace Wendrift {

namespace {

const QString kDeleteFailedWarning = QStringLiteral(
    "Couldn’t delete the saved credential from the keyring — it may still be on disk. You can remove it with "
    "your "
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
bool storeSecret(SecretStoring& store, QHash<QString, QString>& cache, const QString& prefix,
                 const QString& id, const QString& value) {
  const bool removed = writeSecret(store, prefix + id, value);
  cacheSecret(cache, id, value);
  return removed;
}

}  // namespace

ConnectionsService::ConnectionsService(std::shared_ptr<SecretStoring> secretStore,
                                       std::shared_ptr<DatabaseRunning> database, Store* store,
                                       WendriftKit::Clock& clock, ChangePersisting& persisting,
                                       Settings settings, TabLookups tabs)
    : m_secretStore(std::move(secretStore)),
      m_database(std::move(database)),
      m_store(store),
      m_clock(clock),
      m_persisting(persisting),
      m_settings(settings),
      m_tabs(std::move(tabs)) {
  // A session kept idle for reuse belongs to a connection as it was: an edited or removed one
  // keeps none.
  connections.subscribe(this, [this] { m_database->closeKeptSessions(); });
}

ConnectionsService::~ConnectionsService() = default;

void ConnectionsService::loadSecrets() {
  m_launchRead = {};
  takeSecrets(m_secretStore->allKeys());
}

void ConnectionsService::takeSecrets(const QHash<QString, QString>& entries) const {
  m_secrets.clear();
  m_rootCASecrets.clear();
  m_otherSecretsAtLaunch.clear();
  for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
    if (it.key().startsWith(QLatin1String("rootca:"))) {
      m_rootCASecrets.insert(it.key().mid(7), it.value());
    } else if (it.key().startsWith(QLatin1String("conn:"))) {
      m_secrets.insert(it.key().mid(5), it.value());
    } else {
      m_otherSecretsAtLaunch.insert(it.key(), it.value());
    }
  }
}

void ConnectionsService::settleSecrets() const {
  if (!m_launchRead.valid()) return;
  // Blocks only when the caches are wanted before the read has landed; the read never waits for
  // the main thread.
  const std::shared_future<QHash<QString, QString>> read = std::exchange(m_launchRead, {});
  takeSecrets(read.get());
  // The limiter keys a connection by its password too.
  applyConnectionLimits();
}

WendriftKit::SerialExecutor& ConnectionsService::keyringExecutor() {
  static auto* executor = new WendriftKit::SerialExecutor("keyring-read");  // lives for the process
  return *executor;
}

namespace {

WendriftKit::Task<void> readSecretsAside(QPointer<ConnectionsService> service, std::shared_ptr<SecretStoring> store,
                                          std::shared_ptr<std::promise<QHash<QString, QString>>> landed,
                                          std::function<void()> done) {
  // Named before the await (see the coroutine note in the architecture notes); it owns what it
  // uses, and runs regardless, since a blocked use of the caches waits for the promise.
  auto read = [store, landed] { landed->set_value(store->allKeys()); };
  co_await ConnectionsService::keyringExecutor().run(read, WendriftKit::RunPolicy::runRegardless);
  if (service) done();
}

}  // namespace

void ConnectionsService::startReadingSecrets() {
  if (m_secretStore->answersAtOnce()) {
    loadSecrets();
    applyConnectionLimits();
    return;
  }
  auto landed = std::make_shared<std::promise<QHash<QString, QString>>>();
  m_launchRead = landed->get_future().share();
  m_secretsReadPending = true;
  m_launchReadTask.replace(readSecretsAside(QPointer<ConnectionsService>(this), m_secretStore, landed, [this] {
    settleSecrets();
    m_secretsReadPending = false;
    for (auto& then : std::exchange(m_whenSecretsRead, {})) then();
  }));
}

void ConnectionsService::whenSecretsRead(std::function<void()> then) {
  if (!m_secretsReadPending) {
    then();
    return;
  }
  m_whenSecretsRead.push_back(std::move(then));
}

WendriftKit::Task<void> ConnectionsService::secretsReadable() {
  if (!m_secretsReadPending) co_return;
  WendriftKit::Continuation<> landed;
  whenSecretsRead([landed] { landed.resume(); });
  co_await std::move(landed);
}

std::optional<QString> ConnectionsService::secretReadAtLaunch(const QString& key) const {
  settleSecrets();
  const auto found = m_otherSecretsAtLaunch.constFind(key);
  if (found == m_otherSecretsAtLaunch.cend()) return std::nullopt;
  return *found;
}

ConnectionReadiness ConnectionsService::connectionReadiness(const QString& tabID) const {
  const std::optional<Connection> found = m_tabs.connection(tabID);
  if (!found) {
    // A tab that names a connection no longer saved must not fall back to another one silently.
    if (m_tabs.tabConnectionIsMissing(tabID)) {
      return {ConnectionReadiness::NotReady{
          QStringLiteral("This tab’s connection is in the Trash or was deleted — choose another.")}};
    }
    return {ConnectionReadiness::NotReady{QStringLiteral("No connection selected.")}};
  }
  settleSecrets();
  const auto rootCA = m_rootCASecrets.constFind(found->id);
  ConnectionConfig config = ConnectionConfig::make(
      *found, m_secrets.value(found->id),
      rootCA == m_rootCASecrets.cend() ? std::nullopt : std::optional<QString>(*rootCA));
  if (!config.hasValidPort()) return {ConnectionReadiness::NotReady{kInvalidPortText}};
  return {ConnectionReadiness::Ready{*found, std::move(config)}};
}

void ConnectionsService::setAppDefaultConnection(const std::optional<QString>& connectionID) {
  appDefaultConnectionID.set(connectionID);
  m_persisting.persistChange(Persist::AppDefault{});
}

void ConnectionsService::storePassword(const QString& password, const QString& connectionID) {
  settleSecrets();
  if (!storeSecret(*m_secretStore, m_secrets, QStringLiteral("conn:"), connectionID, password)) {
    keychainWarning.set(kDeleteFailedWarning);
  }
}

void ConnectionsService::storeRootCA(const std::optional<QString>& pem, const QString& connectionID) {
  settleSecrets();
  if (!storeSecret(*m_secretStore, m_rootCASecrets, QStringLiteral("rootca:"), connectionID,
                   pem.value_or(QString()))) {
    keychainWarning.set(kDeleteFailedWarning);
  }
}

bool ConnectionsService::isPasswordMissing(const Connection& connection) const {
  return secrets().value(connection.id).isEmpty();
}

bool ConnectionsService::isRootCAMissing(const Connection& connection) const {
  const bool verifies = verifiesServer(connection.sslMode);
  return verifies && connection.hasRootCA && !rootCASecrets().contains(connection.id);
}

// What writing a saved connection's secrets did; made on any thread, read on the main one.
struct ConnectionsService::ConnectionSecretWrites {
  // The editor's message for the failed write; nothing after it was tried.
  std::optional<QString> error;
  bool passwordWritten = false;
  bool rootCAWritten = false;
  bool removalFailed = false;

  // The password first (none: left alone), then the certificate (empty: removed).
  static ConnectionSecretWrites write(SecretStoring& store, const QString& id,
                                      const std::optional<QString>& password, const QString& rootCA) {
    ConnectionSecretWrites done;
    if (password) {
      try {
        done.removalFailed = !writeSecret(store, QStringLiteral("conn:") + id, *password);
        done.passwordWritten = true;
      } catch (const std::exception& error) {
        done.error = QStringLiteral("Couldn’t save the password to the keyring: ") +
                     secretFailureText(error) + QStringLiteral(". The connection was not saved.");
        return done;
      }
    }
    try {
      done.removalFailed = !writeSecret(store, QStringLiteral("rootca:") + id, rootCA) || done.removalFailed;
      done.rootCAWritten = true;
    } catch (const std::exception& error) {
      done.error = QStringLiteral("Couldn’t save the root certificate to the keyring: ") +
                   secretFailureText(error) + QStringLiteral(". The connection was not saved.");
    }
    return done;
  }
};

std::optional<QString> ConnectionsService::passwordToSave(const QString& connectionID,
                                                          const QString& password) const {
  // A password the user cleared in the editor must stop being used: the empty text removes the
  // stored one. With none stored the keyring is left alone.
  if (!password.isEmpty() || secrets().contains(connectionID)) return password;
  return std::nullopt;
}

std::optional<QString> ConnectionsService::saveConnection(const Connection& connection,
                                                          const QString& password,
                                                          const std::optional<QString>& rootCA) {
  const ConnectionSecretWrites writes = ConnectionSecretWrites::write(
      *m_secretStore, connection.id, passwordToSave(connection.id, password), rootCA.value_or(QString()));
  return finishSavingConnection(connection, password, rootCA, writes);
}

WendriftKit::Task<std::optional<QString>> ConnectionsService::saveConnectionInBackground(
    Connection connection, QString password, std::optional<QString> rootCA) {
  // Held by the frame; the job takes plain pointers to it (see the coroutine note in the
  // architecture notes).
  QPointer<ConnectionsService> self(this);
  const std::shared_ptr<SecretStoring> store = m_secretStore;
  const std::optional<QString> toWrite = passwordToSave(connection.id, password);
  const QString ca = rootCA.value_or(QString());
  SecretStoring* storePointer = store.get();
  const QString* id = &connection.id;
  const std::optional<QString>* written = &toWrite;
  const QString* caPointer = &ca;
  // Run regardless: once asked, the keyring and the model must end up agreeing.
  auto job = [storePointer, id, written, caPointer] {
    return ConnectionSecretWrites::write(*storePointer, *id, *written, *caPointer);
  };
  const ConnectionSecretWrites writes = co_await WendriftKit::ThreadPoolExecutor::shared().run(
      std::move(job), WendriftKit::RunPolicy::runRegardless);
  // A quit may have taken the model while the keyring was written.
  if (!self) co_return std::nullopt;
  co_return finishSavingConnection(connection, password, rootCA, writes);
}

std::optional<QString> ConnectionsService::finishSavingConnection(const Connection& connection,
                                                                  const QString& password,
                                                                  const std::optional<QString>& rootCA,
                                                                  const ConnectionSecretWrites& writes) {
  settleSecrets();
  if (writes.passwordWritten) cacheSecret(m_secrets, connection.id, password);
  if (writes.rootCAWritten) cacheSecret(m_rootCASecrets, connection.id, rootCA.value_or(QString()));
  if (writes.removalFailed) keychainWarning.set(kDeleteFailedWarning);
  if (writes.error) return writes.error;
  connections.modify([&](QList<Connection>& list) {
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const Connection& c) { return c.id == connection.id; });
    if (it == list.end()) {
      list.append(connection);
    } else {
      *it = connection;
    }
  });
  m_persisting.persistChange(Persist::Connections{});
  connectionSheet.set(std::nullopt);
  applyConnectionLimit(connection);
  if (m_settings.healthCheckEnabled.get()) startHealthCheck(connection);
  return std::nullopt;
}

void ConnectionsService::applyConnectionLimit(const Connection& connection) const {
  const ConnectionConfig config =
      ConnectionConfig::make(connection, secrets().value(connection.id), std::nullopt);
  ConnectionLimiter::shared().setLimit(connection.maxConnections,
                                       LiveDatabase::keyFor(config, ConnectionLimiter::Lane::interactive));
}

void ConnectionsService::applyConnectionLimits() const {
  for (const Connection& connection : connections.get()) applyConnectionLimit(connection);
}

void ConnectionsService::setConnectTimeout(int seconds) {
  const int clamped = int(SettingRanges::connectTimeout.clamp(seconds));
  if (clamped == m_settings.connectTimeout.get()) return;
  m_settings.connectTimeout.set(clamped);
  setConnectTimeoutSeconds(clamped);
  m_persisting.persistChange(Persist::AppMeta{});
}

}  // namespace Wendrift
