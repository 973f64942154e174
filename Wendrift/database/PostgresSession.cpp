#include "database/PostgresSession.h"

#include <WendriftKit/CancellationParts.h>

#include "database/WithConnectTimeout.h"
#include "database/DBError.h"
#include "database/PostgresDriver.h"
#include "database/PostgresLibrary.h"

namespace Wendrift {

namespace {

WendriftKit::Task<void> runDetached(std::shared_ptr<DatabaseSession> session, bool cancelFirst) {
  try {
    if (cancelFirst) {
      co_await session->cancel();
    } else {
      co_await session->release();
    }
  } catch (...) {
    // A failed cancel request changes nothing for the run, which has already been stopped.
  }
}

WendriftKit::Task<bool> sendCancel(std::shared_ptr<pg_cancel> key) {
  // Captures stay trivial: the key lives in this frame for the whole await.
  pg_cancel* raw = key.get();
  auto job = [raw] {
    char message[256];
    return PQcancel(raw, message, sizeof message) == 1;
  };
  co_return co_await WendriftKit::ThreadPoolExecutor::shared().run(std::move(job),
                                                                   WendriftKit::RunPolicy::runRegardless);
}

}  // namespace

PostgresSession::PostgresSession(std::unique_ptr<PGConnection> connection, ConnectionLimiter::Key key,
                                 ConnectionConfig config, ConnectionLimiter& limiter, WendriftKit::Clock& clock)
    : m_connection(std::move(connection)),
      m_key(std::move(key)),
      m_config(std::move(config)),
      m_limiter(limiter),
      m_clock(clock) {}

PostgresSession::~PostgresSession() {
  // The connection's destructor closes it on its executor; the slot goes back here.
  if (markReleased()) m_limiter.release(m_key);
}

bool PostgresSession::markReleased() {
  bool expected = false;
  return m_released.compare_exchange_strong(expected, true);
}

std::function<void()> PostgresSession::cancelAction() {
  // Cancelling the task ends the session at once and asks the server to stop the statement;
  // the handler only starts the two jobs.
  std::weak_ptr<PostgresSession> weak = weak_from_this();
  return [weak] {
    const std::shared_ptr<PostgresSession> self = weak.lock();
    if (!self) return;
    WendriftKit::ExecutorScope scope(WendriftKit::ThreadPoolExecutor::shared());
    WendriftKit::Task<void> releasing = runDetached(self, false);
    WendriftKit::Task<void> cancelling = runDetached(self, true);
    (void)releasing;
    (void)cancelling;
  };
}

WendriftKit::Task<QueryResult> PostgresSession::execute(QString sql, std::vector<SQLValue> binds, int rowCap,
                                                        bool uncapped, ResultSink* sink, StatementShape shape) {
  if (m_released.load()) {
    if (sink) co_await sink->abort();
    throw DBError::connection(QStringLiteral("This database session has already ended."));
  }
  WendriftKit::CancellationHandler onCancel(cancelAction());
  std::exception_ptr failure;
  try {
    co_return co_await PostgresDriver::runStatement(m_connection.get(), std::move(sql), std::move(binds), rowCap,
                                                    uncapped, sink, std::move(shape));
  } catch (...) {
    failure = std::current_exception();
  }
  m_spoiled = true;
  std::rethrow_exception(failure);
}

WendriftKit::Task<QueryResult> PostgresSession::run(QString sql, std::vector<SQLValue> binds, ResultSink* sink) {
  co_return co_await execute(std::move(sql), std::move(binds), 2000, false, sink);
}

WendriftKit::Task<QueryResult> PostgresSession::query(QString sql, int rowCap, bool uncapped) {
  co_return co_await execute(std::move(sql), {}, rowCap, uncapped, nullptr);
}

WendriftKit::Task<DatabaseSession::StreamSummary> PostgresSession::stream(QString sql, std::vector<SQLValue> binds,
                                                                          ResultSink* sink) {
  const QueryResult result = co_await execute(std::move(sql), std::move(binds), 0, false, sink);
  co_return StreamSummary{result.columns, result.totalRows.value_or(0), result.duration};
}

WendriftKit::Task<DatabaseSession::StreamSummary> PostgresSession::streamShaped(QString sql, StatementShape shape,
                                                                                ResultSink* sink) {
  const QueryResult result = co_await execute(std::move(sql), {}, 0, false, sink, std::move(shape));
  co_return StreamSummary{result.columns, result.totalRows.value_or(0), result.duration};
}

WendriftKit::Task<QueryResult> PostgresSession::queryShaped(QString sql, StatementShape shape, int rowCap) {
  co_return co_await execute(std::move(sql), {}, rowCap, false, nullptr, std::move(shape));
}

WendriftKit::Task<QList<QueryResult>> PostgresSession::runTogether(QList<OwnStatement> statements) {
  if (m_released.load()) throw DBError::connection(QStringLiteral("This database session has already ended."));
  WendriftKit::CancellationHandler onCancel(cancelAction());
  std::exception_ptr failure;
  try {
    co_return co_await PostgresDriver::runPipeline(m_connection.get(), std::move(statements));
  } catch (const DBError& error) {
    // A gate's answer leaves the connection at the pipeline's end, as any answer does.
    if (error.isClosedGate()) throw;
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  m_spoiled = true;
  std::rethrow_exception(failure);
}

WendriftKit::Task<void> PostgresSession::release() {
  if (!markReleased()) co_return;
  co_await m_connection->close();
  m_limiter.release(m_key);
}

WendriftKit::Task<void> PostgresSession::cancel() {
  m_spoiled = true;
  const std::shared_ptr<pg_cancel> key = m_connection->cancelKey();
  if (!key) co_return;
  const int seconds = connectTimeoutSeconds();
  co_await withConnectTimeout<bool>(m_clock, std::chrono::seconds(seconds), nullptr, sendCancel(key));
}

bool PostgresSession::keepsStatements() const {
  return m_connection->oneProcess() == PGConnection::OneProcess::yes;
}

WendriftKit::Task<void> PostgresSession::forgetKeptStatements() {
  if (m_released.load()) throw DBError::connection(QStringLiteral("This database session has already ended."));
  WendriftKit::CancellationHandler onCancel(cancelAction());
  try {
    co_await PostgresDriver::deallocateKept(m_connection.get());
  } catch (...) {
    m_spoiled = true;
    throw;
  }
}

WendriftKit::Task<bool> PostgresSession::isInTransaction() {
  if (m_released.load()) co_return false;
  PGConnection* connection = m_connection.get();
  auto job = [connection] {
    PGconn* conn = connection->raw();
    if (!conn) return false;
    const PGTransactionStatusType status = PQtransactionStatus(conn);
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
  };
  co_return co_await connection->executor().run(std::move(job));
}

WendriftKit::Task<bool> PostgresSession::resetForReuse(QStringList setup) {
  if (m_released.load() || m_spoiled.load()) co_return false;
  PGConnection* connection = m_connection.get();
  // Simple-protocol statements, as the setup ran when the session was opened; DISCARD ALL may
  // not run inside a transaction, so the ROLLBACK goes first, on its own. The app's own kept
  // statements stay prepared: only its own code runs them.
  co_await PostgresDriver::execute(connection, QStringLiteral("ROLLBACK"));
  co_await PostgresDriver::discardAllButKept(connection);
  for (const QString& statement : setup)
    if (!statement.isEmpty()) co_await PostgresDriver::execute(connection, statement);
  // A setup that leaves a transaction open (a BEGIN) would keep the session idle in it, holding
  // whatever its statements locked, until the next run: it is rolled back, as the road rolls it
  // back on a new session, and a session still not idle is not reused.
  if (co_await isInTransaction()) co_await PostgresDriver::execute(connection, QStringLiteral("ROLLBACK"));
  co_return !m_released.load() && !m_spoiled.load() && !(co_await isInTransaction());
}

}  // namespace Wendrift
