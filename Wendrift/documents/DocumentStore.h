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

#include <WendriftKit/JobChain.h>
#include <WendriftKit/Clock.h>
#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>
#include <WendriftKit/UndoManager.h>

#include <array>
#include <chrono>
#include <memory>

#include "records/Activity.h"
#include "records/CellOutput.h"
#include "records/Document.h"
#include "documents/versions/DocumentDiff.h"
#include "records/DocumentVersion.h"
#include "records/NotebookRunOptions.h"
#include "records/DocumentParameter.h"
#include "records/ColumnAggregate.h"
#include "records/LocalTable.h"
#include "documents/run/BoundStatement.h"
#include "documents/run/DocumentRunHost.h"
#include "documents/run/DocumentRuns.h"

namespace Wendrift {

class ActivityLog;
class AnalysisEngine;
class DocumentStoreHost;
class DatabaseSession;
struct ChartSpec;
struct Connection;
struct SQLValue;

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

// The in-memory model of every open document, kept per tab id (cell ids are unique across the
// application). Documents arrive in stages at launch: first their tabs are known
// (`structurePendingTabs`), then their cells without sources (`contentPendingTabs`), then their
// sources (`applyLoadedContent`). A tab in either set is pending: its document must not be edited
// or saved, since the stage still to come would overwrite the edit, or the save would store a
// document that lacks what is not read yet.
//
// Threads: main thread only. Observable members notify on a whole assignment of a different value
// and on every in-place change; plain members never notify.
//
// What is not the document itself stands beside it in its own services, which read the
// documents through the store: the runs (documents/run/DocumentRuns.h).
class DocumentStore final : public DocumentRuns, private DocumentRunHost {
 public:
  DocumentStore();
  DocumentStore(const DocumentStore&) = delete;
  DocumentStore& operator=(const DocumentStore&) = delete;

  // Keyed: an edit of one tab's document reaches the views of that tab (and whole-value watchers).
  WendriftKit::KeyedObservable<QString, Document> documentsByTab;
  // The ordinal the next new cell of a tab receives.
  QHash<QString, std::int64_t> nextCellOrdinalByTab;
  WendriftKit::Observable<QSet<QString>> contentPendingTabs;
  WendriftKit::Observable<QSet<QString>> structurePendingTabs;
  // Documents whose stored structure does not read: shown empty and read-only, never saved, so
  // that the stored text stays as it is.
  WendriftKit::Observable<QSet<QString>> damagedTabs;
  // Each list in stored order (ascending number).
  WendriftKit::Observable<QHash<QString, QList<DocumentVersion>>> versionsByTab;
  WendriftKit::Observable<QHash<QString, QList<DocumentParameter>>> parametersByTab;
  // The version each document is compared against; a tab without an entry uses its newest.
  WendriftKit::Observable<QHash<QString, QString>> baseVersionIDByTab;
  WendriftKit::Observable<QHash<QString, bool>> dirtyByTab;
  // Per tab, the values chosen for each parameter (by parameter name).
  WendriftKit::Observable<QHash<QString, QHash<QString, QStringList>>> liveParameterValuesByTab;
  // Per tab, the serial chain of jobs that write live parameter values into the tab's results
  // engine: a tab's jobs run one at a time in the order queued; tabs do not wait for each other.
  WendriftKit::JobChain<QString> paramLiveWriteChain;
  // The newest mirror queued per tab and parameter name ("tab\u0001name"): a mirror still waiting
  // when a newer one of the same name follows is skipped, since the newer one writes every row.
  QHash<QString, std::uint64_t> liveMirrorSerials;
  // How many mirrors reached the engine (skipped ones not counted); benchmarks print it.
  std::uint64_t liveMirrorsWritten = 0;
  // Per tab, the elements each name's mirrored rows hold after the last committed mirror
  // into `engine`, so the next mirror of the name writes only the rows that differ. A name is
  // missing (its next mirror rewrites every row) after a failed write, a clear of the table, or
  // when the tab's engine is not the one written to.
  struct MirroredLiveValues {
    std::weak_ptr<AnalysisEngine> engine;
    QHash<QString, QStringList> elementsByName;
  };
  QHash<QString, MirroredLiveValues> mirroredLiveValuesByTab;
  // How many consecutive elements of a name one row of "__param_live_chunks" holds.
  static constexpr qsizetype liveValueChunkSize = 256;
  // The application's side of the store (documents/run/DocumentStoreHost.h), set once the store holds
  // the saved state; not owned. Every operation that persists needs it.
  DocumentStoreHost* host = nullptr;

  // The latest change of `documentsByTab` when it set one cell's source and nothing else (a
  // keystroke): its tab, cell and the cell's place in the list. None after any other change, one
  // made by a handler of the edit's notice included. A view that follows the cell list's shape, or
  // other cells than this one, can let the notice pass without looking at the list.
  struct CellSourceEdit {
    QString tabID;
    QString cellID;
    qsizetype index = -1;
  };
  const CellSourceEdit* latestSourceEdit(const QString& tabID) const;

  // The cells of the tab's document in order; empty when the tab has no document. A const copy:
  // a loop over it, or a call of a mutating accessor on it, would otherwise detach it from the
  // document's list and copy every cell.
  const QList<NotebookCell> cells(const QString& tabID) const override;
  // True while the tab's structure or its cell sources are still only in the local store, and
  // for a damaged document: either way it must be neither edited nor saved.
  bool isPending(const QString& tabID) const override;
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
  // Recomputes now whether the tab's document differs from its base version (identities compared
  // as canonically equivalent text); writes `dirtyByTab` only on a change and cancels a pending
  // recheck. Nothing while the tab's content is pending.
  void recheckDirty(const QString& tabID);
  // The base version of the tab: the one `baseVersionIDByTab` names, else the highest number.
  std::optional<DocumentVersion> baseVersion(const QString& tabID) const;

  // ---- Versions and the comparison with the base (DocumentStore+Versions.cpp) ----
  // "Dirty" and "uncommitted" always mean different from the base version. Edits raise the flag
  // at once; the comparison runs 0.5 s after the last edit, or when asked, and whole documents
  // are compared off the main thread on copies, stale results dropped.
  using LineCounts = std::pair<std::int64_t, std::int64_t>;  // additions, deletions
  struct IdentityCacheEntry {
    QString baseID;
    QString identity;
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
  QHash<QString, IdentityCacheEntry> baseIdentityCache;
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
  // The clock of the debounce and of the history window; none: the host's, else the system's.
  WendriftKit::Clock* clockOverride = nullptr;
  static constexpr std::chrono::milliseconds kDirtyRecheckDelay{500};

  WendriftKit::Clock& clock() const override;
  // Newest (highest number) first; equal numbers keep their stored order.
  QList<DocumentVersion> versions(const QString& tabID) const;
  // The current cells and parameters in version form, sources as typed.
  QList<VersionCell> versionCells(const QString& tabID) const;
  QList<VersionParameter> versionParameters(const QString& tabID) const;
  // The identity of `base`, computed once per tab and base id.
  QString baseIdentity(const QString& tabID, const DocumentVersion& base);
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
  // Drops what the run engine keeps for cells a restore removed (outputs, single-cell runs) and
  // queues on the tab's run chain the deletion of their stored results.
  void dropCellResults(const QString& tabID, const QStringList& cellIDs);
  // Changed charts, changed parameters, cells whose visibility alone changed; zeros without base.
  std::array<std::int64_t, 3> changeSummary(const QString& tabID) const;
  // "1 chart changed", "2 parameters changed", "1 cell's visibility changed", … for counts above 0.
  QStringList changeSummaryPhrases(const QString& tabID) const;

  // ---- Undo history per tab (DocumentStore+History.cpp) ----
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
  void clearHistory(const QString& tabID);

  // Forgets the restored outputs of the tab's cells, so that they are restored again later.
  void clearCellOutputs(const QString& tabID);

  // ---- Cell changes (DocumentStore+Cells.cpp) ----
  static constexpr int kCellLimit = 1000;
  WendriftKit::Observable<bool> cellLimitAlert{false};
  WendriftKit::Observable<QSet<QString>> editingCells;
  // Measured display height of a cell with the UTF-16 length of the source it was measured for.
  QHash<QString, std::pair<qsizetype, double>> displayHeights;
  WendriftKit::Observable<QHash<QString, std::int64_t>> cellLineCountByCell;
  QHash<QString, std::int64_t> cellLineVersion;

  // Adds an empty cell before `beforeID`, else after `afterID`, else at the end; at the cell limit
  // it sets `cellLimitAlert` and returns a cell that is stored nowhere.
  // Tells the notebook that a command added the cell, which it shows and hands the keyboard.
  void revealAddedCell(const QString& cellID, const QString& tabID);
  NotebookCell insertCell(NotebookCellKind kind, const QString& tabID, const std::optional<QString>& afterID = {},
                          const std::optional<QString>& beforeID = {});
  void deleteCell(const QString& cellID, const QString& tabID);
  void updateCellSource(const QString& cellID, const QString& text, const QString& tabID, bool external);
  // Replaces the tab's cells (none removes the document); no undo step, no save.
  void setCells(const std::optional<QList<NotebookCell>>& cells, const QString& tabID);
  // Counts the cell's lines into `cellLineCountByCell`: at once for a text of ordinary size, in
  // the background for a long one (the newest request wins).
  void updateCellLineCount(const QString& cellID, const QString& text);

  // ---- Cell editing (DocumentStore+Editing.cpp) ----
  // Per tab; raised by 1 to ask the tab's editors to recolour their text.
  WendriftKit::Observable<QHash<QString, std::int64_t>> rehighlightTicks;

  // Moves the cell to the 0-based position `target`, clamped to the list, as one undo step;
  // nothing while pending or when it is already there.
  void moveCell(const QString& cellID, std::int64_t target, const QString& tabID);
  // Not undoable; nothing while pending or when the cell already has the mode.
  void setCellDisplayMode(const QString& cellID, CellDisplayMode mode, const QString& tabID);
  // SQL cells take the mode; other cells are hidden by hidden and shown by every other mode.
  void setAllDisplayModes(CellDisplayMode mode, const QString& tabID);
  // Formats every SQL cell (formatCellSQL: that one cell) as one undo step and schedules each
  // changed cell's save; nothing while pending or when nothing changes.
  void formatSQLCells(const QString& tabID);
  void formatCellSQL(const QString& tabID, const QString& cellID);
  // Forgets the tab's queued cell saves (other tabs' stay).
  void dropPendingCellSaves(const QString& tabID);
  QString cellSource(const QString& cellID, const QString& tabID) const;
  CellDisplayMode displayMode(const QString& cellID, const QString& tabID) const;
  void setEditing(const QString& cellID, bool editing);
  void requestRehighlight(const QString& tabID);
  // Forgets the line counts (and their stamps) of these cells, which left their document; the
  // counts are shared by every open notebook, so a view names only the cells it saw go.
  void forgetLineCounts(const QStringList& cellIDs);
  // Has the tab's open results engine renumber its registry by the cells' current positions and
  // drop the results of cells that are gone; no engine is opened for it.
  void reconcileResultPositions(const QString& tabID);




  // Forgets the tab's document and per-tab state and has the host drop its stored run options
  // and cells. Cancels what runs for the tab without waiting. Versions, parameters, live values,
  // the next ordinal and the pending marks stay.
  void closeTab(const QString& tabID);

  // ---- Parameters (parameters/DocumentStore+Parameters.cpp); main thread only ----
  // An operation queued on a tab's live-value chain; it receives the store.
  using LiveValueOperation = std::function<WendriftKit::Task<void>(DocumentStore&)>;

  // The tab's first definition with that id; none when there is none.
  std::optional<DocumentParameter> parameter(const QString& id, const QString& tabID) const;
  // Appends the definition (creating the tab's list), marks the document edited, persists it and
  // returns it. Ids and names are the caller's; nothing is checked for uniqueness.
  DocumentParameter addParameter(const DocumentParameter& parameter, const QString& tabID);
  // Replaces the definition with the same id in place, as one undo step per parameter (steps of
  // one parameter coalesce); nothing when the tab has no such definition.
  void updateParameter(const DocumentParameter& parameter, const QString& tabID);
  // Moves the definition to `index` (clamped to the list); nothing when it is absent or already
  // there.
  void moveParameter(const QString& id, qsizetype index, const QString& tabID);
  // Removes the definition (its live value stays, for a parameter later added with its name)
  // and has the host prune the tab's option caches; nothing when it is absent.
  void removeParameter(const QString& id, const QString& tabID);
  // Sets (a list, the empty list included) or clears (none) the live value of a parameter name,
  // has the host schedule the tab's auto-run (`debounced` for typed text and numbers) and queues
  // the mirror of the value into the tab's results engine.
  void setLiveValue(const std::optional<QStringList>& values, const QString& name, const QString& tabID,
                    bool debounced);
  // Queues `operation` behind the tab's earlier live-value jobs; it is skipped when the store is
  // gone by its turn; its failure ends only that job. `paramLiveWriteChain.idle(tabID)` awaits
  // the jobs queued so far.
  void enqueueLiveValueWrite(const QString& tabID, LiveValueOperation operation);
  // Queues the mirror of one name's live value (see mirrorLiveValue), superseding a mirror of the
  // same name that has not started yet.
  void queueLiveValueMirror(const QString& name, const std::optional<QStringList>& values, const QString& tabID);
  // Brings the rows of `name` in the tab's "__param_live_chunks" table (opening the tab's results
  // engine when needed) to the list in rows of `liveValueChunkSize` elements, in one transaction;
  // the view "__param_live" shows them as one row per element with its position. When the rows
  // last mirrored into this engine are known, only the rows that hold the span between the
  // elements that stayed at both ends are deleted and appended again; otherwise every row of the
  // name is. The first write into a file that holds the older "__param_live" table moves its rows
  // into the chunks. Failures leave the old rows and are not reported; the value in memory stands.
  WendriftKit::Task<void> mirrorLiveValue(QString name, std::optional<QStringList> values, QString tabID);
  // Fills the tab's missing live values from the mirrored rows of its already open results engine;
  // values already in memory win, even empty ones. Never fails.
  WendriftKit::Task<void> restoreLiveValues(QString tabID);
  // Deletes every mirrored row of the tab (an open engine only); failures are ignored.
  WendriftKit::Task<void> clearLiveValueTable(QString tabID);
  // The statement with its markers turned into placeholders and the values to bind (see
  // bindParameterMarkers): each parameter's live value, else its default; every date range
  // replaced by its two bounds, relative expressions resolved against one moment (`now`, else the
  // host's wall clock) in the range's zone. A to-bound that ends at the end of a unit ("now/d")
  // is bound as that unit's last microsecond, so a row stamped half a second before midnight is
  // still inside it. The text comes back unchanged when the tab has no parameters.
  BoundStatement parameterBindings(const QString& sql, const QString& tabID,
                                   std::optional<QDateTime> now = std::nullopt) const override;


 private:
  bool hasDocument(const QString& tabID) const override { return documentsByTab->contains(tabID); }
  bool hasParameters(const QString& tabID) const override { return !parametersByTab->value(tabID).isEmpty(); }
  DocumentStoreHost* app() const override { return host; }
  // What every formatting does once the changed cells' text is stored.
  void noteFormatted(const QString& tabID, const QStringList& changed);
  // Deletes the cells' stored results in the tab's engine found now (none: skipped), then
  // refreshes the local schema.
  WendriftKit::Task<void> removeResultsOfCells(QString tabID, QStringList cellIDs);
  WendriftKit::Task<void> countLines(QString cellID, QString text, std::int64_t version);
  void setCellLineCount(const QString& cellID, std::int64_t lines);

  // Per tab, where the last edited cell stood: the next keystroke looks there first instead of
  // comparing its id with every cell before it.
  QHash<QString, qsizetype> m_sourceEditAt;
  // What latestSourceEdit answers while `documentsByTab` is at change `m_sourceEditChange`.
  CellSourceEdit m_sourceEdit;
  std::uint64_t m_sourceEditChange = 0;
  void recordUndoStep(const QString& tabID);
  void writeParameters(const QString& tabID, QList<DocumentParameter> parameters);
};

// Stores the chart settings' text as the chart cell's source; nothing while the tab is still loading,
// when the cell is gone or when the text is unchanged.
void updateChartCell(DocumentStore& store, const ChartSpec& spec, const QString& cellID, const QString& tabID);

}  // namespace Wendrift
