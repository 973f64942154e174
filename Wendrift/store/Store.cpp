#include "store/Store.h"

#include <QStandardPaths>
#include <QUrl>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <WendriftAI/ChatMessage.h>
#include <WendriftKit/Continuation.h>
#include <WendriftKit/LoggingParts.h>

#include <atomic>
#include <csignal>
#include <cassert>
#include <filesystem>
#include <future>
#include <system_error>

#include "records/SchemaTable.h"
#include "store/LoadedState.h"
#include "store/MetaKeys.h"
#include "store/StoreError.h"
#include "store/StoreMigrations.h"
#include "store/StoreSyncTap.h"

namespace Wendrift {
namespace {

// Opens `path` (a "file:" URI with SQLite::OPEN_URI).
std::unique_ptr<SQLite::Database> openConnection(const std::string& path, int flags, std::chrono::milliseconds busyTimeout) {
  auto db = std::make_unique<SQLite::Database>(path, flags);
  db->setBusyTimeout(int(busyTimeout.count()));
  return db;
}

bool opensReadOnly(SQLite::Database& db) {
  return sqlite3_db_readonly(db.getHandle(), "main") == 1;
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
  Engine(const QString& path, StoreOptions options) : path(path), file(path.toStdString()), options(options) {}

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

  // ---- store executor only ----

  // SQLite's failure as StoreDatabaseError, its text naming the cause where the system tells it.
  // `connection` is the one that failed (for the errno of its last failed system call), null when
  // it never opened.
  StoreDatabaseError translate(const SQLite::Exception& e, SQLite::Database* connection) const {
    const int extended = e.getExtendedErrorCode();
    const int primary = extended & 0xff;
    const int systemError =
        connection && (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) ? sqlite3_system_errno(connection->getHandle()) : 0;
    const QString cause = storeFailureCause(path, extended, systemError);
    return StoreDatabaseError(cause.isEmpty() ? QString::fromUtf8(e.what()) : cause, e.getErrorCode(), extended);
  }

  // Runs `fn`, turning SQLite's exceptions into StoreDatabaseError.
  template <class F>
  auto translated(SQLite::Database* connection, F&& fn) const -> decltype(fn()) {
    try {
      return fn();
    } catch (const SQLite::Exception& e) {
      throw translate(e, connection);
    }
  }

  // The applied migrations of an existing file, read so that a store this build refuses is left
  // exactly as it was: without a "-wal" file the whole store is in the file, which is then read
  // as immutable (no lock, no "-shm" or "-wal" made beside it); with one, read-only.
  QStringList probeAppliedMigrations() const {
    std::error_code ignored;
    if (!std::filesystem::exists(file, ignored)) return {};
    auto probe = translated(nullptr, [&] { return openReadingOnly(); });
    return translated(probe.get(), [&] { return StoreMigrations::appliedIdentifiers(*probe); });
  }

  // A connection that only reads: the file as immutable while no "-wal" file holds part of the
  // store, else a plain read-only one.
  std::unique_ptr<SQLite::Database> openReadingOnly() const {
    std::error_code ignored;
    if (std::filesystem::exists(file + "-wal", ignored)) {
      return openConnection(file, SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX, options.busyTimeout);
    }
    const auto uri = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toStdString() + "?immutable=1";
    return openConnection(uri, SQLite::OPEN_READONLY | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX, options.busyTimeout);
  }

  // Opens the connection for reading and writing; SQLite falls back to reading only when the file
  // cannot be written, which `readOnly` then records.
  void open() {
    db = translated(nullptr, [&] {
      // Only the store executor ever touches the connection: SQLite's own per-call locking would
      // guard nothing.
      return openConnection(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX,
                            options.busyTimeout);
    });
    readOnly = opensReadOnly(*db);
    if (readOnly) {
      // A connection that only reads would make the "-shm" and "-wal" files with the store's own
      // read-only mode, and they would keep it from being written once the file itself can be.
      db = translated(nullptr, [&] { return openReadingOnly(); });
    }
    translated(db.get(), [&] { db->exec("PRAGMA journal_mode = WAL"); });
    syncTap.install(db->getHandle());
  }

  // A connection that opened read-only stays so: once the file can be written again, only a new
  // connection writes. True when there is a writable one now.
  bool reopenWritable() {
    try {
      auto fresh = openConnection(file, SQLite::OPEN_READWRITE | SQLite::OPEN_NOMUTEX, options.busyTimeout);
      if (opensReadOnly(*fresh)) return false;
      fresh->exec("PRAGMA journal_mode = WAL");
      db = std::move(fresh);
      syncTap.install(db->getHandle());
      readOnly = false;
      return true;
    } catch (const SQLite::Exception&) {
      return false;
    }
  }

  StoreDatabaseError readOnlyError() const {
    const QString cause = storeFailureCause(path, SQLITE_READONLY, 0);
    return StoreDatabaseError(cause.isEmpty() ? QStringLiteral("attempt to write a readonly database") : cause,
                              SQLITE_READONLY, SQLITE_READONLY);
  }

  // Runs one write in its own transaction; its failure, or null.
  std::exception_ptr runTransaction(const WriteOperation& operation) {
    if (damage) return damage;
    if (readOnly && !reopenWritable()) return std::make_exception_ptr(readOnlyError());
    try {
      {
        SQLite::Transaction transaction(*db, SQLite::TransactionBehavior::IMMEDIATE);
        operation(*db);
        transaction.commit();
      }
      syncTap.committed();
      return nullptr;
    } catch (const SQLite::Exception& e) {
      syncTap.rolledBack();
      return std::make_exception_ptr(translate(e, db.get()));
    } catch (...) {
      syncTap.rolledBack();
      return std::current_exception();
    }
  }

  // Runs queued writes in order in one transaction, each under a savepoint of its own, so that a
  // batch pays one commit (one sync of the log) however many writes it holds, with the outcome of
  // a transaction per write: a write that fails is undone alone, a rejected one is passed over,
  // and after a transient failure the writes before it still commit while the rest are handed
  // back (the result holds one entry per write run). Nothing is acknowledged before the commit
  // returns. Should the transaction itself fail (its begin, a savepoint, the commit, or a failure
  // that ends it), nothing of it stays, and the writes run again one transaction each.
  std::vector<std::exception_ptr> runTransactions(const std::vector<const WriteOperation*>& writes) {
    if (writes.size() > 1 && !damage && !readOnly) {
      if (auto grouped = runGrouped(writes)) return std::move(*grouped);
    }
    std::vector<std::exception_ptr> errors;
    for (const WriteOperation* write : writes) {
      if (!errors.empty() && closing.load()) break;
      errors.push_back(runTransaction(*write));
      if (errors.back() && Store::isTransient(errors.back())) break;
    }
    return errors;
  }

  std::optional<std::vector<std::exception_ptr>> runGrouped(const std::vector<const WriteOperation*>& writes) {
    std::vector<std::exception_ptr> errors;
    try {
      SQLite::Transaction transaction(*db, SQLite::TransactionBehavior::IMMEDIATE);
      for (const WriteOperation* write : writes) {
        if (!errors.empty() && closing.load()) break;
        db->exec("SAVEPOINT queuedWrite");
        std::exception_ptr error;
        try {
          (*write)(*db);
        } catch (const SQLite::Exception& e) {
          error = std::make_exception_ptr(translate(e, db.get()));
        } catch (...) {
          error = std::current_exception();
        }
        // Some failures (a full disk, an I/O error) end the whole transaction.
        if (error && sqlite3_get_autocommit(db->getHandle())) return std::nullopt;
        if (error) db->exec("ROLLBACK TO queuedWrite");
        db->exec("RELEASE queuedWrite");
        errors.push_back(error);
        if (error && Store::isTransient(error)) break;
      }
      transaction.commit();
    } catch (...) {
      // The transaction's guard has rolled it back (its update hooks' tables with it).
      syncTap.rolledBack();
      return std::nullopt;
    }
    syncTap.committed();
    return errors;
  }

  const QString path;
  const std::string file;
  const StoreOptions options;
  std::unique_ptr<SQLite::Database> db;  // store executor only
  bool readOnly = false;                 // store executor only: `db` cannot write
  std::exception_ptr damage;             // store executor only: set by the integrity check
  StoreSyncTap syncTap;                  // the synced tables each commit changed, for the sync observation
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

void Store::ignoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

std::unique_ptr<Store> Store::openDefault() {
  // Single-instance lock: the app shell takes it before the store is opened (see the header).
  return std::make_unique<Store>(defaultPath());
}

Store::Store(const QString& path, StoreOptions options)
    : m_databasePath(path), m_engine(std::make_shared<Engine>(path, options)) {
  auto* engine = m_engine.get();
  struct Opened {
    QStringList unknown;
    bool syncDesired = true;
    std::exception_ptr readOnly;  // why no write can be kept, when the file opened read-only
  };
  const auto opened = engine->runBlocking([engine]() -> Opened {
    std::error_code error;
    const auto folder = std::filesystem::path(engine->file).parent_path();
    if (!folder.empty() && !std::filesystem::create_directories(folder, error) && error) {
      throw StoreDatabaseError(QStringLiteral("Couldn’t create the folder “%1”: %2")
                                   .arg(QString::fromStdString(folder.string()), QString::fromStdString(error.message())),
                               SQLITE_CANTOPEN, SQLITE_CANTOPEN);
    }
    Opened result;
    // Refuse a newer store before anything is written to it, journal mode included.
    result.unknown = StoreMigrations::unknownIdentifiers(engine->probeAppliedMigrations());
    const auto refused = StoreMigrations::refusedIdentifiers(result.unknown);
    if (!refused.isEmpty()) throw StoreError::databaseNewerThanApp(refused);
    engine->open();
    try {
      engine->translated(engine->db.get(), [&] { StoreMigrations::runPending(*engine->db); });
    } catch (const std::exception&) {
      engine->db.reset();
      // Columns or tables of a newer build are the likeliest cause of a failed migration.
      if (!result.unknown.isEmpty()) throw StoreError::databaseNewerThanApp(result.unknown);
      throw;
    }
    result.syncDesired = readSyncDesired(*engine->db);
    if (engine->readOnly) result.readOnly = std::make_exception_ptr(engine->readOnlyError());
    return result;
  });
  m_unknownAppliedMigrations = opened.unknown;
  m_syncDesired = opened.syncDesired;
  if (opened.readOnly) {
    // No write can be kept: the store starts failing. The parked no-op stands for the first
    // write; retrying it tries the file again.
    recordWriteFailure(opened.readOnly, {[](SQLite::Database&) {}, false, 0});
  }
}

Store::~Store() = default;

// ---- Write queue ----

namespace {

// Calls `callback` with the exception `error` holds.
void tell(const Store::FailureCallback& callback, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    callback(e);
  } catch (...) {
    callback(StoreDatabaseError(QStringLiteral("unknown error"), SQLITE_ERROR, SQLITE_ERROR));
  }
}

const char* textOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

void Store::setOnWriteFailure(FailureCallback callback) {
  m_onWriteFailure = std::move(callback);
  if (!m_onWriteFailure || !m_untoldFailure) return;
  const auto error = std::exchange(m_untoldFailure, nullptr);
  // Only while its write still waits: a retry that has since succeeded leaves nothing to tell.
  if (!m_failed.empty()) tell(m_onWriteFailure, error);
}

void Store::setOnWriteRejected(FailureCallback callback) {
  m_onWriteRejected = std::move(callback);
  if (m_onWriteRejected && m_untoldRejection) tell(m_onWriteRejected, std::exchange(m_untoldRejection, nullptr));
}

void Store::setOnRowsSkipped(SkippedRowsCallback callback) {
  m_onRowsSkipped = std::move(callback);
}

void Store::tellSkipped(const SkippedRowsCallback& callback, SkippedRow kind, int count) {
  if (count > 0 && callback) callback(kind, count);
}

void Store::write(bool sync, WriteOperation operation, WriteCompletion completion) {
  if (!sync) {
    enqueueWrite(std::move(operation), std::move(completion));
    return;
  }
  QueuedWrite write{std::move(operation), false, 0, std::move(completion)};
  if (!m_failed.empty()) {
    settle(write, m_lastFailureText);
    m_failed.push_back(std::move(write));
    tellCompletions();
    return;
  }
  auto* engine = m_engine.get();
  auto error = engine->runBlocking([engine, &write] { return engine->runTransaction(write.operation); });
  if (error) {
    reportWriteError(std::move(write), error);
  } else {
    settle(write, std::nullopt);
  }
  tellCompletions();
}

void Store::enqueueWrite(WriteOperation operation, WriteCompletion completion) {
  m_queue.push_back({std::move(operation), simulateWriteFailures, m_nextSequence++, std::move(completion)});
  pump();
  tellCompletions();
}

void Store::retryFailedWrites() {
  if (m_failed.empty()) return;
  auto parked = std::move(m_failed);
  m_failed.clear();
  for (auto& write : parked) {
    m_queue.push_back(
        {std::move(write.operation), simulateWriteFailures, m_nextSequence++, std::move(write.completion)});
  }
  pump();
  tellCompletions();
}

void Store::settle(QueuedWrite& write, const std::optional<QString>& failure) {
  if (write.completion) m_dueCompletions.emplace_back(write.completion, failure);
}

void Store::tellCompletions() {
  auto due = std::exchange(m_dueCompletions, {});
  for (auto& [completion, failure] : due) completion(failure);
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
        settle(write, m_lastFailureText);
        m_failed.push_back(std::move(write));
      } else {
        recordWriteFailure(std::make_exception_ptr(StoreError::simulatedFailure()), std::move(write));
      }
      continue;
    }
    // Everything queued up to the next simulated failure goes over in one hop and commits together
    // (Engine::runTransactions), each write still as if in its own transaction; the executor
    // stops at the first transient failure and hands the rest back, so that none overtakes it.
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
      std::vector<const WriteOperation*> writes;
      writes.reserve(batch.size());
      for (const auto& write : batch) writes.push_back(&write.operation);
      std::vector<std::exception_ptr> errors = engine->runTransactions(writes);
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
    if (errors[i]) {
      reportWriteError(std::move(batch[i]), errors[i]);
    } else {
      settle(batch[i], std::nullopt);
    }
  }
  pump();
  tellCompletions();
}

void Store::reportWriteError(QueuedWrite write, const std::exception_ptr& error) {
  if (isTransient(error)) {
    recordWriteFailure(error, std::move(write));
  } else {
    recordRejectedWrite(error, std::move(write));
  }
}

void Store::recordWriteFailure(const std::exception_ptr& error, QueuedWrite write) {
  qCCritical(WendriftKit::logCategory("persistence"), "Persistence write failed: %s", textOf(error));
  m_lastFailureText = QString::fromUtf8(textOf(error));
  settle(write, m_lastFailureText);
  m_failed.push_back(std::move(write));
  if (m_onWriteFailure) {
    tell(m_onWriteFailure, error);
  } else {
    m_untoldFailure = error;
  }
}

void Store::recordRejectedWrite(const std::exception_ptr& error, QueuedWrite write) {
  qCCritical(WendriftKit::logCategory("persistence"), "Persistence write rejected: %s", textOf(error));
  settle(write, QString::fromUtf8(textOf(error)));
  m_rejected.push_back(std::move(write.operation));
  if (m_onWriteRejected) {
    tell(m_onWriteRejected, error);
  } else {
    m_untoldRejection = error;
  }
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

void Store::checkpointAhead() {
  Engine* engine = m_engine.get();
  engine->executor.post([engine] {
    if (!engine->db || engine->readOnly || engine->damage) return;
    // Passive: a reader on another connection is never waited for; what it holds back is left to
    // the close.
    sqlite3_wal_checkpoint_v2(engine->db->getHandle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  });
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

int Store::cleanupOrphans() {
  // Held by the write, which runs later when it is parked.
  auto removed = std::make_shared<int>(0);
  write(true, [removed](SQLite::Database& db) { *removed = deleteOrphans(db); });
  return *removed;
}

// ---- Reads ----

SQLite::Database& Store::connection(Engine* engine) {
  return *engine->db;
}

void Store::runBlocking(const std::function<void()>& job) {
  m_engine->runBlocking(job);
}

void Store::logReadFailure(const char* what, const std::exception& error) {
  qCCritical(WendriftKit::logCategory("persistence"), "Reading %s failed: %s", what, error.what());
}

void Store::rethrowTranslated(Engine* engine) {
  try {
    throw;
  } catch (const SQLite::Exception& e) {
    throw engine->translate(e, engine->db.get());
  }
}

StoreSyncTap& Store::syncTap() { return m_engine->syncTap; }

WendriftKit::Task<void> Store::runDirectTransaction(WriteOperation operation) {
  Engine* engine = m_engine.get();
  auto job = [engine, &operation] {
    if (std::exception_ptr error = engine->runTransaction(operation)) std::rethrow_exception(error);
  };
  co_await executor().run(job);
}

WendriftKit::Task<void> Store::runOnConnection(WriteOperation operation) {
  Engine* engine = m_engine.get();
  auto job = [engine, &operation] { engine->translated(engine->db.get(), [&] { operation(*engine->db); }); };
  co_await executor().run(job);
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
  auto job = [engine, reader = std::move(reader)] { return translatedCall(reader, engine); };
  try {
    auto value = co_await engine->executor.run(job);
    result = std::move(value);
  } catch (const std::exception& error) {
    logReadFailure(what, error);
  }
  co_return result;
}

// The callbacks are copied before the read: the store may be gone when it ends.
WendriftKit::Task<std::optional<QHash<QString, QString>>> Store::cellSources(QStringList documentIDs) {
  std::optional<QHash<QString, QString>> result;
  if (documentIDs.isEmpty()) {
    result.emplace();
    co_return result;
  }
  const auto onSkipped = m_onRowsSkipped;
  auto skipped = std::make_shared<int>(0);
  // On failure the caller keeps the content pending and asks again.
  std::function<QHash<QString, QString>(SQLite::Database&)> reader = [documentIDs, skipped](SQLite::Database& db) {
    *skipped = 0;
    return readCellSources(db, documentIDs, skipped.get());
  };
  result = co_await readOrNone(m_engine.get(), "cell sources", std::move(reader));
  if (result) tellSkipped(onSkipped, SkippedRow::cell, *skipped);
  co_return result;
}

WendriftKit::Task<std::optional<QList<WendriftAI::ChatMessage>>> Store::messages(QString chatID) {
  const auto onSkipped = m_onRowsSkipped;
  auto skipped = std::make_shared<int>(0);
  std::function<QList<WendriftAI::ChatMessage>(SQLite::Database&)> reader = [chatID, skipped](SQLite::Database& db) {
    *skipped = 0;
    return readMessages(db, chatID, skipped.get());
  };
  auto result = co_await readOrNone(m_engine.get(), "messages", std::move(reader));
  if (result) tellSkipped(onSkipped, SkippedRow::message, *skipped);
  co_return result;
}

WendriftKit::Task<std::optional<StoreDeferred>> Store::readDeferredAsync() {
  const auto onSkipped = m_onRowsSkipped;
  // A failed deferred read leaves the launch state as it is.
  std::function<StoreDeferred(SQLite::Database&)> reader = [](SQLite::Database& db) { return readDeferred(db); };
  auto result = co_await readOrNone(m_engine.get(), "the deferred launch state", std::move(reader));
  if (result) tellSkipped(onSkipped, SkippedRow::chat, result->skippedChats);
  co_return result;
}

WendriftKit::Task<void> Store::checkIntegrity() {
  auto* engine = m_engine.get();
  std::weak_ptr<Engine> alive = m_engine;
  struct Outcome {
    std::exception_ptr damage;
    std::exception_ptr rejection;
  };
  // Whatever damage it finds stays with the engine, so that every write the executor runs after
  // the check is refused, also those already on their way.
  auto job = [engine]() -> Outcome {
    // The check reports "ok" alone, or its findings, several lines to a row.
    QStringList findings;
    QStringList brokenChecks;
    try {
      SQLite::Statement check(*engine->db, "PRAGMA quick_check");
      while (check.executeStep()) {
        const auto text = QString::fromStdString(check.getColumn(0).getString());
        if (text == QLatin1String("ok")) continue;
        const auto before = findings.size() + brokenChecks.size();
        for (const auto& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
          if (line.startsWith(QLatin1String("*** in database"))) continue;
          // A row over a column's limits (written by hand, or before the limit) is that row's
          // fault, not the file's: writes of it are refused one by one as they come.
          if (line.startsWith(QLatin1String("CHECK constraint failed in "))) {
            if (!brokenChecks.contains(line)) brokenChecks.append(line);
          } else {
            findings.append(line);
          }
        }
        if (findings.size() + brokenChecks.size() == before) findings.append(text);
      }
    } catch (const SQLite::Exception& e) {
      findings.append(engine->translate(e, engine->db.get()).what());
    }
    Outcome outcome;
    if (findings.isEmpty()) {
      if (!brokenChecks.isEmpty()) {
        const QString table = brokenChecks.first().mid(int(qstrlen("CHECK constraint failed in ")));
        outcome.rejection = std::make_exception_ptr(StoreDatabaseError(
            QStringLiteral("a saved row of “%1” is over its limits and can’t be changed").arg(table),
            SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_CHECK));
      }
      return outcome;
    }
    // Closing would checkpoint, which writes to the file (it even pads a cut-off last page).
    sqlite3_db_config(engine->db->getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    engine->damage = std::make_exception_ptr(StoreDatabaseError(
        QStringLiteral("the saved data is damaged (%1)").arg(findings.first()), SQLITE_CORRUPT, SQLITE_CORRUPT));
    outcome.damage = engine->damage;
    return outcome;
  };
  const Outcome outcome = co_await engine->executor.run(job);
  if (alive.expired()) co_return;
  if (outcome.rejection) {
    // Told once, as a rejected write is; the writes behind it go on.
    qCCritical(WendriftKit::logCategory("persistence"), "Persistence write rejected: %s", textOf(outcome.rejection));
    if (m_onWriteRejected) {
      tell(m_onWriteRejected, outcome.rejection);
    } else {
      m_untoldRejection = outcome.rejection;
    }
  }
  if (!outcome.damage) co_return;
  // The parked no-op stands for the writes refused from here on; a retry meets the damage again.
  recordWriteFailure(outcome.damage, {[](SQLite::Database&) {}, false, 0});
}

}  // namespace Wendrift
