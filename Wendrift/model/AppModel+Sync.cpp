// Folder sync over the model (SyncService): the engine's passes and the model following them.
#include "model/AppModel+Sync.h"

#include <QDir>
#include <QFileSystemWatcher>
#include <QLoggingCategory>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <map>

#include <WendriftAI/ChatEngine.h>
#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include "database/service/ConnectionsService.h"
#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "model/AppModel+Notifications.h"
#include "platform/FolderSyncContainer.h"
#include "platform/Prompter.h"
#include "records/TrashedConnection.h"
#include "records/TrashedProfile.h"
#include "records/TrashedTab.h"
#include "settings/SettingsService.h"
#include "shell/windows/WindowState.h"
#include "shell/windows/WindowsService.h"
#include "store/LoadedState.h"
#include "store/Store.h"
#include "store/service/PersistenceService.h"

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

// The tab's first tab id of the profile, or the empty text.
QString syncFirstTabID(const QHash<QString, QList<SessionTab>>& lists, const QString& profileID) {
  const auto list = lists.constFind(profileID);
  return list == lists.cend() || list->isEmpty() ? QString() : list->first().id;
}

}  // namespace

SyncService::SyncService(AppModel& model) : m_model(model) {}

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
  if (Store* store = m_model.store()) store->setSyncEngineAttached(false);
}

WendriftKit::Task<std::optional<QString>> SyncService::setSyncFolder(QString path) {
  std::shared_ptr<bool> alive = m_alive;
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
  if (std::optional<QString> refused = FolderSyncContainer::refusal(path)) co_return refused;
  if (!m_model.store()) co_return QStringLiteral("Sync needs the local store, which did not open.");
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
  if (folder.isEmpty() || !m_model.store()) return;
  // Logged, not shown: the folder stays chosen, so the next launch tries again.
  auto logged = [](WendriftKit::Task<std::optional<QString>> attaching) -> WendriftKit::Task<std::optional<QString>> {
    std::optional<QString> refused = co_await attaching;
    if (refused) qCWarning(lcSyncService, "sync folder not used: %s", qPrintable(*refused));
    co_return refused;
  };
  m_launchTask = logged(setSyncFolder(folder));
}

WendriftKit::Task<void> SyncService::attach(std::shared_ptr<SyncContainer> container, QString deviceID) {
  Store* store = m_model.store();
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
    co_await WendriftKit::sleep(self->m_model.clock(), kSyncSweepDelay);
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
  Store* store = m_model.store();
  if (!store || !m_engine || !m_model.settingsService().iCloudSyncEnabled.get()) co_return;
  std::shared_ptr<bool> alive = m_alive;
  QHash<QString, int> counts;
  try {
    counts = co_await store->rearmUnsyncedRows();
  } catch (const std::exception&) {
    co_return;
  }
  if (!*alive) co_return;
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
      co_await WendriftKit::sleep(self->m_model.clock(), kSyncWindow);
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
      m_lastPass = co_await m_engine->runPass();
      if (!*alive) co_return;
      ++m_passes;
      broughtIn = m_lastPass.applied + m_lastPass.merged + m_lastPass.conflicts > 0;
    } catch (const WendriftKit::CancellationError&) {
      if (*alive) m_passRunning = false;
      throw;
    } catch (const std::exception& error) {
      if (!*alive) co_return;
      qCWarning(lcSyncService, "sync pass failed: %s", error.what());
    }
    if (broughtIn) {
      co_await performSyncReconcile();
      if (!*alive) co_return;
    }
  } while (m_passAgain);
  m_passRunning = false;
}

QHash<QString, SyncService::TabSnapshot> SyncService::snapshotTabs() const {
  QHash<QString, TabSnapshot> snapshot;
  for (const QList<SessionTab>& list : m_model.tabsByProfile.get()) {
    for (const SessionTab& tab : list) snapshot[tab.id].tab = tab;
  }
  const DocumentStore& documents = m_model.documentStore();
  for (auto it = documents.documentsByTab->cbegin(); it != documents.documentsByTab->cend(); ++it)
    snapshot[it.key()].cells = it.value().cells;
  for (auto it = documents.notebookSetupSQLByTab->cbegin(); it != documents.notebookSetupSQLByTab->cend(); ++it)
    snapshot[it.key()].setup = it.value();
  for (auto it = documents.parametersByTab->cbegin(); it != documents.parametersByTab->cend(); ++it)
    snapshot[it.key()].parameters = it.value();
  return snapshot;
}

WendriftKit::Task<void> SyncService::performSyncReconcile() {
  Store* store = m_model.store();
  if (!store) co_return;
  std::shared_ptr<bool> alive = m_alive;
  if (store->hasPending()) co_await store->awaitPending();
  if (!*alive) co_return;
  const QHash<QString, TabSnapshot> before = snapshotTabs();
  std::optional<LoadedState> loaded;
  try {
    WendriftKit::Task<LoadedState> reading = store->loadAsync();
    if (onReloadStarted) onReloadStarted();
    loaded = co_await reading;
  } catch (const WendriftKit::CancellationError&) {
    throw;
  } catch (const std::exception& error) {
    // The model stays as it was; the next pass tries again.
    if (*alive) qCWarning(lcSyncService, "sync reload failed: %s", error.what());
    co_return;
  }
  if (!*alive) co_return;
  reconcileAfterSync(*loaded, before);
  ++m_reconciles;
}

QList<std::pair<QString, std::int64_t>> SyncService::duplicateOrdinalFixes(const QList<NotebookCell>& cells) {
  std::int64_t next = 0;
  std::map<std::int64_t, QList<const NotebookCell*>> groups;
  for (const NotebookCell& cell : cells) {
    next = std::max(next, cell.ordinal);
    groups[cell.ordinal].append(&cell);
  }
  QList<std::pair<QString, std::int64_t>> fixes;
  for (auto& [ordinal, group] : groups) {
    std::stable_sort(group.begin(), group.end(), [](const NotebookCell* a, const NotebookCell* b) { return a->id < b->id; });
    for (qsizetype i = 1; i < group.size(); ++i) fixes.append({group[i]->id, ++next});
  }
  return fixes;
}

void SyncService::reconcileAfterSync(const LoadedState& state, const QHash<QString, TabSnapshot>& before) {
  if (state.profiles.isEmpty()) return;
  AppModel& model = m_model;
  PersistenceService& persistence = model.persistenceService();
  DocumentStore& documents = model.documentStore();
  ConnectionsService& connections = model.connectionsService();

  // What the user changed while the reload ran, or what waits to be saved, is newer than what was
  // read: each part of a tab (its row, cells, setup, parameters) keeps its in-memory state then.
  const QHash<QString, TabSnapshot> now = snapshotTabs();
  QSet<QString> keptRows = persistence.pendingTabSaves;
  QSet<QString> keptCells, keptSetups;
  QSet<QString> keptParameters = persistence.pendingTabSaves;
  for (const auto& ref : persistence.pendingNotebookCellSaves) keptCells.insert(ref.tabID);
  for (const QString& tabID : persistence.pendingNotebookSetupSaves) keptSetups.insert(tabID);
  for (auto it = now.cbegin(); it != now.cend(); ++it) {
    const TabSnapshot earlier = before.value(it.key());
    if (earlier.tab != it->tab) keptRows.insert(it.key());
    if (earlier.cells != it->cells) keptCells.insert(it.key());
    if (earlier.setup != it->setup) keptSetups.insert(it.key());
    if (earlier.parameters != it->parameters) keptParameters.insert(it.key());
  }
  auto localTab = [&](const QString& tabID) -> std::optional<SessionTab> { return model.tab(tabID); };

  // Profiles.
  model.profiles.set(state.profiles);
  const bool activeKept = std::any_of(state.profiles.cbegin(), state.profiles.cend(),
                                      [&](const Profile& p) { return p.id == model.activeProfileID.get(); });
  if (!activeKept) {
    model.activeProfileID.set(state.profiles.first().id);
    model.syncThemeAccent();
  }

  // Connections: a changed one has its limit applied again and, with checks on, a health check.
  QHash<QString, Connection> oldConnections;
  for (const Connection& connection : connections.connections.get()) {
    if (!oldConnections.contains(connection.id)) oldConnections.insert(connection.id, connection);
  }
  connections.connections.set(state.connections);
  for (const Connection& connection : state.connections) {
    const auto old = oldConnections.constFind(connection.id);
    if (old != oldConnections.cend() && *old == connection) continue;
    connections.applyConnectionLimit(connection);
    if (model.settingsService().healthCheckEnabled.get()) connections.startHealthCheck(connection);
  }
  connections.appDefaultConnectionID.set(state.appDefaultConnectionID);
  model.trashedTabs.set(state.trashedTabs);
  model.trashedProfiles.modify([&](QList<TrashedProfile>& items) { items = state.trashedProfiles; });
  model.trashedConnections.modify([&](QList<TrashedConnection>& items) { items = state.trashedConnections; });

  // Tabs: the loaded lists, with the model's version of every kept tab, kept tabs the load does not
  // hold appended, and the model's non-document tabs at their places.
  const QHash<QString, QList<SessionTab>> oldLists = model.tabsByProfile.get();
  QHash<QString, QList<SessionTab>> lists;
  for (const Profile& profile : state.profiles) {
    QList<SessionTab> list = state.tabsByProfile.value(profile.id);
    QSet<QString> inList;
    for (SessionTab& tab : list) {
      if (keptRows.contains(tab.id)) {
        if (std::optional<SessionTab> mine = localTab(tab.id)) tab = *mine;
      }
      inList.insert(tab.id);
    }
    const QList<SessionTab> current = oldLists.value(profile.id);
    for (const SessionTab& tab : current) {
      if (isDocument(tab.kind) && keptRows.contains(tab.id) && !inList.contains(tab.id)) {
        list.append(tab);
        inList.insert(tab.id);
      }
    }
    for (qsizetype i = 0; i < current.size(); ++i) {
      if (isDocument(current[i].kind)) continue;
      list.insert(std::min(i, list.size()), current[i]);
    }
    lists.insert(profile.id, std::move(list));
  }
  model.tabsByProfile.set(lists);

  QSet<QString> live;
  for (const QList<SessionTab>& list : lists) {
    for (const SessionTab& tab : list) live.insert(tab.id);
  }
  QSet<QString> trashed;
  for (const TrashedTab& item : model.trashedTabs.get()) trashed.insert(item.tab.id);
  auto known = [&](const QString& tabID) { return live.contains(tabID) || trashed.contains(tabID); };

  // Active tabs, of the model and of each window.
  model.activeTabByProfile.modify([&](QHash<QString, QString>& active) {
    for (auto it = active.begin(); it != active.end(); ++it) {
      if (it.value().isEmpty() || !live.contains(it.value())) it.value() = syncFirstTabID(lists, it.key());
    }
  });
  for (const QPointer<WindowState>& window : model.windowsService().windowStates) {
    if (!window) continue;
    window->activeTabByProfile.modify([&](QHash<QString, QString>& active) {
      for (auto it = active.begin(); it != active.end(); ++it) {
        if (!it.value().isEmpty() && !live.contains(it.value())) it.value() = syncFirstTabID(lists, it.key());
      }
    });
  }

  // Tabs removed elsewhere: their runs, option queries and engines are ended as a closed tab's are,
  // and their documents go.
  QSet<QString> gone;
  for (const QList<SessionTab>& list : oldLists) {
    for (const SessionTab& tab : list) {
      if (!known(tab.id)) gone.insert(tab.id);
    }
  }
  for (auto it = documents.documentsByTab->cbegin(); it != documents.documentsByTab->cend(); ++it) {
    if (!known(it.key())) gone.insert(it.key());
  }
  for (const QString& tabID : gone) {
    documents.setCells(std::nullopt, tabID);
    documents.dirtyByTab.modify([&](QHash<QString, bool>& dirty) { dirty.remove(tabID); });
    documents.dirtyRecheckTasks.erase(tabID);
    m_releases.removeIf([](const WendriftKit::Task<void>& task) { return task.isDone(); });
    m_releases.append(model.releaseTabResources(tabID, true));
  }

  // Cells: the loaded ones, except for tabs being edited, saved or run.
  for (auto it = state.notebookCellsByTab.cbegin(); it != state.notebookCellsByTab.cend(); ++it) {
    const QString& tabID = it.key();
    if (!known(tabID) || keptCells.contains(tabID)) continue;
    if (!documents.sessionsForTab(tabID).isEmpty()) continue;
    documents.setCells(it.value(), tabID);
    documents.recheckDirty(tabID);
    const auto fixes = duplicateOrdinalFixes(it.value());
    if (fixes.isEmpty()) continue;
    QList<NotebookCell> fixed = it.value();
    for (const auto& [cellID, ordinal] : fixes) {
      for (NotebookCell& cell : fixed) {
        if (cell.id == cellID) {
          cell.ordinal = ordinal;
          break;
        }
      }
    }
    documents.setCells(fixed, tabID);
    documents.recheckDirty(tabID);
    model.persistChange(Persist::NotebookCells{tabID});
  }

  // Setup SQL and parameters, except for tabs being edited or saved.
  documents.notebookSetupSQLByTab.modify([&](QHash<QString, QString>& setups) {
    for (auto it = state.notebookSetupByTab.cbegin(); it != state.notebookSetupByTab.cend(); ++it) {
      if (keptSetups.contains(it.key())) continue;
      setups.insert(it.key(), it.value());
    }
  });
  documents.parametersByTab.modify([&](QHash<QString, QList<DocumentParameter>>& parameters) {
    for (auto it = parameters.begin(); it != parameters.end();) {
      it = known(it.key()) ? std::next(it) : parameters.erase(it);
    }
    for (auto it = state.parametersByTab.cbegin(); it != state.parametersByTab.cend(); ++it) {
      if (!known(it.key()) || keptParameters.contains(it.key())) continue;
      parameters.insert(it.key(), it.value());
    }
  });

  // Chats, unless one streams a reply: a chat whose stored count is unchanged keeps the messages
  // in memory; another takes the loaded ones, or waits for them as at launch.
  WendriftAI::ChatEngine& chats = model.chatEngine();
  if (chats.streamingChats->isEmpty()) {
    const auto& oldMessages = chats.messagesByChat.get();
    QHash<QString, QList<WendriftAI::ChatMessage>> messages;
    QHash<QString, std::int64_t> counts;
    QSet<QString> pending;
    for (const WendriftAI::Chat& chat : state.chats) {
      const std::int64_t count = state.messageCountsByChat.value(chat.id, 0);
      counts.insert(chat.id, count);
      const auto mine = oldMessages.constFind(chat.id);
      if (mine != oldMessages.cend() && mine->size() == count) {
        messages.insert(chat.id, *mine);
      } else if (const auto read = state.messagesByChat.constFind(chat.id); read != state.messagesByChat.cend()) {
        messages.insert(chat.id, *read);
        counts.insert(chat.id, read->size());
      } else if (count > 0) {
        pending.insert(chat.id);
      }
    }
    chats.chats.set(state.chats);
    chats.messagesByChat.set(std::move(messages));
    chats.messageCountByChat.set(std::move(counts));
    chats.contentPendingChats.set(std::move(pending));
  }

  restoreNotifications(model, state);
}

void createSyncServices(AppModel& model) {
  model.services().emplace<SyncService>(model);
}

}  // namespace Wendrift
