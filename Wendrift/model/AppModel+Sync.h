#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "records/DocumentParameter.h"
#include "records/NotebookCell.h"
#include "records/SessionTab.h"
#include "store/SyncEngine.h"

class QFileSystemWatcher;
class QTimer;

namespace Wendrift {

class AppModel;
class Store;
class SyncContainer;
struct LoadedState;

// Folder sync over the model: the sync engine over the folder the user chose, its passes, and the
// model following what a pass brought in. Reached as `model.service<SyncService>()`.
//
// A pass runs 200 ms after the first local commit of a synced table (later ones in the window
// join it), when the folder's files change, and every 30 s. Only a pass that applied or merged
// remote rows leads to a reload and a reconcile: a local save is never read back over the model.
// The reconcile keeps the in-memory state of every tab still waiting to be saved or edited while
// the reload ran, closes the runs and engines of tabs removed elsewhere, and installs chats with
// their stored message counts (a chat whose count is unchanged keeps its messages).
//
// Threads: main thread; the store observation only posts to it.
class SyncService {
 public:
  // The QSettings key of the chosen folder and of this device's id.
  static constexpr const char* kFolderKey = "syncFolder";
  static constexpr const char* kDeviceKey = "syncDeviceID";

  explicit SyncService(AppModel& model);
  SyncService(const SyncService&) = delete;
  SyncService& operator=(const SyncService&) = delete;
  ~SyncService();

  // The folder the user chose; empty when none.
  QString syncFolder() const;
  // The folder in use (empty: none) and the sentence of the last refused choice, for the settings
  // page's "Sync folder" row.
  WendriftKit::Observable<QString> folderInUse;
  WendriftKit::Observable<std::optional<QString>> folderError;
  // Lets the user choose a folder and uses it; a refusal goes to `folderError`.
  void chooseSyncFolder();
  // Keeps the folder (empty: stop syncing) and attaches the engine over it. A folder that is not
  // the user's or that others can write is refused with its sentence and not kept; so is a store
  // the engine cannot attach to. None when it is in use.
  WendriftKit::Task<std::optional<QString>> setSyncFolder(QString path);
  // At launch: attaches over the kept folder, when there is one. Failures are logged.
  void attachAtLaunch();
  // Attaches an engine over `container` as device `deviceID`, starts the observation and runs a
  // first pass. Throws the engine's error; nothing is attached then.
  WendriftKit::Task<void> attach(std::shared_ptr<SyncContainer> container, QString deviceID);
  bool isAttached() const { return m_engine != nullptr; }

  // One pass now (after the running one, when one runs), then the reconcile when it brought
  // anything in. Failures are logged; the next pass tries again.
  WendriftKit::Task<void> syncNow();
  // Reloads the store and reconciles the model with it.
  WendriftKit::Task<void> performSyncReconcile();
  // One repair sweep (5 s after attaching, then every hour; nothing while the "iCloudSyncEnabled"
  // setting is off): rows never sent are touched so the next pass sends them, and tombstones seen
  // by two sweeps running are queued again once per run. Failures end the sweep silently.
  WendriftKit::Task<void> runSyncSweep();
  // The notebook's cells that share an ordinal with an earlier one (by ordinal, then id), each
  // with a fresh ordinal past the largest; empty when all ordinals differ.
  static QList<std::pair<QString, std::int64_t>> duplicateOrdinalFixes(const QList<NotebookCell>& cells);

  // How many passes and reconciles ran; tests read them.
  int passCount() const { return m_passes; }
  int reconcileCount() const { return m_reconciles; }
  // The last pass's outcome.
  const SyncEngine::PassResult& lastPass() const { return m_lastPass; }
  // Called once a reload has begun, before the store is read; tests edit the model there.
  std::function<void()> onReloadStarted;
  // The releases of tabs removed elsewhere, so that tests can await them.
  const QList<WendriftKit::Task<void>>& releaseTasks() const { return m_releases; }

 private:
  // The tab state a reload started from: a tab that differs from it when the reload ends was
  // edited meanwhile and keeps its in-memory state.
  struct TabSnapshot {
    std::optional<SessionTab> tab;
    std::optional<QList<NotebookCell>> cells;
    std::optional<QString> setup;
    std::optional<QList<DocumentParameter>> parameters;
    bool operator==(const TabSnapshot&) const = default;
  };
  QHash<QString, TabSnapshot> snapshotTabs() const;
  void reconcileAfterSync(const LoadedState& state, const QHash<QString, TabSnapshot>& before);
  void noteSyncChange();
  WendriftKit::Task<void> runPassAndReconcile();
  void detach();

  AppModel& m_model;
  std::unique_ptr<SyncEngine> m_engine;
  std::shared_ptr<void> m_observation;
  bool m_windowOpen = false;
  bool m_passRunning = false;
  bool m_passAgain = false;
  std::optional<WendriftKit::Task<void>> m_passTask;
  std::optional<WendriftKit::Task<void>> m_windowTask;
  std::optional<WendriftKit::Task<std::optional<QString>>> m_launchTask;
  std::optional<WendriftKit::Task<void>> m_chooseTask;
  std::optional<WendriftKit::Task<void>> m_sweepTask;
  std::unique_ptr<QTimer> m_sweepTimer;
  QSet<QString> m_pendingTombstones;
  QSet<QString> m_rearmedTombstones;
  QList<WendriftKit::Task<void>> m_releases;
  std::unique_ptr<QFileSystemWatcher> m_watcher;
  std::unique_ptr<QTimer> m_rescan;
  SyncEngine::PassResult m_lastPass;
  int m_passes = 0;
  int m_reconciles = 0;
  // Set while the object lives; tasks that outlive it check it.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Makes the sync service; once, from the initializer, after the content services.
void createSyncServices(AppModel& model);

}  // namespace Wendrift
