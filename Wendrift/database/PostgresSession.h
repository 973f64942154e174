#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include <WendriftKit/Clock.h>

#include "records/ConnectionConfig.h"
#include "database/ConnectionLimiter.h"
#include "database/DatabaseSession.h"
#include "database/PGConnection.h"

namespace Wendrift {

// One open PostgreSQL connection holding one limiter slot (see DatabaseSession). Its backend
// process id and cancel key are taken when the connection is made, so a cancel never needs a
// statement of its own and never reaches another session: it goes through libpq's cancel request
// with this connection's key, on the shared pool, within the connect time-out.
//
// Threads: statements from one task at a time; `release`, `cancel` and the destructor from any
// task or thread but the connection's executor. The released flag is atomic; nothing else changes
// after construction.
class PostgresSession final : public DatabaseSession, public std::enable_shared_from_this<PostgresSession> {
 public:
  PostgresSession(std::unique_ptr<PGConnection> connection, ConnectionLimiter::Key key, ConnectionConfig config,
                  ConnectionLimiter& limiter, WendriftKit::Clock& clock);
  // Releases a session its owner did not release.
  ~PostgresSession() override;

  WendriftKit::Task<QueryResult> run(QString sql, std::vector<SQLValue> binds, ResultSink* sink) override;
  WendriftKit::Task<QueryResult> query(QString sql, int rowCap, bool uncapped) override;
  WendriftKit::Task<StreamSummary> stream(QString sql, std::vector<SQLValue> binds, ResultSink* sink) override;
  WendriftKit::Task<StreamSummary> streamShaped(QString sql, StatementShape shape, ResultSink* sink) override;
  WendriftKit::Task<QueryResult> queryShaped(QString sql, StatementShape shape, int rowCap) override;
  WendriftKit::Task<QList<QueryResult>> runTogether(QList<OwnStatement> statements) override;
  WendriftKit::Task<void> release() override;
  WendriftKit::Task<void> cancel() override;
  bool keepsStatements() const override;
  WendriftKit::Task<void> forgetKeptStatements() override;
  WendriftKit::Task<bool> isInTransaction() override;
  WendriftKit::Task<bool> resetForReuse(QStringList setup) override;

  int serverVersionNumber() const override { return m_connection->serverVersionNumber(); }
  int backendPID() const { return m_connection->backendPID(); }

 private:
  // What a cancelled statement does: ends the session and asks the server to stop.
  std::function<void()> cancelAction();
  WendriftKit::Task<QueryResult> execute(QString sql, std::vector<SQLValue> binds, int rowCap, bool uncapped,
                                         ResultSink* sink, StatementShape shape = {});
  // True for the one caller that takes the session from open to released.
  bool markReleased();

  const std::unique_ptr<PGConnection> m_connection;
  const ConnectionLimiter::Key m_key;
  const ConnectionConfig m_config;
  ConnectionLimiter& m_limiter;
  WendriftKit::Clock& m_clock;
  std::atomic<bool> m_released{false};
  // A statement failed or was stopped, or a cancel was sent (which may yet reach a later
  // statement): the session is never reset for reuse.
  std::atomic<bool> m_spoiled{false};
};

}  // namespace Wendrift
