#include "documents/run/DocumentRuns.h"

#include "documents/run/DocumentRunHost.h"

namespace Wendrift {

DocumentRuns::DocumentRuns(DocumentRunHost& document) : m_document(document) {
  // Subscribed first of all, so every other handler of an output's notice reads the set as it is.
  cellOutputs.subscribeAll(this, [this](const QString& cellID) {
    const CellOutput* output = cellOutputs.find(cellID);
    if (output && output->isError) {
      m_failedOutputCells.insert(cellID);
    } else {
      m_failedOutputCells.remove(cellID);
    }
  });
}

DocumentStoreHost* DocumentRuns::app() const {
  return m_document.app();
}

void DocumentRuns::forgetTab(const QString& tabID) {
  for (const NotebookCell& cell : m_document.cells(tabID)) {
    cellOutputs.remove(cell.id);
    m_needsRunMemo.remove(cell.id);
  }
  m_statementMemo.remove(tabID);
  m_ranStatementMemo.remove(tabID);
  m_changedMemo.remove(tabID);
  for (const RunSession& session : sessionsForTab(tabID)) {
    runSessions.remove(session.id);
    if (const auto task = sessionTask.find(session.id); task != sessionTask.end()) {
      task->second.cancel();
      sessionTask.erase(task);
    }
    m_sessionRegistration.remove(session.id);
  }
  m_runChain.cancelAll(tabID);
  m_chainTail.remove(tabID);
  notebookRunStartByTab.remove(tabID);
  notebookRunElapsedByTab.remove(tabID);
  notebookExecCount.remove(tabID);
  // The results engine's local schema of the tab goes with the results engine.
  notebookConsole.modify([&](QHash<QString, QList<ConsoleEntry>>& console) { console.remove(tabID); });
  notebookConsoleOpenByTab.modify([&](QHash<QString, bool>& flags) { flags.remove(tabID); });
  notebookSetupSQLByTab.modify([&](QHash<QString, QString>& setups) { setups.remove(tabID); });
  runOptionsByTab.modify([&](QHash<QString, NotebookRunOptions>& options) { options.remove(tabID); });
  m_heldRunOptions.remove(tabID);
  m_heldSetupSQL.remove(tabID);
  m_pendingRunSeparator.remove(tabID);
  queryStatementCountByTab.modify(tabID, [&](QHash<QString, std::int64_t>& counts) { counts.remove(tabID); });
  queryStatsVersion.remove(tabID);
  outOfDateStatementsByTab.modify(tabID, [&](QHash<QString, QList<std::int64_t>>& numbers) { numbers.remove(tabID); });
  m_recountPending.remove(tabID);
  m_longRecounts.erase(tabID);
}

}  // namespace Wendrift
