#pragma once

#include <QSet>
#include <QString>

#include <memory>
#include <optional>

#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "sync/engine/SyncEngine.h"

class QFileSystemWatcher;
class QTimer;

namespace Wendrift {

class SyncContainer;
class SyncServiceHost;

// Folder sync: the folder the user chose (QSettings "syncFolder"), the sync engine over it, its
// passes and repair sweeps. What a pass brought in reaches the model through the host.
//
// A pass runs 200 ms after the first local commit of a synced table (later ones in the window
// join it), when the folder's files change, and every 30 s; before it, the host writes what waits
// to be saved. Only a pass that applied or merged remote rows leads to the host's reconcile: a
// local save is never read back over the model.
//
// Threads: main thread; the store observation only posts to it.
class SyncService {
 public:
  // The QSettings key of the chosen folder and of this device's id.
  static constexpr const char* kFolderKey = "syncFolder";
  static constexpr const char* kDeviceKey = "syncDeviceID";

  // `host` outlives the service.
  explicit SyncService(SyncServiceHost& host);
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
  // One repair sweep (5 s after attaching, then every hour; nothing while the "iCloudSyncEnabled"
  // setting is off): rows never sent are touched so the next pass sends them, rows whose file in
  // this device's folder is missing or unreadable are sent again, and tombstones seen by two
  // sweeps running are queued again once per run. Failures end the sweep, logged.
  WendriftKit::Task<void> runSyncSweep();

  // How many passes and reconciles ran; tests read them.
  int passCount() const { return m_passes; }
  int reconcileCount() const { return m_reconciles; }

 private:
  void noteSyncChange();
  WendriftKit::Task<void> runPassAndReconcile();
  void detach();

  SyncServiceHost& m_host;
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
  std::unique_ptr<QFileSystemWatcher> m_watcher;
  std::unique_ptr<QTimer> m_rescan;
  int m_passes = 0;
  int m_reconciles = 0;
  // Set while the object lives; tasks that outlive it check it.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace Wendrift
