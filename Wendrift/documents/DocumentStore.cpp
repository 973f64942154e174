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
    : m_runs(static_cast<DocumentRunHost&>(*this)), m_versions(static_cast<DocumentVersionsHost&>(*this)) {}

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
    m_runs.applyHeldWhilePending(tabID);
    return;
  }
  documentsByTab.modify([&](QHash<QString, Document>& documents) {
    for (NotebookCell& cell : documents[tabID].cells) {
      if (const auto found = sources.constFind(cell.id); found != sources.cend()) cell.source = *found;
    }
  });
  m_versions.recheckDirty(tabID);
  m_runs.applyHeldWhilePending(tabID);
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
  const CellOutput* output = m_runs.cellOutputs.find(cellID);
  return output && output->ranSource && !output->running && sqlEquivalent(source, *output->ranSource);
}

void DocumentStore::clearCellOutputs(const QString& tabID) {
  m_runs.hydratedTabs.modify([&](QSet<QString>& tabs) { tabs.remove(tabID); });
  for (const NotebookCell& cell : cells(tabID)) m_runs.cellOutputs.remove(cell.id);
}

void DocumentStore::closeTab(const QString& tabID) {
  Q_ASSERT(host);
  QStringList cellIDs;
  for (const NotebookCell& cell : cells(tabID)) cellIDs.append(cell.id);
  m_runs.forgetTab(tabID);
  forgetLineCounts(cellIDs);
  m_sourceEditAt.remove(tabID);
  mirroredLiveValuesByTab.remove(tabID);
  documentsByTab.modify([&](QHash<QString, Document>& documents) { documents.remove(tabID); });
  m_versions.forgetTab(tabID);
  host->persistChange(Persist::RunOptions{tabID});
  dropPendingCellSaves(tabID);
  host->dropPendingNotebookSetupSave(tabID);
  host->persistChange(Persist::DeleteNotebookCells{tabID});
}

void DocumentStore::dropPendingCellSaves(const QString& tabID) {
  host->dropPendingNotebookCellSaves(tabID);
}

}  // namespace Wendrift
