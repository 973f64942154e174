#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>
#include <WendriftKit/UndoManager.h>

#include "documents/versions/DocumentDiff.h"
#include "records/DocumentParameter.h"
#include "records/DocumentVersion.h"
#include "records/NotebookCell.h"

namespace Wendrift {

class DocumentVersionsHost;

// Whether a document differs from its base version and by how many lines. `counts` may hold 0
// and 0 when only a chart, a parameter or a display mode changed.
struct UncommittedDiffState {
  enum class Kind { counts, clean };
  Kind kind = Kind::clean;
  std::int64_t additions = 0;
  std::int64_t deletions = 0;

  static UncommittedDiffState clean() { return {}; }
  static UncommittedDiffState counts(std::int64_t additions, std::int64_t deletions) {
    return {Kind::counts, additions, deletions};
  }
  bool operator==(const UncommittedDiffState&) const = default;
};

// What one undo step puts back: a tab's cells, parameters and base version. Cells are held by
// shared references that consecutive snapshots of a tab reuse for unchanged cells, so a step
// costs the cells it changed plus one reference per cell.
struct HistorySnapshot {
  QList<std::shared_ptr<const NotebookCell>> cellRefs;
  QList<DocumentParameter> parameters;
  std::optional<QString> baseVersionID;

  QList<NotebookCell> cells() const;
  bool operator==(const HistorySnapshot& other) const {
    return cells() == other.cells() && parameters == other.parameters && baseVersionID == other.baseVersionID;
  }
};

// The versions of the open documents and each tab's undo history: the committed versions, the
// base each document is compared against, whether it differs from it and by how much, and the
// whole-document snapshots that undo and redo put back. It reads and writes the documents only
// through its host (documents/versions/DocumentVersionsHost.h), which the document store is;
// the store owns the versions and outlives them.
//
// Threads: main thread only. Observable members notify on a whole assignment of a different value
// and on every in-place change; plain members never notify.
class DocumentVersions {
 public:
  explicit DocumentVersions(DocumentVersionsHost& documents);
  DocumentVersions(const DocumentVersions&) = delete;
  DocumentVersions& operator=(const DocumentVersions&) = delete;

  // Each list in stored order (ascending number).
  WendriftKit::Observable<QHash<QString, QList<DocumentVersion>>> versionsByTab;
  // The version each document is compared against; a tab without an entry uses its newest.
  WendriftKit::Observable<QHash<QString, QString>> baseVersionIDByTab;
  WendriftKit::Observable<QHash<QString, bool>> dirtyByTab;

  // Recomputes now whether the tab's document differs from its base version (identities compared
  // as canonically equivalent text); writes `dirtyByTab` only on a change and cancels a pending
  // recheck. Nothing while the tab's content is pending.
  void recheckDirty(const QString& tabID);
  // The base version of the tab: the one `baseVersionIDByTab` names, else the highest number.
  std::optional<DocumentVersion> baseVersion(const QString& tabID) const;

  // ---- Versions and the comparison with the base (DocumentVersions.cpp) ----
  // "Dirty" and "uncommitted" always mean different from the base version. Edits raise the flag
  // at once; the comparison runs 0.5 s after the last edit, or when asked, and whole documents
  // are compared off the main thread on copies, stale results dropped.
  using LineCounts = std::pair<std::int64_t, std::int64_t>;  // additions, deletions
  // What every comparison with one base needs, built once per base rather than on each call:
  // its identity in NFC, so only the current side is normalised, and the text its line counts
  // are taken against.
  struct BaseCacheEntry {
    QString baseID;
    QString normalizedIdentity;
    QString countableText;
  };
  struct CountsCacheEntry {
    QString identity;
    QString baseID;
    LineCounts counts;
  };
  struct DiffCacheEntry {
    QString identity;  // the cells identity
    QString baseID;
    DocumentDiff diff;
  };
  std::unordered_map<QString, WendriftKit::ScopedTask> dirtyRecheckTasks;
  QHash<QString, BaseCacheEntry> baseCache;
  QHash<QString, CountsCacheEntry> uncommittedCountsCache;
  QHash<QString, DiffCacheEntry> diffCache;
  // The state last published per tab; absent while not yet known.
  WendriftKit::Observable<QHash<QString, UncommittedDiffState>> uncommittedCountsByTab;
  // Generation of each tab's latest refresh; a result of an older one is dropped.
  QHash<QString, std::int64_t> uncommittedCountsVersion;
  // Raised by 1 on every edit of a tab's document.
  WendriftKit::KeyedObservable<QString, std::int64_t> contentRevisionByTab;
  // Raised when a tab's cells were replaced from outside the editors, which then reload them.
  WendriftKit::Observable<QHash<QString, std::int64_t>> notebookExternalEditTick;
  static constexpr std::chrono::milliseconds kDirtyRecheckDelay{500};

  // Newest (highest number) first; equal numbers keep their stored order.
  QList<DocumentVersion> versions(const QString& tabID) const;
  // The current cells and parameters in version form, sources as typed.
  QList<VersionCell> versionCells(const QString& tabID) const;
  QList<VersionParameter> versionParameters(const QString& tabID) const;
  // Computed once per tab and base id; a version's content never changes under its id, so a new
  // base (a commit, a restore, an undo over either, a deleted base, a load) is always a new key.
  // The reference holds until the next call.
  const BaseCacheEntry& cachedBase(const QString& tabID, const DocumentVersion& base);
  QString currentIdentity(const QString& tabID) const;
  // To be called by every operation that has just changed a tab's cells or parameters.
  void noteContentEdited(const QString& tabID);
  void scheduleDirtyRecheck(const QString& tabID);
  void markClean(const QString& tabID);
  void bumpExternalEditTick(const QString& tabID);
  // Synchronous and cached by (identity, base id); none while pending, without a base or clean.
  std::optional<LineCounts> uncommittedCounts(const QString& tabID);
  // Recomputes `uncommittedCountsByTab` off the main thread; the task ends once it is published
  // (or dropped).
  WendriftKit::Task<void> refreshUncommittedCounts(QString tabID);
  void applyUncommittedState(const UncommittedDiffState& state, const QString& tabID, std::int64_t generation);
  // The diff of the tab's cells against its base, computed off the main thread and cached while
  // the cells and base stay those it was computed for.
  WendriftKit::Task<std::optional<DocumentDiff>> documentDiff(QString tabID);

  // The current document as the next numbered version, made the base; none when there is
  // nothing to commit or the tab's content is still loading.
  std::optional<DocumentVersion> commitVersion(const QString& message, const QString& tabID);
  // Puts the version's cells and parameters back as one undoable step and makes it the base.
  // Nothing for an unknown or unreadable version, or while the tab's content is still loading.
  void restoreVersion(const QString& versionID, const QString& tabID);
  // Final; a deleted base gives way to the newest remaining version.
  void deleteVersion(const QString& versionID, const QString& tabID);
  // Changed charts, changed parameters, cells whose visibility alone changed; zeros without base.
  std::array<std::int64_t, 3> changeSummary(const QString& tabID) const;
  // "1 chart changed", "2 parameters changed", "1 cell's visibility changed", … for counts above 0.
  QStringList changeSummaryPhrases(const QString& tabID) const;

  // ---- Undo history per tab (DocumentVersions+History.cpp) ----
  // Whole-document snapshots on one undo manager per tab (100 steps). Edits of the same thing
  // (same key) each less than 1 s after the one before are one step.
  QHash<QString, QString> lastHistoryKey;
  QHash<QString, WendriftKit::Clock::Duration> lastHistoryAt;
  std::unordered_map<QString, std::unique_ptr<WendriftKit::UndoManager>> documentUndoManagers;
  WendriftKit::KeyedObservable<QString, std::int64_t> undoStateVersion;
  // The cells of each tab's latest snapshot, in order, for the next snapshot to share.
  QHash<QString, QList<std::shared_ptr<const NotebookCell>>> snapshotCells;
  static constexpr int kUndoLevels = 100;
  static constexpr std::chrono::seconds kHistoryWindow{1};

  // Created on first use. The SQL editor registers its own text steps here.
  WendriftKit::UndoManager& undoManager(const QString& tabID);
  // Called once by every editing operation before it changes anything.
  void recordHistory(const QString& tabID, const std::optional<QString>& key);
  // Reuses the references of the tab's previous snapshot for cells that did not change.
  HistorySnapshot historySnapshot(const QString& tabID);
  void registerUndo(const QString& tabID, HistorySnapshot snapshot);
  void applyHistorySnapshot(const HistorySnapshot& snapshot, const QString& tabID);
  void undo(const QString& tabID);
  void redo(const QString& tabID);
  // Everything held for a closed tab: its dirty state, pending recheck, comparison caches (a
  // megabyte document holds several megabytes there) and undo history. Its versions stay.
  void forgetTab(const QString& tabID);
  void clearHistory(const QString& tabID);
 private:
  DocumentVersionsHost& m_documents;
  // Where `uncommittedCounts` builds the current side's identity and countable text, kept from
  // one call to the next (one pair for every tab): after an edit of a megabyte document, fresh
  // buffers faulted in page by page cost about as much as the comparison itself.
  struct CountsScratch {
    QString identity;
    QString countableText;
  } m_countsScratch;
  // Held by the jobs that outlive a call (the debounced recheck, the off-main comparisons): gone
  // once the versions are.
  std::shared_ptr<DocumentVersions*> m_self = std::make_shared<DocumentVersions*>(this);
};

}  // namespace Wendrift
