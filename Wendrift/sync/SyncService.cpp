// Folder sync: the folder, the engine over it, its passes and repair sweeps.
#include "sync/SyncService.h"

#include <QDir>
#include <QFileSystemWatcher>
#include <QLoggingCategory>
#include <QSettings>
#include <QTimer>
#include <QUuid>

#include <chrono>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include "sync/folder/FolderSyncContainer.h"
#include "platform/Prompter.h"
#include "store/Store.h"
#include "sync/SyncServiceHost.h"

namespace Wendrift {
namespace {

Q_LOGGING_CATEGORY(lcSyncService, "com.wendrift.app.sync")

constexpr auto kSyncWindow = std::chrono::milliseconds(200);
constexpr int kSyncRescanMs = 30 * 1000;
constexpr auto kSyncSweepDelay = std::chrono::seconds(5);
constexpr int kSyncSweepIntervalMs = 3600 * 1000;

QSettings syncMachineSettings() { return QSettings(QStringLiteral("Wendrift"), QStringLiteral("Wendrift")); }

QString syncDeviceID() {
  QSettings settings = syncMachineSettings();
  QString id = settings.value(QLatin1String(SyncService::kDeviceKey)).toString();
  if (id.isEmpty()) {
    id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    settings.setValue(QLatin1String(SyncService::kDeviceKey), id);
  }
  return id;
}

QString syncErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const SyncFolderError& failure) {
    return failure.sentence();
  } catch (const std::exception& failure) {
    return QString::fromUtf8(failure.what());
  } catch (...) {
    return QStringLiteral("The sync folder could not be used.");
  }
}

}  // namespace

SyncService::SyncService(SyncServiceHost& host) : m_host(host) {}

SyncService::~SyncService() {
  *m_alive = false;
  detach();
}

QString SyncService::syncFolder() const {
  return syncMachineSettings().value(QLatin1String(kFolderKey)).toString();
}

void SyncService::chooseSyncFolder() {
  auto choose = [](SyncService* self, std::shared_ptr<bool> alive) -> WendriftKit::Task<void> {
    std::optional<QString> path = co_await Prompter::chooseFolder(
        nullptr, QStringLiteral("Choose a folder to sync your library through. Every computer that uses it keeps its "
                                "own edits in a folder of its own."),
        QStringLiteral("Use Folder"));
    if (!*alive || !path) co_return;
    std::optional<QString> refused = co_await self->setSyncFolder(*path);
    if (*alive) self->folderError.set(refused);
  };
  m_chooseTask = choose(this, m_alive);
}

void SyncService::detach() {
  folderInUse.set(QString());
  m_observation.reset();
  m_watcher.reset();
  m_rescan.reset();
  m_sweepTimer.reset();
  if (m_sweepTask) m_sweepTask->cancel();
  if (m_passTask) m_passTask->cancel();
  m_engine.reset();
  if (Store* store = m_host.syncStore()) store->setSyncEngineAttached(false);
}

WendriftKit::Task<std::optional<QString>> SyncService::setSyncFolder(QString path) {
  std::shared_ptr<bool> alive = m_alive;
  // A refused folder leaves the one in use as it is.
  if (!path.isEmpty()) {
    if (std::optional<QString> refused = FolderSyncContainer::refusal(path)) co_return refused;
  }
  if (m_passTask) {
    m_passTask->cancel();
    WendriftKit::Task<void> running = *m_passTask;
    try {
      co_await running;
    } catch (const WendriftKit::CancellationError&) {
    }
    if (!*alive) co_return std::nullopt;
  }
  detach();
  if (path.isEmpty()) {
    syncMachineSettings().remove(QLatin1String(kFolderKey));
    co_return std::nullopt;
  }
  if (!m_host.syncStore()) co_return QStringLiteral("Sync needs the local store, which did not open.");
  std::exception_ptr failure;
  try {
    co_await attach(std::make_shared<FolderSyncContainer>(path), syncDeviceID());
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return std::nullopt;
  if (failure) {
    detach();
    co_return syncErrorText(failure);
  }
  syncMachineSettings().setValue(QLatin1String(kFolderKey), QDir::cleanPath(path));
  folderInUse.set(QDir::cleanPath(path));
  m_watcher = std::make_unique<QFileSystemWatcher>();
  m_watcher->addPath(path);
  for (const QString& device : QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    m_watcher->addPath(QDir(path).filePath(device));
  QObject::connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, m_watcher.get(), [this](const QString& changed) {
    // A device folder that appeared is watched too.
    for (const QString& device : QDir(changed).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      const QString sub = QDir(changed).filePath(device);
      if (!m_watcher->directories().contains(sub)) m_watcher->addPath(sub);
    }
    noteSyncChange();
  });
  m_rescan = std::make_unique<QTimer>();
  m_rescan->setInterval(kSyncRescanMs);
  QObject::connect(m_rescan.get(), &QTimer::timeout, m_rescan.get(), [this] { noteSyncChange(); });
  m_rescan->start();
  co_return std::nullopt;
}

void SyncService::attachAtLaunch() {
  const QString folder = syncFolder();
  if (folder.isEmpty() || !m_host.syncStore()) return;
  // Logged, not shown: the folder stays chosen, so the next launch tries again.
  auto logged = [](WendriftKit::Task<std::optional<QString>> attaching) -> WendriftKit::Task<std::optional<QString>> {
    std::optional<QString> refused = co_await attaching;
    if (refused) qCWarning(lcSyncService, "sync folder not used: %s", qPrintable(*refused));
    co_return refused;
  };
  m_launchTask = logged(setSyncFolder(folder));
}

WendriftKit::Task<void> SyncService::attach(std::shared_ptr<SyncContainer> container, QString deviceID) {
  Store* store = m_host.syncStore();
  if (!store) co_return;
  auto engine = std::make_unique<SyncEngine>(
      *store, SyncEngine::Options{deviceID, std::move(container), [] {
                                    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
                                  }});
  std::shared_ptr<bool> alive = m_alive;
  co_await engine->attach();
  if (!*alive) co_return;
  m_engine = std::move(engine);
  // Local commits are uploaded by the next pass; the engine's own commits lead to one more pass
  // that finds nothing to do.
  WendriftKit::Executor* home = WendriftKit::Executor::current();
  std::weak_ptr<bool> weakAlive = m_alive;
  m_observation = store->observeSyncChanges([home, weakAlive, this](const QSet<QString>&) {
    home->post([weakAlive, this] {
      if (auto alive = weakAlive.lock(); alive && *alive) noteSyncChange();
    });
  });
  auto sweepSoon = [](SyncService* self, std::shared_ptr<bool> alive) -> WendriftKit::Task<void> {
    co_await WendriftKit::sleep(self->m_host.syncClock(), kSyncSweepDelay);
    if (*alive) co_await self->runSyncSweep();
  };
  m_sweepTask = sweepSoon(this, m_alive);
  m_sweepTimer = std::make_unique<QTimer>();
  m_sweepTimer->setInterval(kSyncSweepIntervalMs);
  QObject::connect(m_sweepTimer.get(), &QTimer::timeout, m_sweepTimer.get(), [this] { m_sweepTask = runSyncSweep(); });
  m_sweepTimer->start();
  co_await syncNow();
}

WendriftKit::Task<void> SyncService::runSyncSweep() {
  Store* store = m_host.syncStore();
  if (!store || !m_engine || !m_host.syncSweepEnabled()) co_return;
  std::shared_ptr<bool> alive = m_alive;
  QHash<QString, int> counts;
  try {
    counts = co_await store->rearmUnsyncedRows();
  } catch (const std::exception&) {
    co_return;
  }
  if (!*alive) co_return;
  if (!m_engine) co_return;
  int rewritten = 0;
  try {
    rewritten = co_await m_engine->repairOwnFiles();
  } catch (const std::exception& error) {
    if (*alive) qCWarning(lcSyncService, "sync repair sweep failed: %s", error.what());
    co_return;
  }
  if (!*alive) co_return;
  if (rewritten > 0) {
    qCInfo(lcSyncService, "resync sweep found %d record file(s) missing or unreadable; they go up again", rewritten);
    noteSyncChange();
  }
  if (!counts.isEmpty()) {
    QStringList items;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) items.append(it.key() + QLatin1Char('=') + QString::number(it.value()));
    items.sort();
    qCInfo(lcSyncService, "resync sweep re-armed stranded rows: %s", qPrintable(items.join(QLatin1Char(' '))));
  }
  QList<Store::DeleteTombstone> tombstones;
  try {
    tombstones = co_await store->deleteTombstones();
  } catch (const std::exception&) {
  }
  if (!*alive) co_return;
  QList<Store::DeleteTombstone> stranded;
  for (const Store::DeleteTombstone& tombstone : tombstones) {
    if (m_pendingTombstones.contains(tombstone.recordName) && !m_rearmedTombstones.contains(tombstone.recordName))
      stranded.append(tombstone);
  }
  if (!stranded.isEmpty()) {
    int queued = 0;
    try {
      queued = co_await store->requeueDeletes(stranded);
    } catch (const std::exception&) {
    }
    if (!*alive) co_return;
    if (queued > 0) {
      for (const Store::DeleteTombstone& tombstone : stranded) m_rearmedTombstones.insert(tombstone.recordName);
      qCInfo(lcSyncService, "re-armed %d stranded delete(s) for replay at next launch", queued);
    }
  }
  m_pendingTombstones.clear();
  for (const Store::DeleteTombstone& tombstone : tombstones) m_pendingTombstones.insert(tombstone.recordName);
}

void SyncService::noteSyncChange() {
  if (!m_engine || m_windowOpen) return;
  m_windowOpen = true;
  std::shared_ptr<bool> alive = m_alive;
  auto window = [](SyncService* self, std::shared_ptr<bool> alive) -> WendriftKit::Task<void> {
    try {
      co_await WendriftKit::sleep(self->m_host.syncClock(), kSyncWindow);
    } catch (...) {
    }
    if (!*alive) co_return;
    self->m_windowOpen = false;
    co_await self->syncNow();
  };
  m_windowTask = window(this, std::move(alive));
}

WendriftKit::Task<void> SyncService::syncNow() {
  if (!m_engine) co_return;
  if (m_passRunning) {
    // The running pass goes once more when it ends.
    m_passAgain = true;
    if (m_passTask) {
      WendriftKit::Task<void> running = *m_passTask;
      co_await running;
    }
    co_return;
  }
  m_passTask = runPassAndReconcile();
  WendriftKit::Task<void> running = *m_passTask;
  co_await running;
}

WendriftKit::Task<void> SyncService::runPassAndReconcile() {
  std::shared_ptr<bool> alive = m_alive;
  m_passRunning = true;
  do {
    m_passAgain = false;
    if (!m_engine) break;
    bool broughtIn = false;
    try {
      co_await m_host.writePendingEdits();
      if (!*alive) co_return;
      if (!m_engine) break;
      const SyncEngine::PassResult pass = co_await m_engine->runPass();
      if (!*alive) co_return;
      ++m_passes;
      broughtIn = pass.applied + pass.merged + pass.conflicts > 0;
    } catch (const WendriftKit::CancellationError&) {
      if (*alive) m_passRunning = false;
      throw;
    } catch (const std::exception& error) {
      if (!*alive) co_return;
      qCWarning(lcSyncService, "sync pass failed: %s", error.what());
    }
    if (broughtIn) {
      co_await m_host.reconcileAfterPass();
      if (!*alive) co_return;
      ++m_reconciles;
    }
  } while (m_passAgain);
  m_passRunning = false;
}

}  // namespace Wendrift
