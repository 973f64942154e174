#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <utility>

#include <WendriftAI/ChatEngine.h>
#include <WendriftAI/RecordIdentifier.h>
#include <WendriftKit/LoggingParts.h>
#include <WendriftKit/TextUtilities.h>

#include "documents/DocumentStore.h"
#include "activity/ActivityLog.h"
#include "assistant/EditSuggestions.h"
#include "assistant/NotebookSuggestions.h"
#include "model/AppModel.h"
#include "notifications/NotificationsStore.h"
#include "results/AnalysisStore.h"
#include "results/service/ResultsService.h"
#include "schema/SchemaStore.h"
#include "store/MetaKeys.h"
#include "store/PersistChange.h"
#include "store/RowCodingParts.h"
#include "store/Store.h"

namespace Wendrift {

namespace {

int indexOfTab(const QList<SessionTab>& list, const QString& tabID) {
  for (int i = 0; i < list.size(); ++i) {
    if (list[i].id == tabID) return i;
  }
  return -1;
}

// The tab that takes over when the active tab at `index` leaves `list` (already shortened): the
// one that followed it, else the one before, else none (the empty id).
QString successorAt(const QList<SessionTab>& list, int index) {
  if (index < list.size()) return list[index].id;
  if (!list.isEmpty()) return list.last().id;
  return QString();
}

template <class Item>
QStringList idsTrashedBefore(const QList<Item>& items, const QDateTime& cutoff) {
  QStringList ids;
  for (const Item& item : items) {
    if (item.deletedAt < cutoff) ids.append(item.id());
  }
  return ids;
}

NotebookCell firstCell(const QString& source) {
  return NotebookCell{WendriftAI::uuidV7String(), NotebookCellKind::sql, source, 1, CellDisplayMode::visible};
}

// Whether the tab's cells, sources included, are in memory. Until they are read from the store a
// copy would hold no cells, or cells without their text, and be saved that way.
bool cellsAreLoaded(const DocumentStore& documents, const QString& tabID) {
  return !documents.structurePendingTabs->contains(tabID) && !documents.contentPendingTabs->contains(tabID);
}

}  // namespace

QDateTime AppModel::wallNow() const {
  const auto since = m_clock->wallNow().time_since_epoch();
  return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(since).count(), Qt::UTC);
}

bool AppModel::hasProfile(const QString& profileID) const {
  const auto& list = profiles.get();
  return std::any_of(list.cbegin(), list.cend(), [&](const Profile& p) { return p.id == profileID; });
}

// ---------------------------------------------------------------------------------------------
// Creating and opening

QString AppModel::defaultConnectionNameForNewTab() const {
  if (const std::optional<SessionTab> active = activeTab()) {
    for (const Connection& candidate : m_connectionsService->connections.get()) {
      if (candidate.id == active->connectionName) return active->connectionName;
    }
  }
  if (const std::optional<Connection> fallback = defaultConnection(activeProfile())) return fallback->id;
  return QString();
}

SessionTab AppModel::appendNewTab(TabKind kind, const QString& title) {
  SessionTab tab;
  tab.id = WendriftAI::uuidV7String();
  tab.kind = kind;
  tab.title = title;
  tab.connectionName = defaultConnectionNameForNewTab();
  tab.assistantOpen = false;
  const QString profile = activeProfileID.get();
  tabsByProfile.modify([&](QHash<QString, QList<SessionTab>>& lists) { lists[profile].append(tab); });
  setActiveTab(tab.id);
  return tab;
}

namespace {

// A tab written under an id no live profile has would be lost at the next launch. Until the
// onboarding's pages exist, a first start has no profile at all: the request then opens the
// profile editor for the first one, rather than doing nothing the user can see.
bool hasLiveProfileElseAsk(AppModel& model) {
  if (model.activeProfileIsLive()) return true;
  if (!model.profileSheet->has_value()) {
    model.profileSheet.set(ProfileSheet{QUuid::createUuid().toString(QUuid::WithoutBraces), std::nullopt});
  }
  return false;
}

}  // namespace

void AppModel::createQueryTab(const QString& title, const QString& sql, bool startRename) {
  if (!hasLiveProfileElseAsk(*this)) return;
  const SessionTab tab = appendNewTab(TabKind::query, title);
  if (startRename) newlyCreatedRenameTabs.modify([&](QSet<QString>& ids) { ids.insert(tab.id); });
  ensureQueryDocument(tab.id, sql);
  persistChange(Persist::Tabs{activeProfileID.get()});
  persistChange(Persist::ActiveTab{activeProfileID.get()});
}

void AppModel::ensureQueryDocument(const QString& tabID, const QString& sql) {
  if (!m_documentStore->cells(tabID).isEmpty()) return;
  m_documentStore->documentsByTab.modify([&](QHash<QString, Document>& documents) {
    documents.insert(tabID, Document{Document::Role::query, {firstCell(sql)}});
  });
  persistChange(Persist::NotebookCells{tabID});
}

void AppModel::createNotebookTab(const QString& title, const QString& source, bool startRename) {
  if (!hasLiveProfileElseAsk(*this)) return;
  const SessionTab tab = appendNewTab(TabKind::notebook, title);
  if (startRename) newlyCreatedRenameTabs.modify([&](QSet<QString>& ids) { ids.insert(tab.id); });
  m_documentStore->documentsByTab.modify([&](QHash<QString, Document>& documents) {
    documents.insert(tab.id, Document{Document::Role::notebook, {firstCell(source)}});
  });
  persistChange(Persist::Tabs{activeProfileID.get()});
  persistChange(Persist::ActiveTab{activeProfileID.get()});
  persistChange(Persist::NotebookCells{tab.id});
}

void AppModel::openTab(TabKind kind, const QString& title) {
  if (!hasLiveProfileElseAsk(*this)) return;
  for (const SessionTab& existing : tabs()) {
    if (existing.kind == kind) {
      switchToTab(existing.id);
      return;
    }
  }
  appendNewTab(kind, title);
  persistChange(Persist::Tabs{activeProfileID.get()});
  persistChange(Persist::ActiveTab{activeProfileID.get()});
}

// ---------------------------------------------------------------------------------------------
// Switching


void AppModel::setActiveTab(const QString& tabID, const std::optional<QString>& profileID) {
  const QString profile = profileID.value_or(activeProfileID.get());
  activeTabByProfile.modify([&](QHash<QString, QString>& active) { active.insert(profile, tabID); });
  windowsService().setFocusedWindowActiveTab(tabID, profile);
}

void AppModel::switchToTab(const QString& tabReference) {
  // Callers often pass an id held in model state that the switch itself replaces.
  const QString tabID = tabReference;
  WendriftKit::emitSignpostEvent("tab-switch", tabID);
  m_persistenceService->flushPendingSaves(false);
  if (const std::optional<QString> owner = profileID(tabID); owner && *owner != activeProfileID.get()) {
    activeProfileID.set(*owner);
    persistChange(Persist::ActiveProfile{});
  }
  setActiveTab(tabID);
  persistChange(Persist::ActiveTab{activeProfileID.get()});
  activityLog().markSeen(tabID);
  service<NotificationsStore>().dismissRunNotifications(tabID);
}

void AppModel::activateTab(const QString& tabID) {
  const std::optional<QString> owner = profileID(tabID);
  if (!owner) return;
  activeProfileID.set(*owner);
  setActiveTab(tabID, *owner);
  persistChange(Persist::ActiveProfile{});
  persistChange(Persist::ActiveTab{*owner});
  activityLog().markSeen(tabID);
}

// ---------------------------------------------------------------------------------------------
// Reordering, duplicating, copying and moving

bool AppModel::changeActiveProfileTab(const QString& tabID, const std::function<void(QList<SessionTab>&, int)>& change,
                                      const TabMove* described) {
  auto lists = tabsByProfile.get();
  auto it = lists.find(activeProfileID.get());
  if (it == lists.end()) return false;
  const int i = indexOfTab(*it, tabID);
  if (i < 0) return false;
  change(*it, i);
  if (described) {
    tabsByProfile.set(std::move(lists), *described);
  } else {
    tabsByProfile.set(std::move(lists));
  }
  return true;
}

void AppModel::moveTab(const QString& tabID, const QString& relativeTo, bool before) {
  if (tabID == relativeTo) return;
  const QString profile = activeProfileID.get();
  // The change says it is this one move, so that a view in line with the list before it can take
  // the move instead of comparing every row.
  TabMove move{profile};
  const bool moved = changeActiveProfileTab(
      tabID,
      [&](QList<SessionTab>& list, int i) {
        const SessionTab moving = list.takeAt(i);
        int j = indexOfTab(list, relativeTo);
        if (j < 0) j = std::min<int>(i, list.size());
        if (before) {
          j = std::min<int>(j, list.size());
        } else {
          j = j < list.size() ? j + 1 : int(list.size());
        }
        list.insert(j, moving);
        move.from = i;
        move.to = j;
      },
      &move);
  if (moved) persistChange(Persist::Tabs{profile});
}

void AppModel::duplicateTab(const QString& tabID) {
  if (!cellsAreLoaded(*m_documentStore, tabID)) return;
  SessionTab copy;
  const bool copied = changeActiveProfileTab(tabID, [&](QList<SessionTab>& list, int i) {
    copy = list[i];
    copy.id = WendriftAI::uuidV7String();
    copy.title = copy.title + QStringLiteral(" copy");
    list.insert(i + 1, copy);
  });
  if (!copied) return;
  setActiveTab(copy.id);
  copyDocument(tabID, copy.id);
  persistChange(Persist::Tabs{activeProfileID.get()});
  persistChange(Persist::ActiveTab{activeProfileID.get()});
  persistChange(Persist::NotebookCells{copy.id});
  copyParameters(tabID, copy.id);
}

void AppModel::copyDocument(const QString& fromTabID, const QString& toTabID) {
  DocumentStore& documents = *m_documentStore;
  Document copy;
  if (const auto source = documents.documentsByTab->constFind(fromTabID); source != documents.documentsByTab->cend()) {
    copy.role = source->role;
  }
  for (NotebookCell cell : documents.cells(fromTabID)) {
    cell.id = WendriftAI::uuidV7String();
    copy.cells.append(std::move(cell));
  }
  documents.documentsByTab.modify([&](QHash<QString, Document>& all) { all.insert(toTabID, std::move(copy)); });
  const auto setup = documents.runs().notebookSetupSQLByTab->constFind(fromTabID);
  const std::optional<QString> setupSQL =
      setup == documents.runs().notebookSetupSQLByTab->cend() ? std::nullopt : std::optional(*setup);
  documents.runs().notebookSetupSQLByTab.modify([&](QHash<QString, QString>& setups) {
    if (setupSQL) {
      setups.insert(toTabID, *setupSQL);
    } else {
      setups.remove(toTabID);
    }
  });
  copyRunOptions(fromTabID, toTabID);
}

void AppModel::copyRunOptions(const QString& fromTabID, const QString& toTabID) {
  DocumentStore& documents = *m_documentStore;
  const auto source = documents.runs().runOptionsByTab->constFind(fromTabID);
  if (source == documents.runs().runOptionsByTab->cend()) return;
  const NotebookRunOptions copy{source->stopOnError, std::nullopt, source->runNeededOnly};
  documents.runs().runOptionsByTab.modify([&](QHash<QString, NotebookRunOptions>& options) { options.insert(toTabID, copy); });
  persistChange(Persist::RunOptions{toTabID});
}

void AppModel::copyParameters(const QString& fromTabID, const QString& toTabID) {
  DocumentStore& documents = *m_documentStore;
  QList<DocumentParameter> copies = documents.parametersByTab->value(fromTabID);
  if (copies.isEmpty()) return;
  for (DocumentParameter& parameter : copies) parameter.id = WendriftAI::uuidV7String();
  documents.parametersByTab.modify(
      [&](QHash<QString, QList<DocumentParameter>>& parameters) { parameters.insert(toTabID, copies); });
  for (const DocumentParameter& parameter : copies) persistChange(Persist::InsertParameter{toTabID, parameter.id});
}

void AppModel::copyTab(const QString& tabID, const QString& toProfile) {
  const std::optional<SessionTab> source = tab(tabID);
  if (!source || !isDocument(source->kind) || toProfile == kMCPProfileID || !hasProfile(toProfile)) return;
  if (!cellsAreLoaded(*m_documentStore, tabID)) return;
  SessionTab copy = *source;
  copy.id = WendriftAI::uuidV7String();
  tabsByProfile.modify([&](QHash<QString, QList<SessionTab>>& lists) { lists[toProfile].append(copy); });
  copyDocument(tabID, copy.id);
  persistChange(Persist::Tabs{toProfile});
  persistChange(Persist::NotebookCells{copy.id});
  copyParameters(tabID, copy.id);
}

void AppModel::moveTab(const QString& tabID, const QString& toProfile) {
  const std::optional<QString> from = profileID(tabID);
  if (!from) return;
  if (toProfile == *from || toProfile == kMCPProfileID) return;
  const std::optional<SessionTab> moving = tab(tabID);
  if (!hasProfile(toProfile) || !moving || !isDocument(moving->kind)) return;

  const bool wasActive = *from == activeProfileID.get() && activeTabID() == tabID;
  int index = -1;
  QList<SessionTab> shortened;
  tabsByProfile.modify([&](QHash<QString, QList<SessionTab>>& lists) {
    QList<SessionTab>& source = lists[*from];
    index = indexOfTab(source, tabID);
    source.removeAt(index);
    shortened = source;
    lists[toProfile].append(*moving);
  });
  if (wasActive) {
    setActiveTab(successorAt(shortened, index));
    persistChange(Persist::ActiveTab{*from});
  }
  persistChange(Persist::Tabs{toProfile});
  persistChange(Persist::Tabs{*from});
}

void AppModel::renameTab(const QString& tabID, const QString& text) {
  const QString title = WendriftKit::graphemePrefix(WendriftKit::trimmedWhiteSpaceAndNewlines(WendriftKit::withoutNul(text)), 32);
  if (title.isEmpty()) return;
  if (changeActiveProfileTab(tabID, [&](QList<SessionTab>& list, int i) { list[i].title = title; }))
    persistChange(Persist::Tab{tabID});
}

// ---------------------------------------------------------------------------------------------
// Releasing a tab's resources

WendriftKit::Task<void> AppModel::releaseTabResources(QString tabID, bool permanently) {
  QPointer<AppModel> self(this);
  const bool foundBefore = tab(tabID).has_value();
  m_persistenceService->saveStateByTab.modify(
      [&](QHash<QString, SaveState>& states) { states.remove(tabID); });
  m_persistenceService->pendingTabSaves.remove(tabID);
  // Chat mappings and streams, pending edit suggestions, runs, the assistant's own runs and
  // parameter option queries are stopped here, each awaited, with their subsystems.
  co_await releaseTabServices(tabID);
  if (!self) co_return;
  // Restored from the trash while the release waited: keep what it has.
  if (!foundBefore && tab(tabID)) co_return;
  co_await analysisStore().closeEngines(tabID);
  if (!self) co_return;
  if (!permanently) {
    m_documentStore->clearCellOutputs(tabID);
    co_return;
  }
  co_await analysisStore().clearResults(tabID);
  if (!self) co_return;
  bool hadOverride = false;
  m_resultsService->resultsDiskOverrides.modify(
      [&](QHash<QString, bool>& overrides) { hadOverride = overrides.remove(tabID) > 0; });
  if (hadOverride) persistChange(Persist::ResultsDiskOverride{tabID});
  m_documentStore->clearCellOutputs(tabID);
}

WendriftKit::Task<void> AppModel::releaseTabServices(QString tabID) {
  // In order, each with its subsystem: the chat engine forgets the tab's chat mapping and stops
  // its streams; pending edit and notebook suggestions of the tab are dismissed (with the
  // suggestions); then awaited: the document store's cancelRuns, the chat engine's streams, the
  // ad-hoc runs and the parameter option queries.
  QPointer<AppModel> self(this);
  m_chatEngine->forgetTab(tabID);
  m_chatEngine->stopStreams(tabID);
  if (auto* suggestions = services().find<EditSuggestionsService>()) {
    QStringList chats;
    for (const PendingEditSuggestion& pending : suggestions->pendingSuggestionsByChat.get())
      if (pending.tabID == tabID) chats.append(pending.chatID);
    for (const QString& chatID : chats) suggestions->dismissPendingEditSuggestion(chatID);
  }
  if (auto* notebook = services().find<NotebookSuggestionsService>()) {
    QStringList chats;
    for (const PendingNotebookSuggestion& pending : notebook->pendingNotebookSuggestionsByChat.get())
      if (pending.tabID == tabID) chats.append(pending.chatID);
    for (const QString& chatID : chats) notebook->dismissPendingNotebookSuggestion(chatID);
  }
  co_await m_documentStore->runs().cancelRuns(tabID);
  if (!self) co_return;
  co_await m_chatEngine->awaitStreams(tabID);
  if (!self) co_return;
  co_await m_assistantToolsService->cancelAdHocRuns(tabID);
  if (!self) co_return;
  co_await m_parametersService->cancelParameterQueries(tabID);
}

WendriftKit::Task<void> AppModel::releaseTabResourcesPermanently(QString tabID) {
  QPointer<AppModel> self(this);
  co_await releaseTabResources(tabID, true);
  if (!self) co_return;
  m_parametersService->forgetTab(tabID);
  // Kept through the trash, so a restored tab opens as it was left; gone with the tab.
  m_tabViewStateService->forgetTab(tabID);
  DocumentStore& documents = *m_documentStore;
  documents.closeTab(tabID);
  documents.versions().versionsByTab.modify([&](QHash<QString, QList<DocumentVersion>>& versions) { versions.remove(tabID); });
  documents.versions().baseVersionIDByTab.modify([&](QHash<QString, QString>& bases) { bases.remove(tabID); });
  persistChange(Persist::BaseVersion{tabID});
  documents.parametersByTab.modify(
      [&](QHash<QString, QList<DocumentParameter>>& parameters) { parameters.remove(tabID); });
  documents.liveParameterValuesByTab.modify(
      [&](QHash<QString, QHash<QString, QStringList>>& values) { values.remove(tabID); });
  // Each deletion reaches the store through the engine's host.
  m_chatEngine->deleteChats(tabID);
}

// ---------------------------------------------------------------------------------------------
// Trash

WendriftKit::Task<void> AppModel::trashTab(QString tabID) {
  const QString profile = activeProfileID.get();
  SessionTab removed;
  QList<SessionTab> shortened;
  int index = -1;
  const bool taken = changeActiveProfileTab(tabID, [&](QList<SessionTab>& list, int i) {
    removed = list.takeAt(i);
    shortened = list;
    index = i;
  });
  if (!taken) co_return;
  if (activeTabID() == tabID) setActiveTab(successorAt(shortened, index));

  const QDateTime now = wallNow();
  trashedTabs.modify([&](QList<TrashedTab>& trash) { trash.prepend(TrashedTab{removed, profile, now}); });
  if (m_store) {
    const double at = secondsSince1970(now);
    m_store->enqueueWrite([tabID, at](SQLite::Database& db) { Store::trashTab(db, tabID, at); });
  }
  persistChange(Persist::ActiveTab{profile});
  co_await releaseTabResources(tabID, false);
}

void AppModel::restoreTrashedTab(const QString& tabID) {
  const auto& trash = trashedTabs.get();
  auto found = std::find_if(trash.cbegin(), trash.cend(), [&](const TrashedTab& item) { return item.id() == tabID; });
  if (found == trash.cend()) return;
  QString target = found->profileID;
  if (!hasProfile(target)) target = activeProfile().id;
  // Without any profile there is nowhere to show the tab: it stays in the trash.
  if (!hasProfile(target)) return;
  const SessionTab restored = found->tab;
  trashedTabs.modify([&](QList<TrashedTab>& items) {
    items.erase(std::find_if(items.begin(), items.end(), [&](const TrashedTab& item) { return item.id() == tabID; }));
  });
  int position = 0;
  tabsByProfile.modify([&](QHash<QString, QList<SessionTab>>& lists) {
    QList<SessionTab>& list = lists[target];
    position = int(list.size());
    list.append(restored);
  });
  if (m_store) {
    m_store->enqueueWrite(
        [tabID, position, target](SQLite::Database& db) { Store::restoreTab(db, tabID, position, target); });
  }
  // Trashing leaves gaps and stale positions in the profile's rows; without renumbering, the
  // restored tab could come back elsewhere after a restart.
  persistChange(Persist::Tabs{target});
}

WendriftKit::Task<void> AppModel::purgeTrashedTab(QString tabID) {
  QPointer<AppModel> self(this);
  const auto& trash = trashedTabs.get();
  if (std::none_of(trash.cbegin(), trash.cend(), [&](const TrashedTab& item) { return item.id() == tabID; }))
    co_return;
  trashedTabs.modify([&](QList<TrashedTab>& items) {
    items.erase(std::find_if(items.begin(), items.end(), [&](const TrashedTab& item) { return item.id() == tabID; }));
  });
  co_await releaseTabResourcesPermanently(tabID);
  if (!self) co_return;
  if (m_store) m_store->enqueueWrite([tabID](SQLite::Database& db) { Store::purgeTab(db, tabID); });
}

WendriftKit::Task<void> AppModel::purgeAllTrashedTabs(bool notebooks) {
  QPointer<AppModel> self(this);
  QStringList ids;
  for (const TrashedTab& item : trashedTabs.get()) {
    if ((item.tab.kind == TabKind::notebook) == notebooks) ids.append(item.id());
  }
  for (const QString& id : ids) {
    if (!self) co_return;
    co_await purgeTrashedTab(id);
  }
}

WendriftKit::Task<void> AppModel::purgeTrashedProfile(QString profileID) {
  QPointer<AppModel> self(this);
  const auto& trash = trashedProfiles.get();
  auto found =
      std::find_if(trash.cbegin(), trash.cend(), [&](const TrashedProfile& item) { return item.id() == profileID; });
  if (found == trash.cend()) co_return;
  const TrashedProfile record = *found;
  trashedProfiles.modify([&](QList<TrashedProfile>& items) {
    items.erase(std::find_if(items.begin(), items.end(),
                             [&](const TrashedProfile& item) { return item.id() == profileID; }));
  });
  if (m_store) m_store->enqueueWrite([profileID](SQLite::Database& db) { Store::purgeProfile(db, profileID); });
  for (const SessionTab& item : record.tabs) {
    co_await releaseTabResourcesPermanently(item.id);
    if (!self) co_return;
  }
  for (const TrashedTab& item : record.trashed) {
    co_await releaseTabResourcesPermanently(item.id());
    if (!self) co_return;
  }
}

WendriftKit::Task<void> AppModel::purgeAllTrashedProfiles() {
  QPointer<AppModel> self(this);
  QStringList ids;
  for (const TrashedProfile& item : trashedProfiles.get()) ids.append(item.id());
  for (const QString& id : ids) {
    if (!self) co_return;
    co_await purgeTrashedProfile(id);
  }
}

void AppModel::deleteConnection(const QString& connectionID) {
  trashedConnections.modify([&](QList<TrashedConnection>& items) {
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const TrashedConnection& item) { return item.id() == connectionID; }),
                items.end());
  });
  ConnectionsService& connections = *m_connectionsService;
  // Empty secrets delete the stored ones; a failed delete sets the keyring warning.
  connections.storePassword(QString(), connectionID);
  connections.storeRootCA(std::nullopt, connectionID);
  connections.lastKnownHealthyByConnection.modify(
      [&](QHash<QString, bool>& healthy) { healthy.remove(connectionID); });
  permissionsByConnection.modify(
      [&](QHash<QString, ConnectionPermissions>& permissions) { permissions.remove(connectionID); });
  connections.healthByConnection.modify(
      [&](QHash<QString, ConnectionHealth>& health) { health.remove(connectionID); });
  QHash<QString, QList<SchemaTable>> schema = m_schemaStore->schemaByConnection().get();
  schema.remove(connectionID);
  m_schemaStore->setSchemaByConnection(schema);  // raises the stamp
  // A load still under way or a failure it left would outlive the connection; sync may bring
  // a connection of the same id back, which must start with neither.
  m_schemaStore->cancelLoad(connectionID);
  m_schemaStore->schemaErrors.modify([&](QHash<QString, QString>& errors) { errors.remove(connectionID); });
  if (connections.appDefaultConnectionID.get() == connectionID) {
    connections.appDefaultConnectionID.set(std::nullopt);
    persistChange(Persist::AppDefault{});
  }
  if (m_store) {
    m_store->enqueueWrite([connectionID](SQLite::Database& db) { Store::purgeConnection(db, connectionID); });
  }
  persistChange(Persist::DeleteSchema{connectionID});
  persistChange(Persist::Permissions{connectionID});
}

void AppModel::purgeAllTrashedConnections() {
  QStringList ids;
  for (const TrashedConnection& item : trashedConnections.get()) ids.append(item.id());
  for (const QString& id : ids) deleteConnection(id);
}

WendriftKit::Task<void> AppModel::purgeExpiredTrash(double olderThanDays) {
  QPointer<AppModel> self(this);
  const QDateTime cutoff = wallNow().addMSecs(qint64(olderThanDays * -86400.0 * 1000.0));
  // Each list is read when its step begins, after the purges before it have finished.
  for (const QString& id : idsTrashedBefore(trashedTabs.get(), cutoff)) {
    co_await purgeTrashedTab(id);
    if (!self) co_return;
  }
  for (const QString& id : idsTrashedBefore(trashedProfiles.get(), cutoff)) {
    co_await purgeTrashedProfile(id);
    if (!self) co_return;
  }
  for (const QString& id : idsTrashedBefore(trashedConnections.get(), cutoff)) deleteConnection(id);
}

}  // namespace Wendrift

// ---------------------------------------------------------------------------------------------
// Write-behind of the tab operations

namespace Wendrift {

void AppModel::persistTabs(const QString& profileID) {
  if (!m_store) return;
  m_store->saveTabs(profileID, tabsByProfile->value(profileID), m_documentStore->runs().notebookSetupSQLByTab.get(), false);
}

void AppModel::persistTab(const QString& tabID) {
  if (!m_store) return;
  const std::optional<QString> owner = profileID(tabID);
  if (!owner) return;
  const QList<SessionTab> list = tabsByProfile->value(*owner);
  const int position = indexOfTab(list, tabID);
  if (!isDocument(list[position].kind)) return;
  m_store->saveTab(list[position], *owner, position, m_documentStore->runs().notebookSetupSQLByTab->value(tabID), false);
}

void AppModel::persistActiveTab(const QString& profileID) {
  if (!m_store) return;
  const auto& active = activeTabByProfile.get();
  std::optional<QString> tabID;
  if (auto it = active.constFind(profileID); it != active.cend()) tabID = *it;
  m_store->enqueueWrite([tabID, profileID](SQLite::Database& db) { Store::setActiveTab(db, tabID, profileID); });
}

void AppModel::persistMeta(const QString& key, const std::optional<QString>& value) {
  if (!m_store) return;
  m_store->enqueueWrite([key, value](SQLite::Database& db) { Store::writeMeta(db, key, value); });
}

void AppModel::persistActiveProfile() { persistMeta(MetaKey::activeProfileID, activeProfileID.get()); }

void AppModel::persistAppDefault() {
  persistMeta(MetaKey::appDefaultConnection, m_connectionsService->appDefaultConnectionID.get());
}

void AppModel::persistOverride(const QString& prefix, const QHash<QString, bool>& overrides, const QString& tabID) {
  auto it = overrides.constFind(tabID);
  persistMeta(prefix + tabID, it == overrides.cend() ? std::nullopt : std::optional(metaBool(*it)));
}

void AppModel::persistResultsDiskOverride(const QString& tabID) {
  persistOverride(MetaKey::resultsDisk, m_resultsService->resultsDiskOverrides.get(), tabID);
}

void AppModel::persistBaseVersion(const QString& tabID) {
  const auto& bases = m_documentStore->versions().baseVersionIDByTab.get();
  const auto it = bases.constFind(tabID);
  persistMeta(MetaKey::baseVersion + tabID, it == bases.cend() ? std::nullopt : std::optional(*it));
}

void AppModel::persistDeleteSchema(const QString& connectionID) {
  if (!m_store) return;
  m_store->enqueueWrite([connectionID](SQLite::Database& db) { Store::writeDeleteSchema(db, connectionID); });
  persistMeta(MetaKey::dbinfo + connectionID, std::nullopt);
}

}  // namespace Wendrift
