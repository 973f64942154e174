// Runs: the entry points, the run job and its driver, the cell run with its statements, the
// result tables of a cell and the end of a run session.

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>

#include <WendriftAI/ErrorText.h>
#include <WendriftAI/RecordIdentifier.h>
#include <WendriftKit/CancellationParts.h>
#include <WendriftKit/Debouncer.h>
#include <WendriftKit/IsCancellation.h>
#include <WendriftKit/LoggingParts.h>

#include "activity/ActivityLog.h"
#include "records/ProfileSnapshot.h"
#include <WendriftKit/FormatDuration.h>
#include "database/DatabaseRunning.h"
#include "database/DatabaseSession.h"
#include "documents/DocumentStore.h"
#include "documents/DocumentStoreHost.h"
#include "documents/run/DocumentStoreEngine.h"
#include "documents/run/RunNames.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "results/EngineResultSink.h"
#include "results/HoldingResultSink.h"

namespace Wendrift {

namespace {

bool isNotebookTab(const DocumentStoreHost& host, const QString& tabID) {
  const auto tab = host.tab(tabID);
  return tab && tab->kind == TabKind::notebook;
}

const NotebookCell* findCell(const QList<NotebookCell>& cells, const QString& cellID) {
  for (const NotebookCell& cell : cells) {
    if (cell.id == cellID) return &cell;
  }
  return nullptr;
}

bool isRunnableSQL(const NotebookCell& cell) {
  return cell.kind == NotebookCellKind::sql && !cell.source.trimmed().isEmpty();
}

using WendriftKit::isCancellation;

QString rowsSummary(std::int64_t count, bool plus) {
  return QString::number(count) + (plus ? QStringLiteral("+") : QString()) + QStringLiteral(" rows");
}

ActivityEvent statementEvent(ActivityEventType type, const QString& sessionID, const QString& cellID,
                             std::int64_t n, const QDateTime& at) {
  ActivityEvent event;
  event.id = WendriftAI::uuidV7String();
  event.type = type;
  event.at = at;
  event.sessionID = sessionID;
  event.queryID = sessionID + QLatin1Char('|') + cellID + QLatin1Char('|') + QString::number(n);
  return event;
}

// The engine sink of a query tab's statement that tells, on the run's thread, how many rows are
// stored (and so readable): at the first batch, so the first page shows at once, then at most
// every kStoredRowsInterval, so the tab's count follows a long stream without redrawing the grid
// at every batch. A change held back, or a batch still being stored, is looked at again once the
// interval has passed even when no batch follows (the server may pause for as long as it likes),
// so the count never stays behind the stored rows. The final count comes with the result.
class StoredRowsSink final : public ResultSink {
 public:
  static constexpr std::chrono::milliseconds kStoredRowsInterval{250};

  StoredRowsSink(std::shared_ptr<AnalysisEngine> engine, QString table, WendriftKit::Clock& clock,
                 std::function<void(const QStringList&, std::int64_t)> stored)
      : m_inner(std::move(engine), std::move(table)),
        m_clock(clock),
        m_stored(std::move(stored)),
        m_lookAgain(clock, kStoredRowsInterval) {}

  WendriftKit::Task<void> begin(std::vector<DuckColumn> columns) override {
    for (const DuckColumn& column : columns) m_columns.append(column.name);
    co_await m_inner.begin(std::move(columns));
  }
  WendriftKit::Task<void> append(DuckBatch rows) override {
    m_appending = true;
    co_await m_inner.append(std::move(rows));
    m_appending = false;
    update();
  }
  WendriftKit::Task<void> finish() override {
    m_lookAgain.cancel();
    co_await m_inner.finish();
  }
  WendriftKit::Task<void> abort() override {
    m_lookAgain.cancel();
    co_await m_inner.abort();
  }

 private:
  void update() {
    // Mid-append the inner sink's counts are between two batches; the append looks itself.
    if (m_appending) return;
    const std::int64_t rows = m_inner.settledRows();
    const bool due = !m_toldAt || m_clock.now() - *m_toldAt >= kStoredRowsInterval;
    if (rows > m_toldRows && due) {
      m_toldAt = m_clock.now();
      m_toldRows = rows;
      m_stored(m_columns, rows);
    }
    // One pending look serves any number of batches before it: it reads the count when it runs.
    if ((rows > m_toldRows || m_inner.isSettling()) && !m_lookAgain.isPending()) {
      m_lookAgain.schedule([this] { update(); });
    }
  }

  EngineResultSink m_inner;
  WendriftKit::Clock& m_clock;
  std::function<void(const QStringList&, std::int64_t)> m_stored;
  QStringList m_columns;
  std::int64_t m_toldRows = 0;
  std::optional<WendriftKit::Clock::Duration> m_toldAt;
  bool m_appending = false;
  // Dropped with the sink, so a pending look never outlives the statement.
  WendriftKit::Debouncer m_lookAgain;
};

// Takes a cell's streamed rows away when its run ends, whichever way it ends; a newer run of
// the cell owns them once it has begun.
struct StreamingRowsGuard {
  QPointer<DocumentStore> store;
  QString cellID;
  std::int64_t generation = 0;
  ~StreamingRowsGuard() {
    if (store && store->runGenerations.isCurrent(cellID, generation)) store->streamingRows.remove(cellID);
  }
};

}  // namespace

// The cells of one run that have ended and whose results wait for their commit. A commit is
// started as soon as the engine is free, with every cell waiting then: the cells that end while
// one commit syncs the results file share the next, so a run of many small cells costs the file
// a few writes instead of one a cell, and a cell waits for no more than the commit in flight.
struct DocumentStore::PendingCommits {
  std::deque<std::shared_ptr<CellRun>> waiting;
  // Commits while cells wait; none before the first.
  std::optional<WendriftKit::Task<void>> committing;
  // A cell's results could not be saved (stop-on-error ends the run at the next cell).
  bool saveFailed = false;
  // The engines the run keeps on one thread until it ends.
  std::vector<std::shared_ptr<AnalysisEngine>> oneThread;
};

// ---------------------------------------------------------------------------------------------
// Entry points

std::int64_t DocumentStore::nextExecutionCount(const QString& tabID) {
  const std::int64_t next = notebookExecCount.value(tabID, 0) + 1;
  notebookExecCount.insert(tabID, next);
  return next;
}

void DocumentStore::runAll(const QString& tabID) {
  Q_ASSERT(host);
  if (host->hasRunningExport(tabID)) return;
  WendriftKit::emitSignpostEvent("run-all", tabID);
  const QList<RunSession> sessions = sessionsForTab(tabID);
  for (const RunSession& session : sessions) {
    if (session.isAll) return;
  }
  if (sessions.isEmpty()) notebookRunStartByTab.insert(tabID, wallDateTime(host->clock()));
  appendRunSeparator(tabID);
  clearOutputs(tabID);
  QStringList cellIDs;
  for (const NotebookCell& cell : cells(tabID)) {
    if (cell.kind == NotebookCellKind::sql) cellIDs.append(cell.id);
  }
  startRun(cellIDs, tabID, true, std::nullopt, true);
}

void DocumentStore::runCell(const QString& cellID, const QString& tabID, std::optional<std::int64_t> statementIndex) {
  Q_ASSERT(host);
  if (host->hasRunningExport(tabID)) return;
  if (sessionsForTab(tabID).isEmpty()) notebookRunStartByTab.insert(tabID, wallDateTime(host->clock()));
  appendRunSeparator(tabID);
  stopActiveSessions(cellID);
  if (statementIndex) {
    setOutputRunning(cellID, true);
  } else {
    CellOutput output;
    output.running = true;
    cellOutputs.set(cellID, output);
  }
  std::optional<QSet<std::int64_t>> numbers;
  if (statementIndex) numbers = QSet<std::int64_t>{*statementIndex};
  startRun({cellID}, tabID, false, numbers, true);
}

void DocumentStore::runStatements(const QList<std::int64_t>& statementNumbers, const QString& tabID, bool stopOnError) {
  Q_ASSERT(host);
  if (host->hasRunningExport(tabID) || !sessionsForTab(tabID).isEmpty()) return;
  const QList<NotebookCell> all = cells(tabID);
  if (all.isEmpty()) return;
  const NotebookCell& cell = all.first();
  const std::int64_t limit = std::max<std::int64_t>(1, splitStatements(cell.source).size());
  const QSet<std::int64_t> numbers =
      statementNumbersWithin(QSet<std::int64_t>(statementNumbers.cbegin(), statementNumbers.cend()), limit);
  if (numbers.isEmpty()) return;
  notebookRunStartByTab.insert(tabID, wallDateTime(host->clock()));
  appendRunSeparator(tabID);
  stopActiveSessions(cell.id);
  setOutputRunning(cell.id, true);
  startRun({cell.id}, tabID, false, numbers, stopOnError);
}

void DocumentStore::runSelection(const QStringList& cellIDs, const QString& tabID, bool stopOnError) {
  Q_ASSERT(host);
  if (host->hasRunningExport(tabID) || !sessionsForTab(tabID).isEmpty()) return;
  const QList<NotebookCell> all = cells(tabID);
  QStringList chosen;
  for (const QString& id : cellIDs) {
    const NotebookCell* cell = findCell(all, id);
    if (cell && cell->kind == NotebookCellKind::sql) chosen.append(id);
  }
  if (chosen.isEmpty()) return;
  notebookRunStartByTab.insert(tabID, wallDateTime(host->clock()));
  appendRunSeparator(tabID);
  for (const QString& id : chosen) cellOutputs.remove(id);
  startRun(chosen, tabID, false, std::nullopt, stopOnError);
}

void DocumentStore::startRun(const QStringList& cellIDs, const QString& tabID, bool isAll,
                             std::optional<QSet<std::int64_t>> statementNumbers, bool stopOnError) {
  const QString sessionID = WendriftAI::uuidV7String();
  logRunQueued(sessionID, cellIDs, tabID, Activity::Origin::user, statementNumbers);
  const std::uint64_t registration = ++m_lastRegistration;
  m_sessionRegistration.insert(sessionID, registration);
  for (const QString& id : cellIDs) m_cellRegistration.insert(id, registration);
  // Registered before the job is queued: a job whose chain is idle starts inside enqueueRun and
  // may end before it returns (no runnable cell, no connection).
  RunSession session;
  session.id = sessionID;
  session.tabID = tabID;
  session.cellIDs = cellIDs;
  session.isAll = isAll;
  session.startedAt = wallDateTime(host->clock());
  if (statementNumbers && statementNumbers->size() == 1) session.statementIndex = *statementNumbers->cbegin();
  runSessions.set(sessionID, session);
  QPointer<DocumentStore> self(this);
  // Runs even when cancelled before its turn, so that a skipped run's session ends at once.
  auto task = enqueueRun(tabID, true, [self, sessionID, cellIDs, tabID, isAll, statementNumbers, stopOnError] {
    if (!self) return []() -> WendriftKit::Task<void> { co_return; }();
    return self->runJob(sessionID, cellIDs, tabID, isAll, statementNumbers, stopOnError);
  });
  if (runSessions.contains(sessionID)) sessionTask.insert_or_assign(sessionID, task);
}

void DocumentStore::logRunQueued(const QString& sessionID, const QStringList& cellIDs, const QString& tabID,
                                 Activity::Origin origin, const std::optional<QSet<std::int64_t>>& statementNumbers) {
  const auto tab = host->tab(tabID);
  const bool notebook = tab && tab->kind == TabKind::notebook;
  const auto connection = host->connection(tabID);
  const auto profile = host->profileSnapshot(tabID);
  const QDateTime now = wallDateTime(host->clock());
  ActivityLog& log = host->activityLog();
  ActivityEvent started;
  started.id = WendriftAI::uuidV7String();
  started.type = ActivityEventType::sessionStarted;
  started.at = now;
  started.sessionID = sessionID;
  started.tabID = tabID;
  started.title = tab ? tab->title : QStringLiteral("Untitled");
  started.connection = connection ? connection->name : QString();
  started.origin = origin;
  started.isNotebook = notebook;
  if (profile) {
    started.profileID = profile->id;
    started.profileName = profile->name;
    started.profileAccentHex = profile->accentHex;
  }
  log.append(started);
  const QList<NotebookCell> all = cells(tabID);
  for (const QString& cellID : cellIDs) {
    const NotebookCell* cell = findCell(all, cellID);
    if (!cell || cell->kind != NotebookCellKind::sql) continue;
    const QStringList statements = splitStatements(cell->source);
    std::optional<std::int64_t> cellIndex;
    if (notebook) cellIndex = all.indexOf(*cell) + 1;
    for (qsizetype i = 0; i < statements.size(); ++i) {
      const std::int64_t n = i + 1;
      if (statementNumbers && !statementNumbers->contains(n)) continue;
      ActivityEvent queued = statementEvent(ActivityEventType::queryQueued, sessionID, cellID, n, now);
      queued.tabID = tabID;
      queued.title = started.title;
      queued.connection = started.connection;
      queued.cellIndex = cellIndex;
      queued.statementIndex = n;
      queued.sql = statements[i];
      log.append(queued);
    }
  }
}

WendriftKit::Task<void> DocumentStore::runJob(QString sessionID, QStringList cellIDs, QString tabID, bool isAll,
                                              std::optional<QSet<std::int64_t>> statementNumbers, bool stopOnError) {
  QPointer<DocumentStore> self(this);
  if (WendriftKit::isCancelled()) {
    // Cancelled before its turn: nothing runs, and the session must not keep the tab busy.
    finishRunSession(sessionID);
    co_return;
  }
  // The old results go while the session opens: the drop is the engine's first job, so every
  // commit of the run comes after it.
  // The tab's engine, when open, is on one thread for the drop too (the cells take their own
  // share of the engine they write to).
  std::optional<WendriftKit::Task<void>> dropping;
  const std::shared_ptr<AnalysisEngine> engine = host->analysisStore().analysisEngineByTab().value(tabID);
  if (engine) {
    DocumentEngine::Work hold = [](AnalysisEngine& e) { e.holdOneThreadForRun(); };
    (void)DocumentEngine::call(engine, hold);
  }
  if (isAll) dropping = dropAllResults(tabID);
  std::exception_ptr failure;
  try {
    co_await executeRun(cellIDs, tabID, sessionID, statementNumbers, stopOnError);
  } catch (...) {
    failure = std::current_exception();
  }
  if (dropping) co_await dropping->completion();
  if (engine) {
    DocumentEngine::Work release = [](AnalysisEngine& e) { e.releaseOneThreadForRun(); };
    co_await DocumentEngine::call(engine, release);
  }
  if (failure) std::rethrow_exception(failure);
  if (!self) co_return;
  finishRunSession(sessionID);
}

WendriftKit::Task<void> DocumentStore::dropAllResults(QString tabID) {
  if (auto engine = host->analysisStore().analysisEngineByTab().value(tabID)) {
    DocumentEngine::Work dropEveryResult = [](AnalysisEngine& e) { e.dropAllResults(); };
    co_await DocumentEngine::call(engine, dropEveryResult);
  }
}

void DocumentStore::finishRunSession(const QString& sessionID) {
  const RunSession* found = runSessions.find(sessionID);
  if (!found) return;
  const RunSession session = *found;
  runSessions.remove(sessionID);
  sessionTask.erase(sessionID);
  m_sessionRegistration.remove(sessionID);
  host->activityLog().completeSession(sessionID);
  const QString& tabID = session.tabID;
  if (!sessionsForTab(tabID).isEmpty()) return;
  if (session.status == RunSession::Status::running) {
    if (session.firstFailedCellID) {
      host->notifyRunFailed(tabID, *session.firstFailedCellID);
    } else if (session.lastResultCellID && session.lastResultTable) {
      host->notifyResultsReady(tabID, *session.lastResultTable);
    }
  }
  if (const auto start = notebookRunStartByTab.constFind(tabID); start != notebookRunStartByTab.cend()) {
    notebookRunElapsedByTab.insert(tabID, double(start->msecsTo(wallDateTime(host->clock()))) / 1000.0);
    notebookRunStartByTab.remove(tabID);
  }
  bool refresh = isNotebookTab(*host, tabID);
  if (!refresh) {
    for (const NotebookCell& cell : cells(tabID)) refresh = refresh || cell.kind == NotebookCellKind::chart;
  }
  if (refresh) {
    QPointer<DocumentStore> self(this);
    (void)enqueueRun(tabID, false, [self, tabID]() -> WendriftKit::Task<void> {
      if (!self) return []() -> WendriftKit::Task<void> { co_return; }();
      return DocumentEngine::discard(self->refreshLocalSchema(tabID));
    });
  }
}

// ---------------------------------------------------------------------------------------------
// The run driver

QStringList DocumentStore::sessionSetupStatements(const QString& tabID, const Connection& connection) const {
  QStringList statements = splitStatements(connection.setupSQL);
  statements.append(splitStatements(notebookSetupSQLByTab->value(tabID)));
  return statements;
}

WendriftKit::Task<void> DocumentStore::reloadLiveParameterValues(QString tabID) {
  Q_UNUSED(tabID);
  co_return;
}

WendriftKit::Task<void> DocumentStore::executeRun(QStringList cellIDs, QString tabID, QString sessionID,
                                                  std::optional<QSet<std::int64_t>> statementNumbers,
                                                  bool stopOnError) {
  QPointer<DocumentStore> self(this);
  const QList<NotebookCell> runCells = cells(tabID);
  bool anyRunnable = false;
  for (const QString& id : cellIDs) {
    const NotebookCell* cell = findCell(runCells, id);
    if (cell && isRunnableSQL(*cell)) {
      anyRunnable = true;
      break;
    }
  }
  std::shared_ptr<DatabaseSession> session;
  std::optional<QString> failure;
  if (anyRunnable) {
    const ConnectionReadiness readiness = host->connectionReadiness(tabID);
    if (const auto* notReady = std::get_if<ConnectionReadiness::NotReady>(&readiness.value)) {
      failure = notReady->reason;
    } else {
      const auto& ready = std::get<ConnectionReadiness::Ready>(readiness.value);
      const QStringList setup = sessionSetupStatements(tabID, ready.connection);
      std::exception_ptr error;
      try {
        session = co_await host->database().openSession(ready.config, setup, ConnectionLimiter::Lane::interactive);
      } catch (...) {
        error = std::current_exception();
      }
      if (!self) {
        if (session) co_await session->release();
        co_return;
      }
      if (error) {
        if (isCancellation(error) || WendriftKit::isCancelled()) co_return;
        failure = WendriftAI::userMessage(error);
        host->updateConnectionHealth(ready.connection.id, false, failure);
      } else {
        host->updateConnectionHealth(ready.connection.id, true, std::nullopt);
      }
    }
  }
  const auto pending = std::make_shared<PendingCommits>();
  std::exception_ptr escaped;
  try {
    for (const QString& id : cellIDs) {
      if (WendriftKit::isCancelled() || !self) break;
      if (pending->saveFailed && stopOnError) break;
      const NotebookCell* cell = findCell(runCells, id);
      if (!cell) continue;
      if (!isRunnableSQL(*cell)) {
        if (const CellOutput* output = cellOutputs.find(id); output && output->running) setOutputRunning(id, false);
        continue;
      }
      if (session) {
        const bool ok = co_await executeCell(id, tabID, session, sessionID, statementNumbers, stopOnError, pending);
        if (!ok && stopOnError) break;
      } else {
        recordCellFailure(*cell, runCells.indexOf(*cell), tabID, failure.value_or(QString()), sessionID,
                          statementNumbers);
        if (stopOnError) break;
      }
    }
    if (session) co_await session->release();
  } catch (...) {
    escaped = std::current_exception();
  }
  // The run ends once the outputs of its ended cells are out, a stopped run's too.
  if (pending->committing) co_await pending->committing->completion();
  for (const std::shared_ptr<AnalysisEngine>& engine : pending->oneThread) {
    DocumentEngine::Work release = [](AnalysisEngine& e) { e.releaseOneThreadForRun(); };
    co_await DocumentEngine::call(engine, release);
  }
  if (escaped) std::rethrow_exception(escaped);
}

void DocumentStore::recordCellFailure(const NotebookCell& cell, std::int64_t position, const QString& tabID,
                                      const QString& message, const QString& sessionID,
                                      const std::optional<QSet<std::int64_t>>& statementNumbers) {
  CellOutput output;
  if (statementNumbers) {
    if (const CellOutput* existing = cellOutputs.find(cell.id)) output = *existing;
  }
  output.message = message;
  output.isError = true;
  output.running = false;
  cellOutputs.set(cell.id, output);
  const std::int64_t count = splitStatements(cell.source).size();
  const QDateTime now = wallDateTime(host->clock());
  std::int64_t first = 0;
  for (std::int64_t n = 1; n <= count; ++n) {
    if (statementNumbers && !statementNumbers->contains(n)) continue;
    if (first == 0) first = n;
    ActivityEvent event = statementEvent(ActivityEventType::queryFailed, sessionID, cell.id, n, now);
    event.errorMessage = message;
    host->activityLog().append(event);
  }
  // The failed badge sends the user to the console, so the reason stands there too: one line for
  // the cell, at its first chosen statement.
  appendConsoleEntry(ConsoleEntry{WendriftAI::uuidV7String(), position + 1, std::max<std::int64_t>(first, 1),
                                  std::nullopt, QString(), message, std::nullopt, true, false},
                     tabID);
}

void DocumentStore::setOutputRunning(const QString& cellID, bool running) {
  cellOutputs.modify(cellID, [&](CellOutput& output) { output.running = running; });
}

// ---------------------------------------------------------------------------------------------
// The cell run

struct DocumentStore::CellRun {
  NotebookCell cell;
  QString tabID;
  QString sessionID;
  std::optional<QSet<std::int64_t>> statementNumbers;
  QStringList statements;
  std::shared_ptr<AnalysisEngine> engine;
  std::int64_t generation = 0;
  std::int64_t executionCount = 0;
  std::int64_t position = 0;
  bool isNotebook = false;
  std::uint64_t registration = 0;
  // 0-based statement index to its staging table.
  std::map<std::int64_t, QString> stagedTables;
  // The statements of `stagedTables` whose rows are held for the commit (no staging table).
  std::map<std::int64_t, std::shared_ptr<const AnalysisEngine::HeldRows>> heldRows;
  QList<StatementResult> results;
  bool anyFailed = false;

  QString finalName(std::int64_t n) const { return resultTableName(cell.ordinal, n, isNotebook); }
  // The commit of the statement at 0-based index `k`, as the engine takes it.
  AnalysisEngine::ResultCommit commitOf(std::int64_t k, const QString& staging) const {
    const std::int64_t n = k + 1;
    AnalysisEngine::ResultCommit commit{staging, finalName(n), position + 1, n, statements.value(k),
                                        std::nullopt, std::nullopt, nullptr};
    if (const auto held = heldRows.find(k); held != heldRows.end()) commit.held = held->second;
    for (const StatementResult& r : results) {
      if (r.index != n) continue;
      commit.durationSeconds = r.duration;
      if (r.result) commit.rowCount = r.result->totalRows.value_or(r.result->rows.size());
    }
    return commit;
  }
  // Every result of the cell, to replace its old ones.
  AnalysisEngine::CellResults cellResults() const {
    AnalysisEngine::CellResults out{cell.id, {}};
    for (const auto& [k, staging] : stagedTables) out.commits.append(commitOf(k, staging));
    return out;
  }
  // The staging tables made in the engine (the held results have none).
  std::map<std::int64_t, QString> stagingInEngine() const {
    std::map<std::int64_t, QString> made;
    for (const auto& [k, name] : stagedTables) {
      if (!heldRows.count(k)) made.emplace(k, name);
    }
    return made;
  }
};

void DocumentStore::queueCellCommit(std::shared_ptr<PendingCommits> pending, std::shared_ptr<CellRun> run) {
  pending->waiting.push_back(std::move(run));
  if (!pending->committing || pending->committing->isDone()) pending->committing = commitWaitingCells(pending);
}

WendriftKit::Task<void> DocumentStore::commitWaitingCells(std::shared_ptr<PendingCommits> pending) {
  QPointer<DocumentStore> self(this);
  while (!pending->waiting.empty()) {
    // One engine per commit: a run whose tab changed engines meanwhile commits each in turn.
    std::vector<std::shared_ptr<CellRun>> group;
    const std::shared_ptr<AnalysisEngine> engine = pending->waiting.front()->engine;
    while (!pending->waiting.empty() && pending->waiting.front()->engine == engine) {
      std::shared_ptr<CellRun> run = std::move(pending->waiting.front());
      pending->waiting.pop_front();
      if (runGenerations.isCurrent(run->cell.id, run->generation)) {
        group.push_back(std::move(run));
      } else {
        // A newer run of the cell owns its output.
        const std::map<std::int64_t, QString> staging = run->stagingInEngine();
        co_await DocumentEngine::dropTables(staging, engine);
        if (!self) co_return;
      }
    }
    if (group.empty()) continue;
    QList<AnalysisEngine::CellResults> cells;
    for (const auto& run : group) cells.append(run->cellResults());
    DocumentEngine::Work together = [cells](AnalysisEngine& e) { e.replaceCellsResults(cells); };
    // Should the shared commit fail, each cell commits on its own, so that one cell's failure
    // costs no other cell its results (the held rows are still in memory).
    const bool committed = !(co_await DocumentEngine::attempt(engine, together));
    if (!self) co_return;
    for (const auto& run : group) {
      const bool ok = co_await finishCell(*run, committed);
      if (!self) co_return;
      if (!ok && !run->anyFailed) pending->saveFailed = true;
    }
  }
}

WendriftKit::Task<bool> DocumentStore::executeCell(QString cellID, QString tabID,
                                                   std::shared_ptr<DatabaseSession> session, QString sessionID,
                                                   std::optional<QSet<std::int64_t>> statementNumbers,
                                                   bool stopOnError, std::shared_ptr<PendingCommits> pending) {
  QPointer<DocumentStore> self(this);
  const QList<NotebookCell> all = cells(tabID);
  const NotebookCell* found = findCell(all, cellID);
  if (!found || found->kind != NotebookCellKind::sql) co_return true;
  CellRun run;
  run.cell = *found;
  run.tabID = tabID;
  run.sessionID = sessionID;
  run.statementNumbers = statementNumbers;
  run.statements = splitStatements(run.cell.source);
  if (run.statements.isEmpty()) co_return true;
  if (statementNumbers) {
    bool any = false;
    for (std::int64_t n = 1; n <= run.statements.size(); ++n) any = any || statementNumbers->contains(n);
    if (!any) {
      if (cellOutputs.contains(cellID)) setOutputRunning(cellID, false);
      co_return true;
    }
  }
  run.registration = m_sessionRegistration.value(sessionID, 0);
  try {
    run.engine = co_await host->analysisStore().engineForTab(tabID);
  } catch (...) {
    run.engine = nullptr;  // a cancelled lookup meets the cancellation before the first statement
  }
  if (!self) co_return true;
  if (pending && run.engine &&
      std::find(pending->oneThread.cbegin(), pending->oneThread.cend(), run.engine) ==
          pending->oneThread.cend()) {
    // Queued before the cell's own work on the engine, so it is not awaited.
    pending->oneThread.push_back(run.engine);
    DocumentEngine::Work hold = [](AnalysisEngine& e) { e.holdOneThreadForRun(); };
    (void)DocumentEngine::call(run.engine, hold);
  }
  run.generation = runGenerations.advance(cellID);
  setOutputRunning(cellID, true);
  run.executionCount = nextExecutionCount(tabID);
  run.position = all.indexOf(run.cell);
  run.isNotebook = isNotebookTab(*host, tabID);
  if (!parametersByTab->value(tabID).isEmpty()) {
    co_await reloadLiveParameterValues(tabID);
    if (!self) co_return true;
  }

  // The two ways out before the end of the cell. Superseded: a newer run of the cell owns its
  // output. Cancelled: only what this run created goes.
  auto superseded = [&]() -> WendriftKit::Task<void> {
    return DocumentEngine::dropTables(run.stagingInEngine(), run.engine);
  };

  const StreamingRowsGuard streamingGuard{self, cellID, run.generation};
  for (qsizetype i = 0; i < run.statements.size(); ++i) {
    const std::int64_t n = i + 1;
    const QString& text = run.statements[i];
    if (statementNumbers && !statementNumbers->contains(n)) continue;
    if (!runGenerations.isCurrent(cellID, run.generation)) {
      co_await superseded();
      co_return true;
    }
    host->activityLog().recordQueryStarted(sessionID, cellID, n);
    if (!run.isNotebook && runSessions.contains(sessionID)) {
      runSessions.modify(sessionID, [&](RunSession& s) { s.statementIndex = n; });
    }
    const QString staging = run.finalName(n) + QStringLiteral("__s") + QString::number(run.generation);
    const QString kind = statementKeyword(text);
    std::exception_ptr error;
    std::optional<DatabaseSession::StreamSummary> streamed;
    std::optional<QueryResult> collected;
    std::optional<HoldingResultSink> holding;
    try {
      WendriftKit::checkCancellation();
      const BoundStatement bound = parameterBindings(text, tabID);
      std::vector<SQLValue> values(bound.values.cbegin(), bound.values.cend());
      if (run.engine && !run.isNotebook) {
        const std::int64_t generation = run.generation;
        StoredRowsSink sink(run.engine, staging, clock(), [this, self, cellID, n, staging, generation](
                                                    const QStringList& columns, std::int64_t rows) {
          if (!self || !runGenerations.isCurrent(cellID, generation)) return;
          streamingRows.set(cellID, StreamingRows{n, staging, columns, rows});
        });
        streamed = co_await session->stream(bound.sql, std::move(values), &sink);
      } else if (run.engine) {
        holding.emplace(run.engine, staging);
        streamed = co_await session->stream(bound.sql, std::move(values), &*holding);
      } else {
        collected = co_await session->run(bound.sql, std::move(values), nullptr);
      }
    } catch (...) {
      error = std::current_exception();
    }
    if (!self) co_return true;
    const bool stagingMade = run.engine && (!holding || holding->isStreaming());
    if (error) {
      if (stagingMade) co_await DocumentEngine::dropTable(run.engine, staging);
      if (!self) co_return true;
      if (!runGenerations.isCurrent(cellID, run.generation)) {
        co_await superseded();
        co_return true;
      }
      if (WendriftKit::isCancelled() || isCancellation(error)) {
        co_await DocumentEngine::dropTables(run.stagingInEngine(), run.engine);
        if (!self) co_return true;
        // A newer run of the cell registered meanwhile owns its output.
        if (runGenerations.isCurrent(cellID, run.generation) &&
            m_cellRegistration.value(cellID, 0) == run.registration) {
          if (statementNumbers) {
            if (cellOutputs.contains(cellID)) setOutputRunning(cellID, false);
          } else {
            CellOutput output;
            output.message = runCancelledMessage();
            cellOutputs.set(cellID, output);
            // A query tab's tables of earlier runs stay, so their results come back on show under the
            // notice; the notice does not wait for the read, which may queue behind commits. A
            // notebook cell shows the notice alone: its earlier result would read as this run's.
            if (run.engine && !run.isNotebook) {
              CellOutput saved = co_await DocumentEngine::savedResultsOutput(run.engine, cellID);
              if (!self) co_return true;
              saved.message = output.message;
              const CellOutput* now = cellOutputs.find(cellID);
              if (!saved.statements.isEmpty() && now && *now == output) cellOutputs.set(cellID, saved);
            }
          }
        }
        co_return true;
      }
      const QString message = WendriftAI::userMessage(error);
      StatementResult failed;
      failed.index = n;
      failed.message = message;
      failed.isError = true;
      failed.kind = kind;
      run.results.append(failed);
      appendConsoleEntry(ConsoleEntry{WendriftAI::uuidV7String(), run.position + 1, n, run.executionCount, kind,
                                      message, std::nullopt, true, false},
                         tabID);
      ActivityEvent event = statementEvent(ActivityEventType::queryFailed, sessionID, cellID, n,
                                           wallDateTime(host->clock()));
      event.errorMessage = message;
      host->activityLog().append(event);
      run.anyFailed = true;
      if (stopOnError) break;
      continue;
    }
    if (!runGenerations.isCurrent(cellID, run.generation)) {
      if (stagingMade) co_await DocumentEngine::dropTable(run.engine, staging);
      co_await superseded();
      co_return true;
    }
    StatementResult result;
    result.index = n;
    result.kind = kind;
    ActivityEvent event =
        statementEvent(ActivityEventType::queryCompleted, sessionID, cellID, n, wallDateTime(host->clock()));
    QString summary = QStringLiteral("Executed");
    double duration = 0;
    if (streamed) {
      duration = streamed->duration;
      if (!streamed->columns.isEmpty()) {
        run.stagedTables[i] = staging;
        if (holding && holding->held()) run.heldRows[i] = holding->held();
        result.result = QueryResult{streamed->columns, {}, duration, false, streamed->rowCount};
        summary = rowsSummary(streamed->rowCount, false);
        event.rowCount = streamed->rowCount;
      } else {
        // The sink may have made an empty table for a statement without a result set.
        if (stagingMade) co_await DocumentEngine::dropTable(run.engine, staging);
        if (!self) co_return true;
      }
    } else if (collected) {
      duration = collected->duration;
      if (!collected->columns.isEmpty()) {
        result.result = *collected;
        const std::int64_t count = collected->totalRows.value_or(collected->rows.size());
        summary = rowsSummary(count, !collected->totalRows && collected->truncated);
        event.rowCount = count;
      }
    }
    result.duration = duration;
    if (!result.result) result.message = QStringLiteral("Executed in ") + WendriftKit::formatDuration(duration) + QLatin1Char('.');
    run.results.append(result);
    appendConsoleEntry(ConsoleEntry{WendriftAI::uuidV7String(), run.position + 1, n, run.executionCount, kind, summary,
                                    duration, false, false},
                       tabID);
    host->activityLog().append(event);
  }
  if (pending && run.engine && run.isNotebook && !statementNumbers) {
    // Its output appears once its results are committed; the run goes on meanwhile.
    const bool ok = !run.anyFailed;
    queueCellCommit(pending, std::make_shared<CellRun>(std::move(run)));
    co_return ok;
  }
  co_return co_await finishCell(run, false);
}

WendriftKit::Task<bool> DocumentStore::finishCell(CellRun& run, bool committedBefore) {
  QPointer<DocumentStore> self(this);
  const QString cellID = run.cell.id;
  bool failed = run.anyFailed;
  std::optional<QString> lastSaved;
  if (run.engine) {
    // A whole cell's old results go and its new ones come in one transaction, one write to
    // disk (or one shared with other cells, before this); when that fails, the steps below go
    // one by one so that each statement reports its own failure.
    bool committed = committedBefore;
    if (!committed && !run.statementNumbers) {
      const AnalysisEngine::CellResults whole = run.cellResults();
      DocumentEngine::Work replace = [whole](AnalysisEngine& e) { e.replaceCellResults(whole.cellID, whole.commits); };
      const std::exception_ptr wholeError = co_await DocumentEngine::attempt(run.engine, replace);
      committed = !wholeError;
      if (!self) co_return true;
    }
    if (committed) {
      for (const auto& entry : run.stagedTables) {
        const std::int64_t n = entry.first + 1;
        for (StatementResult& r : run.results) {
          if (r.index == n) r.tableName = run.finalName(n);
        }
        lastSaved = run.finalName(n);
      }
    }
    if (committed) {
      // Nothing of the cell's old results is left to remove.
    } else if (!run.statementNumbers) {
      DocumentEngine::Work deleteCellResults = [cellID](AnalysisEngine& e) { e.deleteResults(cellID); };
      co_await DocumentEngine::call(run.engine, deleteCellResults);
    } else {
      for (std::int64_t k : *run.statementNumbers) {
        if (run.stagedTables.count(k - 1)) continue;
        const QString name = run.finalName(k);
        DocumentEngine::Work dropOldTable = [name](AnalysisEngine& e) { e.dropResultTable(name); };
        co_await DocumentEngine::call(run.engine, dropOldTable);
      }
    }
    if (!self) co_return true;
    for (const auto& entry : run.stagedTables) {
      if (committed) break;
      const std::int64_t n = entry.first + 1;
      const QString finalName = run.finalName(n);
      const QString stagingName = entry.second;
      const AnalysisEngine::ResultCommit one = run.commitOf(entry.first, stagingName);
      const QString cellIDText = cellID;
      DocumentEngine::Work commit = [one, cellIDText](AnalysisEngine& e) { e.commitResults(one, cellIDText); };
      std::exception_ptr error = co_await DocumentEngine::attempt(run.engine, commit);
      if (!self) co_return true;
      if (!error) {
        for (StatementResult& r : run.results) {
          if (r.index == n) r.tableName = finalName;
        }
        lastSaved = finalName;
      } else {
        const QString text = QStringLiteral("Couldn\u2019t save the result table: ") + WendriftAI::userMessage(error);
        for (StatementResult& r : run.results) {
          if (r.index != n) continue;
          r = StatementResult{n, std::nullopt, text, std::nullopt, true, std::nullopt, r.kind};
          appendConsoleEntry(ConsoleEntry{WendriftAI::uuidV7String(), run.position + 1, n, run.executionCount, r.kind,
                                          text, std::nullopt, true, false},
                             run.tabID);
        }
        ActivityEvent event = statementEvent(ActivityEventType::queryFailed, run.sessionID, cellID, n,
                                             wallDateTime(host->clock()));
        event.errorMessage = text;
        host->activityLog().append(event);
        failed = true;
        // A failed commit leaves the staging table; a committed one was renamed.
        if (!one.held) {
          DocumentEngine::Work dropStaging = [stagingName](AnalysisEngine& e) { e.dropResultTable(stagingName); };
          co_await DocumentEngine::call(run.engine, dropStaging);
          if (!self) co_return true;
        }
      }
    }
    if (runSessions.contains(run.sessionID)) {
      if (lastSaved) {
        runSessions.modify(run.sessionID, [&](RunSession& s) {
          s.lastResultCellID = cellID;
          s.lastResultTable = lastSaved;
        });
      } else if (failed && !runSessions.find(run.sessionID)->firstFailedCellID) {
        runSessions.modify(run.sessionID, [&](RunSession& s) { s.firstFailedCellID = cellID; });
      }
    }
  }

  CellOutput output;
  QList<StatementResult> merged = run.results;
  if (run.statementNumbers) {
    if (const CellOutput* base = cellOutputs.find(cellID)) output = *base;
    merged.clear();
    for (const StatementResult& r : output.statements) {
      if (!run.statementNumbers->contains(r.index)) merged.append(r);
    }
    merged.append(run.results);
    merged = statementResultsInOrder(std::move(merged));
    bool anyError = false;
    for (const StatementResult& r : run.results) anyError = anyError || r.isError;
    output.isError = anyError;
    if (lastSaved) output.tableName = lastSaved;
  } else {
    output.isError = failed;
    output.tableName = lastSaved;
  }
  output.statements = merged;
  output.duration.reset();
  output.result.reset();
  for (const StatementResult& r : merged) {
    if (r.duration) output.duration = output.duration.value_or(0) + *r.duration;
    if (r.result) output.result = r.result;
  }
  output.message.reset();
  if (!run.results.isEmpty() && !run.results.last().result) output.message = run.results.last().message;
  output.running = false;
  output.executionCount = run.executionCount;
  output.ranSource = run.cell.source;
  cellOutputs.set(cellID, output);
  co_return !failed;
}

}  // namespace Wendrift
