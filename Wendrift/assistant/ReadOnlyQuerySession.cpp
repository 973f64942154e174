#include "assistant/ReadOnlyQuerySession.h"

#include <algorithm>

#include <WendriftKit/IsCancellation.h>

#include "database/DBError.h"
#include "database/DatabaseRunning.h"
#include "database/DatabaseSession.h"
#include "database/LiveDatabase.h"

namespace Wendrift {

namespace {

// Everything after the connection's setup, in one round trip: whatever the setup left open
// rolled back, the read-only transaction, standard strings and the time-out inside it, and the
// check that it is in force.
WendriftKit::Task<void> enterReadOnly(DatabaseSession& session, std::optional<int> timeoutSeconds) {
  QList<DatabaseSession::OwnStatement> statements;
  // A BEGIN in the setup SQL would turn the read-only BEGIN into a warning inside a writable
  // transaction.
  if (co_await session.isInTransaction()) statements.append({QStringLiteral("ROLLBACK"), {}});
  statements.append({QStringLiteral("BEGIN TRANSACTION READ ONLY"), {}});
  // The statement is read as checked: with backslashes plain in '…' strings, whatever the setup
  // SQL chose. Set inside the transaction, the settings last as long as it does, which is as
  // long as the session serves the run: nothing ends the transaction before the session is reset
  // or released.
  statements.append({QStringLiteral("SET standard_conforming_strings = on"), {}});
  if (timeoutSeconds) statements.append({ReadOnlyQuerySession::timeoutStatement(*timeoutSeconds), {}});
  statements.append({QStringLiteral("SHOW transaction_read_only"), {}});
  const QList<QueryResult> begun = co_await session.runTogether(std::move(statements));
  const QueryResult readOnly = begun.isEmpty() ? QueryResult{} : begun.last();
  if (readOnly.rows.isEmpty() || readOnly.rows.first().value(0) != u"on")
    throw DBError::connection(
        QStringLiteral("Couldn’t start a read-only transaction on this connection — check its setup SQL."));
}

WendriftKit::Task<void> releaseSilently(std::shared_ptr<DatabaseSession> session) {
  try {
    co_await session->release();
  } catch (...) {
    // The session is gone either way.
  }
}

}  // namespace

QString ReadOnlyQuerySession::timeoutStatement(int seconds) {
  return QStringLiteral("SET statement_timeout = '%1s'").arg(std::max(1, seconds));
}

WendriftKit::Task<std::shared_ptr<DatabaseSession>> ReadOnlyQuerySession::open(DatabaseRunning& database,
                                                                               ConnectionConfig config,
                                                                               std::optional<int> timeoutSeconds,
                                                                               ConnectionLimiter::Lane lane) {
  const QStringList setup = LiveDatabase::setupStatements(config.setupSQL);
  std::exception_ptr failure;
  if (std::shared_ptr<DatabaseSession> kept = co_await database.takeKeptSessionSoon(config, setup, lane)) {
    try {
      co_await enterReadOnly(*kept, timeoutSeconds);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return kept;
    co_await releaseSilently(std::move(kept));
    // A kept session the server ended meanwhile is no failure of the run: a new one is opened.
    if (WendriftKit::isCancellation(failure)) std::rethrow_exception(failure);
    failure = nullptr;
  }
  std::shared_ptr<DatabaseSession> session = co_await database.openSession(config, setup, lane);
  try {
    co_await enterReadOnly(*session, timeoutSeconds);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return session;
  // The setup's own failure is what the caller hears.
  co_await releaseSilently(std::move(session));
  std::rethrow_exception(failure);
}

void ReadOnlyQuerySession::keep(DatabaseRunning& database, std::shared_ptr<DatabaseSession> session,
                                ConnectionConfig config, ConnectionLimiter::Lane lane) {
  // Let go, the session ends: its last owner releases it.
  if (!session->reusable) return;
  const QStringList setup = LiveDatabase::setupStatements(config.setupSQL);
  database.keepSession(std::move(session), std::move(config), setup, lane);
}

}  // namespace Wendrift
