// Cell insertion, deletion and source updates, with their saves, counts and results clean-up.

#include <QPointer>

#include <algorithm>

#include <WendriftAI/RecordIdentifier.h>
#include <WendriftKit/TextUtilities.h>

#include "records/ChartSpec.h"
#include "records/ProfileSnapshot.h"
#include "documents/DocumentStore.h"
#include "documents/run/DocumentStoreHost.h"
#include "documents/run/DocumentEngine.h"
#include "documents/run/RunNames.h"
#include "query/LineCount.h"
#include "results/AnalysisStore.h"
#include "store/PersistChange.h"

namespace Wendrift {

namespace {

bool isNotebook(const DocumentStoreHost& host, const QString& tabID) {
  const auto tab = host.tab(tabID);
  return tab && tab->kind == TabKind::notebook;
}

}  // namespace

void DocumentStore::revealAddedCell(const QString& cellID, const QString& tabID) {
  const QList<NotebookCell> all = cells(tabID);
  if (std::none_of(all.cbegin(), all.cend(), [&](const NotebookCell& cell) { return cell.id == cellID; })) return;
  m_runs.addedCellByTab.modify([&](QHash<QString, QString>& added) { added[tabID] = cellID; });
}

NotebookCell DocumentStore::insertCell(NotebookCellKind kind, const QString& tabID,
                                       const std::optional<QString>& afterID, const std::optional<QString>& beforeID) {
  NotebookCell cell;
  cell.id = WendriftAI::uuidV7String();
  cell.kind = kind;
  std::int64_t largest = 0;
  {
    // Read, not held: a copy alive across the change below would make it copy every cell.
    const auto document = documentsByTab->constFind(tabID);
    const QList<NotebookCell> none;
    const QList<NotebookCell>& existing = document == documentsByTab->cend() ? none : document->cells;
    if (existing.size() >= kCellLimit) {
      cellLimitAlert.set(true);
      return cell;
    }
    for (const NotebookCell& c : existing) largest = std::max(largest, c.ordinal);
  }
  m_versions.recordHistory(tabID, std::nullopt);
  cell.ordinal = std::max(nextCellOrdinalByTab.value(tabID, 0), largest + 1);
  nextCellOrdinalByTab.insert(tabID, cell.ordinal + 1);
  if (documentsByTab->contains(tabID)) {
    documentsByTab.modify(tabID, [&](QHash<QString, Document>& documents) {
      QList<NotebookCell>& list = documents[tabID].cells;
      qsizetype at = list.size();
      auto indexOf = [&](const std::optional<QString>& id) -> qsizetype {
        if (!id) return -1;
        for (qsizetype i = 0; i < list.size(); ++i) {
          if (list[i].id == *id) return i;
        }
        return -1;
      };
      if (const qsizetype before = indexOf(beforeID); before >= 0) {
        at = before;
      } else if (const qsizetype after = indexOf(afterID); after >= 0) {
        at = after + 1;
      }
      list.insert(at, cell);
    });
  }
  m_versions.noteContentEdited(tabID);
  host->persistChange(Persist::InsertCell{tabID, cell.id});
  if (kind == NotebookCellKind::chart && !isNotebook(*host, tabID)) {
    QPointer<DocumentStore> self(this);
    (void)m_runs.enqueueRun(tabID, false, [self, tabID]() -> WendriftKit::Task<void> {
      if (!self) return []() -> WendriftKit::Task<void> { co_return; }();
      return DocumentEngine::discard(self->runs().refreshLocalSchema(tabID));
    });
  }
  return cell;
}

void DocumentStore::deleteCell(const QString& cellID, const QString& tabID) {
  if (isPending(tabID)) return;
  editingCells.modify([&](QSet<QString>& ids) { ids.remove(cellID); });
  displayHeights.remove(cellID);
  {
    const auto document = documentsByTab->constFind(tabID);
    if (document == documentsByTab->cend()) return;
    const QList<NotebookCell>& existing = document->cells;
    if (!isNotebook(*host, tabID) && existing.size() == 1) return;
    if (std::none_of(existing.cbegin(), existing.cend(), [&](const NotebookCell& c) { return c.id == cellID; })) return;
  }
  m_versions.recordHistory(tabID, std::nullopt);
  documentsByTab.modify(tabID, [&](QHash<QString, Document>& documents) {
    documents[tabID].cells.removeIf([&](const NotebookCell& c) { return c.id == cellID; });
  });
  m_versions.noteContentEdited(tabID);
  m_runs.cellOutputs.remove(cellID);
  m_runs.stopActiveSessions(cellID);
  host->persistChange(Persist::DeleteCell{tabID, cellID});
  m_runs.removeStoredResults(cellID, tabID);
}

void DocumentStore::updateCellSource(const QString& cellID, const QString& text, const QString& tabID,
                                     bool external) {
  if (isPending(tabID)) return;
  // Found and changed in place: a copy of the list held across the change would make the change
  // copy every cell of it, at each keystroke.
  qsizetype at = -1;
  {
    const auto document = documentsByTab->constFind(tabID);
    if (document == documentsByTab->cend()) return;
    const QList<NotebookCell>& existing = document->cells;
    const qsizetype hint = m_sourceEditAt.value(tabID, -1);
    if (hint >= 0 && hint < existing.size() && existing[hint].id == cellID) {
      at = hint;
    } else {
      const auto it = std::find_if(existing.cbegin(), existing.cend(), [&](const NotebookCell& c) { return c.id == cellID; });
      if (it == existing.cend()) return;
      at = it - existing.cbegin();
      m_sourceEditAt.insert(tabID, at);
    }
    const QString& source = existing[at].source;
    if (text.size() == source.size() && WendriftKit::normalizedNFC(text) == WendriftKit::normalizedNFC(source)) return;
  }
  const bool notebook = isNotebook(*host, tabID);
  if (external || notebook) m_versions.recordHistory(tabID, QStringLiteral("edit:") + cellID);
  documentsByTab.modify(tabID, [&](QHash<QString, Document>& documents) {
    QList<NotebookCell>& list = documents[tabID].cells;
    // The history step above leaves the list as it was; a cell id stands once in a document.
    if (at >= list.size() || list[at].id != cellID) {
      const auto it = std::find_if(list.cbegin(), list.cend(), [&](const NotebookCell& c) { return c.id == cellID; });
      if (it == list.cend()) return;
      at = it - list.cbegin();
    }
    list[at].source = text;
    m_sourceEdit = CellSourceEdit{tabID, cellID, at};
    m_sourceEditChange = documentsByTab.changeCount();
  });
  m_versions.noteContentEdited(tabID);
  if (external) m_versions.bumpExternalEditTick(tabID);
  if (notebook) {
    updateCellLineCount(cellID, text);
  } else {
    m_runs.updateStatementCount(tabID);
  }
  host->scheduleNotebookCellSave(cellID, tabID);
}

void DocumentStore::setCells(const std::optional<QList<NotebookCell>>& list, const QString& tabID) {
  if (documentsByTab->contains(tabID)) {
    documentsByTab.modify([&](QHash<QString, Document>& documents) {
      if (list) {
        documents[tabID].cells = *list;
      } else {
        documents.remove(tabID);
      }
    });
    return;
  }
  if (!list) return;
  const Document::Role role = host && isNotebook(*host, tabID) ? Document::Role::notebook : Document::Role::query;
  documentsByTab.modify([&](QHash<QString, Document>& documents) { documents.insert(tabID, Document{role, *list}); });
}

void DocumentStore::updateCellLineCount(const QString& cellID, const QString& text) {
  const std::int64_t version = cellLineVersion.value(cellID, 0) + 1;
  cellLineVersion.insert(cellID, version);
  if (text.size() <= DocumentRuns::kInlineSplitLimit) {
    // Counting a cell of ordinary size takes less than waking a worker to count it.
    setCellLineCount(cellID, utf16LineCount(text));
    return;
  }
  (void)countLines(cellID, text, version);
}

void DocumentStore::setCellLineCount(const QString& cellID, std::int64_t lines) {
  const auto current = cellLineCountByCell->constFind(cellID);
  if (current != cellLineCountByCell->cend() && *current == lines) return;
  cellLineCountByCell.modify([&](QHash<QString, std::int64_t>& counts) { counts.insert(cellID, lines); });
}

WendriftKit::Task<void> DocumentStore::countLines(QString cellID, QString text, std::int64_t version) {
  QPointer<DocumentStore> self(this);
  auto count = [text] { return utf16LineCount(text); };
  const std::int64_t lines = co_await WendriftKit::ThreadPoolExecutor::shared().run(count);
  if (!self || cellLineVersion.value(cellID) != version) co_return;
  setCellLineCount(cellID, lines);
}

void updateChartCell(DocumentStore& store, const ChartSpec& spec, const QString& cellID, const QString& tabID) {
  if (store.isPending(tabID)) return;
  store.updateCellSource(cellID, spec.encodedJSON(), tabID, false);
}

}  // namespace Wendrift
