#pragma once

#include <functional>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "records/SessionTab.h"
#include "records/TabMove.h"
#include "records/TrashedProfile.h"
#include "records/TrashedTab.h"
#include "results/MemoryRecords.h"

namespace Wendrift {

class AnalysisStore;
class ChangePersisting;
class DocumentStore;

// What the results service needs of the tabs, their documents and the assistant's queries, none
// of which it owns. The host outlives the service.
class ResultsServiceHost {
 public:
  virtual ~ResultsServiceHost() = default;
  // The document store whose runs, sessions and outputs sit on the engines; it is made after the
  // service, so it is asked for at each use.
  virtual DocumentStore& documentStore() = 0;
  // The tab with that id in any live profile.
  virtual std::optional<SessionTab> tab(const QString& tabID) const = 0;
  // The tabs shown in a window for the active profile.
  virtual QSet<QString> visibleTabIDs() const = 0;
  // The tab's assistant queries: whether any runs, and their cancellation (returns when they
  // have ended).
  virtual bool hasAdHocRuns(const QString& tabID) const = 0;
  virtual WendriftKit::Task<void> cancelAdHocRuns(QString tabID) = 0;
  // Drops the cached parameter option lists a hydrated tab no longer uses.
  virtual WendriftKit::Task<void> pruneParameterOptionCaches(QString tabID) = 0;
};

// The results engines' side of the application: it owns the results-engine store
// (`analysisStore()`), polls the engines' memory and evicts idle tabs over the limits, keeps the
// results files on disk in line with the keep-on-disk rule (launch reconcile, quit, Storage rows,
// deletion, the compaction sweep), hands the limits to the engines and rebuilds outputs from
// results files (hydration).
//
// Threads: main thread only. Every member and every job started here is read, written and
// resumed on the main thread; a job that may outlive the service holds a QPointer and checks it
// after each resume.
//
// Built over: the clock its loops sleep on and the engines' store is made over; the host (above);
// the write-behind queue for the settings and overrides it changes; the tabs of every profile, the
// tab trash and the profile trash (read); and the three settings it reads and sets, which live with the settings:
// the keep-on-disk switch and the engines' memory and temporary-space limits. Every reference
// must outlive the service.
class ResultsService final : public QObject {
 public:
  ResultsService(WendriftKit::Clock& clock, ResultsServiceHost& host, ChangePersisting& persisting,
                 const TabsByProfile& tabsByProfile,
                 const WendriftKit::Observable<QList<TrashedTab>>& trashedTabs,
                 const WendriftKit::Observable<QList<TrashedProfile>>& trashedProfiles,
                 WendriftKit::Observable<bool>& persistResultsToDisk,
                 WendriftKit::Observable<std::int64_t>& duckdbMemoryLimitBytes,
                 WendriftKit::Observable<std::int64_t>& duckdbTempLimitBytes);
  ~ResultsService() override;

  ResultsService(const ResultsService&) = delete;
  ResultsService& operator=(const ResultsService&) = delete;

  // ---- Figures and per-tab state (observable) ----
  WendriftKit::Observable<std::int64_t> duckdbMemoryBytes{0};
  WendriftKit::Observable<std::int64_t> duckdbTempBytes{0};
  // Per tab, whether its results file is kept past the session; a tab without an entry follows
  // the keep-on-disk switch.
  WendriftKit::Observable<QHash<QString, bool>> resultsDiskOverrides;
  WendriftKit::Observable<QSet<QString>> hydratingTabs;
  WendriftKit::Observable<QSet<QString>> compactingTabs;
  WendriftKit::Observable<QList<DBMemoryRow>> duckdbMemoryRows;
  WendriftKit::Observable<QList<MemorySample>> duckdbMemoryHistory;
  WendriftKit::Observable<QList<MemorySample>> duckdbTempHistory;
  // Newest first, at most 10.
  WendriftKit::Observable<QList<EvictionEntry>> duckdbEvictions;
  // Per tab whose results file could not be given its space back after a run filled the disk, the
  // sentence naming the file and its size.
  WendriftKit::Observable<QHash<QString, QString>> spaceNotices;

  // The owner of every results engine, for the life of the service.
  AnalysisStore& analysisStore() const { return *m_analysisStore; }

  // ---- Limits ----
  // Assign the limits through these, which also hand them to the engines.
  void setDuckdbMemoryLimitBytes(std::int64_t bytes);
  void setDuckdbTempLimitBytes(std::int64_t bytes);
  // The automatic setting (the memory setting below 1) on a machine of `physicalBytes`: what all
  // engines together may hold before idle tabs are evicted, and what one engine may hold.
  struct AutomaticMemoryLimits {
    std::int64_t totalBytes = 0;
    std::int64_t perEngineBytes = 0;
  };
  static AutomaticMemoryLimits automaticMemoryLimits(std::int64_t physicalBytes);
  // What all engines together may hold (eviction compares their sum with it): the setting when at
  // least 1, else the automatic total of this machine.
  std::int64_t effectiveMemoryLimitBytes() const;
  // What each engine is held to: the setting when at least 1, else the automatic per-engine share.
  std::int64_t engineMemoryLimitBytes() const;
  // Hands the limits to the store and the open engines.
  void applyEngineLimits();
  // The most recent task applying changed limits to the open engines, so that tests can await it.
  const std::optional<WendriftKit::Task<void>>& applyLimitsTask() const { return m_applyLimitsTask; }

  // ---- Memory polling and eviction ----
  // Posts the "Results cleared" notice for an evicted tab through `onResultsEvicted`.
  void notifyResultsEvicted(const QString& tabID, const QString& title);
  // The notifications' builder, set by the model with that subsystem.
  std::function<void(const QString& tabID, const QString& title)> onResultsEvicted;
  // Cancels any earlier loop and starts the once-a-second poll of engine memory.
  void startMemoryPolling();
  // One poll: totals, rows and histories, then the eviction check; a results file whose ingest
  // failed for lack of room is handed to `compactAfterSpaceFailure`.
  WendriftKit::Task<void> refreshMemoryUsage();
  // On the tab's run chain, after what runs there: closes the tab's engines, compacts its file
  // whatever its size (a failed ingest's blocks count as used until then), says so in
  // `spaceNotices` when the file could not be made smaller, and rebuilds the tab's outputs.
  WendriftKit::Task<void> compactAfterSpaceFailure(QString tabID);
  const QHash<QString, WendriftKit::Task<void>>& spaceCompactions() const { return m_spaceCompactions; }
  QList<DBMemoryRow> buildMemoryRows(const QHash<QString, std::int64_t>& memory,
                                     const QHash<QString, std::int64_t>& temp) const;
  // Closes the engines of idle tabs, least recently used first, while a total is over its limit.
  WendriftKit::Task<void> enforceMemoryLimits(QHash<QString, std::int64_t> memory, QHash<QString, std::int64_t> temp,
                                              std::int64_t memoryTotal, std::int64_t tempTotal);
  // The memory view's "Clear all": stops every tab's runs and closes all engines; files stay.
  WendriftKit::Task<void> closeAllEngines();

  // ---- Results files on disk ----
  using PersistedDatabase = Wendrift::PersistedDatabase;
  // The tab id of a results file that must not outlive the session; none when it may stay.
  std::optional<QString> discardableTabID(const QString& filePath) const;
  WendriftKit::Task<QStringList> discardableResultsTabIDs();
  // At quit: closes the engines of the tabs whose results files must not be kept and deletes
  // those files. Nothing in a session that writes nothing.
  WendriftKit::Task<void> discardResultsFilesAtQuit();
  // Deletes the results files that must go and notes the others for one check by the sweep; the
  // launch reconcile.
  WendriftKit::Task<void> reconcileResultsFiles();
  // Starts the launch reconcile (nothing to do without a results root); hydration waits for it.
  void startLaunchReconcile();
  const std::optional<WendriftKit::Task<void>>& launchReconcileTask() const { return m_launchReconcileTask; }
  // The Storage view's rows, largest first: each results file (with its log and any work file a
  // compaction cut short left beside it) and each damaged copy set aside.
  WendriftKit::Task<QList<PersistedDatabase>> persistedDatabases();
  PersistedDatabase persistedDatabase(const QString& filePath, std::int64_t bytes) const;
  WendriftKit::Task<void> deletePersistedResults(QString tabID);
  // The Storage view's deletion of a damaged copy set aside (`PersistedDatabase::setAsideFile`)
  // and its log; a name of any other form deletes nothing.
  WendriftKit::Task<void> deleteSetAsideCopy(QString fileName);
  // Cancels any earlier loop and starts the sweep that hands idle files to compaction every 60
  // seconds: large ones, and once each file the launch found, whatever its size.
  void startCompactionSweep();
  WendriftKit::Task<void> runCompactionSweep();

  // ---- Settings ----
  // Whole GiB (negative counts as 0), the keep-on-disk switch and a tab's override.
  void setDuckDBMemoryLimit(int gib);
  void setDuckDBTempLimit(int gib);
  void setPersistResultsToDisk(bool value, bool pinExistingTabs);
  void setResultsDiskOverride(const QString& tabID, std::optional<bool> value);

  // ---- Hydration ----
  // Whether the tab's outputs must be rebuilt from its results file.
  WendriftKit::Task<bool> needsHydration(QString tabID);
  WendriftKit::Task<void> hydrateTabIfNeeded(QString tabID);
  WendriftKit::Task<void> hydrateVisibleTabs();
  // Starts hydrateVisibleTabs and keeps its task: the shown tabs get their outputs back once the
  // launch load's deferred phase has installed their documents.
  void startVisibleHydration();

 private:
  // The tab with that id, open in a profile, in the tab trash or in a trashed profile (whose tabs
  // keep their files until the profile is purged).
  std::optional<SessionTab> liveOrTrashedTab(const QString& tabID) const;
  QDateTime wallNow() const;

  WendriftKit::Clock& m_clock;
  ResultsServiceHost& m_host;
  ChangePersisting& m_persisting;
  const TabsByProfile& m_tabsByProfile;
  const WendriftKit::Observable<QList<TrashedTab>>& m_trashedTabs;
  const WendriftKit::Observable<QList<TrashedProfile>>& m_trashedProfiles;
  WendriftKit::Observable<bool>& m_persistResultsToDisk;
  WendriftKit::Observable<std::int64_t>& m_duckdbMemoryLimitBytes;
  WendriftKit::Observable<std::int64_t>& m_duckdbTempLimitBytes;

  std::unique_ptr<AnalysisStore> m_analysisStore;
  std::optional<WendriftKit::Task<void>> m_launchReconcileTask;
  WendriftKit::ScopedTask m_memoryPollTask;
  WendriftKit::ScopedTask m_compactionSweepTask;
  std::optional<WendriftKit::Task<void>> m_applyLimitsTask;
  std::optional<WendriftKit::Task<void>> m_visibleHydrationTask;
  QHash<QString, WendriftKit::Task<void>> m_spaceCompactions;
  // The tabs whose results files the launch found and the sweep has not checked yet.
  QSet<QString> m_uncheckedFiles;
};

}  // namespace Wendrift
