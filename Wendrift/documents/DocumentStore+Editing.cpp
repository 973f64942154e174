// Cell moves, display modes, SQL formatting and the editors' small state kept in the store.

#include <algorithm>

#include "documents/DocumentStore.h"
#include "documents/run/DocumentStoreHost.h"
#include "documents/run/DocumentEngine.h"
#include "documents/run/RunNames.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "store/PersistChange.h"

namespace Wendrift {

namespace {

qsizetype indexOfCell(const QList<NotebookCell>& cells, const QString& cellID) {
  for (qsizetype i = 0; i < cells.size(); ++i) {
    if (cells[i].id == cellID) return i;
  }
  return -1;
}

}  // namespace

void DocumentStore::recordUndoStep(const QString& tabID) {
  // No merge key: the next keyed edit (typing) starts a step of its own.
  m_versions.recordHistory(tabID, std::nullopt);
}

void DocumentStore::moveCell(const QString& cellID, std::int64_t target, const QString& tabID) {
  if (isPending(tabID) || !documentsByTab->contains(tabID)) return;
  const QList<NotebookCell> list = cells(tabID);
  const qsizetype from = indexOfCell(list, cellID);
  if (from < 0) return;
  const std::int64_t last = std::int64_t(list.size()) - 1;
  const qsizetype to = qsizetype(std::min(std::max<std::int64_t>(target, 0), last));
  if (to == from) return;
  recordUndoStep(tabID);
  documentsByTab.modify([&](QHash<QString, Document>& documents) { documents[tabID].cells.move(from, to); });
  m_versions.noteContentEdited(tabID);
  host->persistChange(Persist::ReorderCells{tabID});
  reconcileResultPositions(tabID);
}

void DocumentStore::reconcileResultPositions(const QString& tabID) {
  auto engine = host->analysisStore().analysisEngineByTab().value(tabID);
  if (!engine) return;
  const auto positions = m_runs.cellPositions(tabID);
  (void)m_runs.enqueueRun(tabID, false, [engine, positions]() -> WendriftKit::Task<void> {
    DocumentEngine::Work work = [positions](AnalysisEngine& e) { e.reconcileResults(positions); };
    return DocumentEngine::call(engine, work);
  });
}

void DocumentStore::setCellDisplayMode(const QString& cellID, CellDisplayMode mode, const QString& tabID) {
  if (isPending(tabID) || !documentsByTab->contains(tabID)) return;
  const qsizetype at = indexOfCell(cells(tabID), cellID);
  if (at < 0 || cells(tabID)[at].displayMode == mode) return;
  documentsByTab.modify([&](QHash<QString, Document>& documents) { documents[tabID].cells[at].displayMode = mode; });
  m_versions.noteContentEdited(tabID);
  host->persistChange(Persist::CellStructure{tabID});
}

void DocumentStore::setAllDisplayModes(CellDisplayMode mode, const QString& tabID) {
  if (!documentsByTab->contains(tabID)) return;
  documentsByTab.modify([&](QHash<QString, Document>& documents) {
    for (NotebookCell& cell : documents[tabID].cells) {
      if (cell.kind == NotebookCellKind::sql) {
        cell.displayMode = mode;
      } else {
        // Only SQL cells have a query and results to show one without the other.
        cell.displayMode = mode == CellDisplayMode::hidden ? CellDisplayMode::hidden : CellDisplayMode::visible;
      }
    }
  });
  m_versions.noteContentEdited(tabID);
  host->persistChange(Persist::CellStructure{tabID});
}

void DocumentStore::formatSQLCells(const QString& tabID) {
  if (isPending(tabID) || !documentsByTab->contains(tabID)) return;
  QList<NotebookCell> list = cells(tabID);
  QStringList changed;
  for (NotebookCell& cell : list) {
    if (cell.kind != NotebookCellKind::sql) continue;
    const QString formatted = formatSQLText(cell.source);
    if (formatted == cell.source) continue;
    // One undo step for the whole formatting, taken before the first change.
    if (changed.isEmpty()) recordUndoStep(tabID);
    cell.source = formatted;
    changed.append(cell.id);
  }
  if (changed.isEmpty()) return;
  documentsByTab.modify([&](QHash<QString, Document>& documents) { documents[tabID].cells = list; });
  noteFormatted(tabID, changed);
}

void DocumentStore::noteFormatted(const QString& tabID, const QStringList& changed) {
  m_versions.bumpExternalEditTick(tabID);
  m_versions.noteContentEdited(tabID);
  // Formatting changes how many lines a cell has (its height follows the count) and may split or
  // join statements, so both counts are taken again.
  for (const QString& cellID : changed) {
    updateCellLineCount(cellID, cellSource(cellID, tabID));
    host->scheduleNotebookCellSave(cellID, tabID);
  }
  m_runs.updateStatementCount(tabID);
}

void DocumentStore::formatCellSQL(const QString& tabID, const QString& cellID) {
  if (isPending(tabID) || !documentsByTab->contains(tabID)) return;
  const qsizetype at = indexOfCell(cells(tabID), cellID);
  if (at < 0) return;
  const NotebookCell cell = cells(tabID)[at];
  if (cell.kind != NotebookCellKind::sql) return;
  const QString formatted = formatSQLText(cell.source);
  if (formatted == cell.source) return;
  recordUndoStep(tabID);
  documentsByTab.modify([&](QHash<QString, Document>& documents) { documents[tabID].cells[at].source = formatted; });
  noteFormatted(tabID, {cellID});
}

QString DocumentStore::cellSource(const QString& cellID, const QString& tabID) const {
  const QList<NotebookCell> list = cells(tabID);
  const qsizetype at = indexOfCell(list, cellID);
  return at < 0 ? QString() : list[at].source;
}

CellDisplayMode DocumentStore::displayMode(const QString& cellID, const QString& tabID) const {
  const QList<NotebookCell> list = cells(tabID);
  const qsizetype at = indexOfCell(list, cellID);
  return at < 0 ? CellDisplayMode::visible : list[at].displayMode;
}

void DocumentStore::setEditing(const QString& cellID, bool editing) {
  if (editingCells->contains(cellID) == editing) return;
  editingCells.modify([&](QSet<QString>& ids) {
    if (editing) {
      ids.insert(cellID);
    } else {
      ids.remove(cellID);
    }
  });
}

void DocumentStore::requestRehighlight(const QString& tabID) {
  rehighlightTicks.modify([&](QHash<QString, std::int64_t>& ticks) { ticks[tabID] += 1; });
}

void DocumentStore::forgetLineCounts(const QStringList& cellIDs) {
  for (const QString& id : cellIDs) cellLineVersion.remove(id);
  const bool counted = std::any_of(cellIDs.cbegin(), cellIDs.cend(),
                                   [&](const QString& id) { return cellLineCountByCell->contains(id); });
  if (!counted) return;
  cellLineCountByCell.modify([&](QHash<QString, std::int64_t>& counts) {
    for (const QString& id : cellIDs) counts.remove(id);
  });
}

}  // namespace Wendrift
