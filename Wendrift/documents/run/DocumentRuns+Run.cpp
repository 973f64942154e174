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
#include "documents/run/DocumentRunHost.h"
#include "documents/run/DocumentRuns.h"
#include "documents/run/DocumentStoreHost.h"
#include "documents/run/DocumentEngine.h"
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
  QPointer<DocumentRuns> store;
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
struct DocumentRuns::PendingCommits {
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

std::int64_t DocumentRuns::nextExecutionCount(const QString& tabID) {
  const std::int64_t next = notebookExecCount.value(tabID, 0) + 1;
  notebookExecCount.insert(tabID, next);
  return next;
}

void DocumentRuns::runAll(const QString& tabID) {
  Q_ASSERT(app());
  if (app()->hasRunningExport(tabID)) return;
  WendriftKit::emitSignpostEvent("run-all", tabID);
  const QList<RunSession> sessions = sessionsForTab(tabID);
  for (const RunSession& session : sessions) {
    if (session.isAll) return;
  }
  if (sessions.isEmpty()) notebookRunStartByTab.insert(tabID, wallDateTime(app()->clock()));
  appendRunSeparator(tabID);
  clearOutputs(tabID);
  QStringList cellIDs;
  for (const NotebookCell& cell : m_document.cells(tabID)) {
    if (cell.kind == NotebookCellKind::sql) cellIDs.append(cell.id);
  }
  startRun(cellIDs, tabID, true, std::nullopt, true);
}

void DocumentRuns::runCell(const QString& cellID, const QString& tabID, std::optional<std::int64_t> statementIndex) {
  Q_ASSERT(app());
  if (app()->hasRunningExport(tabID)) return;
  if (sessionsForTab(tabID).isEmpty()) notebookRunStartByTab.insert(tabID, wallDateTime(app()->clock()));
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

void DocumentRuns::runStatements(const QList<std::int64_t>& statementNumbers, const QString& tabID, bool stopOnError) {
  Q_ASSERT(app());
  if (app()->hasRunningExport(tabID) || !sessionsForTab(tabID).isEmpty()) return;
  const QList<NotebookCell> all = m_document.cells(tabID);
  if (all.isEmpty()) return;
  const NotebookCell& cell = all.first();
  const std::int64_t limit = std::max<std::int64_t>(1, splitStatements(cell.source).size());
  const QSet<std::int64_t> numbers =
      statementNumbersWithin(QSet<std::int64_t>(statementNumbers.cbegin(), statementNumbers.cend()), limit);
  if (numbers.isEmpty()) return;
  notebookRunStartByTab.insert(tabID, wallDateTime(app()->clock()));
  appendRunSeparator(tabID);
  stopActiveSessions(cell.id);
  setOutputRunning(cell.id, true);
  startRun({cell.id}, tabID, false, numbers, stopOnError);
}

void DocumentRuns::runSelection(const QStringList& cellIDs, const QString& tabID, bool stopOnError) {
  Q_ASSERT(app());
  if (app()->hasRunningExport(tabID) || !sessionsForTab(tabID).isEmpty()) return;
  const QList<NotebookCell> all = m_document.cells(tabID);
  QStringList chosen;
  for (const QString& id : cellIDs) {
    const NotebookCell* cell = findCell(all, id);
    if (cell && cell->kind == NotebookCellKind::sql) chosen.append(id);
  }
  if (chosen.isEmpty()) return;
  notebookRunStartByTab.insert(tabID, wallDateTime(app()->clock()));
  appendRunSeparator(tabID);
  for (const QString& id : chosen) cellOutputs.remove(id);
  startRun(chosen, tabID, false, std::nullopt, stopOnError);
}

void DocumentRuns::startRun(const QStringList& cellIDs, const QString& tabID, bool isAll,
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
  session.startedAt = wallDateTime(app()->clock());
  if (statementNumbers && statementNumbers->size() == 1) session.statementIndex = *statementNumbers->cbegin();
  runSessions.set(sessionID, session);
  QPointer<DocumentRuns> self(this);
  // Runs even when cancelled before its turn, so that a skipped run's session ends at once.
  auto task = enqueueRun(tabID, true, [self, sessionID, cellIDs, tabID, isAll, statementNumbers, stopOnError] {
    if (!self) return []() -> WendriftKit::Task<void> { co_return; }();
    return self->runJob(sessionID, cellIDs, tabID, isAll, statementNumbers, stopOnError);
  });
  if (runSessions.contains(sessionID)) sessionTask.insert_or_assign(sessionID, task);
}

void DocumentRuns::logRunQueued(const QString& sessionID, const QStringList& cellIDs, const QString& tabID,
                                 Activity::Origin origin, const std::optional<QSet<std::int64_t>>& statementNumbers) {
  const auto tab = app()->tab(tabID);
  const bool notebook = tab && tab->kind == TabKind::notebook;
  const auto connection = app()->connection(tabID);
  const auto profile = app()->profileSnapshot(tabID);
  const QDateTime now = wallDateTime(app()->clock());
  ActivityLog& log = app()->activityLog();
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
  const QList<NotebookCell> all = m_document.cells(tabID);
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

WendriftKit::Task<void> DocumentRuns::runJob(QString sessionID, QStringList cellIDs, QString tabID, bool isAll,
                                              std::optional<QSet<std::int64_t>> statementNumbers, bool stopOnError) {
  QPointer<DocumentRuns> self(this);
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
  const std::shared_ptr<AnalysisEngine> engine = app()->analysisStore().analysisEngineByTab().value(tabID);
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

WendriftKit::Task<void> DocumentRuns::dropAllResults(QString tabID) {
  if (auto engine = app()->analysisStore().analysisEngineByTab().value(tabID)) {
    DocumentEngine::Work dropEveryResult = [](AnalysisEngine& e) { e.dropAllResults(); };
    co_await DocumentEngine::call(engine, dropEveryResult);
  }
}

void DocumentRuns::finishRunSession(const QString& sessionID) {
  const RunSession* found = runSessions.find(sessionID);
  if (!found) return;
  const RunSession session = *found;
  runSessions.remove(sessionID);
  sessionTask.erase(sessionID);
  m_sessionRegistration.remove(sessionID);
  app()->activityLog().completeSession(sessionID);
  const QString& tabID = session.tabID;
  if (!sessionsForTab(tabID).isEmpty()) return;
  if (session.status == RunSession::Status::running) {
    if (session.firstFailedCellID) {
      app()->notifyRunFailed(tabID, *session.firstFailedCellID);
    } else if (session.lastResultCellID && session.lastResultTable) {
      app()->notifyResultsReady(tabID, *session.lastResultTable);
    }
  }
  if (const auto start = notebookRunStartByTab.constFind(tabID); start != notebookRunStartByTab.cend()) {
    notebookRunElapsedByTab.insert(tabID, double(start->msecsTo(wallDateTime(app()->clock()))) / 1000.0);
    notebookRunStartByTab.remove(tabID);
  }
  bool refresh = isNotebookTab(*app(), tabID);
  if (!refresh) {
    for (const NotebookCell& cell : m_document.cells(tabID)) refresh = refresh || cell.kind == NotebookCellKind::chart;
  }
  if (refresh) {
    QPointer<DocumentRuns> self(this);
    (void)enqueueRun(tabID, false, [self, tabID]() -> WendriftKit::Task<void> {
      if (!self) return []() -> WendriftKit::Task<void> { co_return; }();
      return DocumentEngine::discard(self->refreshLocalSchema(tabID));
    });
  }
}

// ---------------------------------------------------------------------------------------------
// The run driver

QStringList DocumentRuns::sessionSetupStatements(const QString& tabID, const Connection& connection) const {
  QStringList statements = splitStatements(connection.setupSQL);
  statements.append(splitStatements(notebookSetupSQLByTab->value(tabID)));
  return statements;
}

WendriftKit::Task<void> DocumentRuns::reloadLiveParameterValues(QString tabID) {
  Q_UNUSED(tabID);
  co_return;
}

WendriftKit::Task<void> DocumentRuns::executeRun(QStringList cellIDs, QString tabID, QString sessionID,
                                                  std::optional<QSet<std::int64_t>> statementNumbers,
                                                  bool stopOnError) {
  QPointer<DocumentRuns> self(this);
  const QList<NotebookCell> runCells = m_document.cells(tabID);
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
    const ConnectionReadiness readiness = app()->connectionReadiness(tabID);
    if (const auto* notReady = std::get_if<ConnectionReadiness::NotReady>(&readiness.value)) {
      failure = notReady->reason;
    } else {
      const auto& ready = std::get<ConnectionReadiness::Ready>(readiness.value);
      const QStringList setup = sessionSetupStatements(tabID, ready.connection);
      std::exception_ptr error;
      try {
        session = co_await app()->database().openSession(ready.config, setup, ConnectionLimiter::Lane::interactive);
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
        app()->updateConnectionHealth(ready.connection.id, false, failure);
      } else {
        app()->updateConnectionHealth(ready.connection.id, true, std::nullopt);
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

void DocumentRuns::recordCellFailure(const NotebookCell& cell, std::int64_t position, const QString& tabID,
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
  const QDateTime now = wallDateTime(app()->clock());
  std::int64_t first = 0;
  for (std::int64_t n = 1; n <= count; ++n) {
    if (statementNumbers && !statementNumbers->contains(n)) continue;
    if (first == 0) first = n;
    ActivityEvent event = statementEvent(ActivityEventType::queryFailed, sessionID, cell.id, n, now);
    event.errorMessage = message;
    app()->activityLog().append(event);
  }
  // The failed badge sends the user to the console, so the reason stands there too: one line for
  // the cell, at its first chosen statement.
  appendConsoleEntry(ConsoleEntry{WendriftAI::uuidV7String(), position + 1, std::max<std::int64_t>(first, 1),
                                  std::nullopt, QString(), message, std::nullopt, true, false},
                     tabID);
}

void DocumentRuns::setOutputRunning(const QString& cellID, bool running) {
  cellOutputs.modify(cellID, [&](CellOutput& output) { output.running = running; });
}

// ---------------------------------------------------------------------------------------------
// The cell run

struct DocumentRuns::CellRun {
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

void DocumentRuns::queueCellCommit(std::shared_ptr<PendingCommits> pending, std::shared_ptr<CellRun> run) {
  pending->waiting.push_back(std::move(run));
  if (!pending->committing || pending->committing->isDone()) pending->committing = commitWaitingCells(pending);
}

WendriftKit::Task<void> DocumentRuns::commitWaitingCells(std::shared_ptr<PendingCommits> pending) {
  QPointer<DocumentRuns> self(this);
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

// The cell's statements in turn, then its results saved: a notebook cell of a whole run waits
// for a commit shared with the run's other cells, any other cell saves its own at once.
WendriftKit::Task<bool> DocumentRuns::executeCell(QString cellID, QString tabID,
                                                   std::shared_ptr<DatabaseSession> session, QString sessionID,
                                                   std::optional<QSet<std::int64_t>> statementNumbers,
                                                   bool stopOnError, std::shared_ptr<PendingCommits> pending) {
  QPointer<DocumentRuns> self(this);
  std::optional<CellRun> prepared = prepareCellRun(cellID, tabID, sessionID, statementNumbers);
  if (!prepared) co_return true;
  CellRun& run = *prepared;
  if (!co_await beginCellRun(run, pending.get())) co_return true;
  const StreamingRowsGuard streamingGuard{self, cellID, run.generation};
  for (qsizetype i = 0; i < run.statements.size(); ++i) {
    const StatementStep step = co_await runStatement(run, i, *session, stopOnError);
    if (!self || step == StatementStep::cellEnded) co_return true;
    if (step == StatementStep::stopCell) break;
  }
  if (pending && run.engine && run.isNotebook && !statementNumbers) {
    // Its output appears once its results are committed; the run goes on meanwhile.
    const bool ok = !run.anyFailed;
    queueCellCommit(pending, std::make_shared<CellRun>(std::move(run)));
    co_return ok;
  }
  co_return co_await finishCell(run, false);
}

std::optional<DocumentRuns::CellRun> DocumentRuns::prepareCellRun(
    const QString& cellID, const QString& tabID, const QString& sessionID,
    const std::optional<QSet<std::int64_t>>& statementNumbers) {
  const QList<NotebookCell> all = m_document.cells(tabID);
  const NotebookCell* found = findCell(all, cellID);
  if (!found || found->kind != NotebookCellKind::sql) return std::nullopt;
  CellRun run;
  run.cell = *found;
  run.tabID = tabID;
  run.sessionID = sessionID;
  run.statementNumbers = statementNumbers;
  run.statements = splitStatements(run.cell.source);
  if (run.statements.isEmpty()) return std::nullopt;
  if (statementNumbers) {
    bool any = false;
    for (std::int64_t n = 1; n <= run.statements.size(); ++n) any = any || statementNumbers->contains(n);
    if (!any) {
      if (cellOutputs.contains(cellID)) setOutputRunning(cellID, false);
      return std::nullopt;
    }
  }
  run.registration = m_sessionRegistration.value(sessionID, 0);
  run.position = all.indexOf(run.cell);
  run.isNotebook = isNotebookTab(*app(), tabID);
  return run;
}

WendriftKit::Task<bool> DocumentRuns::beginCellRun(CellRun& run, PendingCommits* pending) {
  QPointer<DocumentRuns> self(this);
  try {
    run.engine = co_await app()->analysisStore().engineForTab(run.tabID);
  } catch (...) {
    run.engine = nullptr;  // a cancelled lookup meets the cancellation before the first statement
  }
  if (!self) co_return false;
  if (pending && run.engine &&
      std::find(pending->oneThread.cbegin(), pending->oneThread.cend(), run.engine) ==
          pending->oneThread.cend()) {
    // Queued before the cell's own work on the engine, so it is not awaited.
    pending->oneThread.push_back(run.engine);
    DocumentEngine::Work hold = [](AnalysisEngine& e) { e.holdOneThreadForRun(); };
    (void)DocumentEngine::call(run.engine, hold);
  }
  run.generation = runGenerations.advance(run.cell.id);
  setOutputRunning(run.cell.id, true);
  run.executionCount = nextExecutionCount(run.tabID);
  if (m_document.hasParameters(run.tabID)) {
    co_await reloadLiveParameterValues(run.tabID);
    if (!self) co_return false;
  }
  co_return true;
}

// What one statement's call of the server left: its rows streamed into the engine (held in
// memory for a notebook's shared commit), collected without an engine, or its failure.
struct DocumentRuns::StatementOutcome {
  QString staging;
  QString kind;
  std::exception_ptr error;
  std::optional<DatabaseSession::StreamSummary> streamed;
  std::optional<QueryResult> collected;
  std::optional<HoldingResultSink> holding;
  bool stagingMade = false;
};

WendriftKit::Task<DocumentRuns::StatementStep> DocumentRuns::runStatement(CellRun& run, qsizetype i,
                                                                            DatabaseSession& session,
                                                                            bool stopOnError) {
  QPointer<DocumentRuns> self(this);
  const std::int64_t n = i + 1;
  const QString cellID = run.cell.id;
  if (run.statementNumbers && !run.statementNumbers->contains(n)) co_return StatementStep::next;
  if (!runGenerations.isCurrent(cellID, run.generation)) {
    co_await dropRunStaging(run);
    co_return StatementStep::cellEnded;
  }
  app()->activityLog().recordQueryStarted(run.sessionID, cellID, n);
  if (!run.isNotebook && runSessions.contains(run.sessionID)) {
    runSessions.modify(run.sessionID, [&](RunSession& s) { s.statementIndex = n; });
  }
  StatementOutcome outcome;
  outcome.staging = run.finalName(n) + QStringLiteral("__s") + QString::number(run.generation);
  outcome.kind = statementKeyword(run.statements[i]);
  co_await callServer(run, i, session, outcome);
  if (!self) co_return StatementStep::cellEnded;
  if (outcome.error) co_return co_await statementFailed(run, n, outcome, stopOnError);
  if (!runGenerations.isCurrent(cellID, run.generation)) {
    if (outcome.stagingMade) co_await DocumentEngine::dropTable(run.engine, outcome.staging);
    co_await dropRunStaging(run);
    co_return StatementStep::cellEnded;
  }
  co_await recordStatementResult(run, i, outcome, app()->activityLog());
  co_return self ? StatementStep::next : StatementStep::cellEnded;
}

WendriftKit::Task<void> DocumentRuns::dropRunStaging(const CellRun& run) {
  return DocumentEngine::dropTables(run.stagingInEngine(), run.engine);
}

WendriftKit::Task<void> DocumentRuns::callServer(CellRun& run, qsizetype i, DatabaseSession& session,
                                                  StatementOutcome& outcome) {
  QPointer<DocumentRuns> self(this);
  const std::int64_t n = i + 1;
  try {
    WendriftKit::checkCancellation();
    const BoundStatement bound = m_document.parameterBindings(run.statements[i], run.tabID, std::nullopt);
    std::vector<SQLValue> values(bound.values.cbegin(), bound.values.cend());
    if (run.engine && !run.isNotebook) {
      const QString cellID = run.cell.id;
      const QString staging = outcome.staging;
      const std::int64_t generation = run.generation;
      StoredRowsSink sink(run.engine, staging, m_document.clock(), [this, self, cellID, n, staging, generation](
                                                            const QStringList& columns, std::int64_t rows) {
        if (!self || !runGenerations.isCurrent(cellID, generation)) return;
        streamingRows.set(cellID, StreamingRows{n, staging, columns, rows});
      });
      outcome.streamed = co_await session.stream(bound.sql, std::move(values), &sink);
    } else if (run.engine) {
      outcome.holding.emplace(run.engine, outcome.staging);
      outcome.streamed = co_await session.stream(bound.sql, std::move(values), &*outcome.holding);
    } else {
      outcome.collected = co_await session.run(bound.sql, std::move(values), nullptr);
    }
  } catch (...) {
    outcome.error = std::current_exception();
  }
  outcome.stagingMade = run.engine && (!outcome.holding || outcome.holding->isStreaming());
}

WendriftKit::Task<DocumentRuns::StatementStep> DocumentRuns::statementFailed(CellRun& run, std::int64_t n,
                                                                               const StatementOutcome& outcome,
                                                                               bool stopOnError) {
  QPointer<DocumentRuns> self(this);
  const QString cellID = run.cell.id;
  if (outcome.stagingMade) co_await DocumentEngine::dropTable(run.engine, outcome.staging);
  if (!self) co_return StatementStep::cellEnded;
  if (!runGenerations.isCurrent(cellID, run.generation)) {
    co_await dropRunStaging(run);
    co_return StatementStep::cellEnded;
  }
  if (WendriftKit::isCancelled() || isCancellation(outcome.error)) {
    co_await dropRunStaging(run);
    if (!self) co_return StatementStep::cellEnded;
    // A newer run of the cell registered meanwhile owns its output.
    if (runGenerations.isCurrent(cellID, run.generation) &&
        m_cellRegistration.value(cellID, 0) == run.registration) {
      co_await showCellCancelled(run);
    }
    co_return StatementStep::cellEnded;
  }
  const QString message = WendriftAI::userMessage(outcome.error);
  StatementResult failed;
  failed.index = n;
  failed.message = message;
  failed.isError = true;
  failed.kind = outcome.kind;
  run.results.append(failed);
  appendConsoleEntry(ConsoleEntry{WendriftAI::uuidV7String(), run.position + 1, n, run.executionCount, outcome.kind,
                                  message, std::nullopt, true, false},
                     run.tabID);
  ActivityEvent event = statementEvent(ActivityEventType::queryFailed, run.sessionID, cellID, n,
                                       wallDateTime(app()->clock()));
  event.errorMessage = message;
  app()->activityLog().append(event);
  run.anyFailed = true;
  co_return stopOnError ? StatementStep::stopCell : StatementStep::next;
}

WendriftKit::Task<void> DocumentRuns::showCellCancelled(const CellRun& run) {
  QPointer<DocumentRuns> self(this);
  const QString cellID = run.cell.id;
  if (run.statementNumbers) {
    if (cellOutputs.contains(cellID)) setOutputRunning(cellID, false);
    co_return;
  }
  CellOutput output;
  output.message = runCancelledMessage();
  cellOutputs.set(cellID, output);
  // A query tab's tables of earlier runs stay, so their results come back on show under the
  // notice; the notice does not wait for the read, which may queue behind commits. A notebook
  // cell shows the notice alone: its earlier result would read as this run's.
  if (!run.engine || run.isNotebook) co_return;
  CellOutput saved = co_await DocumentEngine::savedResultsOutput(run.engine, cellID);
  if (!self) co_return;
  saved.message = output.message;
  const CellOutput* now = cellOutputs.find(cellID);
  if (!saved.statements.isEmpty() && now && *now == output) cellOutputs.set(cellID, saved);
}

WendriftKit::Task<void> DocumentRuns::recordStatementResult(CellRun& run, qsizetype i, StatementOutcome& outcome,
                                                             ActivityLog& activity) {
  QPointer<DocumentRuns> self(this);
  const std::int64_t n = i + 1;
  StatementResult result;
  result.index = n;
  result.kind = outcome.kind;
  ActivityEvent event =
      statementEvent(ActivityEventType::queryCompleted, run.sessionID, run.cell.id, n, wallDateTime(app()->clock()));
  QString summary = QStringLiteral("Executed");
  double duration = 0;
  if (outcome.streamed) {
    duration = outcome.streamed->duration;
    if (!outcome.streamed->columns.isEmpty()) {
      run.stagedTables[i] = outcome.staging;
      if (outcome.holding && outcome.holding->held()) run.heldRows[i] = outcome.holding->held();
      result.result = QueryResult{outcome.streamed->columns, {}, duration, false, outcome.streamed->rowCount};
      summary = rowsSummary(outcome.streamed->rowCount, false);
      event.rowCount = outcome.streamed->rowCount;
    } else if (outcome.stagingMade) {
      // The sink may have made an empty table for a statement without a result set.
      co_await DocumentEngine::dropTable(run.engine, outcome.staging);
      if (!self) co_return;
    }
  } else if (outcome.collected) {
    duration = outcome.collected->duration;
    if (!outcome.collected->columns.isEmpty()) {
      result.result = *outcome.collected;
      const std::int64_t count = outcome.collected->totalRows.value_or(outcome.collected->rows.size());
      summary = rowsSummary(count, !outcome.collected->totalRows && outcome.collected->truncated);
      event.rowCount = count;
    }
  }
  result.duration = duration;
  if (!result.result) {
    result.message = QStringLiteral("Executed in ") + WendriftKit::formatDuration(duration) + QLatin1Char('.');
  }
  run.results.append(result);
  appendConsoleEntry(ConsoleEntry{WendriftAI::uuidV7String(), run.position + 1, n, run.executionCount, outcome.kind,
                                  summary, duration, false, false},
                     run.tabID);
  activity.append(event);
}

// Where a cell's results went: the name of its last saved table, and whether a statement or a
// save failed.
struct DocumentRuns::CellSave {
  bool failed = false;
  std::optional<QString> lastSaved;
};

WendriftKit::Task<bool> DocumentRuns::finishCell(CellRun& run, bool committedBefore) {
  QPointer<DocumentRuns> self(this);
  CellSave save{run.anyFailed, std::nullopt};
  if (run.engine) {
    const std::shared_ptr<AnalysisEngine> engine = run.engine;
    const bool committed = committedBefore || co_await commitWholeCell(run, engine);
    if (!self) co_return true;
    if (committed) {
      save.lastSaved = nameCommittedTables(run);
    } else {
      co_await removeOldResults(run, engine);
      if (!self) co_return true;
      co_await commitEachStatement(run, engine, save);
      if (!self) co_return true;
    }
    noteSessionResult(run, save);
  }
  cellOutputs.set(run.cell.id, outputAfterRun(run, save, cellOutputs.find(run.cell.id)));
  co_return !save.failed;
}

// A whole cell's old results go and its new ones come in one transaction, one write to disk (or
// one shared with other cells, before this); when that fails, the steps after it go one by one
// so that each statement reports its own failure. A run of chosen statements keeps the others'
// results, so it always goes one by one.
WendriftKit::Task<bool> DocumentRuns::commitWholeCell(const CellRun& run, std::shared_ptr<AnalysisEngine> engine) {
  if (run.statementNumbers) co_return false;
  const AnalysisEngine::CellResults whole = run.cellResults();
  DocumentEngine::Work replace = [whole](AnalysisEngine& e) { e.replaceCellResults(whole.cellID, whole.commits); };
  co_return !(co_await DocumentEngine::attempt(engine, replace));
}

std::optional<QString> DocumentRuns::nameCommittedTables(CellRun& run) {
  std::optional<QString> lastSaved;
  for (const auto& entry : run.stagedTables) {
    const std::int64_t n = entry.first + 1;
    for (StatementResult& r : run.results) {
      if (r.index == n) r.tableName = run.finalName(n);
    }
    lastSaved = run.finalName(n);
  }
  return lastSaved;
}

WendriftKit::Task<void> DocumentRuns::removeOldResults(const CellRun& run, std::shared_ptr<AnalysisEngine> engine) {
  if (!run.statementNumbers) {
    const QString cellID = run.cell.id;
    DocumentEngine::Work deleteCellResults = [cellID](AnalysisEngine& e) { e.deleteResults(cellID); };
    co_await DocumentEngine::call(engine, deleteCellResults);
    co_return;
  }
  for (std::int64_t k : *run.statementNumbers) {
    if (run.stagedTables.count(k - 1)) continue;
    const QString name = run.finalName(k);
    DocumentEngine::Work dropOldTable = [name](AnalysisEngine& e) { e.dropResultTable(name); };
    co_await DocumentEngine::call(engine, dropOldTable);
  }
}

WendriftKit::Task<void> DocumentRuns::commitEachStatement(CellRun& run, std::shared_ptr<AnalysisEngine> engine,
                                                           CellSave& save) {
  QPointer<DocumentRuns> self(this);
  const QString cellID = run.cell.id;
  for (const auto& entry : run.stagedTables) {
    const std::int64_t n = entry.first + 1;
    const QString finalName = run.finalName(n);
    const QString stagingName = entry.second;
    const AnalysisEngine::ResultCommit one = run.commitOf(entry.first, stagingName);
    DocumentEngine::Work commit = [one, cellID](AnalysisEngine& e) { e.commitResults(one, cellID); };
    const std::exception_ptr error = co_await DocumentEngine::attempt(engine, commit);
    if (!self) co_return;
    if (!error) {
      for (StatementResult& r : run.results) {
        if (r.index == n) r.tableName = finalName;
      }
      save.lastSaved = finalName;
      continue;
    }
    const QString text = QStringLiteral("Couldn\u2019t save the result table: ") + WendriftAI::userMessage(error);
    for (StatementResult& r : run.results) {
      if (r.index != n) continue;
      r = StatementResult{n, std::nullopt, text, std::nullopt, true, std::nullopt, r.kind};
      appendConsoleEntry(ConsoleEntry{WendriftAI::uuidV7String(), run.position + 1, n, run.executionCount, r.kind,
                                      text, std::nullopt, true, false},
                         run.tabID);
    }
    ActivityEvent event = statementEvent(ActivityEventType::queryFailed, run.sessionID, cellID, n,
                                         wallDateTime(app()->clock()));
    event.errorMessage = text;
    app()->activityLog().append(event);
    save.failed = true;
    // A failed commit leaves the staging table; a committed one was renamed.
    if (!one.held) {
      DocumentEngine::Work dropStaging = [stagingName](AnalysisEngine& e) { e.dropResultTable(stagingName); };
      co_await DocumentEngine::call(engine, dropStaging);
      if (!self) co_return;
    }
  }
}

void DocumentRuns::noteSessionResult(const CellRun& run, const CellSave& save) {
  if (!runSessions.contains(run.sessionID)) return;
  if (save.lastSaved) {
    runSessions.modify(run.sessionID, [&](RunSession& s) {
      s.lastResultCellID = run.cell.id;
      s.lastResultTable = save.lastSaved;
    });
  } else if (save.failed && !runSessions.find(run.sessionID)->firstFailedCellID) {
    runSessions.modify(run.sessionID, [&](RunSession& s) { s.firstFailedCellID = run.cell.id; });
  }
}

// The cell's output after the run; a run of chosen statements merges its results into the
// statements of `previous` it did not run.
CellOutput DocumentRuns::outputAfterRun(const CellRun& run, const CellSave& save, const CellOutput* previous) {
  CellOutput output;
  QList<StatementResult> merged = run.results;
  if (run.statementNumbers) {
    if (previous) output = *previous;
    merged.clear();
    for (const StatementResult& r : output.statements) {
      if (!run.statementNumbers->contains(r.index)) merged.append(r);
    }
    merged.append(run.results);
    merged = statementResultsInOrder(std::move(merged));
    bool anyError = false;
    for (const StatementResult& r : run.results) anyError = anyError || r.isError;
    output.isError = anyError;
    if (save.lastSaved) output.tableName = save.lastSaved;
  } else {
    output.isError = save.failed;
    output.tableName = save.lastSaved;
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
  return output;
}

}  // namespace Wendrift
