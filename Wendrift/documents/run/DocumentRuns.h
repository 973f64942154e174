#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include <WendriftAI/RunGenerations.h>
#include <WendriftKit/JobChain.h>
#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "records/Activity.h"
#include "records/CellOutput.h"
#include "records/ColumnAggregate.h"
#include "records/LocalTable.h"
#include "records/NotebookCell.h"
#include "records/NotebookRunOptions.h"

namespace Wendrift {

class ActivityLog;
class AnalysisEngine;
class DatabaseSession;
class DocumentRunHost;
class DocumentStoreHost;
struct Connection;

// What runs the cells of the open documents: each tab's run chain, the run sessions and their
// cells' outputs, the console, the out-of-date verdicts and the texts the assistant reads of a
// run. It reads the documents through its host (documents/run/DocumentRunHost.h), which the
// document store is; the store owns the runs and outlives them. It keeps nothing of a document
// but what a run left. A job that outlives the call that queued it holds the runs weakly and
// ends at its next step once they are gone.
//
// Threads: main thread only. Observable members notify on a whole assignment of a different value
// and on every in-place change; plain members never notify.
class DocumentRuns : public QObject {
 public:
  explicit DocumentRuns(DocumentRunHost& document);
  DocumentRuns(const DocumentRuns&) = delete;
  DocumentRuns& operator=(const DocumentRuns&) = delete;

  // The latest output of each cell (cell ids of all tabs).
  WendriftKit::ObservableMap<QString, CellOutput> cellOutputs;
  // Every live run session of every tab, by session id.
  WendriftKit::ObservableMap<QString, RunSession> runSessions;
  // A query tab's statement whose first rows are in its staging table while the run goes on, by
  // cell: from then the table is readable, so the grid can show the first page before the run
  // ends. Set when each statement's first batch is stored, then again with the rows stored so
  // far at most four times a second; gone when the cell's run ends.
  struct StreamingRows {
    std::int64_t statement = 0;
    QString table;
    QStringList columns;
    std::int64_t rowsStored = 0;
    bool operator==(const StreamingRows&) const = default;
  };
  WendriftKit::ObservableMap<QString, StreamingRows> streamingRows;
  WendriftKit::Observable<QHash<QString, QList<ConsoleEntry>>> notebookConsole;
  WendriftKit::Observable<QHash<QString, bool>> notebookConsoleOpenByTab;
  WendriftKit::Observable<QSet<QString>> unseenConsoleErrors;
  WendriftKit::Observable<QHash<QString, int>> errorJumpRequest;
  // The cell a command (the shortcut, a pill, the assistant's accepted batch) last added to each
  // tab: the notebook shows it and gives it the keyboard, so what the user types next lands in it.
  WendriftKit::Observable<QHash<QString, QString>> addedCellByTab;
  // The last execution count handed out per tab.
  QHash<QString, std::int64_t> notebookExecCount;
  WendriftAI::RunGenerations runGenerations;
  // The task of each session.
  std::unordered_map<QString, WendriftKit::Task<void>> sessionTask;
  // When the tab's oldest still-open run began, and how long its last group of runs took.
  QHash<QString, QDateTime> notebookRunStartByTab;
  QHash<QString, double> notebookRunElapsedByTab;

  std::optional<CellOutput> cellOutput(const QString& cellID) const;
  // A cell of the tab by id, else by 1-based position ("+2" reads as 2); none otherwise.
  std::optional<NotebookCell> resolveCell(const QString& reference, const QString& tabID) const;
  QList<RunSession> sessionsForTab(const QString& tabID) const;
  std::optional<std::int64_t> runningStatementIndex(const QString& tabID) const;
  void setConsoleOpen(bool open, const QString& tabID);

  // Run options; kept while the tab is pending and applied once it is loaded.
  void setRunOptions(bool stopOnError, const std::optional<QStringList>& selected, bool runNeededOnly,
                     const QString& tabID);
  void appendConsoleEntry(const ConsoleEntry& entry, const QString& tabID);
  void appendRunSeparator(const QString& tabID);
  void clearUnseenConsoleError(const QString& tabID);
  void requestErrorJump(const QString& tabID);
  QStringList errorCellIDs(const QString& tabID) const;
  // Removes every output of the tab and resets its execution counter; stored tables stay.
  void clearOutputs(const QString& tabID);
  // Removes one cell's output and, on the tab's chain, its stored results.
  void clearCellOutput(const QString& cellID, const QString& tabID);
  // Queues on the tab's run chain the deletion of the cell's stored results in the tab's engine
  // as it is now (none: only the local schema is listed again).
  void removeStoredResults(const QString& cellID, const QString& tabID);
  // Drops what the runs keep for cells that left their document (outputs, single-cell runs) and
  // queues on the tab's run chain the deletion of their stored results.
  void dropCellResults(const QString& tabID, const QStringList& cellIDs);
  // The tab's last run time ("250 ms", "1.0 s"), "—" before any.
  QString elapsedText(const QString& tabID) const;
  bool hasStoppingRun(const QString& tabID) const;

  // Entry points; each returns at once, the run happens on the tab's chain.
  void runAll(const QString& tabID);
  void runCell(const QString& cellID, const QString& tabID, std::optional<std::int64_t> statementIndex = std::nullopt);
  void runStatements(const QList<std::int64_t>& statementNumbers, const QString& tabID, bool stopOnError);
  void runSelection(const QStringList& cellIDs, const QString& tabID, bool stopOnError);
  std::int64_t nextExecutionCount(const QString& tabID);
  void finishRunSession(const QString& sessionID);

  // Stops every run of the tab and returns once those that existed at the call have ended.
  WendriftKit::Task<void> cancelRuns(QString tabID);
  // Cancels the earlier single-cell runs of the cell; each ends by itself.
  void stopActiveSessions(const QString& cellID);
  // Shutdown: marks every session stopping and cancels every session task; waits for nothing.
  void stopAllRuns();
  // Shutdown: stopAllRuns, then looks every 50 ms, for at most a second, until no session is left.
  WendriftKit::Task<void> stopAllRunsAndWait();
  QList<WendriftKit::Task<void>> sessionTasks(const QString& tabID) const;

  // Setup statements of the connection, then of the tab's notebook setup SQL.
  QStringList sessionSetupStatements(const QString& tabID, const Connection& connection) const;
  // Rereads the tab's live parameter values from its results engine (with the parameters).
  WendriftKit::Task<void> reloadLiveParameterValues(QString tabID);

  // Sets the notebook's setup SQL (none removes it) and schedules its save; kept while the tab
  // is pending and applied once it is loaded.
  void setNotebookSetupSQL(const std::optional<QString>& sql, const QString& tabID);
  WendriftKit::Observable<QHash<QString, QString>> notebookSetupSQLByTab;
  WendriftKit::Observable<QHash<QString, NotebookRunOptions>> runOptionsByTab;
  // Tabs whose cell outputs have been restored from their results engine.
  WendriftKit::Observable<QSet<QString>> hydratedTabs;

  // Rebuilds the tab's missing outputs from its results registry on the tab's chain and waits.
  WendriftKit::Task<void> restoreOutputs(QString tabID);
  // Lists the tables of the tab's open results engine into the results store's local schema.
  WendriftKit::Task<QList<LocalTable>> refreshLocalSchema(QString tabID);
  // Each cell id of the tab's document to its 1-based position.
  QList<std::pair<QString, std::int64_t>> cellPositions(const QString& tabID) const;
  // Applies run options and setup SQL set while the tab was pending.
  void applyHeldWhilePending(const QString& tabID);
  // Everything held for a closing tab, read while its document still names its cells: its cells'
  // outputs and out-of-date memos, its sessions (cancelled, not awaited), its chain, console,
  // setup SQL, run options and statement counts. The restored mark stays.
  void forgetTab(const QString& tabID);

  WendriftKit::KeyedObservable<QString, std::int64_t> queryStatementCountByTab;
  QHash<QString, std::int64_t> queryStatsVersion;
  // A query tab's out-of-date statement numbers from its newest background recount: what the run
  // button counts for a long text until the recount of its latest edit lands.
  WendriftKit::KeyedObservable<QString, QList<std::int64_t>> outOfDateStatementsByTab;
  // Texts up to this many code units are split for the run button at once, longer ones only on
  // the pool, so typing in a long query never waits for a split.
  static constexpr qsizetype kInlineSplitLimit = 64 * 1024;
  // A longer text is recounted once typing in it has paused this long, one recount at a time,
  // so a burst of keystrokes costs one split of the whole text rather than one per keystroke.
  static constexpr std::chrono::milliseconds kLongRecountQuiet{150};
  // Recounts a query tab's statements in the background; the newest request wins.
  void updateStatementCount(const QString& tabID);

  // ---- Out-of-date cells and statements (DocumentRuns+OutOfDate.cpp) ----
  // Reads for every redraw: each cell's verdict is kept while its source, ran source and running
  // flag are the same strings, and a tab's statement lists while its first cell's source is.
  bool cellNeedsRun(const QString& cellID, const QString& tabID) const;
  bool lacksSuccessfulOutput(const NotebookCell& cell) const;
  QStringList notRunCellIDs(const QString& tabID) const;
  QStringList outOfDateCellIDs(const QString& tabID) const;
  // The cells an options-driven run of the notebook executes, in document order.
  QStringList plannedRunCellIDs(const QString& tabID) const;
  QStringList cellsToRun(const QString& tabID) const { return plannedRunCellIDs(tabID); }
  QList<std::pair<std::int64_t, QString>> numberedStatements(const QString& tabID) const;
  QList<std::int64_t> notRunStatementNumbers(const QString& tabID) const;
  QSet<std::int64_t> changedStatementNumbers(const QString& tabID) const;
  QList<std::int64_t> outOfDateStatementNumbers(const QString& tabID) const;
  QList<std::int64_t> plannedStatementNumbers(const QString& tabID) const;
  // The count on the run button; starts a background recount when the tab has no cached count.
  std::int64_t plannedStatementCount(const QString& tabID);
  std::int64_t optionStatementCount(const QString& tabID) { return plannedStatementCount(tabID); }
  // How many source comparisons the out-of-date reads have made (what the memo saves).
  std::int64_t sourceComparisonCount() const { return m_sourceComparisons; }

  // ---- Texts for the assistant (DocumentRuns+Summary.cpp) ----
  // One result summarised under `label` ("Cell " + `cellReference` without one); row values only
  // when the tab's connection allows running queries, with a profile of what is not shown.
  QString assistantRunSummary(const std::optional<CellOutput>& output, const QString& cellReference,
                              const QString& tabID, const std::optional<QString>& chatID,
                              const std::optional<QString>& label, std::int64_t localRowCount = 0,
                              const std::optional<QList<ColumnAggregate>>& localProfile = std::nullopt,
                              const std::optional<QList<QStringList>>& localRows = std::nullopt) const;
  QString notebookOutline(const QString& tabID) const;
  QString outlineBlock(qsizetype index, const NotebookCell& cell) const;
  static QStringList columnDescriptions(const QStringList& columns, const QStringList& types);

  // ---- The tab's run chain ----
  // Queues `job` behind the tab's earlier chain work and returns its task: it starts when every
  // job queued before it for the tab has ended. A task cancelled before its turn skips the job,
  // unless `runEvenIfCancelled` is set (the job then meets the cancellation at its first
  // cancellable await).
  WendriftKit::Task<void> enqueueRun(const QString& tabID, bool runEvenIfCancelled,
                                     std::function<WendriftKit::Task<void>()> job);
  // Whether chain work of the tab is queued or running.
  bool isRunChainBusy(const QString& tabID) const { return m_runChain.isBusy(tabID); }

 protected:
  struct CellRun;
  struct PendingCommits;
  void startRun(const QStringList& cellIDs, const QString& tabID, bool isAll,
                std::optional<QSet<std::int64_t>> statementNumbers, bool stopOnError);
  void logRunQueued(const QString& sessionID, const QStringList& cellIDs, const QString& tabID,
                    Activity::Origin origin, const std::optional<QSet<std::int64_t>>& statementNumbers);
  WendriftKit::Task<void> runJob(QString sessionID, QStringList cellIDs, QString tabID, bool isAll,
                                 std::optional<QSet<std::int64_t>> statementNumbers, bool stopOnError);
  WendriftKit::Task<void> executeRun(QStringList cellIDs, QString tabID, QString sessionID,
                                     std::optional<QSet<std::int64_t>> statementNumbers, bool stopOnError);
  // `pending`: where a notebook cell's results wait for a commit shared with the run's other
  // cells; without it the cell commits on its own before it returns.
  WendriftKit::Task<bool> executeCell(QString cellID, QString tabID, std::shared_ptr<DatabaseSession> session,
                                      QString sessionID, std::optional<QSet<std::int64_t>> statementNumbers,
                                      bool stopOnError, std::shared_ptr<PendingCommits> pending);
  void queueCellCommit(std::shared_ptr<PendingCommits> pending, std::shared_ptr<CellRun> run);
  WendriftKit::Task<void> commitWaitingCells(std::shared_ptr<PendingCommits> pending);
  // Saves the cell's results (`committedBefore`: a shared commit saved them already) and sets its
  // output; false when a statement or a save failed.
  WendriftKit::Task<bool> finishCell(CellRun& run, bool committedBefore);
  // The steps of a cell's run. Each takes the session, engine or log it works with.
  struct StatementOutcome;
  struct CellSave;
  // After one statement: go on, stop the cell's statements (its results are still saved), or
  // the cell has ended (cancelled, superseded by a newer run, or the runs are gone).
  enum class StatementStep { next, stopCell, cellEnded };
  // None when the cell runs nothing (not SQL, empty, or none of its statements chosen).
  std::optional<CellRun> prepareCellRun(const QString& cellID, const QString& tabID, const QString& sessionID,
                                        const std::optional<QSet<std::int64_t>>& statementNumbers);
  // Finds the tab's engine, marks the cell running and reads the live parameter values; false
  // when the runs went meanwhile.
  WendriftKit::Task<bool> beginCellRun(CellRun& run, PendingCommits* pending);
  WendriftKit::Task<StatementStep> runStatement(CellRun& run, qsizetype index, DatabaseSession& session,
                                                bool stopOnError);
  WendriftKit::Task<void> callServer(CellRun& run, qsizetype index, DatabaseSession& session,
                                     StatementOutcome& outcome);
  WendriftKit::Task<StatementStep> statementFailed(CellRun& run, std::int64_t n, const StatementOutcome& outcome,
                                                   bool stopOnError);
  WendriftKit::Task<void> showCellCancelled(const CellRun& run);
  WendriftKit::Task<void> recordStatementResult(CellRun& run, qsizetype index, StatementOutcome& outcome,
                                                ActivityLog& activity);
  // Drops the staging tables the run made so far.
  static WendriftKit::Task<void> dropRunStaging(const CellRun& run);
  static WendriftKit::Task<bool> commitWholeCell(const CellRun& run, std::shared_ptr<AnalysisEngine> engine);
  static std::optional<QString> nameCommittedTables(CellRun& run);
  static WendriftKit::Task<void> removeOldResults(const CellRun& run, std::shared_ptr<AnalysisEngine> engine);
  WendriftKit::Task<void> commitEachStatement(CellRun& run, std::shared_ptr<AnalysisEngine> engine, CellSave& save);
  void noteSessionResult(const CellRun& run, const CellSave& save);
  static CellOutput outputAfterRun(const CellRun& run, const CellSave& save, const CellOutput* previous);
  // A runnable cell of a run that has no session: its output, its statements' activity and a
  // console line carry `message`. `position` is the cell's 0-based place in the tab.
  void recordCellFailure(const NotebookCell& cell, std::int64_t position, const QString& tabID, const QString& message,
                         const QString& sessionID, const std::optional<QSet<std::int64_t>>& statementNumbers);
  void setOutputRunning(const QString& cellID, bool running);
  WendriftKit::Task<void> dropAllResults(QString tabID);
  WendriftKit::Task<void> restoreOutputsFromEngine(QString tabID);
  WendriftKit::Task<void> removeCellResults(QString tabID, QString cellID, std::shared_ptr<AnalysisEngine> engine);
  // Deletes the cells' stored results in the tab's engine found now (none: skipped), then
  // refreshes the local schema.
  WendriftKit::Task<void> removeResultsOfCells(QString tabID, QStringList cellIDs);
  WendriftKit::Task<void> countStatements(QString tabID, QString source, std::int64_t version);
  // The recount of a long text: waits for a quiet spell, counts, and goes again while edits came.
  WendriftKit::Task<void> recountLongText(QString tabID);
  WendriftKit::JobChain<QString> m_runChain;
  // The newest job of each tab's chain (cancelRuns stops it and forgets it when it is still the newest).
  QHash<QString, WendriftKit::Task<void>> m_chainTail;
  // Registration order of runs: a session's number, and the newest number of a run per cell.
  std::uint64_t m_lastRegistration = 0;
  QHash<QString, std::uint64_t> m_sessionRegistration;
  QHash<QString, std::uint64_t> m_cellRegistration;
  QHash<QString, NotebookRunOptions> m_heldRunOptions;
  QHash<QString, std::optional<QString>> m_heldSetupSQL;
  // Each tab's separator of the run that started last, written above that run's first line.
  QHash<QString, ConsoleEntry> m_pendingRunSeparator;
  // The out-of-date memo (see cellNeedsRun).
  struct NeedsRunMemo {
    QString source;
    std::optional<QString> ranSource;
    bool needsRun = false;
  };
  struct SplitMemo {
    QString source;
    QStringList statements;
  };
  struct ChangedMemo {
    QString source;
    std::optional<QString> ranSource;
    QSet<std::int64_t> changed;
  };
  const QStringList& memoSplit(QHash<QString, SplitMemo>& memo, const QString& key, const QString& source) const;
  // Whether the statement lists of the tab's text (and of its last run, when compared) are known.
  bool statementListsCurrent(const QString& tabID) const;
  // Tabs whose background recount is on its way.
  QSet<QString> m_recountPending;
  // The running recount of each tab with a long text (recountLongText).
  std::unordered_map<QString, WendriftKit::ScopedTask> m_longRecounts;
  mutable QHash<QString, NeedsRunMemo> m_needsRunMemo;
  mutable QHash<QString, SplitMemo> m_statementMemo;
  mutable QHash<QString, SplitMemo> m_ranStatementMemo;
  mutable QHash<QString, ChangedMemo> m_changedMemo;
  mutable std::int64_t m_sourceComparisons = 0;
  // The cells whose output is a failure, followed from the first notice of each output change
  // (subscribed in the constructor), so that asking for a tab's failed cells costs nothing while
  // none failed.
  QSet<QString> m_failedOutputCells;

 private:
  // The application's side, through the document's host; none before the store holds the saved state.
  DocumentStoreHost* app() const;

  DocumentRunHost& m_document;
};

}  // namespace Wendrift
