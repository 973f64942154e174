#pragma once

#include <QList>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

#include <WendriftKit/Task.h>

#include "records/ConnectionConfig.h"
#include "database/ConnectionLimiter.h"
#include "database/DatabaseSession.h"
#include "database/PostgresCatalog.h"
#include "records/DatabaseInfo.h"
#include "records/SchemaTable.h"

namespace Wendrift {

// The database service the application talks to. The config is passed per call; the only state
// the service keeps is the idle sessions given back for reuse (`keepSession`).
class DatabaseRunning {
 public:
  struct PingResult {
    bool ok = false;
    std::int64_t latencyMs = 0;
    std::optional<QString> message;
  };

  virtual ~DatabaseRunning() = default;

  // The tables of the database, through a `system` session. Throws.
  virtual WendriftKit::Task<QList<SchemaTable>> loadSchema(ConnectionConfig config) = 0;
  // The server's description, through a `system` session. Throws.
  virtual WendriftKit::Task<DatabaseInfo> databaseInfo(ConnectionConfig config) = 0;
  // The tables as `loadSchema` gives them (and throws) and the server's description as
  // `databaseInfo` gives it; a failure of the description leaves it absent. The default asks the
  // two calls one after the other.
  virtual WendriftKit::Task<PostgresCatalog::SchemaAndInfo> loadSchemaAndInfo(ConnectionConfig config) {
    PostgresCatalog::SchemaAndInfo out;
    out.tables = co_await loadSchema(config);
    try {
      out.info = co_await databaseInfo(std::move(config));
    } catch (...) {
    }
    co_return out;
  }
  // Connects, runs the setup SQL and "SELECT 1", closes; takes no slot. Throws
  // ConnectionTimedOut when the connect time-out passes, else the driver's error.
  virtual WendriftKit::Task<void> testConnection(ConnectionConfig config) = 0;
  // Opens a `system` session without setup, runs "SELECT 1", releases it. Never throws.
  virtual WendriftKit::Task<PingResult> ping(ConnectionConfig config) = 0;
  // A session holding one slot of the lane until it is released. Throws (the slot given back).
  virtual WendriftKit::Task<std::shared_ptr<DatabaseSession>> openSession(ConnectionConfig config, QStringList setup,
                                                                          ConnectionLimiter::Lane lane) = 0;

  // ---- Idle sessions kept for reuse ----
  // Takes a session in good standing (its last statement succeeded, no cancel sent, between
  // statements) from its owner, resets it to what `openSession` with the same config, setup and
  // lane would give (DatabaseSession::resetForReuse) and keeps it, idle, for `takeKeptSession`;
  // a session that cannot be reset, or whose key has a request waiting for a slot, is released.
  // The default keeps nothing.
  virtual void keepSession(std::shared_ptr<DatabaseSession> session, ConnectionConfig config, QStringList setup,
                           ConnectionLimiter::Lane lane) {
    (void)config;
    (void)setup;
    (void)lane;
    (void)session->release();
  }
  // The newest idle session kept for exactly this config, setup and lane, now the caller's; none
  // when there is no such session. The server may have ended it meanwhile: its first statement
  // then fails, and the caller opens a new one.
  virtual std::shared_ptr<DatabaseSession> takeKeptSession(const ConnectionConfig& config, const QStringList& setup,
                                                           ConnectionLimiter::Lane lane) {
    (void)config;
    (void)setup;
    (void)lane;
    return nullptr;
  }
  // As `takeKeptSession`, except that when no such session is idle but one is being reset for
  // reuse, waits for that reset: a reset is a round trip, a new session a connect and a cold
  // catalog cache. The wait is never longer than a connect of the key took; none when the reset
  // fails, the kept sessions are closed, or another request already waits for that session.
  virtual WendriftKit::Task<std::shared_ptr<DatabaseSession>> takeKeptSessionSoon(ConnectionConfig config,
                                                                                  QStringList setup,
                                                                                  ConnectionLimiter::Lane lane) {
    co_return takeKeptSession(config, setup, lane);
  }
  // Releases every idle kept session, and those being reset for reuse as it is called (a
  // connection was edited or removed).
  virtual void closeKeptSessions() {}
};

}  // namespace Wendrift
