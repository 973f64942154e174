#include <algorithm>

#include "documents/versions/DocumentVersions.h"
#include "documents/versions/DocumentVersionsHost.h"
#include "documents/run/DocumentStoreHost.h"
#include "store/PersistChange.h"

namespace Wendrift {

WendriftKit::UndoManager& DocumentVersions::undoManager(const QString& tabID) {
  auto found = documentUndoManagers.find(tabID);
  if (found == documentUndoManagers.end()) {
    auto manager = std::make_unique<WendriftKit::UndoManager>();
    manager->setLevelsOfUndo(kUndoLevels);
    found = documentUndoManagers.emplace(tabID, std::move(manager)).first;
  }
  return *found->second;
}

void DocumentVersions::recordHistory(const QString& tabID, const std::optional<QString>& key) {
  const WendriftKit::Clock::Duration now = m_documents.clock().now();
  if (key) {
    const auto lastKey = lastHistoryKey.constFind(tabID);
    const auto lastAt = lastHistoryAt.constFind(tabID);
    if (lastKey != lastHistoryKey.cend() && *lastKey == *key && lastAt != lastHistoryAt.cend() &&
        now - *lastAt < kHistoryWindow) {
      // Coalesced: the step taken at the start of the run stays the restore point.
      lastHistoryAt.insert(tabID, now);
      return;
    }
  }
  registerUndo(tabID, historySnapshot(tabID));
  if (key) {
    lastHistoryKey.insert(tabID, *key);
  } else {
    lastHistoryKey.remove(tabID);
  }
  lastHistoryAt.insert(tabID, now);
}

QList<NotebookCell> HistorySnapshot::cells() const {
  QList<NotebookCell> result;
  result.reserve(cellRefs.size());
  for (const auto& cell : cellRefs) result.append(*cell);
  return result;
}

namespace {

// Equal cells, seen at once when one is a copy of the other (as a snapshot's cells are of the
// document's): their texts share one buffer.
bool historySameText(const QString& a, const QString& b) {
  return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

bool historySameCell(const NotebookCell& a, const NotebookCell& b) {
  return a.kind == b.kind && a.ordinal == b.ordinal && a.displayMode == b.displayMode && historySameText(a.id, b.id) &&
         historySameText(a.source, b.source);
}

}  // namespace

HistorySnapshot DocumentVersions::historySnapshot(const QString& tabID) {
  // Texts are shared with the document (implicit sharing); unchanged cells are shared with the
  // previous snapshot, so a step costs what it changed. The cells before the first and after the
  // last that differ from the previous snapshot stand where they stood; only those between are
  // looked up by id.
  HistorySnapshot snapshot;
  const QList<std::shared_ptr<const NotebookCell>> previous = snapshotCells.value(tabID);
  const QList<NotebookCell> list = m_documents.cells(tabID);
  const qsizetype oldCount = previous.size();
  const qsizetype newCount = list.size();
  const qsizetype shorter = std::min(oldCount, newCount);
  qsizetype head = 0;
  while (head < shorter && historySameCell(*previous[head], list[head])) ++head;
  qsizetype tail = 0;
  while (tail < shorter - head && historySameCell(*previous[oldCount - 1 - tail], list[newCount - 1 - tail])) ++tail;
  QHash<QString, std::shared_ptr<const NotebookCell>> between;
  for (qsizetype i = head; i < oldCount - tail; ++i) between.insert(previous[i]->id, previous[i]);
  snapshot.cellRefs.reserve(newCount);
  snapshot.cellRefs.append(previous.mid(0, head));
  for (qsizetype i = head; i < newCount - tail; ++i) {
    const NotebookCell& cell = list[i];
    const auto found = between.constFind(cell.id);
    snapshot.cellRefs.append(found != between.cend() && historySameCell(**found, cell)
                                 ? *found
                                 : std::make_shared<const NotebookCell>(cell));
  }
  snapshot.cellRefs.append(previous.mid(oldCount - tail, tail));
  snapshotCells.insert(tabID, snapshot.cellRefs);
  snapshot.parameters = m_documents.parameters(tabID);
  if (const auto base = baseVersionIDByTab->constFind(tabID); base != baseVersionIDByTab->cend()) {
    snapshot.baseVersionID = *base;
  }
  return snapshot;
}

void DocumentVersions::registerUndo(const QString& tabID, HistorySnapshot snapshot) {
  WendriftKit::UndoManager& manager = undoManager(tabID);
  auto handler = [this, tabID, snapshot = std::move(snapshot)] {
    HistorySnapshot present = historySnapshot(tabID);
    applyHistorySnapshot(snapshot, tabID);
    // Registered while the manager undoes (redoes): it becomes the redo (undo) step.
    registerUndo(tabID, std::move(present));
  };
  if (manager.isUndoing() || manager.isRedoing()) {
    manager.registerUndo(this, std::move(handler));
  } else {
    // A step of its own, never merged with other registrations of the same event.
    const bool groupsByEvent = manager.groupsByEvent();
    manager.setGroupsByEvent(false);
    manager.beginUndoGrouping();
    manager.registerUndo(this, std::move(handler));
    manager.endUndoGrouping();
    manager.setGroupsByEvent(groupsByEvent);
  }
  undoStateVersion.modify(tabID, [&](QHash<QString, std::int64_t>& versions) { ++versions[tabID]; });
}

void DocumentVersions::applyHistorySnapshot(const HistorySnapshot& snapshot, const QString& tabID) {
  const bool parametersEqual = m_documents.parameters(tabID) == snapshot.parameters;
  m_documents.replaceCells(tabID, snapshot.cells());
  m_documents.replaceParameters(tabID, snapshot.parameters);
  const auto currentBase = baseVersionIDByTab->constFind(tabID);
  const std::optional<QString> previousBase =
      currentBase == baseVersionIDByTab->cend() ? std::nullopt : std::optional<QString>(*currentBase);
  const bool baseChanged = previousBase != snapshot.baseVersionID;
  if (baseChanged) {
    baseVersionIDByTab.modify([&](QHash<QString, QString>& ids) {
      if (snapshot.baseVersionID) {
        ids.insert(tabID, *snapshot.baseVersionID);
      } else {
        ids.remove(tabID);
      }
    });
  }
  bumpExternalEditTick(tabID);
  recheckDirty(tabID);
  contentRevisionByTab.modify(tabID, [&](QHash<QString, std::int64_t>& revisions) { ++revisions[tabID]; });
  // A query tab's statements are recounted here once the query editor counts them.
  lastHistoryKey.remove(tabID);
  if (DocumentStoreHost* const host = m_documents.app()) {
    host->persistChange(Persist::NotebookCells{tabID});
    // The pending editor and notebook suggestions are reconciled here once they exist.
    host->persistChange(Persist::Parameters{tabID});
    if (baseChanged) host->persistChange(Persist::BaseVersion{tabID});
    if (!parametersEqual) host->parametersChanged(tabID);
  }
}

void DocumentVersions::undo(const QString& tabID) {
  WendriftKit::UndoManager& manager = undoManager(tabID);
  if (!manager.canUndo()) return;
  manager.undo();
  undoStateVersion.modify(tabID, [&](QHash<QString, std::int64_t>& versions) { ++versions[tabID]; });
}

void DocumentVersions::redo(const QString& tabID) {
  WendriftKit::UndoManager& manager = undoManager(tabID);
  if (!manager.canRedo()) return;
  manager.redo();
  undoStateVersion.modify(tabID, [&](QHash<QString, std::int64_t>& versions) { ++versions[tabID]; });
}

void DocumentVersions::forgetTab(const QString& tabID) {
  dirtyByTab.modify([&](QHash<QString, bool>& flags) { flags.remove(tabID); });
  dirtyRecheckTasks.erase(tabID);  // cancels it
  baseCache.remove(tabID);
  uncommittedCountsCache.remove(tabID);
  diffCache.remove(tabID);
  m_countsScratch = {};  // may hold this tab's texts
  uncommittedCountsVersion.remove(tabID);  // a refresh still running is dropped
  uncommittedCountsByTab.modify([&](QHash<QString, UncommittedDiffState>& states) { states.remove(tabID); });
  clearHistory(tabID);
}

void DocumentVersions::clearHistory(const QString& tabID) {
  lastHistoryKey.remove(tabID);
  lastHistoryAt.remove(tabID);
  snapshotCells.remove(tabID);
  if (const auto found = documentUndoManagers.find(tabID); found != documentUndoManagers.end()) {
    found->second->removeAllActions();
    documentUndoManagers.erase(found);
  }
  if (undoStateVersion->contains(tabID)) {
    undoStateVersion.modify(tabID, [&](QHash<QString, std::int64_t>& versions) { versions.remove(tabID); });
  }
}

}  // namespace Wendrift
