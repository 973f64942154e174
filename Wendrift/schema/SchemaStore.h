#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <QSet>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>

#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "records/Connection.h"
#include "records/ConnectionConfig.h"
#include "records/DatabaseInfo.h"
#include "records/SchemaTable.h"

namespace Wendrift {

class DatabaseRunning;
struct ActivityEvent;

// What a schema load needs of the application model: the stored secrets, the two writes of the
// run history a load makes, the write of a loaded schema and the start of each load's activity
// session.
class SchemaStoreHost {
 public:
  virtual ~SchemaStoreHost() = default;
  virtual const QHash<QString, QString>& schemaSecrets() const = 0;
  virtual const QHash<QString, QString>& schemaRootCASecrets() const = 0;
  // Completes once the secrets above can be read without waiting (the launch reads the keyring
  // aside; a load begun before it has answered waits for it here, never on the main thread).
  virtual WendriftKit::Task<void> schemaSecretsReadable() = 0;
  // Appends one event, as given, to the run history (a load's outcome).
  virtual void appendActivityEvent(const ActivityEvent& event) = 0;
  // Ends the activity session, stamped now, when it has started and not ended; nothing otherwise.
  virtual void completeActivitySession(const QString& sessionID) = 0;
  // Queues the write of the connection's cached tables, refresh time and server facts.
  virtual void persistSchema(const QString& connectionID) = 0;
  // Records the start of a load (session, queued and started query); returns the session id.
  virtual QString beginSchemaLoadActivity(const Connection& connection) = 0;
  // The wall-clock time a finished load is stamped with.
  virtual QDateTime schemaNow() const = 0;
};

// The cache of what each saved connection's database looks like, keyed by connection id: its
// tables, the time of its last refresh and its server facts. One instance for the life of the
// model, which fills it from the local store at launch and persists it on change.
//
// Threads: main thread only. Observable members notify on an assignment of a different value and
// on every in-place change.
class SchemaStore final {
 public:
  // A store without a database service starts no loads (tests of the cache alone).
  SchemaStore() = default;
  explicit SchemaStore(std::shared_ptr<DatabaseRunning> database) : m_database(std::move(database)) {}
  ~SchemaStore();
  SchemaStore(const SchemaStore&) = delete;
  SchemaStore& operator=(const SchemaStore&) = delete;

  // The last loaded tables of each connection, in catalog order; an entry may be empty.
  const WendriftKit::Observable<QHash<QString, QList<SchemaTable>>>& schemaByConnection() const {
    return m_schemaByConnection;
  }
  // Assigns the whole cache (observers notified only when it differs); `schemaStamp` rises by one
  // either way.
  void setSchemaByConnection(QHash<QString, QList<SchemaTable>> schema);
  // Adds the tables of every connection the cache has no entry for, one in-place change and one
  // stamp step per added connection; entries already there (a load finished first) are kept.
  void fillMissingSchemas(const QHash<QString, QList<SchemaTable>>& schema);
  // Observes `schemaByConnection` for as long as `context` lives.
  template <class Handler>
  WendriftKit::SubscriptionID subscribeSchemaByConnection(QObject* context, Handler handler) {
    return m_schemaByConnection.subscribe(context, std::move(handler));
  }
  // Counts assignments and changes of `schemaByConnection`; a cheap version of the whole cache.
  std::int64_t schemaStamp() const { return m_schemaStamp; }

  WendriftKit::Observable<QHash<QString, QDateTime>> schemaRefreshTimes;
  WendriftKit::Observable<QHash<QString, DatabaseInfo>> databaseInfoByConnection;

  // Connections with a load in progress, and the sentence of each connection's last failed load
  // (removed when a new load starts).
  WendriftKit::Observable<QSet<QString>> schemaLoading;
  WendriftKit::Observable<QHash<QString, QString>> schemaErrors;

  // The server facts kept for the connection; none when nothing is kept.
  std::optional<DatabaseInfo> databaseInfo(const QString& connectionID) const;

  // Held without ownership; set by the model before the first load and outliving every load.
  void setHost(SchemaStoreHost* host) { m_host = host; }

  // Starts a load of the connection's tables and server facts on a `system` session, unless one
  // runs for it already or, without `force`, its schema is cached (an empty list counts). The
  // load opens its activity session first and records its outcome there; a success stores the
  // tables (one stamp step), the server facts when they say anything, the refresh time, and
  // persists them; a failure keeps the earlier snapshot and sets `schemaErrors`. Returns at once.
  void loadSchema(const Connection& connection, bool force);
  // Cancels and forgets the connection's running load and clears its loading mark (observers
  // notified even when none ran). The cancelled task only completes its own activity session.
  void cancelLoad(const QString& connectionID);
  // Cancels the running load whose activity session has that id, as cancelLoad does for its
  // connection; a session that ended, or that no load of this store opened, changes nothing.
  // Returns whether a load was cancelled.
  bool cancelLoadOfSession(const QString& sessionID);
  // The activity session of the connection's running load; none while no load runs.
  std::optional<QString> loadSessionID(const QString& connectionID) const;
  // The running load of a connection, so that tests and callers can await it.
  std::optional<WendriftKit::Task<void>> loadTask(const QString& connectionID) const;

 private:
  struct RunningLoad {
    WendriftKit::Task<void> task;
    QString sessionID;
  };
  WendriftKit::Task<void> runLoad(Connection connection, QString sessionID);

  std::shared_ptr<DatabaseRunning> m_database;
  SchemaStoreHost* m_host = nullptr;
  std::unordered_map<QString, RunningLoad> m_schemaTasks;
  // Expires with the store; a load resuming later touches nothing.
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
  WendriftKit::Observable<QHash<QString, QList<SchemaTable>>> m_schemaByConnection;
  std::int64_t m_schemaStamp = 0;
};

}  // namespace Wendrift
