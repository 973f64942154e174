#pragma once
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <WendriftKit/Executor.h>
#include <WendriftKit/Task.h>

#include "records/Connection.h"
#include "records/SessionTab.h"
#include "records/Profile.h"

namespace SQLite {
class Database;
}

namespace WendriftAI {
struct Chat;
struct ChatMessage;
}  // namespace WendriftAI

namespace Wendrift {

struct ActivityEvent;
struct AppNotification;
struct ConnectionPermissions;
struct DocumentVersion;
struct LoadedState;
struct SchemaTable;
struct StoreDeferred;
class StoreSyncTap;

// How a store's connection waits. Tests shorten the wait so that a held lock fails at once.
struct StoreOptions {
  // How long a statement that finds the file locked by another connection keeps trying before it
  // fails as busy.
  std::chrono::milliseconds busyTimeout{5000};
};

// The one object that owns the local SQLite database "wendrift.sqlite": its single connection on
// a serial executor, the named migrations, and the ordered write queue.
//
// Threads:
// - Set once at construction: the path, the executor, `unknownAppliedMigrations`, `syncDesired`.
// - Main thread only: every member function and field below, the queue bookkeeping, the
//   callbacks. The store asserts nothing about the thread; callers keep to it. One exception:
//   the application opens the store and makes its launch load (`loadAhead`) on a thread of its
//   own, then hands the store to the main thread (through a future), which alone uses it after.
// - Store executor only: the SQLite connection. Every read and write runs there, one at a time;
//   the write operations and readers (the static members taking `SQLite::Database&`) are called
//   there and nowhere else.
//
// Write queue: writes run one at a time in the order they were handed over. A write that fails
// transiently (busy, locked, I/O, full disk) is parked in `failed`, and every later write parks
// behind it without being tried, until `retryFailedWrites()`. A write that fails permanently (a
// broken constraint, a value that cannot fit) would fail the same way on every retry: it is
// reported through `onWriteRejected`, set aside in `rejected`, and the writes behind it go on.
//
// Two causes park writes without one having been tried: a file that opens read-only (the store
// is in the failing state from the moment it opens, and each retry first tries to reopen the
// file for writing), and damage found by `checkIntegrity` (every later write is refused for the
// rest of the run).
class Store final {
 public:
  // One write: statements on the open database; throws to fail. Runs inside one transaction.
  using WriteOperation = std::function<void(SQLite::Database&)>;
  using FailureCallback = std::function<void(const std::exception&)>;
  // Told on the main thread how one write ended: none once it has committed, else the sentence
  // of the failure that parked or set it aside. A parked write that a retry later commits is
  // told again, with none.
  using WriteCompletion = std::function<void(const std::optional<QString>& failure)>;
  // Rows a read left out because they do not decode; they stay in the file as they are.
  enum class SkippedRow { chat, message, cell };
  using SkippedRowsCallback = std::function<void(SkippedRow kind, int count)>;

  // The folder "Wendrift" in the data folder ($XDG_DATA_HOME, default ~/.local/share), and the
  // file in it.
  static QString defaultFolder();
  static QString defaultPath();

  // Creates the folder (with intermediates) and opens the store there. Throws what
  // `Store(path)` throws, or a StoreDatabaseError when the folder cannot be created (nothing is
  // written then).
  //
  // Two instances of the app must never write one store (the second one's stale state would
  // revert the first one's edits): the app shell's single-instance lock is taken before this is
  // called. The check that the store refuses to open while another process holds that lock comes
  // with the lock.
  static std::unique_ptr<Store> openDefault();
  // Under a file-size limit the system ends a process at its first write past it (SIGXFSZ), so
  // nothing is saved and no failure is shown. Ignoring the signal turns that write into a failed
  // one (EFBIG), which the write queue reports as a save failure. Called first thing at start,
  // before any thread exists; process-wide.
  static void ignoreFileSizeSignal();

  // Opens the database at `path` (created when missing), refuses it with
  // StoreError::databaseNewerThanApp before anything is written when it records an unregistered
  // "enumcatalog-v…" migration, turns on WAL, runs the pending migrations and reads the sync
  // wish. A refused file gets no "-wal" or "-shm" file beside it where it had none. A file that
  // SQLite can only open read-only opens, with its first write already failed (told to
  // `onWriteFailure` once one is set). Throws the failure, its text naming the cause where the
  // system tells it (a full disk, a folder or file that cannot be written); no store exists then.
  // Main thread; blocks it while the executor opens and migrates.
  explicit Store(const QString& path, StoreOptions options = {});
  ~Store();

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const QString& databasePath() const { return m_databasePath; }
  // Applied identifiers this build does not register, ascending.
  const QStringList& unknownAppliedMigrations() const { return m_unknownAppliedMigrations; }
  // False only when meta "iCloudSyncEnabled" holds exactly "0".
  bool syncDesired() const { return m_syncDesired; }
  // Whether a sync engine runs over the store: never by the store itself; the sync engine marks
  // itself attached and detached.
  bool hasSyncEngine() const { return m_syncEngineAttached; }
  void setSyncEngineAttached(bool attached) { m_syncEngineAttached = attached; }

  // ---- Write queue (main thread) ----
  // sync false: `enqueueWrite`. sync true: parked behind failed writes when there are any,
  // otherwise run at once, blocking the main thread until it ends (queued writes that have not
  // started yet are not waited for).
  void write(bool sync, WriteOperation operation, WriteCompletion completion = {});
  // Appends a write to the queue; returns at once.
  void enqueueWrite(WriteOperation operation, WriteCompletion completion = {});
  // Re-queues every parked write, oldest first, behind what is queued now. Nothing when none.
  void retryFailedWrites();
  // Resumes once every write queued before the call has finished (or been parked).
  WendriftKit::Task<void> awaitPending();
  bool hasPending() const { return m_inFlight || !m_queue.empty(); }
  // Copies what the log holds into the store's file on the store's thread, behind every write
  // queued before it, and returns at once: the checkpoint the closing connection would make runs
  // while the caller tears the rest down, and the close then has only what came later to copy.
  // Nothing for a store that cannot be written or is damaged.
  void checkpointAhead();
  // Parked writes (transient failures and the writes behind them), oldest first.
  int failedCount() const { return int(m_failed.size()); }
  // Writes set aside after a permanent failure, for the rest of the run.
  int rejectedCount() const { return int(m_rejected.size()); }

  // Told of every failed attempt that parks a write. A failure recorded while none was set (at
  // launch, before the model installs one) is told as soon as one is, while its write is still
  // parked.
  void setOnWriteFailure(FailureCallback callback);
  // Told of every write set aside after a permanent failure; one set aside while none was set is
  // told as soon as one is.
  void setOnWriteRejected(FailureCallback callback);
  // Told on the main thread after a read that left rows out.
  void setOnRowsSkipped(SkippedRowsCallback callback);
  // While true when a write is queued (or re-queued), that write fails without touching the
  // database.
  bool simulateWriteFailures = false;

  // ---- Reads ----
  // The launch load: one read of the whole workspace, then, once it has succeeded, the orphan
  // clean-up (a synchronous write; what it removes is read again, so the value is the same as if
  // it had run first). `deferring` leaves out schema caches, chats, message counts and cell
  // lists. A row of the workspace tables that does not decode fails the load. Main thread;
  // blocks it. Throws the read's error; nothing is written then.
  LoadedState load(bool deferring);
  // The deferring launch load made ahead, on the thread that opened the store: the next
  // `load(true)` hands over its result, or throws its failure, without reading again. Never
  // throws; nothing but the load's own clean-up is written.
  void loadAhead();
  // A full load plus every cell source and chat message. Throws the read's error, also when the
  // sources or the messages cannot be read (nothing half-read is handed over).
  WendriftKit::Task<LoadedState> loadAsync();
  // Runs SQLite's quick check off the main thread. When it reports anything (or cannot run), the
  // store refuses every write from then on, for the rest of the run: the writes park, and the
  // damage is told to `onWriteFailure` as a failed write.
  WendriftKit::Task<void> checkIntegrity();
  // The reads below leave out rows that do not decode and tell `onRowsSkipped` how many.
  // The deferred second phase; none when the read fails.
  WendriftKit::Task<std::optional<StoreDeferred>> readDeferredAsync();
  // Cell id -> source for the documents; read in batches below SQLite's parameter limit. None
  // when the read fails (logged; the caller keeps its content pending and reads again later);
  // empty input gives an empty map without a read.
  WendriftKit::Task<std::optional<QHash<QString, QString>>> cellSources(QStringList documentIDs);
  // The chat's messages in display order (sequence number, then creation time). None when the
  // read fails (logged), so that a failure is never taken for an empty chat.
  WendriftKit::Task<std::optional<QList<WendriftAI::ChatMessage>>> messages(QString chatID);

  // Runs `reader` in one read on the store executor and resumes the caller with its result;
  // rethrows its exception (SQLite's as StoreDatabaseError).
  template <class T>
  WendriftKit::Task<T> read(std::function<T(SQLite::Database&)> reader) {
    return readOn(executor(), m_engine.get(), std::move(reader));
  }
  // Runs `reader` on the store executor, blocking the calling (main) thread until it ends.
  template <class T>
  T readBlocking(std::function<T(SQLite::Database&)> reader) {
    std::optional<T> result;
    Engine* engine = m_engine.get();
    runBlocking([&] { result.emplace(translatedCall(reader, engine)); });
    return std::move(*result);
  }

  // ---- Sync layer (store/StoreSync.cpp) ----
  // One row of the sync metadata that stands for a row deleted here.
  struct DeleteTombstone {
    QString recordName;
    QString zoneName;
    QString ownerName;
    bool operator==(const DeleteTombstone&) const = default;
  };
  // Ends the observation when released.
  class SyncObservation;
  // Told on the store executor, once after each committed transaction (the store's own writes and
  // the sync engine's alike) that inserted, updated or deleted rows of a synced table, with those
  // tables; never for a rolled-back one. It must not touch main-thread state: hop there.
  using SyncChangeCallback = std::function<void(const QSet<QString>& tables)>;
  std::shared_ptr<SyncObservation> observeSyncChanges(SyncChangeCallback onChange);
  // ".<store name>.metadata-iCloud.com.wendrift.app.sqlite" beside the store file: where older
  // builds kept the sync metadata, which the sync engine takes in and removes; touches nothing.
  QString syncMetadataDatabasePath() const;
  // The repairs of the sync sweeps, over the sync engine's tables in the store (none: the empty
  // result, nothing written), on the store executor. Throw the database error.
  // Tombstones in ascending record name.
  WendriftKit::Task<QList<DeleteTombstone>> deleteTombstones();
  // Queues a pending deletion per tombstone in one transaction; the number queued.
  WendriftKit::Task<int> requeueDeletes(QList<DeleteTombstone> tombstones);
  // Touches ("SET id = id", 400 ids a statement, one transaction on the store's connection,
  // outside the write queue) every synced row whose record the server has never acknowledged, so
  // the sync engine's triggers record it again; table -> rows touched, only tables with any.
  WendriftKit::Task<QHash<QString, int>> rearmUnsyncedRows();

  // For the sync engine: one transaction on the store's connection outside the write queue (its
  // commit told to the observation like any other), or work outside any transaction (ATTACH, the
  // connection's TEMP schema). On the store executor; throw what `operation` throws.
  WendriftKit::Task<void> runDirectTransaction(WriteOperation operation);
  WendriftKit::Task<void> runOnConnection(WriteOperation operation);

  // ---- Entry points that hand whole lists to the queue (main thread) ----
  void saveProfiles(const QList<Profile>& profiles, const QHash<QString, QString>& activeTabByProfile);
  void saveTabs(const QString& profileID, const QList<SessionTab>& tabs, const QHash<QString, QString>& setupByTab,
                bool sync);
  void saveTab(const SessionTab& tab, const QString& profileID, int position, const QString& setup, bool sync);
  void saveConnections(const QList<Connection>& connections);
  void saveSchema(const QString& connectionName, const QList<SchemaTable>& snapshot, const QDateTime& refreshedAt);

  // ---- Write operations of the workspace tables (store executor, inside a write) ----
  static void writeProfiles(SQLite::Database& db, const QList<Profile>& profiles,
                            const QHash<QString, QString>& activeTabByProfile);
  static void writeTabs(SQLite::Database& db, const QString& profileID, const QList<SessionTab>& tabs,
                        const QHash<QString, QString>& setupByTab);
  static void writeTab(SQLite::Database& db, const SessionTab& tab, const QString& profileID, int position,
                       const QString& setup);
  static void writeConnections(SQLite::Database& db, const QList<Connection>& connections);
  static std::optional<double> deletedAt(SQLite::Database& db, const char* table, const QString& id);
  // A value saves the row; none deletes it.
  static void writeMeta(SQLite::Database& db, const QString& key, const std::optional<QString>& value);
  static void writeMetaEntries(SQLite::Database& db, const QList<QPair<QString, std::optional<QString>>>& entries);
  static void setActiveTab(SQLite::Database& db, const std::optional<QString>& tabID, const QString& profileID);
  static void writeNotebookSetup(SQLite::Database& db, const QString& tabID, const QString& setup);
  static void trashTab(SQLite::Database& db, const QString& id, double at);
  static void restoreTab(SQLite::Database& db, const QString& id, int position, const QString& profileID);
  static void purgeTab(SQLite::Database& db, const QString& id);
  static void trashProfile(SQLite::Database& db, const QString& id, double at);
  static void restoreProfile(SQLite::Database& db, const QString& id);
  static void purgeProfile(SQLite::Database& db, const QString& id);
  static void trashConnection(SQLite::Database& db, const QString& id, double at);
  static void restoreConnection(SQLite::Database& db, const QString& id);
  static void purgeConnection(SQLite::Database& db, const QString& id);
  // Replaces the connection's permission rows; none (or the default permissions) leaves none.
  static void writePermissions(SQLite::Database& db, const QString& connectionID,
                               const std::optional<ConnectionPermissions>& permissions);

  // ---- Content rows (store executor, inside a write) ----
  static void writeDocument(SQLite::Database& db, const QString& tabID, const QString& structure);
  static void writeCellContent(SQLite::Database& db, const QString& id, const QString& documentID,
                               const QString& source);
  static void writeDocumentAndCell(SQLite::Database& db, const QString& tabID, const QString& structure,
                                   const QString& cellID, const QString& source);
  static void writeDocumentDeletingCell(SQLite::Database& db, const QString& tabID, const QString& structure,
                                        const QString& cellID);
  // Saves the document and replaces all its cell rows with (cell id, source) pairs, each source
  // cut to the cellContent limit.
  static void writeDocumentAndCells(SQLite::Database& db, const QString& tabID, const QString& structure,
                                    const QList<QPair<QString, QString>>& cells);
  static void deleteDocument(SQLite::Database& db, const QString& tabID);
  static void writeVersion(SQLite::Database& db, const DocumentVersion& version, const QString& tabID);
  static void deleteVersion(SQLite::Database& db, const QString& id);
  static void writeChat(SQLite::Database& db, const WendriftAI::Chat& chat);
  // Saves the message under its chat; a new message gets one more than its chat's largest
  // sequence number (1 for the first), a stored one keeps its number.
  static void upsertMessage(SQLite::Database& db, const WendriftAI::ChatMessage& message);
  static void deleteChat(SQLite::Database& db, const QString& id);
  static bool deleteMessage(SQLite::Database& db, const QString& id);
  static void clearMessages(SQLite::Database& db, const QString& chatID);
  static void writeNotification(SQLite::Database& db, const AppNotification& notification);
  static void deleteNotification(SQLite::Database& db, const QString& id);
  // Appends the event; the database numbers it.
  static void insertEvent(SQLite::Database& db, const ActivityEvent& event);
  static void deleteEvents(SQLite::Database& db, const QStringList& sessionIDs);
  // Replaces the connection's whole schema cache with the snapshot and its refresh time.
  static void writeSchema(SQLite::Database& db, const QString& connectionName, const QList<SchemaTable>& snapshot,
                          const QDateTime& refreshedAt);
  static void writeDeleteSchema(SQLite::Database& db, const QString& connectionName);

  // ---- Launch clean-up ----
  // Deletes per-tab and per-connection meta entries and notifications whose object is gone;
  // returns how many rows it deleted.
  static int deleteOrphans(SQLite::Database& db);
  // `deleteOrphans` as a synchronous write; a failure becomes a failed write. Returns how many
  // rows it removed: 0 too when the write failed or was parked behind failed ones.
  int cleanupOrphans();

  // The one-pass launch read and the deferred phase, in one read access each. Throw the first
  // failing statement's error.
  static LoadedState readLoadedState(SQLite::Database& db, bool deferring);
  static StoreDeferred readDeferred(SQLite::Database& db);

  // Cell id -> source of the documents, in one statement per batch of ids. Rows that do not
  // decode are left out and counted in `*skipped` (when given). Throws.
  static QHash<QString, QString> readCellSources(SQLite::Database& db, const QStringList& documentIDs,
                                                 int* skipped = nullptr);
  // Connection id -> its cached tables in position order. Throws.
  static QHash<QString, QList<SchemaTable>> readSchemaCache(SQLite::Database& db);
  // One chat's messages, or every chat's, in display order; rows that do not decode are left out
  // and counted in `*skipped` (when given). Throw.
  static QList<WendriftAI::ChatMessage> readMessages(SQLite::Database& db, const QString& chatID,
                                                     int* skipped = nullptr);
  static QHash<QString, QList<WendriftAI::ChatMessage>> readAllMessages(SQLite::Database& db,
                                                                        int* skipped = nullptr);
  // Most ids bound in one statement of `readCellSources`; well below SQLite's limit.
  static constexpr int kCellSourceBatch = 500;

 private:
  struct QueuedWrite {
    WriteOperation operation;
    bool simulate = false;
    std::uint64_t sequence = 0;
    WriteCompletion completion;
  };
  // Completions due, told once the queue's bookkeeping is settled (a completion may queue more).
  std::vector<std::pair<WriteCompletion, std::optional<QString>>> m_dueCompletions;
  QString m_lastFailureText;
  void settle(QueuedWrite& write, const std::optional<QString>& failure);
  void tellCompletions();
  struct Waiter;
  class Engine;

  // Store executor only: the engine's connection as it is now (a retry may have reopened it).
  template <class T>
  static T translatedCall(const std::function<T(SQLite::Database&)>& reader, Engine* engine) {
    try {
      return reader(connection(engine));
    } catch (...) {
      rethrowTranslated(engine);
    }
  }
  template <class T>
  static WendriftKit::Task<T> readOn(WendriftKit::SerialExecutor& executor, Engine* engine,
                                     std::function<T(SQLite::Database&)> reader) {
    // Named first: GCC 12 destroys a lambda's captures twice when the lambda is written inside
    // the co_await expression.
    auto job = [engine, &reader] { return translatedCall(reader, engine); };
    co_return co_await executor.run(job);
  }
  static SQLite::Database& connection(Engine* engine);
  // Rethrows the exception being handled, SQLite's as StoreDatabaseError.
  [[noreturn]] static void rethrowTranslated(Engine* engine);
  static void logReadFailure(const char* what, const std::exception& error);
  // Runs `reader` on the store executor; none (logged as `what`) when it throws.
  template <class T>
  static WendriftKit::Task<std::optional<T>> readOrNone(Engine* engine, const char* what,
                                                       std::function<T(SQLite::Database&)> reader);
  WendriftKit::SerialExecutor& executor();
  void runBlocking(const std::function<void()>& job);
  void cleanUpAfterLoad(LoadedState& state);
  static void tellSkipped(const SkippedRowsCallback& callback, SkippedRow kind, int count);
  StoreSyncTap& syncTap();

  void pump();
  void finishBatch(std::vector<QueuedWrite> batch, std::vector<std::exception_ptr> errors);
  void reportWriteError(QueuedWrite write, const std::exception_ptr& error);
  static bool isTransient(const std::exception_ptr& error);
  void recordWriteFailure(const std::exception_ptr& error, QueuedWrite write);
  void recordRejectedWrite(const std::exception_ptr& error, QueuedWrite write);
  void resumeWaiters();

  QString m_databasePath;
  std::shared_ptr<Engine> m_engine;
  QStringList m_unknownAppliedMigrations;
  // What `loadAhead` read, or its failure, until `load(true)` takes it.
  std::unique_ptr<LoadedState> m_loadedAhead;
  std::exception_ptr m_loadAheadError;
  bool m_syncDesired = true;
  bool m_syncEngineAttached = false;

  FailureCallback m_onWriteFailure;
  FailureCallback m_onWriteRejected;
  SkippedRowsCallback m_onRowsSkipped;
  // Recorded while no callback was set; told when one is.
  std::exception_ptr m_untoldFailure;
  std::exception_ptr m_untoldRejection;

  std::deque<QueuedWrite> m_queue;
  std::deque<QueuedWrite> m_failed;
  std::vector<WriteOperation> m_rejected;
  bool m_inFlight = false;
  std::uint64_t m_nextSequence = 1;
  std::uint64_t m_finishedSequence = 0;
  std::vector<std::shared_ptr<Waiter>> m_waiters;
};

}  // namespace Wendrift
