#include "database/LiveDatabase.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include <WendriftAI/ErrorText.h>
#include <WendriftKit/Continuation.h>
#include <WendriftKit/TaskGroup.h>
#include <WendriftSQL/SQLStatements.h>

#include "database/WithConnectTimeout.h"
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
      co_await PostgresDriver::execute(m_connection.get(), statement, /*serverMessageAsSent=*/true);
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

struct LiveDatabase::KeptSessions {
  using Claim = WendriftKit::Continuation<std::shared_ptr<DatabaseSession>>;
  struct Entry {
    std::uint64_t id = 0;
    std::shared_ptr<DatabaseSession> session;
    ConnectionConfig config;
    QStringList setup;
    ConnectionLimiter::Lane lane = ConnectionLimiter::Lane::interactive;
    WendriftKit::AnyTask expiry;
    // When it connected, on the clock's continuous time; none for a session opened elsewhere.
    std::optional<WendriftKit::Clock::Duration> connectedAt;
  };
  std::mutex mutex;
  std::vector<Entry> entries;  // oldest first
  std::uint64_t nextID = 1;
  bool closed = false;
  // Counts the closes: a session whose reset was under way when they were closed is not kept.
  std::uint64_t closes = 0;
  // Sessions whose reset for reuse is under way, each with the one request that waits for it.
  // A claim stays after its request stopped waiting, so a slow reset is waited for only once.
  struct Resetting {
    std::uint64_t id = 0;
    ConnectionConfig config;
    QStringList setup;
    ConnectionLimiter::Lane lane = ConnectionLimiter::Lane::interactive;
    std::optional<Claim> claim;
  };
  std::vector<Resetting> resetting;
  // How long the last new session of each key took to connect and run its setup.
  std::vector<std::pair<ConnectionLimiter::Key, WendriftKit::Clock::Duration>> connectTimes;
  // When each session this service opened connected, while the session lives.
  std::vector<std::pair<std::weak_ptr<DatabaseSession>, WendriftKit::Clock::Duration>> connectedAt;

  std::optional<WendriftKit::Clock::Duration> connectedAtOf(const std::shared_ptr<DatabaseSession>& session) {
    std::lock_guard lock(mutex);
    for (const auto& [weak, at] : connectedAt)
      if (weak.lock() == session) return at;
    return std::nullopt;
  }

  // Ends the record of reset `id`: its claim, if a request made one and the kept sessions were
  // not closed meanwhile.
  std::optional<Claim> endReset(std::uint64_t id) {
    std::lock_guard lock(mutex);
    const auto found = std::find_if(resetting.begin(), resetting.end(), [id](const Resetting& r) { return r.id == id; });
    if (found == resetting.end()) return std::nullopt;
    std::optional<Claim> claim = std::move(found->claim);
    resetting.erase(found);
    return claim;
  }

  // Takes out the first entry `which` picks, its expiry cancelled.
  std::optional<Entry> take(const std::function<bool(const Entry&)>& which) {
    std::lock_guard lock(mutex);
    const auto found = std::find_if(entries.begin(), entries.end(), which);
    if (found == entries.end()) return std::nullopt;
    Entry entry = std::move(*found);
    entries.erase(found);
    entry.expiry.cancel();
    return entry;
  }
};

LiveDatabase::LiveDatabase()
    : LiveDatabase(postgresConnector(ConnectionLimiter::shared(), WendriftKit::Clock::system()),
                   ConnectionLimiter::shared(), WendriftKit::Clock::system()) {}

LiveDatabase::LiveDatabase(Connector connector, ConnectionLimiter& limiter, WendriftKit::Clock& clock)
    : m_connector(std::move(connector)), m_limiter(limiter), m_clock(clock), m_kept(std::make_shared<KeptSessions>()) {}

LiveDatabase::~LiveDatabase() {
  {
    std::lock_guard lock(m_kept->mutex);
    m_kept->closed = true;
  }
  closeKeptSessions();
}

// ---- Idle sessions kept for reuse ------------------------------------------------------------

namespace {

WendriftKit::Task<void> releaseKept(std::shared_ptr<DatabaseSession> session) { co_await session->release(); }

bool keptTooOld(const std::optional<WendriftKit::Clock::Duration>& connectedAt, const WendriftKit::Clock& clock) {
  return connectedAt && clock.continuousNow() - *connectedAt >= LiveDatabase::kKeptAge;
}

}  // namespace

void LiveDatabase::keepSession(std::shared_ptr<DatabaseSession> session, ConnectionConfig config, QStringList setup,
                               ConnectionLimiter::Lane lane) {
  if (!session) return;
  (void)keepAfterReset(m_kept, m_limiter, m_clock, std::move(session), std::move(config), std::move(setup), lane);
}

WendriftKit::Task<void> LiveDatabase::keepAfterReset(std::weak_ptr<KeptSessions> weak, ConnectionLimiter& limiter,
                                                     WendriftKit::Clock& clock,
                                                     std::shared_ptr<DatabaseSession> session, ConnectionConfig config,
                                                     QStringList setup, ConnectionLimiter::Lane lane) {
  std::uint64_t closesBefore = 0;
  std::uint64_t resettingID = 0;
  if (const std::shared_ptr<KeptSessions> kept = weak.lock()) {
    std::lock_guard lock(kept->mutex);
    closesBefore = kept->closes;
    if (!kept->closed) {
      resettingID = kept->nextID++;
      kept->resetting.push_back({resettingID, config, setup, lane, std::nullopt});
    }
  }
  std::optional<WendriftKit::Clock::Duration> connectedAt;
  if (const std::shared_ptr<KeptSessions> kept = weak.lock()) connectedAt = kept->connectedAtOf(session);
  bool reset = false;
  // Too old a session is closed, so the next one reads the role's settings anew.
  if (!keptTooOld(connectedAt, clock)) {
    try {
      // Kept only idle, outside any transaction: one left open would hold its locks meanwhile.
      reset = co_await session->resetForReuse(setup) && !(co_await session->isInTransaction());
    } catch (...) {
      reset = false;
    }
  }
  const std::shared_ptr<KeptSessions> kept = weak.lock();
  const std::optional<KeptSessions::Claim> claim = kept ? kept->endReset(resettingID) : std::nullopt;
  // Someone waits for the slot it holds: that request goes first.
  if (!reset || !kept || limiter.waitingCount(keyFor(config, lane)) > 0) {
    if (claim) claim->resume(nullptr);
    co_await releaseKept(std::move(session));
    co_return;
  }
  // Straight to the request that waits for it, unless that one has stopped waiting.
  if (claim && claim->resume(session)) co_return;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(kept->mutex);
    if (!kept->closed && kept->closes == closesBefore) {
      id = kept->nextID++;
      kept->entries.push_back({id, session, std::move(config), std::move(setup), lane, {}, connectedAt});
    }
  }
  if (id == 0) {
    co_await releaseKept(std::move(session));
    co_return;
  }
  session.reset();
  const WendriftKit::Task<void> expiry = releaseWhenIdle(weak, clock, id);
  std::lock_guard lock(kept->mutex);
  const auto entry = std::find_if(kept->entries.begin(), kept->entries.end(),
                                  [id](const KeptSessions::Entry& e) { return e.id == id; });
  // Taken while the expiry started: the expiry has nothing to wait for.
  if (entry == kept->entries.end()) expiry.cancel();
  else entry->expiry = expiry;
}

WendriftKit::Task<void> LiveDatabase::releaseWhenIdle(std::weak_ptr<KeptSessions> weak, WendriftKit::Clock& clock,
                                                      std::uint64_t id) {
  try {
    co_await WendriftKit::sleep(clock, kKeptIdle);
  } catch (...) {
    co_return;
  }
  const std::shared_ptr<KeptSessions> kept = weak.lock();
  if (!kept) co_return;
  std::optional<KeptSessions::Entry> entry = kept->take([id](const KeptSessions::Entry& e) { return e.id == id; });
  if (entry) co_await releaseKept(std::move(entry->session));
}

std::shared_ptr<DatabaseSession> LiveDatabase::takeKeptSession(const ConnectionConfig& config, const QStringList& setup,
                                                               ConnectionLimiter::Lane lane) {
  std::vector<std::shared_ptr<DatabaseSession>> aged;
  std::shared_ptr<DatabaseSession> taken;
  {
    std::lock_guard lock(m_kept->mutex);
    auto& entries = m_kept->entries;
    for (auto it = entries.begin(); it != entries.end();) {
      if (!keptTooOld(it->connectedAt, m_clock)) {
        ++it;
        continue;
      }
      it->expiry.cancel();
      aged.push_back(std::move(it->session));
      it = entries.erase(it);
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (it->lane != lane || it->config != config || it->setup != setup) continue;
      taken = std::move(it->session);
      it->expiry.cancel();
      entries.erase(std::next(it).base());
      break;
    }
  }
  for (std::shared_ptr<DatabaseSession>& session : aged) (void)releaseKept(std::move(session));
  return taken;
}

namespace {

WendriftKit::Task<std::shared_ptr<DatabaseSession>> awaitReset(
    WendriftKit::Continuation<std::shared_ptr<DatabaseSession>> claim) {
  try {
    co_return co_await std::move(claim);
  } catch (const WendriftKit::AbandonedContinuationError&) {
    co_return nullptr;
  }
}

}  // namespace

WendriftKit::Task<std::shared_ptr<DatabaseSession>> LiveDatabase::takeKeptSessionSoon(ConnectionConfig config,
                                                                                      QStringList setup,
                                                                                      ConnectionLimiter::Lane lane) {
  if (std::shared_ptr<DatabaseSession> idle = takeKeptSession(config, setup, lane)) co_return idle;
  KeptSessions::Claim claim;
  std::optional<WendriftKit::Clock::Duration> bound;
  {
    std::lock_guard lock(m_kept->mutex);
    const ConnectionLimiter::Key key = keyFor(config, lane);
    const auto took = std::find_if(m_kept->connectTimes.begin(), m_kept->connectTimes.end(),
                                   [&key](const auto& time) { return time.first == key; });
    const auto resetting = std::find_if(m_kept->resetting.begin(), m_kept->resetting.end(), [&](const auto& r) {
      return !r.claim && r.lane == lane && r.config == config && r.setup == setup;
    });
    if (took != m_kept->connectTimes.end() && resetting != m_kept->resetting.end()) {
      resetting->claim = claim;
      bound = took->second;
    }
  }
  if (!bound) co_return nullptr;
  try {
    co_return co_await WendriftKit::withTimeout(m_clock, *bound, awaitReset(std::move(claim)));
  } catch (const WendriftKit::TimeoutError&) {
  }
  co_return nullptr;
}

void LiveDatabase::closeKeptSessions() {
  std::vector<KeptSessions::Entry> entries;
  std::vector<KeptSessions::Claim> claims;
  {
    std::lock_guard lock(m_kept->mutex);
    ++m_kept->closes;
    entries.swap(m_kept->entries);
    for (KeptSessions::Resetting& resetting : m_kept->resetting) {
      if (resetting.claim) claims.push_back(std::move(*resetting.claim));
    }
    m_kept->resetting.clear();
  }
  // A request waiting for a session being reset opens its own.
  for (const KeptSessions::Claim& claim : claims) claim.resume(nullptr);
  for (KeptSessions::Entry& entry : entries) {
    entry.expiry.cancel();
    (void)releaseKept(std::move(entry.session));
  }
}

int LiveDatabase::keptCount() const {
  std::lock_guard lock(m_kept->mutex);
  return int(m_kept->entries.size());
}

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
  // An idle kept session gives its slot up rather than make this request wait for it.
  if (m_limiter.activeCount(key) >= m_limiter.limit(key)) {
    std::optional<KeptSessions::Entry> idle =
        m_kept->take([&key](const KeptSessions::Entry& e) { return keyFor(e.config, e.lane) == key; });
    if (idle) co_await releaseKept(std::move(idle->session));
  }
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
  const auto started = m_clock.continuousNow();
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
  {
    const WendriftKit::Clock::Duration took = m_clock.continuousNow() - started;
    std::lock_guard lock(m_kept->mutex);
    auto& times = m_kept->connectTimes;
    const auto known = std::find_if(times.begin(), times.end(), [&key](const auto& time) { return time.first == key; });
    if (known == times.end()) times.emplace_back(key, took);
    else known->second = took;
  }
  std::shared_ptr<DatabaseSession> session = connecting->makeSession(key, std::move(config));
  {
    std::lock_guard lock(m_kept->mutex);
    std::erase_if(m_kept->connectedAt, [](const auto& entry) { return entry.first.expired(); });
    m_kept->connectedAt.emplace_back(session, started);
  }
  co_return session;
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
WendriftKit::Task<T> LiveDatabase::onSystemSession(ConnectionConfig config, SystemWork<T> work) {
  std::shared_ptr<DatabaseSession> session =
      co_await openSession(config, setupStatements(config.setupSQL), ConnectionLimiter::Lane::system);
  PostgresCatalog::Query query = [session](QString sql, int rowCap, bool uncapped) {
    return session->query(std::move(sql), rowCap, uncapped);
  };
  PostgresCatalog::RowsQuery rows = [session](QString sql) { return PostgresCatalog::readRows(session, std::move(sql)); };
  std::optional<T> result;
  std::exception_ptr failure;
  try {
    result = co_await work(query, rows, session->serverVersionNumber());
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
WendriftKit::Task<std::optional<PostgresCatalog::CatalogRows>> LiveDatabase::onSpareSystemSession(ConnectionConfig config,
                                                                                                  QString sql) {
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
  std::optional<PostgresCatalog::CatalogRows> result;
  std::exception_ptr failure;
  try {
    result = co_await PostgresCatalog::readRows(session, std::move(sql));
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
  SystemWork<QList<SchemaTable>> work = [side](PostgresCatalog::Query query, PostgresCatalog::RowsQuery rows,
                                                  int serverVersionNumber) {
    return PostgresCatalog::fetchSchema(std::move(query), side, serverVersionNumber, std::move(rows));
  };
  co_return co_await onSystemSession<QList<SchemaTable>>(std::move(config), std::move(work));
}

// The facts on the first session while the sizes run on the second: no third session to connect,
// and the facts' round trips hide behind the sizes.
WendriftKit::Task<PostgresCatalog::SchemaAndInfo> LiveDatabase::loadSchemaAndInfo(ConnectionConfig config) {
  const PostgresCatalog::SideQuery side = [this, config](QString sql) {
    return onSpareSystemSession(config, std::move(sql));
  };
  SystemWork<PostgresCatalog::SchemaAndInfo> work = [side](PostgresCatalog::Query query, PostgresCatalog::RowsQuery rows,
                                                  int serverVersionNumber) {
    return PostgresCatalog::fetchSchemaAndInfo(std::move(query), side, serverVersionNumber, std::move(rows));
  };
  co_return co_await onSystemSession<PostgresCatalog::SchemaAndInfo>(std::move(config), std::move(work));
}

WendriftKit::Task<DatabaseInfo> LiveDatabase::databaseInfo(ConnectionConfig config) {
  SystemWork<DatabaseInfo> work = [](PostgresCatalog::Query query, PostgresCatalog::RowsQuery, int) {
    return PostgresCatalog::fetchInfo(std::move(query));
  };
  co_return co_await onSystemSession<DatabaseInfo>(std::move(config), std::move(work));
}

}  // namespace Wendrift
