// Reads of outputs and sessions, run options, the notebook console and the clearing of outputs.

#include <QLocale>
#include <QPointer>

#include <WendriftAI/RecordIdentifier.h>

#include <algorithm>

#include "activity/ActivityLog.h"
#include <WendriftKit/FormatDuration.h>
#include "records/ProfileSnapshot.h"
#include "documents/run/DocumentRunHost.h"
#include "documents/run/DocumentRuns.h"
#include "documents/run/DocumentStoreHost.h"
#include "documents/run/DocumentEngine.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "store/PersistChange.h"

namespace Wendrift {

std::optional<CellOutput> DocumentRuns::cellOutput(const QString& cellID) const {
  if (const CellOutput* output = cellOutputs.find(cellID)) return *output;
  return std::nullopt;
}

std::optional<NotebookCell> DocumentRuns::resolveCell(const QString& reference, const QString& tabID) const {
  const QList<NotebookCell> all = m_document.cells(tabID);
  for (const NotebookCell& cell : all) {
    if (cell.id == reference) return cell;
  }
  qsizetype start = 0;
  if (!reference.isEmpty() && (reference[0] == QLatin1Char('+') || reference[0] == QLatin1Char('-'))) start = 1;
  if (start == reference.size()) return std::nullopt;
  for (qsizetype i = start; i < reference.size(); ++i) {
    if (reference[i] < QLatin1Char('0') || reference[i] > QLatin1Char('9')) return std::nullopt;
  }
  bool ok = false;
  const qlonglong n = reference.toLongLong(&ok);
  if (!ok || n < 1 || n > all.size()) return std::nullopt;
  return all[qsizetype(n - 1)];
}

QList<RunSession> DocumentRuns::sessionsForTab(const QString& tabID) const {
  QList<RunSession> sessions;
  for (const auto& [id, session] : runSessions.entries()) {
    if (session.tabID == tabID) sessions.append(session);
  }
  return sessions;
}

std::optional<std::int64_t> DocumentRuns::runningStatementIndex(const QString& tabID) const {
  for (const RunSession& session : sessionsForTab(tabID)) {
    if (session.statementIndex) return session.statementIndex;
  }
  return std::nullopt;
}

void DocumentRuns::setConsoleOpen(bool open, const QString& tabID) {
  const auto it = notebookConsoleOpenByTab->constFind(tabID);
  if (it != notebookConsoleOpenByTab->cend() && *it == open) return;
  notebookConsoleOpenByTab.modify([&](QHash<QString, bool>& flags) { flags.insert(tabID, open); });
}

void DocumentRuns::setRunOptions(bool stopOnError, const std::optional<QStringList>& selected, bool runNeededOnly,
                                  const QString& tabID) {
  const NotebookRunOptions options{stopOnError, selected, runNeededOnly};
  if (m_document.isPending(tabID)) {
    // The loading stage still to come would not bring them: they are applied once it is done.
    m_heldRunOptions.insert(tabID, options);
    return;
  }
  runOptionsByTab.modify([&](QHash<QString, NotebookRunOptions>& all) { all.insert(tabID, options); });
  app()->persistChange(Persist::RunOptions{tabID});
}

void DocumentRuns::setNotebookSetupSQL(const std::optional<QString>& sql, const QString& tabID) {
  if (m_document.isPending(tabID)) {
    m_heldSetupSQL.insert(tabID, sql);
    return;
  }
  notebookSetupSQLByTab.modify([&](QHash<QString, QString>& setups) {
    if (sql) {
      setups.insert(tabID, *sql);
    } else {
      setups.remove(tabID);
    }
  });
  app()->scheduleNotebookSetupSave(tabID);
}

void DocumentRuns::applyHeldWhilePending(const QString& tabID) {
  if (m_document.isPending(tabID)) return;
  if (const auto options = m_heldRunOptions.constFind(tabID); options != m_heldRunOptions.cend()) {
    const NotebookRunOptions held = *options;
    m_heldRunOptions.remove(tabID);
    setRunOptions(held.stopOnError, held.selected, held.runNeededOnly, tabID);
  }
  if (const auto setup = m_heldSetupSQL.constFind(tabID); setup != m_heldSetupSQL.cend()) {
    const std::optional<QString> held = *setup;
    m_heldSetupSQL.remove(tabID);
    setNotebookSetupSQL(held, tabID);
  }
}

void DocumentRuns::appendConsoleEntry(const ConsoleEntry& entry, const QString& tabID) {
  // A run's separator stands only above a line of that run: a run that writes none (stopped, or
  // nothing to run) leaves no empty divider.
  const std::optional<ConsoleEntry> separator =
      entry.isSeparator ? std::nullopt : std::optional<ConsoleEntry>(m_pendingRunSeparator.take(tabID));
  notebookConsole.modify([&](QHash<QString, QList<ConsoleEntry>>& console) {
    QList<ConsoleEntry>& lines = console[tabID];
    if (separator && !separator->id.isEmpty() && !lines.isEmpty() && !lines.last().isSeparator) lines.append(*separator);
    lines.append(entry);
  });
  if (entry.isError && !unseenConsoleErrors->contains(tabID)) {
    unseenConsoleErrors.modify([&](QSet<QString>& tabs) { tabs.insert(tabID); });
  }
}

void DocumentRuns::appendRunSeparator(const QString& tabID) {
  const auto it = notebookConsole->constFind(tabID);
  if (it == notebookConsole->cend() || it->isEmpty() || it->last().isSeparator) return;
  ConsoleEntry separator;
  separator.id = WendriftAI::uuidV7String();
  separator.summary = QLocale::system().toString(wallDateTime(app()->clock()).toLocalTime().time(), QLocale::ShortFormat);
  separator.isSeparator = true;
  m_pendingRunSeparator.insert(tabID, separator);
}

void DocumentRuns::clearUnseenConsoleError(const QString& tabID) {
  unseenConsoleErrors.modify([&](QSet<QString>& tabs) { tabs.remove(tabID); });
}

void DocumentRuns::requestErrorJump(const QString& tabID) {
  errorJumpRequest.modify([&](QHash<QString, int>& requests) { requests[tabID] += 1; });
  clearUnseenConsoleError(tabID);
}

QStringList DocumentRuns::errorCellIDs(const QString& tabID) const {
  // Asked at every change of a document's cell list: with no failed output anywhere (the common
  // case) the cells are not looked through at all.
  if (m_failedOutputCells.isEmpty()) return {};
  QStringList ids;
  for (const NotebookCell& cell : m_document.cells(tabID)) {
    if (const CellOutput* output = cellOutputs.find(cell.id); output && output->isError) ids.append(cell.id);
  }
  return ids;
}

void DocumentRuns::clearOutputs(const QString& tabID) {
  for (const NotebookCell& cell : m_document.cells(tabID)) cellOutputs.remove(cell.id);
  notebookExecCount.insert(tabID, 0);
}

void DocumentRuns::clearCellOutput(const QString& cellID, const QString& tabID) {
  if (m_document.isPending(tabID) || !cellOutputs.contains(cellID)) return;
  cellOutputs.remove(cellID);
  removeStoredResults(cellID, tabID);
}

void DocumentRuns::removeStoredResults(const QString& cellID, const QString& tabID) {
  auto engine = app()->analysisStore().analysisEngineByTab().value(tabID);
  QPointer<DocumentRuns> self(this);
  (void)enqueueRun(tabID, false, [self, tabID, cellID, engine]() -> WendriftKit::Task<void> {
    if (!self) return []() -> WendriftKit::Task<void> { co_return; }();
    return self->removeCellResults(tabID, cellID, engine);
  });
}

WendriftKit::Task<void> DocumentRuns::removeCellResults(QString tabID, QString cellID,
                                                         std::shared_ptr<AnalysisEngine> engine) {
  QPointer<DocumentRuns> self(this);
  if (engine) {
    DocumentEngine::Work deleteCellResults = [cellID](AnalysisEngine& e) { e.deleteResults(cellID); };
    co_await DocumentEngine::call(engine, deleteCellResults);
  }
  if (!self) co_return;
  co_await refreshLocalSchema(tabID);
}

void DocumentRuns::dropCellResults(const QString& tabID, const QStringList& cellIDs) {
  for (const QString& cellID : cellIDs) {
    cellOutputs.remove(cellID);
    stopActiveSessions(cellID);
  }
  QPointer<DocumentRuns> self(this);
  (void)enqueueRun(tabID, false, [self, tabID, cellIDs]() -> WendriftKit::Task<void> {
    if (!self) return []() -> WendriftKit::Task<void> { co_return; }();
    return self->removeResultsOfCells(tabID, cellIDs);
  });
}

WendriftKit::Task<void> DocumentRuns::removeResultsOfCells(QString tabID, QStringList cellIDs) {
  QPointer<DocumentRuns> self(this);
  // The engine as it is when the job's turn comes: a tab closed meanwhile has none, and one
  // reopened since has a new one.
  if (const std::shared_ptr<AnalysisEngine> engine = app()->analysisStore().analysisEngineByTab().value(tabID)) {
    for (const QString& cellID : cellIDs) {
      DocumentEngine::Work work = [cellID](AnalysisEngine& e) { e.deleteResults(cellID); };
      co_await DocumentEngine::call(engine, work);
      if (!self) co_return;
    }
  }
  co_await refreshLocalSchema(tabID);
}

QString DocumentRuns::elapsedText(const QString& tabID) const {
  const auto it = notebookRunElapsedByTab.constFind(tabID);
  return it == notebookRunElapsedByTab.cend() ? QStringLiteral("\u2014") : WendriftKit::formatDuration(*it);
}

}  // namespace Wendrift
