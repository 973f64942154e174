#include "documents/DocumentStore.h"
#include "documents/run/DocumentStoreHost.h"

#include <algorithm>

#include "documents/run/RunNames.h"
#include "store/PersistChange.h"

namespace Wendrift {

const QList<NotebookCell> DocumentStore::cells(const QString& tabID) const {
  const auto it = documentsByTab->constFind(tabID);
  return it == documentsByTab->cend() ? QList<NotebookCell>() : it->cells;
}

DocumentStore::DocumentStore()
    : DocumentRuns(static_cast<DocumentRunHost&>(*this)), DocumentVersions(static_cast<DocumentVersionsHost&>(*this)) {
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

const DocumentStore::CellSourceEdit* DocumentStore::latestSourceEdit(const QString& tabID) const {
  if (m_sourceEditChange == 0 || m_sourceEditChange != documentsByTab.changeCount() || m_sourceEdit.tabID != tabID)
    return nullptr;
  return &m_sourceEdit;
}

bool DocumentStore::isPending(const QString& tabID) const {
  return contentPendingTabs->contains(tabID) || structurePendingTabs->contains(tabID) ||
         damagedTabs->contains(tabID);
}

std::optional<std::int64_t> DocumentStore::nextCellOrdinal(const QString& tabID) const {
  const auto it = nextCellOrdinalByTab.constFind(tabID);
  if (it == nextCellOrdinalByTab.cend()) return std::nullopt;
  return *it;
}

void DocumentStore::seedNextOrdinal(std::optional<std::int64_t> stored, const QList<NotebookCell>& cells,
                                    const QString& tabID) {
  std::int64_t largest = 0;
  for (const NotebookCell& cell : cells) largest = std::max(largest, cell.ordinal);
  nextCellOrdinalByTab.insert(tabID, std::max(stored.value_or(0), largest + 1));
}

void DocumentStore::applyLoadedContent(const QHash<QString, QString>& sources, const QString& tabID) {
  contentPendingTabs.modify([&](QSet<QString>& pending) { pending.remove(tabID); });
  if (!documentsByTab->contains(tabID)) {
    applyHeldWhilePending(tabID);
    return;
  }
  documentsByTab.modify([&](QHash<QString, Document>& documents) {
    for (NotebookCell& cell : documents[tabID].cells) {
      if (const auto found = sources.constFind(cell.id); found != sources.cend()) cell.source = *found;
    }
  });
  recheckDirty(tabID);
  applyHeldWhilePending(tabID);
}

WendriftKit::Clock& DocumentStore::clock() const {
  if (clockOverride) return *clockOverride;
  if (host) return host->clock();
  return WendriftKit::Clock::system();
}

void DocumentStore::replaceCells(const QString& tabID, const QList<NotebookCell>& cells) {
  if (!documentsByTab->contains(tabID)) return;
  documentsByTab.modify([&](QHash<QString, Document>& documents) { documents[tabID].cells = cells; });
}

void DocumentStore::replaceParameters(const QString& tabID, const QList<DocumentParameter>& parameters) {
  parametersByTab.modify([&](QHash<QString, QList<DocumentParameter>>& all) {
    if (parameters.isEmpty()) {
      all.remove(tabID);
    } else {
      all.insert(tabID, parameters);
    }
  });
}

void DocumentStore::resetLiveValues(const QString& tabID) {
  if (liveParameterValuesByTab->contains(tabID)) {
    liveParameterValuesByTab.modify([&](QHash<QString, QHash<QString, QStringList>>& all) { all.remove(tabID); });
  }
  enqueueLiveValueWrite(tabID, [tabID](DocumentStore& store) { return store.clearLiveValueTable(tabID); });
}

bool DocumentStore::hasResultOf(const QString& cellID, const QString& source) const {
  const CellOutput* output = cellOutputs.find(cellID);
  return output && output->ranSource && !output->running && sqlEquivalent(source, *output->ranSource);
}

void DocumentStore::clearCellOutputs(const QString& tabID) {
  hydratedTabs.modify([&](QSet<QString>& tabs) { tabs.remove(tabID); });
  for (const NotebookCell& cell : cells(tabID)) cellOutputs.remove(cell.id);
}

void DocumentStore::closeTab(const QString& tabID) {
  Q_ASSERT(host);
  QStringList cellIDs;
  for (const NotebookCell& cell : cells(tabID)) {
    cellOutputs.remove(cell.id);
    m_needsRunMemo.remove(cell.id);
    cellIDs.append(cell.id);
  }
  forgetLineCounts(cellIDs);
  m_statementMemo.remove(tabID);
  m_ranStatementMemo.remove(tabID);
  m_changedMemo.remove(tabID);
  m_sourceEditAt.remove(tabID);
  mirroredLiveValuesByTab.remove(tabID);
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
  documentsByTab.modify([&](QHash<QString, Document>& documents) { documents.remove(tabID); });
  forgetTab(tabID);
  // The results engine's local schema of the tab goes here with the results engine.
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
  host->persistChange(Persist::RunOptions{tabID});
  dropPendingCellSaves(tabID);
  host->dropPendingNotebookSetupSave(tabID);
  host->persistChange(Persist::DeleteNotebookCells{tabID});
}

void DocumentStore::dropPendingCellSaves(const QString& tabID) {
  host->dropPendingNotebookCellSaves(tabID);
}

}  // namespace Wendrift
