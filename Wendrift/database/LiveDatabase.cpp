#include "database/LiveDatabase.h"

#include <WendriftAI/ErrorText.h>
#include <WendriftKit/TaskGroup.h>
#include <WendriftSQL/SQLStatements.h>

#include "database/ConnectTimeout.h"
#include "database/DBError.h"
#include "database/LivePGSessionConnection.h"
#include "database/PostgresCatalog.h"
#include "database/PostgresDriver.h"
#include "database/PostgresSession.h"

namespace Wendrift {

namespace {

using Connecting = std::unique_ptr<SessionConnecting>;

WendriftKit::Task<void> closeLate(Connecting late) { co_await late->close(); }

WendriftKit::Task<void> runTest(ConnectionConfig config) { co_await PostgresDriver(std::move(config)).testConnection(); }

}  // namespace

// ---- LivePGSessionConnection -----------------------------------------------------------------

LivePGSessionConnection::LivePGSessionConnection(std::unique_ptr<PGConnection> connection, ConnectionLimiter& limiter,
                                                 WendriftKit::Clock& clock)
    : m_connection(std::move(connection)), m_limiter(limiter), m_clock(clock) {}

WendriftKit::Task<void> LivePGSessionConnection::runSetup(QStringList statements) {
  for (const QString& statement : statements) {
    if (statement.isEmpty()) continue;
    try {
      co_await PostgresDriver::execute(m_connection.get(), statement);
    } catch (const DBError& error) {
      throw DBError::connection(QStringLiteral("Session setup failed: ") + error.text());
    }
  }
}

WendriftKit::Task<void> LivePGSessionConnection::close() {
  if (m_connection) co_await m_connection->close();
}

std::shared_ptr<DatabaseSession> LivePGSessionConnection::makeSession(ConnectionLimiter::Key key,
                                                                      ConnectionConfig config) {
  return std::make_shared<PostgresSession>(std::move(m_connection), std::move(key), std::move(config), m_limiter,
                                           m_clock);
}

// ---- LiveDatabase ----------------------------------------------------------------------------

LiveDatabase::LiveDatabase()
    : LiveDatabase(postgresConnector(ConnectionLimiter::shared(), WendriftKit::Clock::system()),
                   ConnectionLimiter::shared(), WendriftKit::Clock::system()) {}

LiveDatabase::LiveDatabase(Connector connector, ConnectionLimiter& limiter, WendriftKit::Clock& clock)
    : m_connector(std::move(connector)), m_limiter(limiter), m_clock(clock) {}

LiveDatabase::Connector LiveDatabase::postgresConnector(ConnectionLimiter& limiter, WendriftKit::Clock& clock) {
  return [&limiter, &clock](ConnectionConfig config) -> WendriftKit::Task<Connecting> {
    return [](ConnectionConfig config, ConnectionLimiter& limiter, WendriftKit::Clock& clock) -> WendriftKit::Task<Connecting> {
      std::unique_ptr<PGConnection> connection = co_await PostgresDriver(std::move(config)).connect();
      co_return std::make_unique<LivePGSessionConnection>(std::move(connection), limiter, clock);
    }(std::move(config), limiter, clock);
  };
}

ConnectionLimiter::Key LiveDatabase::keyFor(const ConnectionConfig& config, ConnectionLimiter::Lane lane) {
  return {config.host, config.port, config.database, config.user, config.password, lane};
}

WendriftKit::Task<std::shared_ptr<DatabaseSession>> LiveDatabase::openSession(ConnectionConfig config,
                                                                              QStringList setup,
                                                                              ConnectionLimiter::Lane lane) {
  const ConnectionLimiter::Key key = keyFor(config, lane);
  co_await m_limiter.acquire(key);
  co_return co_await connectHeld(key, std::move(config), std::move(setup));
}

WendriftKit::Task<std::shared_ptr<DatabaseSession>> LiveDatabase::connectHeld(ConnectionLimiter::Key key,
                                                                              ConnectionConfig config,
                                                                              QStringList setup) {
  if (WendriftKit::isCancelled()) {
    m_limiter.release(key);
    throw WendriftKit::CancellationError();
  }
  Connecting connecting;
  try {
    connecting = co_await withConnectTimeout<Connecting>(m_clock, std::chrono::seconds(connectTimeoutSeconds()),
                                                         closeLate, m_connector(config));
  } catch (...) {
    m_limiter.release(key);
    throw;
  }
  std::exception_ptr setupFailure;
  try {
    co_await WendriftKit::withTimeout(m_clock, std::chrono::seconds(connectTimeoutSeconds()),
                                      connecting->runSetup(setup));
  } catch (const WendriftKit::TimeoutError&) {
    setupFailure = std::make_exception_ptr(ConnectionTimedOut());
  } catch (...) {
    setupFailure = std::current_exception();
  }
  if (setupFailure) {
    co_await connecting->close();
    m_limiter.release(key);
    std::rethrow_exception(setupFailure);
  }
  co_return connecting->makeSession(key, std::move(config));
}

WendriftKit::Task<DatabaseRunning::PingResult> LiveDatabase::ping(ConnectionConfig config) {
  const auto start = m_clock.continuousNow();
  PingResult result;
  std::exception_ptr failure;
  try {
    std::shared_ptr<DatabaseSession> session = co_await openSession(config, {}, ConnectionLimiter::Lane::system);
    try {
      co_await session->query(QStringLiteral("SELECT 1"), 1, false);
    } catch (...) {
      failure = std::current_exception();
    }
    co_await session->release();
  } catch (...) {
    failure = std::current_exception();
  }
  result.latencyMs = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.continuousNow() - start).count();
  result.ok = !failure;
  if (failure) result.message = WendriftAI::userMessage(failure);
  co_return result;
}

WendriftKit::Task<void> LiveDatabase::testConnection(ConnectionConfig config) {
  co_await withConnectTimeout<bool>(m_clock, std::chrono::seconds(connectTimeoutSeconds()), nullptr,
                                    [](ConnectionConfig config) -> WendriftKit::Task<bool> {
                                      co_await runTest(std::move(config));
                                      co_return true;
                                    }(std::move(config)));
}

QStringList LiveDatabase::setupStatements(const QString& setupSQL) {
  QStringList statements;
  for (const std::u16string& statement : WendriftSQL::SQLStatements::split(setupSQL.toStdU16String())) {
    statements.append(QString::fromStdU16String(statement));
  }
  return statements;
}

// The catalog work on one `system` session, released after a success and after a failure alike.
template <class T>
WendriftKit::Task<T> LiveDatabase::onSystemSession(ConnectionConfig config,
                                                   std::function<WendriftKit::Task<T>(PostgresCatalog::Query)> work) {
  std::shared_ptr<DatabaseSession> session =
      co_await openSession(config, setupStatements(config.setupSQL), ConnectionLimiter::Lane::system);
  PostgresCatalog::Query query = [session](QString sql, int rowCap, bool uncapped) {
    return session->query(std::move(sql), rowCap, uncapped);
  };
  std::optional<T> result;
  std::exception_ptr failure;
  try {
    result = co_await work(query);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await session->release();
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

// Only a slot that is free at once: a load holding one slot while it waits for a second could wait
// forever on another load doing the same. Any failure to connect leaves the work to the first
// session; a failure of the statement itself is thrown.
WendriftKit::Task<std::optional<QueryResult>> LiveDatabase::onSpareSystemSession(ConnectionConfig config, QString sql) {
  const ConnectionLimiter::Key key = keyFor(config, ConnectionLimiter::Lane::system);
  if (!m_limiter.tryAcquire(key)) co_return std::nullopt;
  std::shared_ptr<DatabaseSession> session;
  try {
    session = co_await connectHeld(key, config, setupStatements(config.setupSQL));
  } catch (const WendriftKit::CancellationError&) {
    throw;
  } catch (...) {
    co_return std::nullopt;
  }
  std::optional<QueryResult> result;
  std::exception_ptr failure;
  try {
    result = co_await session->query(std::move(sql), 0, true);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await session->release();
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

// The table sizes, the slowest part of a large schema's load, run on a second session beside the
// other catalog queries.
WendriftKit::Task<QList<SchemaTable>> LiveDatabase::loadSchema(ConnectionConfig config) {
  const PostgresCatalog::SideQuery side = [this, config](QString sql) {
    return onSpareSystemSession(config, std::move(sql));
  };
  // Named, not a temporary of the awaited expression: GCC destroys such temporaries twice.
  std::function<WendriftKit::Task<QList<SchemaTable>>(PostgresCatalog::Query)> work =
      [side](PostgresCatalog::Query query) { return PostgresCatalog::fetchSchema(std::move(query), side); };
  co_return co_await onSystemSession<QList<SchemaTable>>(std::move(config), std::move(work));
}

WendriftKit::Task<DatabaseInfo> LiveDatabase::databaseInfo(ConnectionConfig config) {
  co_return co_await onSystemSession<DatabaseInfo>(std::move(config), &PostgresCatalog::fetchInfo);
}

}  // namespace Wendrift
