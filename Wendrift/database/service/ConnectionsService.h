#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>
#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "database/SecretStoring.h"
#include "records/Connection.h"
#include "records/ConnectionConfig.h"
#include "records/ConnectionHealth.h"
#include "records/ConnectionSheet.h"

namespace Wendrift {

class ChangePersisting;
class DatabaseRunning;
class Store;

// The saved connections, their secrets and their health checks.
//
// Owns: the saved connections and the application default connection, the connection editor's
// sheet, each connection's health and when it was last tried, connected and known healthy, the
// keyring warning; the secret store and the caches of passwords and root certificates read from
// it; the database service; the health-check jobs. The trash of connections, and every lookup
// that joins tabs to connections, stay with the model, which owns the tabs.
//
// Threads: main thread only. A job that may outlive the service (a keyring write on the pool, a
// ping) holds a QPointer to it and checks it after each resume.
//
// Constructor: the secret store and the database service (shared with the jobs that use them),
// the local store for the last-known-health rows (none in a session that writes nothing), the
// clock of the periodic sweeps and of the health dates, where changes are persisted, the setting
// values it reads and its setters write (they live with the settings), and the tab lookups of
// `connectionReadiness`, which the model answers.
class ConnectionsService final : public QObject {
 public:
  // The settings the service reads and whose setters it holds.
  struct Settings {
    WendriftKit::Observable<int>& connectTimeout;
    WendriftKit::Observable<bool>& healthCheckEnabled;
    WendriftKit::Observable<int>& healthCheckInterval;
  };
  // What `connectionReadiness` asks of the model's tabs.
  struct TabLookups {
    // The saved connection the tab runs against (AppModel::connection).
    std::function<std::optional<Connection>(const QString& tabID)> connection;
    // True when the tab names a connection that is no longer saved (AppModel::tabConnectionIsMissing).
    std::function<bool(const QString& tabID)> tabConnectionIsMissing;
  };

  ConnectionsService(std::shared_ptr<SecretStoring> secretStore, std::shared_ptr<DatabaseRunning> database,
                     Store* store, WendriftKit::Clock& clock, ChangePersisting& persisting, Settings settings,
                     TabLookups tabs);
  ~ConnectionsService() override;

  ConnectionsService(const ConnectionsService&) = delete;
  ConnectionsService& operator=(const ConnectionsService&) = delete;

  // ---- Connections (observable) ----
  WendriftKit::Observable<QList<Connection>> connections;
  WendriftKit::Observable<std::optional<QString>> appDefaultConnectionID;
  WendriftKit::Observable<std::optional<ConnectionSheet>> connectionSheet;
  WendriftKit::Observable<QHash<QString, QDateTime>> lastConnectedByConnection;
  WendriftKit::Observable<QHash<QString, QDateTime>> lastTriedByConnection;
  WendriftKit::Observable<QHash<QString, bool>> lastKnownHealthyByConnection;
  WendriftKit::Observable<std::optional<QString>> keychainWarning;

  // ---- Secrets ----
  SecretStoring& secretStore() const { return *m_secretStore; }
  // The same, shared with a job on another thread.
  std::shared_ptr<SecretStoring> secretStoreHandle() const { return m_secretStore; }
  // Reads the connection passwords ("conn:") and private root certificates ("rootca:") from the
  // secret store into the caches, replacing what they held.
  void loadSecrets();
  // The thread the launch's keyring reads wait on: one of their own, so that a keyring slow to
  // answer holds up no work of the pool, and never joined, so that a quit does not wait for it.
  static WendriftKit::SerialExecutor& keyringExecutor();
  // The launch's form of `loadSecrets`: the secret store is read aside and this returns at
  // once, since a keyring may take seconds to answer (one waiting for its unlock) and nothing of
  // the first window needs it. Every use of the caches before the read has landed waits for it
  // (so a secret saved meanwhile is never overwritten by the older one read), and the callbacks
  // of `whenSecretsRead` run on the main thread once it has.
  void startReadingSecrets();
  // Completes once the launch read has landed (at once when none is running), so that a job that
  // needs the secrets waits for the keyring without holding up the main thread.
  WendriftKit::Task<void> secretsReadable();
  // Runs `then` on the main thread once the launch read has landed (at once when it has, or when
  // none was started).
  void whenSecretsRead(std::function<void()> then);
  // An entry of the launch read outside the caches (the agents' token, the backend's key): its
  // value, or none when the read found none. Waits for the read.
  std::optional<QString> secretReadAtLaunch(const QString& key) const;
  // Connection passwords and private root certificates read from the secret store at launch.
  const QHash<QString, QString>& secrets() const {
    settleSecrets();
    return m_secrets;
  }
  const QHash<QString, QString>& rootCASecrets() const {
    settleSecrets();
    return m_rootCASecrets;
  }

  // ---- Connections ----
  // The database service, made by the initializer and owned for the life of the model.
  DatabaseRunning& database() const { return *m_database; }
  // Whether the tab can run: its connection and the config to open it with (secrets from the
  // caches), or the reason it cannot. Never touches the secret store or the network.
  ConnectionReadiness connectionReadiness(const QString& tabID) const;
  void setAppDefaultConnection(const std::optional<QString>& connectionID);
  // Writes the password (an empty one deletes it; a failed delete sets `keychainWarning`).
  // Throws SecretStoreError on a failed write; the cache is then unchanged.
  void storePassword(const QString& password, const QString& connectionID);
  void storeRootCA(const std::optional<QString>& pem, const QString& connectionID);
  bool isPasswordMissing(const Connection& connection) const;
  bool isRootCAMissing(const Connection& connection) const;
  // Saves the edited connection with its secrets; the error text when a secret could not be
  // written (nothing else changed then), none when saved.
  std::optional<QString> saveConnection(const Connection& connection, const QString& password,
                                        const std::optional<QString>& rootCA);
  // saveConnection with the keyring written on the pool: a keyring that asks to be unlocked, or
  // does not answer, leaves the windows working meanwhile. It completes even when no one awaits it.
  WendriftKit::Task<std::optional<QString>> saveConnectionInBackground(Connection connection,
                                                                       QString password,
                                                                       std::optional<QString> rootCA);
  // The limits of the connections (the launch's are set as its read of the secrets lands).
  void applyConnectionLimit(const Connection& connection) const;
  void applyConnectionLimits() const;
  void setConnectTimeout(int seconds);

  // ---- Health checks (ConnectionsService+Health.cpp) ----
  WendriftKit::Observable<QHash<QString, ConnectionHealth>> healthByConnection;
  // Records a query run's connection attempt.
  void updateConnectionHealth(const QString& connectionID, bool ok, const std::optional<QString>& message);
  // One health check of the connection: `checking`, a ping, the outcome.
  WendriftKit::Task<void> checkConnectionHealth(Connection connection);
  // Starts one check of the connection, kept among `healthCheckTasks`, and returns at once.
  void startHealthCheck(const Connection& connection);
  // Starts one check per connection and returns at once.
  void runHealthChecks();
  // Cancels the periodic loop; when on, runs a sweep and starts a new loop.
  void restartHealthChecks();
  void setHealthCheckEnabled(bool enabled);
  void setHealthCheckInterval(int seconds);
  bool wasHealthy(const QString& connectionID) const;
  // The notifications seam: raised when a healthy connection fails, dismissed when it succeeds.
  // The model sets both to the notifications' builder and dismissal; without them nothing is shown.
  std::function<void(const QString& connectionID, const QString& name, const QString& message)>
      onConnectionDown;
  std::function<void(const QString& connectionID)> onConnectionUp;
  void notifyConnectionDown(const QString& connectionID, const QString& name, const QString& message);
  void dismissConnectionDown(const QString& connectionID);
  // The checks started by the last sweeps and single checks, so that tests can await them.
  const QList<WendriftKit::Task<void>>& healthCheckTasks() const { return m_healthCheckTasks; }

 private:
  struct ConnectionSecretWrites;
  std::optional<QString> passwordToSave(const QString& connectionID, const QString& password) const;
  std::optional<QString> finishSavingConnection(const Connection& connection, const QString& password,
                                                const std::optional<QString>& rootCA,
                                                const ConnectionSecretWrites& writes);
  // Takes the launch read into the caches once, waiting for it when it is still running.
  void settleSecrets() const;
  void takeSecrets(const QHash<QString, QString>& entries) const;
  void recordHealth(const QString& connectionID, const QString& name, bool ok,
                    std::optional<std::int64_t> latencyMs, const std::optional<QString>& message,
                    bool wasHealthyBefore);

  std::shared_ptr<SecretStoring> m_secretStore;
  std::shared_ptr<DatabaseRunning> m_database;
  Store* m_store = nullptr;
  WendriftKit::Clock& m_clock;
  ChangePersisting& m_persisting;
  Settings m_settings;
  TabLookups m_tabs;

  // The caches, filled from the launch read when first used (hence mutable).
  mutable QHash<QString, QString> m_secrets;
  mutable QHash<QString, QString> m_rootCASecrets;
  mutable QHash<QString, QString> m_otherSecretsAtLaunch;
  // The launch read's entries, set on the keyring thread; valid until taken into the caches.
  mutable std::shared_future<QHash<QString, QString>> m_launchRead;
  std::vector<std::function<void()>> m_whenSecretsRead;
  bool m_secretsReadPending = false;
  WendriftKit::ScopedTask m_launchReadTask;
  WendriftKit::ScopedTask m_healthCheckTask;
  QList<WendriftKit::Task<void>> m_healthCheckTasks;
};

}  // namespace Wendrift
