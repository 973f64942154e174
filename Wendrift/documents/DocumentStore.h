#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>

#include <WendriftKit/JobChain.h>
#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "documents/Document.h"
#include "documents/DocumentVersion.h"
#include "documents/NotebookRunOptions.h"
#include "parameters/DocumentParameter.h"

namespace Wendrift {

class AppModel;

// The in-memory model of every open document, kept per tab id (cell ids are unique across the
// application). Documents arrive in stages at launch: first their tabs are known
// (`structurePendingTabs`), then their cells without sources (`contentPendingTabs`), then their
// sources (`applyLoadedContent`). A tab in either set is pending: its document must not be edited
// or saved, since the stage still to come would overwrite the edit, or the save would store a
// document that lacks what is not read yet.
//
// Threads: main thread only. Observable members notify on a whole assignment of a different value
// and on every in-place change; plain members never notify.
class DocumentStore final : public QObject {
 public:
  DocumentStore() = default;
  DocumentStore(const DocumentStore&) = delete;
  DocumentStore& operator=(const DocumentStore&) = delete;

  WendriftKit::Observable<QHash<QString, Document>> documentsByTab;
  // The ordinal the next new cell of a tab receives.
  QHash<QString, std::int64_t> nextCellOrdinalByTab;
  WendriftKit::Observable<QSet<QString>> contentPendingTabs;
  WendriftKit::Observable<QSet<QString>> structurePendingTabs;
  WendriftKit::Observable<QHash<QString, QString>> notebookSetupSQLByTab;
  WendriftKit::Observable<QHash<QString, NotebookRunOptions>> runOptionsByTab;
  // Each list in stored order (ascending number).
  WendriftKit::Observable<QHash<QString, QList<DocumentVersion>>> versionsByTab;
  WendriftKit::Observable<QHash<QString, QList<DocumentParameter>>> parametersByTab;
  // The version each document is compared against; a tab without an entry uses its newest.
  WendriftKit::Observable<QHash<QString, QString>> baseVersionIDByTab;
  WendriftKit::Observable<QHash<QString, bool>> dirtyByTab;
  // Tabs whose cell outputs have been restored from their results engine.
  WendriftKit::Observable<QSet<QString>> hydratedTabs;
  // Per tab, the values chosen for each parameter (by parameter name).
  WendriftKit::Observable<QHash<QString, QHash<QString, QStringList>>> liveParameterValuesByTab;
  // Per tab, the newest job of the serial chain that writes live parameter values into the
  // tab's results engine. Removing an entry drops the job without cancelling it.
  std::unordered_map<QString, WendriftKit::Task<void>> paramLiveWriteChain;
  // The model that owns the store, set once the store holds the saved state; not owned. Every
  // operation that persists needs it.
  AppModel* host = nullptr;

  // The cells of the tab's document in order; empty when the tab has no document.
  QList<NotebookCell> cells(const QString& tabID) const;
  // True while the tab's structure or its cell sources are still only in the local store.
  bool isPending(const QString& tabID) const;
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
  // Recomputes whether the tab's document differs from its base version (sources compared after
  // canonical normalisation); writes `dirtyByTab` only on a change. Nothing while the tab's
  // content is pending.
  void recheckDirty(const QString& tabID);
  // The base version of the tab: the one `baseVersionIDByTab` names, else the highest number.
  std::optional<DocumentVersion> baseVersion(const QString& tabID) const;

  // Forgets the restored outputs of the tab's cells, so that they are restored again later.
  void clearCellOutputs(const QString& tabID);
  // ---- The tab's run chain ----
  // Queues `job` behind the tab's earlier chain work and returns its task: it starts when every
  // job queued before it for the tab has ended. A task cancelled before its turn skips the job,
  // unless `runEvenIfCancelled` is set (the job then meets the cancellation at its first
  // cancellable await).
  WendriftKit::Task<void> enqueueRun(const QString& tabID, bool runEvenIfCancelled,
                                     std::function<WendriftKit::Task<void>()> job);
  // Whether chain work of the tab is queued or running.
  bool isRunChainBusy(const QString& tabID) const { return m_runChain.isBusy(tabID); }
  // The tab's run sessions; empty while the tab runs nothing (the run engine records them).
  QStringList runSessions(const QString& tabID) const;
  // Stops the tab's run sessions and returns when they have ended.
  WendriftKit::Task<void> cancelRuns(QString tabID);
  // Queues the tab's hydration job on its chain and waits for it: unless the tab is hydrated by
  // then, it opens the tab's results file, brings the registry in line with the document's
  // cells, reads the result metas back and marks the tab hydrated.
  WendriftKit::Task<void> waitForRunChain(QString tabID);

  // Forgets the tab's document and per-tab state and has the host drop its stored run options
  // and cells. Cancels what runs for the tab without waiting. Versions, parameters, live values,
  // the next ordinal and the pending marks stay.
  void closeTab(const QString& tabID);

 private:
  WendriftKit::Task<void> hydrateFromResults(QString tabID);

  WendriftKit::JobChain<QString> m_runChain;
};

}  // namespace Wendrift
