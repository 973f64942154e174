#pragma once

#include <QHash>
#include <QList>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include <WendriftAI/RunGenerations.h>
#include <WendriftKit/JobChain.h>
#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "activity/Activity.h"
#include "documents/CellOutput.h"
#include "documents/Document.h"
#include "documents/DocumentVersion.h"
#include "documents/NotebookRunOptions.h"
#include "parameters/DocumentParameter.h"
#include "results/LocalTable.h"

namespace Wendrift {

class AnalysisEngine;
class AppModel;
class DatabaseSession;
struct Connection;
struct SQLValue;

// The in-memory model of every open document, kept per tab id (cell ids are unique across the
// application). Documents arrive in stages at launch: first their tabs are known
// (`structurePendingTabs`), then their cells without sources (`contentPendingTabs`), then their
// sources (`applyLoadedContent`). A tab in either set is pending: its document must not be edited
// or saved, since the stage still to come would overwrite the edit, or the save would store a
// document that lacks what is not read yet.
//
// Threads: main thread only. Observable members notify on a whole assignment of a different value
// and on every in-place change; plain members never notify.
class DocumentStore final : public QObject {
 public:
  DocumentStore() = default;
  DocumentStore(const DocumentStore&) = delete;
  DocumentStore& operator=(const DocumentStore&) = delete;

  WendriftKit::Observable<QHash<QString, Document>> documentsByTab;
  // The ordinal the next new cell of a tab receives.
  QHash<QString, std::int64_t> nextCellOrdinalByTab;
  WendriftKit::Observable<QSet<QString>> contentPendingTabs;
  WendriftKit::Observable<QSet<QString>> structurePendingTabs;
  WendriftKit::Observable<QHash<QString, QString>> notebookSetupSQLByTab;
  WendriftKit::Observable<QHash<QString, NotebookRunOptions>> runOptionsByTab;
  // Each list in stored order (ascending number).
  WendriftKit::Observable<QHash<QString, QList<DocumentVersion>>> versionsByTab;
  WendriftKit::Observable<QHash<QString, QList<DocumentParameter>>> parametersByTab;
  // The version each document is compared against; a tab without an entry uses its newest.
  WendriftKit::Observable<QHash<QString, QString>> baseVersionIDByTab;
  WendriftKit::Observable<QHash<QString, bool>> dirtyByTab;
  // Tabs whose cell outputs have been restored from their results engine.
  WendriftKit::Observable<QSet<QString>> hydratedTabs;
  // Per tab, the values chosen for each parameter (by parameter name).
  WendriftKit::Observable<QHash<QString, QHash<QString, QStringList>>> liveParameterValuesByTab;
  // Per tab, the newest job of the serial chain that writes live parameter values into the
  // tab's results engine. Removing an entry drops the job without cancelling it.
  std::unordered_map<QString, WendriftKit::Task<void>> paramLiveWriteChain;
  // The model that owns the store, set once the store holds the saved state; not owned. Every
  // operation that persists needs it.
  AppModel* host = nullptr;

  // The cells of the tab's document in order; empty when the tab has no document.
  QList<NotebookCell> cells(const QString& tabID) const;
  // True while the tab's structure or its cell sources are still only in the local store.
  bool isPending(const QString& tabID) const;
  // The tab's next cell ordinal, none when it was never seeded.
  std::optional<std::int64_t> nextCellOrdinal(const QString& tabID) const;

  // Sets the tab's next ordinal to the larger of `stored` (0 when none) and one more than the
  // largest ordinal of `cells` (1 when there are none). Does not notify.
  void seedNextOrdinal(std::optional<std::int64_t> stored, const QList<NotebookCell>& cells, const QString& tabID);
  // Ends the tab's content-pending state: takes the tab out of `contentPendingTabs`, gives each
  // cell of its document whose id is a key of `sources` that source (other cells keep theirs),
  // writes the document back and rechecks its dirty state. A tab without a document only leaves
  // the pending set. Loading is not editing: no undo step, no save.
  void applyLoadedContent(const QHash<QString, QString>& sources, const QString& tabID);
  // Recomputes whether the tab's document differs from its base version (sources compared after
  // canonical normalisation); writes `dirtyByTab` only on a change. Nothing while the tab's
  // content is pending.
  void recheckDirty(const QString& tabID);
  // The base version of the tab: the one `baseVersionIDByTab` names, else the highest number.
  std::optional<DocumentVersion> baseVersion(const QString& tabID) const;

  // ---- Outputs, console and runs (the run engine) ----
  // The latest output of each cell (cell ids of all tabs).
  WendriftKit::ObservableMap<QString, CellOutput> cellOutputs;
  // Every live run session of every tab, by session id.
  WendriftKit::ObservableMap<QString, RunSession> runSessions;
  WendriftKit::Observable<QHash<QString, QList<ConsoleEntry>>> notebookConsole;
  WendriftKit::Observable<QHash<QString, bool>> notebookConsoleOpenByTab;
  WendriftKit::Observable<QSet<QString>> unseenConsoleErrors;
  WendriftKit::Observable<QHash<QString, int>> errorJumpRequest;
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
  // The tab's last run time ("250 ms", "1.0 s"), "—" before any.
  QString elapsedText(const QString& tabID) const;
  bool hasStoppingRun(const QString& tabID) const;
  bool isRunStopping(const QString& sessionID) const;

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
  // The statement with the tab's parameters bound; a named place for the parameters until
  // they bind values (the statement unchanged, no values).
  std::pair<QString, std::vector<SQLValue>> parameterBindings(const QString& sql, const QString& tabID) const;
  // Rereads the tab's live parameter values from its results engine (with the parameters).
  WendriftKit::Task<void> reloadLiveParameterValues(QString tabID);
  // Undo history: named places the versions work fills with the tab's undo manager.
  void recordHistory(const QString& tabID, const QString& key);
  void noteContentEdited(const QString& tabID);
  void clearHistory(const QString& tabID);

  // Sets the notebook's setup SQL (none removes it) and schedules its save; kept while the tab
  // is pending and applied once it is loaded.
  void setNotebookSetupSQL(const std::optional<QString>& sql, const QString& tabID);
  // Forgets the restored outputs of the tab's cells, so that they are restored again later.
  void clearCellOutputs(const QString& tabID);
  // Rebuilds the tab's missing outputs from its results registry on the tab's chain and waits.
  WendriftKit::Task<void> restoreOutputs(QString tabID);
  // Lists the tables of the tab's open results engine into the results store's local schema.
  WendriftKit::Task<QList<LocalTable>> refreshLocalSchema(QString tabID);
  // Each cell id of the tab's document to its 1-based position.
  QList<std::pair<QString, std::int64_t>> cellPositions(const QString& tabID) const;

  // ---- Cell changes (DocumentStore+Cells.cpp) ----
  static constexpr int kCellLimit = 1000;
  QHash<QString, QString> lastHistoryKey;
  QHash<QString, QDateTime> lastHistoryAt;
  WendriftKit::Observable<bool> cellLimitAlert{false};
  WendriftKit::Observable<QSet<QString>> editingCells;
  // Measured display height of a cell with the UTF-16 length of the source it was measured for.
  QHash<QString, std::pair<qsizetype, double>> displayHeights;
  WendriftKit::Observable<QHash<QString, int>> notebookExternalEditTick;
  WendriftKit::Observable<QHash<QString, std::int64_t>> queryStatementCountByTab;
  QHash<QString, std::int64_t> queryStatsVersion;
  WendriftKit::Observable<QHash<QString, std::int64_t>> cellLineCountByCell;
  QHash<QString, std::int64_t> cellLineVersion;

  void bumpExternalEditTick(const QString& tabID);
  // Adds an empty cell before `beforeID`, else after `afterID`, else at the end; at the cell limit
  // it sets `cellLimitAlert` and returns a cell that is stored nowhere.
  NotebookCell insertCell(NotebookCellKind kind, const QString& tabID, const std::optional<QString>& afterID = {},
                          const std::optional<QString>& beforeID = {});
  void deleteCell(const QString& cellID, const QString& tabID);
  void updateCellSource(const QString& cellID, const QString& text, const QString& tabID, bool external);
  // Replaces the tab's cells (none removes the document); no undo step, no save.
  void setCells(const std::optional<QList<NotebookCell>>& cells, const QString& tabID);
  // Recounts a query tab's statements in the background; the newest request wins.
  void updateStatementCount(const QString& tabID);
  void updateCellLineCount(const QString& cellID, const QString& text);
  // Undo history: named places the versions work fills.
  QString historySnapshot(const QString& tabID) const;
  void registerUndo(const QString& tabID, const QString& snapshot);

  // ---- The tab's run chain ----
  // Queues `job` behind the tab's earlier chain work and returns its task: it starts when every
  // job queued before it for the tab has ended. A task cancelled before its turn skips the job,
  // unless `runEvenIfCancelled` is set (the job then meets the cancellation at its first
  // cancellable await).
  WendriftKit::Task<void> enqueueRun(const QString& tabID, bool runEvenIfCancelled,
                                     std::function<WendriftKit::Task<void>()> job);
  // Whether chain work of the tab is queued or running.
  bool isRunChainBusy(const QString& tabID) const { return m_runChain.isBusy(tabID); }

  // Forgets the tab's document and per-tab state and has the host drop its stored run options
  // and cells. Cancels what runs for the tab without waiting. Versions, parameters, live values,
  // the next ordinal and the pending marks stay.
  void closeTab(const QString& tabID);

 private:
  struct CellRun;
  void startRun(const QStringList& cellIDs, const QString& tabID, bool isAll,
                std::optional<QSet<std::int64_t>> statementNumbers, bool stopOnError);
  void logRunQueued(const QString& sessionID, const QStringList& cellIDs, const QString& tabID,
                    Activity::Origin origin, const std::optional<QSet<std::int64_t>>& statementNumbers);
  WendriftKit::Task<void> runJob(QString sessionID, QStringList cellIDs, QString tabID, bool isAll,
                                 std::optional<QSet<std::int64_t>> statementNumbers, bool stopOnError);
  WendriftKit::Task<void> executeRun(QStringList cellIDs, QString tabID, QString sessionID,
                                     std::optional<QSet<std::int64_t>> statementNumbers, bool stopOnError);
  WendriftKit::Task<bool> executeCell(QString cellID, QString tabID, std::shared_ptr<DatabaseSession> session,
                                      QString sessionID, std::optional<QSet<std::int64_t>> statementNumbers,
                                      bool stopOnError);
  WendriftKit::Task<bool> finishCell(CellRun& run);
  void recordCellFailure(const NotebookCell& cell, const QString& message, const QString& sessionID,
                         const std::optional<QSet<std::int64_t>>& statementNumbers);
  void setOutputRunning(const QString& cellID, bool running);
  WendriftKit::Task<void> dropAllResults(QString tabID);
  WendriftKit::Task<void> restoreOutputsFromEngine(QString tabID);
  WendriftKit::Task<void> removeCellResults(QString tabID, QString cellID, std::shared_ptr<AnalysisEngine> engine);
  void recordStructuralUndo(const QString& tabID);
  WendriftKit::Task<void> countStatements(QString tabID, QString source, std::int64_t version);
  WendriftKit::Task<void> countLines(QString cellID, QString text, std::int64_t version);
  // Applies run options and setup SQL set while the tab was pending.
  void applyHeldWhilePending(const QString& tabID);

  WendriftKit::JobChain<QString> m_runChain;
  // The newest job of each tab's chain (cancelRuns stops it and forgets it when it is still the newest).
  QHash<QString, WendriftKit::Task<void>> m_chainTail;
  // Registration order of runs: a session's number, and the newest number of a run per cell.
  std::uint64_t m_lastRegistration = 0;
  QHash<QString, std::uint64_t> m_sessionRegistration;
  QHash<QString, std::uint64_t> m_cellRegistration;
  QHash<QString, NotebookRunOptions> m_heldRunOptions;
  QHash<QString, std::optional<QString>> m_heldSetupSQL;
};

}  // namespace Wendrift
