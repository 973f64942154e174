// The model's side of folder sync (ModelSync): the sync service's host, which reloads the store
// after a pass that took rows in and brings the model and its open views in line.
#include "model/ModelSync.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <map>

#include <WendriftAI/ChatEngine.h>

#include "database/service/ConnectionsService.h"
#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "model/AppearanceService.h"
#include "model/ModelNotifications.h"
#include "records/TrashedConnection.h"
#include "records/TrashedProfile.h"
#include "records/TrashedTab.h"
#include "settings/SettingsService.h"
#include "shell/windows/WindowState.h"
#include "shell/windows/WindowsService.h"
#include "store/LoadedState.h"
#include "store/Store.h"
#include "store/service/PersistenceService.h"
#include "sync/SyncService.h"

namespace Wendrift {
namespace {

Q_LOGGING_CATEGORY(lcModelSync, "com.wendrift.app.sync")

// The tab's first tab id of the profile, or the empty text.
QString syncFirstTabID(const QHash<QString, QList<SessionTab>>& lists, const QString& profileID) {
  const auto list = lists.constFind(profileID);
  return list == lists.cend() || list->isEmpty() ? QString() : list->first().id;
}

}  // namespace

ModelSync::ModelSync(AppModel& model) : m_model(model) {}

ModelSync::~ModelSync() { *m_alive = false; }

Store* ModelSync::syncStore() { return m_model.store(); }

WendriftKit::Clock& ModelSync::syncClock() { return m_model.clock(); }

bool ModelSync::syncSweepEnabled() { return m_model.settingsService().iCloudSyncEnabled.get(); }

WendriftKit::Task<void> ModelSync::writePendingEdits() {
  Store* store = m_model.store();
  if (!store) co_return;
  std::shared_ptr<bool> alive = m_alive;
  m_model.persistenceService().flushPendingSaves(false);
  if (store->hasPending()) co_await store->awaitPending();
  (void)alive;
}

WendriftKit::Task<void> ModelSync::reconcileAfterPass() { return performSyncReconcile(); }

QHash<QString, ModelSync::TabSnapshot> ModelSync::snapshotTabs() const {
  QHash<QString, TabSnapshot> snapshot;
  for (const QList<SessionTab>& list : m_model.tabsByProfile.get()) {
    for (const SessionTab& tab : list) snapshot[tab.id].tab = tab;
  }
  const DocumentStore& documents = m_model.documentStore();
  for (auto it = documents.documentsByTab->cbegin(); it != documents.documentsByTab->cend(); ++it)
    snapshot[it.key()].cells = it.value().cells;
  for (auto it = documents.runs().notebookSetupSQLByTab->cbegin(); it != documents.runs().notebookSetupSQLByTab->cend(); ++it)
    snapshot[it.key()].setup = it.value();
  for (auto it = documents.parametersByTab->cbegin(); it != documents.parametersByTab->cend(); ++it)
    snapshot[it.key()].parameters = it.value();
  return snapshot;
}

WendriftKit::Task<void> ModelSync::performSyncReconcile() {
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
    if (*alive) qCWarning(lcModelSync, "sync reload failed: %s", error.what());
    co_return;
  }
  if (!*alive) co_return;
  reconcileAfterSync(*loaded, before);
}

QList<std::pair<QString, std::int64_t>> ModelSync::duplicateOrdinalFixes(const QList<NotebookCell>& cells) {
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

void ModelSync::reconcileAfterSync(const LoadedState& state, const QHash<QString, TabSnapshot>& before) {
  if (state.profiles.isEmpty()) return;
  const KeptParts kept = keptParts(before);
  reconcileProfiles(state);
  reconcileConnectionsAndTrash(state);
  const QHash<QString, QList<SessionTab>> oldLists = m_model.tabsByProfile.get();
  const KnownTabs known = reconcileTabLists(state, kept.rows);
  reconcileActiveTabs(known);
  endGoneTabs(oldLists, known);
  reconcileCells(state, kept.cells, known);
  reconcileSetupsAndParameters(state, kept, known);
  reconcileChats(state);
  restoreNotifications(m_model, state);
}

// What the user changed while the reload ran, or what waits to be saved, is newer than what was
// read: each part of a tab (its row, cells, setup, parameters) keeps its in-memory state then.
ModelSync::KeptParts ModelSync::keptParts(const QHash<QString, TabSnapshot>& before) const {
  PersistenceService& persistence = m_model.persistenceService();
  const QHash<QString, TabSnapshot> now = snapshotTabs();
  KeptParts kept;
  kept.rows = persistence.pendingTabSaves;
  kept.parameters = persistence.pendingTabSaves;
  for (const auto& ref : persistence.pendingNotebookCellSaves) kept.cells.insert(ref.tabID);
  for (const QString& tabID : persistence.pendingNotebookSetupSaves) kept.setups.insert(tabID);
  for (auto it = now.cbegin(); it != now.cend(); ++it) {
    const TabSnapshot earlier = before.value(it.key());
    if (earlier.tab != it->tab) kept.rows.insert(it.key());
    if (earlier.cells != it->cells) kept.cells.insert(it.key());
    if (earlier.setup != it->setup) kept.setups.insert(it.key());
    if (earlier.parameters != it->parameters) kept.parameters.insert(it.key());
  }
  return kept;
}

void ModelSync::reconcileProfiles(const LoadedState& state) {
  AppModel& model = m_model;
  const auto isOwn = [](const Profile& p) { return p.id != kMCPProfileID; };
  const bool hadOwnProfile = std::any_of(model.profiles->cbegin(), model.profiles->cend(), isOwn);
  model.profiles.set(state.profiles);
  const auto active = std::find_if(state.profiles.cbegin(), state.profiles.cend(),
                                   [&](const Profile& p) { return p.id == model.activeProfileID.get(); });
  const auto arrived = std::find_if(state.profiles.cbegin(), state.profiles.cend(), isOwn);
  // A first run is there to make the device's first profile. One that came from another device
  // before the user made one here ends it, as it would at a launch that found it in the store: the
  // user is not walked through making a second one. Once the user has made one, the onboarding
  // goes on to its end.
  const bool endsFirstRun = model.onboardingActive.get() && !hadOwnProfile && arrived != state.profiles.cend();
  if (endsFirstRun && (active == state.profiles.cend() || !isOwn(*active))) {
    model.activeProfileID.set(arrived->id);
    model.service<AppearanceService>().syncThemeAccent();
  } else if (active == state.profiles.cend()) {
    model.activeProfileID.set(state.profiles.first().id);
    model.service<AppearanceService>().syncThemeAccent();
  }
  if (endsFirstRun) model.onboardingActive.set(false);
}

// A changed connection has its limit applied again and, with checks on, a health check.
void ModelSync::reconcileConnectionsAndTrash(const LoadedState& state) {
  AppModel& model = m_model;
  ConnectionsService& connections = model.connectionsService();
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
}

// The loaded lists, with the model's version of every kept tab, kept tabs the load does not hold
// appended, and the model's non-document tabs at their places.
ModelSync::KnownTabs ModelSync::reconcileTabLists(const LoadedState& state, const QSet<QString>& keptRows) {
  AppModel& model = m_model;
  const QHash<QString, QList<SessionTab>> oldLists = model.tabsByProfile.get();
  KnownTabs known;
  for (const Profile& profile : state.profiles) {
    QList<SessionTab> list = state.tabsByProfile.value(profile.id);
    QSet<QString> inList;
    for (SessionTab& tab : list) {
      if (keptRows.contains(tab.id)) {
        if (std::optional<SessionTab> mine = model.tab(tab.id)) tab = *mine;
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
    known.lists.insert(profile.id, std::move(list));
  }
  model.tabsByProfile.set(known.lists);
  for (const QList<SessionTab>& list : std::as_const(known.lists)) {
    for (const SessionTab& tab : list) known.live.insert(tab.id);
  }
  for (const TrashedTab& item : model.trashedTabs.get()) known.trashed.insert(item.tab.id);
  return known;
}

// Active tabs, of the model and of each window.
void ModelSync::reconcileActiveTabs(const KnownTabs& known) {
  const auto& lists = known.lists;
  const auto& live = known.live;
  m_model.activeTabByProfile.modify([&](QHash<QString, QString>& active) {
    for (auto it = active.begin(); it != active.end(); ++it) {
      if (it.value().isEmpty() || !live.contains(it.value())) it.value() = syncFirstTabID(lists, it.key());
    }
  });
  for (const QPointer<WindowState>& window : m_model.windowsService().windowStates) {
    if (!window) continue;
    window->activeTabByProfile.modify([&](QHash<QString, QString>& active) {
      for (auto it = active.begin(); it != active.end(); ++it) {
        if (!it.value().isEmpty() && !live.contains(it.value())) it.value() = syncFirstTabID(lists, it.key());
      }
    });
  }
}

// Tabs removed elsewhere: their runs, option queries and engines are ended as a closed tab's are,
// and their documents go.
void ModelSync::endGoneTabs(const QHash<QString, QList<SessionTab>>& oldLists, const KnownTabs& known) {
  DocumentStore& documents = m_model.documentStore();
  QSet<QString> gone;
  for (const QList<SessionTab>& list : oldLists) {
    for (const SessionTab& tab : list) {
      if (!known.contains(tab.id)) gone.insert(tab.id);
    }
  }
  for (auto it = documents.documentsByTab->cbegin(); it != documents.documentsByTab->cend(); ++it) {
    if (!known.contains(it.key())) gone.insert(it.key());
  }
  for (const QString& tabID : gone) {
    documents.setCells(std::nullopt, tabID);
    documents.versions().dirtyByTab.modify([&](QHash<QString, bool>& dirty) { dirty.remove(tabID); });
    documents.versions().dirtyRecheckTasks.erase(tabID);
    m_releases.removeIf([](const WendriftKit::Task<void>& task) { return task.isDone(); });
    m_releases.append(m_model.releaseTabResources(tabID, true));
  }
}

// The loaded cells, except for tabs being edited, saved or run.
void ModelSync::reconcileCells(const LoadedState& state, const QSet<QString>& keptCells, const KnownTabs& known) {
  DocumentStore& documents = m_model.documentStore();
  for (auto it = state.notebookCellsByTab.cbegin(); it != state.notebookCellsByTab.cend(); ++it) {
    const QString& tabID = it.key();
    if (!known.contains(tabID) || keptCells.contains(tabID)) continue;
    if (!documents.runs().sessionsForTab(tabID).isEmpty()) continue;
    // An open editor keeps its own text until told that the document changed elsewhere; else the
    // next keystroke would save the text shown over the one taken in.
    const bool open = documents.documentsByTab->contains(tabID);
    const bool changed = open && documents.cells(tabID) != it.value();
    documents.setCells(it.value(), tabID);
    if (changed) documents.versions().bumpExternalEditTick(tabID);
    documents.versions().recheckDirty(tabID);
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
    documents.versions().recheckDirty(tabID);
    m_model.persistChange(Persist::NotebookCells{tabID});
  }
}

// Setup SQL and parameters, except for tabs being edited or saved.
void ModelSync::reconcileSetupsAndParameters(const LoadedState& state, const KeptParts& kept, const KnownTabs& known) {
  DocumentStore& documents = m_model.documentStore();
  documents.runs().notebookSetupSQLByTab.modify([&](QHash<QString, QString>& setups) {
    for (auto it = state.notebookSetupByTab.cbegin(); it != state.notebookSetupByTab.cend(); ++it) {
      if (kept.setups.contains(it.key())) continue;
      setups.insert(it.key(), it.value());
    }
  });
  documents.parametersByTab.modify([&](QHash<QString, QList<DocumentParameter>>& parameters) {
    for (auto it = parameters.begin(); it != parameters.end();) {
      it = known.contains(it.key()) ? std::next(it) : parameters.erase(it);
    }
    for (auto it = state.parametersByTab.cbegin(); it != state.parametersByTab.cend(); ++it) {
      if (!known.contains(it.key()) || kept.parameters.contains(it.key())) continue;
      parameters.insert(it.key(), it.value());
    }
  });
}

// Chats, unless one streams a reply: a chat whose stored count is unchanged keeps the messages in
// memory; another takes the loaded ones, or waits for them as at launch.
void ModelSync::reconcileChats(const LoadedState& state) {
  WendriftAI::ChatEngine& chats = m_model.chatEngine();
  if (!chats.streamingChats->isEmpty()) return;
  const auto& oldMessages = chats.messagesByChat.get();
  QHash<QString, QList<WendriftAI::ChatMessage>> messages;
  QHash<QString, std::int64_t> pendingCounts;
  for (const WendriftAI::Chat& chat : state.chats) {
    const std::int64_t count = state.messageCountsByChat.value(chat.id, 0);
    const auto mine = oldMessages.constFind(chat.id);
    if (mine != oldMessages.cend() && mine->size() == count) {
      messages.insert(chat.id, *mine);
    } else if (const auto read = state.messagesByChat.constFind(chat.id); read != state.messagesByChat.cend()) {
      messages.insert(chat.id, *read);
    } else if (count > 0) {
      pendingCounts.insert(chat.id, count);
    }
  }
  chats.replaceAfterSync(state.chats, messages, pendingCounts);
}

void createSyncServices(AppModel& model) {
  ModelSync& host = model.services().emplace<ModelSync>(model);
  model.services().emplace<SyncService>(host);
}

}  // namespace Wendrift
