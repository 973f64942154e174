#include "store/Store.h"

#include <QStandardPaths>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <WendriftAI/ChatMessage.h>
#include <WendriftKit/Continuation.h>
#include <WendriftKit/Logging.h>

#include <atomic>
#include <cassert>
#include <filesystem>
#include <future>
#include <system_error>

#include "schema/SchemaTable.h"
#include "store/LoadedState.h"
#include "store/MetaKeys.h"
#include "store/StoreError.h"
#include "store/StoreMigrations.h"

namespace Wendrift {
namespace {

constexpr int kBusyTimeoutMs = 5000;

StoreDatabaseError databaseError(const SQLite::Exception& e) {
  return StoreDatabaseError(QString::fromUtf8(e.what()), e.getErrorCode(), e.getExtendedErrorCode());
}

// Runs `fn`, turning SQLite's exceptions into StoreDatabaseError.
template <class F>
auto translated(F&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const SQLite::Exception& e) {
    throw databaseError(e);
  }
}

std::unique_ptr<SQLite::Database> openConnection(const std::string& path, int flags) {
  auto db = std::make_unique<SQLite::Database>(path, flags);
  db->setBusyTimeout(kBusyTimeoutMs);
  return db;
}

// The applied migrations of an existing file, read through a read-only connection so that a
// store this build refuses is left exactly as it was.
QStringList probeAppliedMigrations(const std::string& path) {
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) return {};
  auto probe = openConnection(path, SQLite::OPEN_READONLY);
  return StoreMigrations::appliedIdentifiers(*probe);
}

bool readSyncDesired(SQLite::Database& db) {
  try {
    SQLite::Statement query(db, "SELECT value FROM meta WHERE key = ?");
    query.bind(1, MetaKey::iCloudSyncEnabled.toStdString());
    if (query.executeStep()) return query.getColumn(0).getString() != "0";
  } catch (const SQLite::Exception&) {
    // A failed read counts as a wish for sync.
  }
  return true;
}

}  // namespace

// The SQLite connection and the one thread that may touch it.
class Store::Engine {
 public:
  ~Engine() {
    closing.store(true);
    // The connection closes on its own thread, after every job queued before.
    executor.post([this] { db.reset(); });
  }

  template <class F>
  auto runBlocking(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    std::promise<R> promise;
    auto future = promise.get_future();
    executor.post([&] {
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          promise.set_value();
        } else {
          promise.set_value(fn());
        }
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    });
    return future.get();
  }

  std::unique_ptr<SQLite::Database> db;  // store executor only
  // Set when the store goes: queued writes that have not started are dropped.
  std::atomic<bool> closing{false};
  WendriftKit::SerialExecutor executor{"wendrift-store"};  // last: drained first on destruction
};

struct Store::Waiter {
  std::uint64_t target = 0;
  WendriftKit::Continuation<void> continuation;
};

QString Store::defaultFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Wendrift");
}

QString Store::defaultPath() {
  return defaultFolder() + QStringLiteral("/wendrift.sqlite");
}

std::unique_ptr<Store> Store::openDefault() {
  return std::make_unique<Store>(defaultPath());
}

Store::Store(const QString& path) : m_databasePath(path), m_engine(std::make_shared<Engine>()) {
  const auto file = path.toStdString();
  auto* engine = m_engine.get();
  struct Opened {
    QStringList unknown;
    bool syncDesired = true;
  };
  const auto opened = engine->runBlocking([engine, file]() -> Opened {
    std::error_code error;
    const auto folder = std::filesystem::path(file).parent_path();
    if (!folder.empty() && !std::filesystem::create_directories(folder, error) && error) {
      throw StoreDatabaseError(QStringLiteral("Couldn’t create the folder “%1”: %2")
                                   .arg(QString::fromStdString(folder.string()), QString::fromStdString(error.message())),
                               SQLITE_CANTOPEN, SQLITE_CANTOPEN);
    }
    Opened result;
    // Refuse a newer store before anything is written to it, journal mode included.
    result.unknown = StoreMigrations::unknownIdentifiers(translated([&] { return probeAppliedMigrations(file); }));
    const auto refused = StoreMigrations::refusedIdentifiers(result.unknown);
    if (!refused.isEmpty()) throw StoreError::databaseNewerThanApp(refused);
    translated([&] {
      // Only the store executor ever touches the connection: SQLite's own per-call locking would
      // guard nothing.
      engine->db = openConnection(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX);
      engine->db->exec("PRAGMA journal_mode = WAL");
    });
    try {
      translated([&] { StoreMigrations::runPending(*engine->db); });
    } catch (const std::exception&) {
      engine->db.reset();
      // Columns or tables of a newer build are the likeliest cause of a failed migration.
      if (!result.unknown.isEmpty()) throw StoreError::databaseNewerThanApp(result.unknown);
      throw;
    }
    result.syncDesired = readSyncDesired(*engine->db);
    return result;
  });
  m_unknownAppliedMigrations = opened.unknown;
  m_syncDesired = opened.syncDesired;
}

Store::~Store() = default;

// ---- Write queue ----

std::exception_ptr Store::runTransaction(SQLite::Database& db, const WriteOperation& operation) {
  try {
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    operation(db);
    transaction.commit();
    return nullptr;
  } catch (const SQLite::Exception& e) {
    return std::make_exception_ptr(databaseError(e));
  } catch (...) {
    return std::current_exception();
  }
}

void Store::write(bool sync, WriteOperation operation) {
  if (!sync) {
    enqueueWrite(std::move(operation));
    return;
  }
  if (!m_failed.empty()) {
    m_failed.push_back({std::move(operation), false, 0});
    return;
  }
  auto* engine = m_engine.get();
  auto error = engine->runBlocking([engine, &operation] { return runTransaction(*engine->db, operation); });
  if (error) reportWriteError({std::move(operation), false, 0}, error);
}

void Store::enqueueWrite(WriteOperation operation) {
  m_queue.push_back({std::move(operation), simulateWriteFailures, m_nextSequence++});
  pump();
}

void Store::retryFailedWrites() {
  if (m_failed.empty()) return;
  auto parked = std::move(m_failed);
  m_failed.clear();
  for (auto& write : parked) {
    m_queue.push_back({std::move(write.operation), simulateWriteFailures, m_nextSequence++});
  }
  pump();
}

bool Store::isTransient(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return !isPermanentWriteError(e);
  } catch (...) {
    return true;
  }
}

void Store::pump() {
  while (!m_inFlight && !m_queue.empty()) {
    if (!m_failed.empty() || m_queue.front().simulate) {
      auto write = std::move(m_queue.front());
      m_queue.pop_front();
      m_finishedSequence = write.sequence;
      if (!m_failed.empty()) {
        m_failed.push_back(std::move(write));
      } else {
        recordWriteFailure(StoreError::simulatedFailure(), std::move(write));
      }
      continue;
    }
    // Everything queued up to the next simulated failure goes over in one hop. The writes still
    // run one at a time, in order, each in its own transaction; the executor stops at the first
    // transient failure and hands the rest back, so that none of them overtakes it.
    std::vector<QueuedWrite> batch;
    while (!m_queue.empty() && !m_queue.front().simulate) {
      batch.push_back(std::move(m_queue.front()));
      m_queue.pop_front();
    }
    m_inFlight = true;
    auto* back = WendriftKit::Executor::current();
    assert(back && "queued store writes need a main (or manual) executor to report back to");
    auto* engine = m_engine.get();
    std::weak_ptr<Engine> alive = m_engine;
    engine->executor.post([engine, back, alive, this, batch = std::move(batch)]() mutable {
      std::vector<std::exception_ptr> errors;
      for (const auto& write : batch) {
        if (!errors.empty() && engine->closing.load()) break;
        errors.push_back(runTransaction(*engine->db, write.operation));
        if (errors.back() && isTransient(errors.back())) break;
      }
      back->post([alive, this, batch = std::move(batch), errors = std::move(errors)]() mutable {
        if (alive.expired()) return;  // the store is gone; nothing left to report to
        finishBatch(std::move(batch), std::move(errors));
      });
    });
  }
  resumeWaiters();
}

void Store::finishBatch(std::vector<QueuedWrite> batch, std::vector<std::exception_ptr> errors) {
  m_inFlight = false;
  // What did not run goes back to the front of the queue, where the failure parks it.
  for (std::size_t i = batch.size(); i > errors.size(); --i) m_queue.push_front(std::move(batch[i - 1]));
  for (std::size_t i = 0; i < errors.size(); ++i) {
    m_finishedSequence = batch[i].sequence;
    if (errors[i]) reportWriteError(std::move(batch[i]), errors[i]);
  }
  pump();
}

void Store::reportWriteError(QueuedWrite write, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    if (isPermanentWriteError(e)) {
      recordRejectedWrite(e, std::move(write));
    } else {
      recordWriteFailure(e, std::move(write));
    }
  } catch (...) {
    recordWriteFailure(StoreDatabaseError(QStringLiteral("unknown error"), SQLITE_ERROR, SQLITE_ERROR), std::move(write));
  }
}

void Store::recordWriteFailure(const std::exception& error, QueuedWrite write) {
  qCCritical(WendriftKit::logCategory("persistence"), "Persistence write failed: %s", error.what());
  m_failed.push_back(std::move(write));
  if (onWriteFailure) onWriteFailure(error);
}

void Store::recordRejectedWrite(const std::exception& error, QueuedWrite write) {
  qCCritical(WendriftKit::logCategory("persistence"), "Persistence write rejected: %s", error.what());
  m_rejected.push_back(std::move(write.operation));
  if (onWriteRejected) onWriteRejected(error);
}

void Store::resumeWaiters() {
  const bool idle = !hasPending();
  std::vector<std::shared_ptr<Waiter>> ready;
  for (auto it = m_waiters.begin(); it != m_waiters.end();) {
    if (idle || (*it)->target <= m_finishedSequence) {
      ready.push_back(*it);
      it = m_waiters.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& waiter : ready) waiter->continuation.resume();
}

WendriftKit::Task<void> Store::awaitPending() {
  if (!hasPending()) co_return;
  auto waiter = std::make_shared<Waiter>();
  waiter->target = m_nextSequence - 1;
  m_waiters.push_back(waiter);
  co_await waiter->continuation;
}

// ---- Entry points ----

void Store::saveProfiles(const QList<Profile>& profiles, const QHash<QString, QString>& activeTabByProfile) {
  enqueueWrite([profiles, activeTabByProfile](SQLite::Database& db) { writeProfiles(db, profiles, activeTabByProfile); });
}

void Store::saveTabs(const QString& profileID, const QList<SessionTab>& tabs, const QHash<QString, QString>& setupByTab,
                     bool sync) {
  write(sync, [profileID, tabs, setupByTab](SQLite::Database& db) { writeTabs(db, profileID, tabs, setupByTab); });
}

void Store::saveTab(const SessionTab& tab, const QString& profileID, int position, const QString& setup, bool sync) {
  write(sync, [tab, profileID, position, setup](SQLite::Database& db) { writeTab(db, tab, profileID, position, setup); });
}

void Store::saveConnections(const QList<Connection>& connections) {
  enqueueWrite([connections](SQLite::Database& db) { writeConnections(db, connections); });
}

void Store::saveSchema(const QString& connectionName, const QList<SchemaTable>& snapshot, const QDateTime& refreshedAt) {
  enqueueWrite([connectionName, snapshot, refreshedAt](SQLite::Database& db) {
    writeSchema(db, connectionName, snapshot, refreshedAt);
  });
}

void Store::deleteSchema(const QString& connectionName) {
  enqueueWrite([connectionName](SQLite::Database& db) { writeDeleteSchema(db, connectionName); });
}

void Store::cleanupOrphans() {
  write(true, [](SQLite::Database& db) { deleteOrphans(db); });
}

// ---- Reads ----

SQLite::Database* Store::database() {
  return m_engine->db.get();
}

void Store::runBlocking(const std::function<void()>& job) {
  m_engine->runBlocking(job);
}

void Store::logReadFailure(const char* what, const std::exception& error) {
  qCCritical(WendriftKit::logCategory("persistence"), "Reading %s failed: %s", what, error.what());
}

void Store::rethrowTranslated() {
  try {
    throw;
  } catch (const SQLite::Exception& e) {
    throw databaseError(e);
  }
}

WendriftKit::SerialExecutor& Store::executor() {
  return m_engine->executor;
}

// Jobs and readers are named locals, never temporaries of an awaited expression: g++ 12
// destroys such temporaries twice.
template <class T>
WendriftKit::Task<std::optional<T>> Store::readOrNone(Engine* engine, const char* what,
                                                      std::function<T(SQLite::Database&)> reader) {
  std::optional<T> result;
  auto job = [engine, reader = std::move(reader)] { return translated([&] { return reader(*engine->db); }); };
  try {
    auto value = co_await engine->executor.run(job);
    result = std::move(value);
  } catch (const std::exception& error) {
    logReadFailure(what, error);
  }
  co_return result;
}

WendriftKit::Task<std::optional<QHash<QString, QString>>> Store::cellSources(QStringList documentIDs) {
  std::optional<QHash<QString, QString>> result;
  if (documentIDs.isEmpty()) {
    result.emplace();
    co_return result;
  }
  // On failure the caller keeps the content pending and asks again.
  std::function<QHash<QString, QString>(SQLite::Database&)> reader = [documentIDs](SQLite::Database& db) {
    return readCellSources(db, documentIDs);
  };
  result = co_await readOrNone(m_engine.get(), "cell sources", std::move(reader));
  co_return result;
}

WendriftKit::Task<std::optional<QList<WendriftAI::ChatMessage>>> Store::messages(QString chatID) {
  std::function<QList<WendriftAI::ChatMessage>(SQLite::Database&)> reader = [chatID](SQLite::Database& db) {
    return readMessages(db, chatID);
  };
  auto result = co_await readOrNone(m_engine.get(), "messages", std::move(reader));
  co_return result;
}

WendriftKit::Task<QHash<QString, QList<WendriftAI::ChatMessage>>> Store::allMessages() {
  std::function<QHash<QString, QList<WendriftAI::ChatMessage>>(SQLite::Database&)> reader = [](SQLite::Database& db) {
    return readAllMessages(db);
  };
  auto result = co_await readOrNone(m_engine.get(), "messages", std::move(reader));
  co_return result.value_or(QHash<QString, QList<WendriftAI::ChatMessage>>());
}

WendriftKit::Task<std::optional<StoreDeferred>> Store::readDeferredAsync() {
  // A failed deferred read leaves the launch state as it is.
  std::function<StoreDeferred(SQLite::Database&)> reader = [](SQLite::Database& db) { return readDeferred(db); };
  auto result = co_await readOrNone(m_engine.get(), "the deferred launch state", std::move(reader));
  co_return result;
}

}  // namespace Wendrift
