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
#include "records/DocumentVersion.h"
#include "records/NotebookRunOptions.h"
#include "records/DocumentParameter.h"
#include "records/ColumnAggregate.h"
#include "records/LocalTable.h"
#include "documents/run/BoundStatement.h"
#include "documents/run/DocumentRunHost.h"
#include "documents/run/DocumentRuns.h"
#include "documents/versions/DocumentVersions.h"
#include "documents/versions/DocumentVersionsHost.h"

namespace Wendrift {

class ActivityLog;
class AnalysisEngine;
class DocumentStoreHost;
class DatabaseSession;
struct ChartSpec;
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
//
// What is not the document itself stands beside it in its own services, which the store owns
// and which read the documents through it: the runs (documents/run/DocumentRuns.h) and the
// versions with the undo history (documents/versions/DocumentVersions.h).
class DocumentStore final : public QObject, private DocumentRunHost, private DocumentVersionsHost {
  // First of all: built before the documents' own state and gone after it, so that no job of the
  // store's outlives the services it reaches.
  DocumentRuns m_runs;
  DocumentVersions m_versions;

 public:
  DocumentStore();
  DocumentStore(const DocumentStore&) = delete;
  DocumentStore& operator=(const DocumentStore&) = delete;

  DocumentRuns& runs() { return m_runs; }
  const DocumentRuns& runs() const { return m_runs; }
  DocumentVersions& versions() { return m_versions; }
  const DocumentVersions& versions() const { return m_versions; }

  // Keyed: an edit of one tab's document reaches the views of that tab (and whole-value watchers).
  WendriftKit::KeyedObservable<QString, Document> documentsByTab;
  // The ordinal the next new cell of a tab receives.
  QHash<QString, std::int64_t> nextCellOrdinalByTab;
  WendriftKit::Observable<QSet<QString>> contentPendingTabs;
  WendriftKit::Observable<QSet<QString>> structurePendingTabs;
  // Documents whose stored structure does not read: shown empty and read-only, never saved, so
  // that the stored text stays as it is.
  WendriftKit::Observable<QSet<QString>> damagedTabs;
  WendriftKit::Observable<QHash<QString, QList<DocumentParameter>>> parametersByTab;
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


  // The clock of the debounce and of the history window; none: the host's, else the system's.
  WendriftKit::Clock* clockOverride = nullptr;
  WendriftKit::Clock& clock() const override;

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
  void replaceCells(const QString& tabID, const QList<NotebookCell>& cells) override;
  bool isContentPending(const QString& tabID) const override { return contentPendingTabs->contains(tabID); }
  QList<DocumentParameter> parameters(const QString& tabID) const override { return parametersByTab->value(tabID); }
  void replaceParameters(const QString& tabID, const QList<DocumentParameter>& parameters) override;
  void resetLiveValues(const QString& tabID) override;
  void cellSourceRestored(const QString& cellID, const QString& source) override { updateCellLineCount(cellID, source); }
  bool hasResultOf(const QString& cellID, const QString& source) const override;
  void dropCellResults(const QString& tabID, const QStringList& cellIDs) override {
    m_runs.dropCellResults(tabID, cellIDs);
  }
  // What every formatting does once the changed cells' text is stored.
  void noteFormatted(const QString& tabID, const QStringList& changed);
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
