// The model's write-behind changes: each change reads its owner's values now and hands the
// writes to the store, a document's with the save service's completion.
#include <SQLiteCpp/Database.h>

#include <concepts>
#include <functional>
#include <type_traits>
#include <variant>

#include <WendriftAI/ChatEngine.h>

#include "documents/DocumentStore.h"
#include "records/ConnectionPermissions.h"
#include "model/AppModel.h"
#include "schema/SchemaStore.h"
#include "settings/SettingsService.h"
#include "store/MetaKeys.h"
#include "store/PersistChange.h"
#include "store/Store.h"
#include "store/service/ContentLoadService.h"
#include "store/service/PersistenceService.h"

namespace Wendrift {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The changes of one owner. Every change is of exactly one owner, and each owner's writer has a
// write for each of its changes: both fail to compile otherwise.
template <class... K>
struct Kinds {
  template <class T>
  static constexpr bool holds = (std::same_as<T, K> || ...);
};
template <class T, class Owner>
concept ChangeOf = Owner::template holds<std::remove_cvref_t<T>>;

using WorkspaceChanges = Kinds<Persist::Tabs, Persist::Tab, Persist::ActiveTab, Persist::Profiles, Persist::ActiveProfile, Persist::AppDefault, Persist::Connections, Persist::Permissions, Persist::TabViewState, Persist::WindowLayout>;
using ChatChanges = Kinds<Persist::ChatChange, Persist::ActiveChat, Persist::Message, Persist::DeleteChat, Persist::DeleteMessage, Persist::ClearMessages>;
using DocumentChanges = Kinds<Persist::NotebookCells, Persist::InsertCell, Persist::UpdateCell, Persist::DeleteCell, Persist::ReorderCells, Persist::CellStructure, Persist::InsertParameter, Persist::UpdateParameter, Persist::DeleteParameter, Persist::ReorderParameters, Persist::Parameters, Persist::DeleteNotebookCells, Persist::Version, Persist::DeleteVersion, Persist::BaseVersion, Persist::RunOptions>;
using RecordChanges = Kinds<Persist::InsertEvent, Persist::DeleteEvents, Persist::Schema, Persist::DeleteSchema, Persist::ResultsDiskOverride, Persist::ParamAutoRun, Persist::AppMeta>;

// The fallback of one owner's writer, which is handed only that owner's changes.
template <class Owner>
constexpr auto othersOnly = [](const auto& change) {
  static_assert(!ChangeOf<decltype(change), Owner>, "a change of this owner without a write");
};

}  // namespace

// ---- Write-behind changes ----

void AppModel::persistChange(const PersistChange& change) {
  if (!m_store) return;
  Store& store = *m_store;
  const PersistChangeValue& value = change;
  std::visit(Overloaded{
                 [&](const ChangeOf<WorkspaceChanges> auto&) { persistWorkspaceChange(store, value); },
                 [&](const ChangeOf<ChatChanges> auto&) { persistChatChange(store, *m_chatEngine, value); },
                 [&](const ChangeOf<DocumentChanges> auto&) { persistDocumentChange(store, *m_documentStore, value); },
                 [&](const ChangeOf<RecordChanges> auto&) { persistRecordChange(store, value); },
             },
             value);
}

// The profiles, their tabs and connections, and what the windows keep of them.
void AppModel::persistWorkspaceChange(Store& store, const PersistChangeValue& change) {
  std::visit(
      Overloaded{
          [&](const Persist::Tabs& c) { persistTabs(c.profile); },
          [&](const Persist::Tab& c) { persistTab(c.tabID, false); },
          [&](const Persist::ActiveTab& c) { persistActiveTab(c.profile); },
          [&](const Persist::Profiles&) { store.saveProfiles(profiles.get(), activeTabByProfile.get()); },
          [&](const Persist::ActiveProfile&) { persistActiveProfile(); },
          [&](const Persist::AppDefault&) { persistAppDefault(); },
          [&](const Persist::Connections&) { store.saveConnections(m_connectionsService->connections.get()); },
          [&](const Persist::Permissions& c) {
            const auto& all = permissionsByConnection.get();
            const auto entry = all.constFind(c.name);
            std::optional<ConnectionPermissions> kept;
            if (entry != all.cend() && *entry != ConnectionPermissions::defaultPermissions()) kept = *entry;
            store.enqueueWrite([id = c.name, kept](SQLite::Database& db) { Store::writePermissions(db, id, kept); });
          },
          [&](const Persist::TabViewState& c) {
            const TabViewStateService& view = tabViewStateService();
            const double* width = view.assistantWidthByTab.find(c.tab);
            persistMeta(MetaKey::assistantWidth + c.tab, width ? std::optional(metaDouble(*width)) : std::nullopt);
            const double* height = view.bottomHeightByTab.find(c.tab);
            persistMeta(MetaKey::bottomHeight + c.tab, height ? std::optional(metaDouble(*height)) : std::nullopt);
            const bool* open = view.bottomOpenByTab.find(c.tab);
            persistMeta(MetaKey::bottomOpen + c.tab, open ? std::optional(metaBool(*open)) : std::nullopt);
            const QString* section = view.bottomSectionByTab.find(c.tab);
            persistMeta(MetaKey::bottomSection + c.tab, section ? std::optional(*section) : std::nullopt);
          },
          [&](const Persist::WindowLayout& c) { persistMeta(MetaKey::windowLayout, c.layout); },
          othersOnly<WorkspaceChanges>,
      },
      change);
}

// The chats, the messages and each tab's active chat, as the chat engine holds them.
void AppModel::persistChatChange(Store& store, const WendriftAI::ChatEngine& chats, const PersistChangeValue& change) {
  std::visit(
      Overloaded{
          [&](const Persist::ChatChange& c) {
            for (const auto& chat : chats.chats.get()) {
              if (chat.id != c.id) continue;
              store.enqueueWrite([chat](SQLite::Database& db) { Store::writeChat(db, chat); });
              return;
            }
          },
          [&](const Persist::ActiveChat& c) {
            const auto& active = chats.activeChatByTab.get();
            const auto it = active.constFind(c.tab);
            persistMeta(MetaKey::activeChat + c.tab, it == active.cend() ? std::nullopt : std::optional(*it));
          },
          [&](const Persist::Message& c) {
            const auto& loaded = chats.messagesByChat.get();
            const auto list = loaded.constFind(c.chatID);
            if (list == loaded.cend()) return;
            for (const auto& message : *list) {
              if (message.id != c.id) continue;
              store.enqueueWrite([message](SQLite::Database& db) { Store::upsertMessage(db, message); });
              return;
            }
          },
          [&](const Persist::DeleteChat& c) {
            store.enqueueWrite([id = c.id](SQLite::Database& db) { Store::deleteChat(db, id); });
          },
          [&](const Persist::DeleteMessage& c) {
            store.enqueueWrite([id = c.id](SQLite::Database& db) { Store::deleteMessage(db, id); });
          },
          [&](const Persist::ClearMessages& c) {
            store.enqueueWrite([id = c.chatID](SQLite::Database& db) { Store::clearMessages(db, id); });
          },
          othersOnly<ChatChanges>,
      },
      change);
}

// A document's structure, cells, versions and run options, as the document store holds them; a
// document whose content is still loading is written once it has come.
void AppModel::persistDocumentChange(Store& store, const DocumentStore& documents, const PersistChangeValue& change) {
  std::visit(
      Overloaded{
          [&](const Persist::NotebookCells& c) {
            if (m_contentLoadService->deferWhilePending(c.tab)) return;
            QList<QPair<QString, QString>> cells;
            for (const auto& cell : documents.cells(c.tab)) cells.append({cell.id, cell.source});
            store.enqueueWrite(
                [tab = c.tab, structure = documentStructureJSON(c.tab), cells](SQLite::Database& db) {
                  Store::writeDocumentAndCells(db, tab, structure, cells);
                },
                m_persistenceService->documentWriteCompletion(c.tab));
          },
          [&](const Persist::InsertCell& c) { persistCell(c.tab, c.id); },
          [&](const Persist::UpdateCell& c) { persistCell(c.tab, c.id); },
          [&](const Persist::DeleteCell& c) {
            if (m_contentLoadService->deferWhilePending(c.tab)) return;
            store.enqueueWrite(
                [tab = c.tab, structure = documentStructureJSON(c.tab), id = c.id](SQLite::Database& db) {
                  Store::writeDocumentDeletingCell(db, tab, structure, id);
                },
                m_persistenceService->documentWriteCompletion(c.tab));
          },
          [&](const Persist::ReorderCells& c) { persistStructure(c.tab); },
          [&](const Persist::CellStructure& c) { persistStructure(c.tab); },
          [&](const Persist::InsertParameter& c) { persistStructure(c.tab); },
          [&](const Persist::UpdateParameter& c) { persistStructure(c.tab); },
          [&](const Persist::DeleteParameter& c) { persistStructure(c.tab); },
          [&](const Persist::ReorderParameters& c) { persistStructure(c.tab); },
          [&](const Persist::Parameters& c) { persistStructure(c.tab); },
          [&](const Persist::DeleteNotebookCells& c) {
            m_contentLoadService->discardDeferredWrite(c.tab);
            store.enqueueWrite([tab = c.tab](SQLite::Database& db) { Store::deleteDocument(db, tab); });
          },
          [&](const Persist::Version& c) {
            for (const auto& version : documents.versions().versionsByTab->value(c.tab)) {
              if (version.id != c.id) continue;
              store.enqueueWrite([version, tab = c.tab](SQLite::Database& db) { Store::writeVersion(db, version, tab); });
              return;
            }
          },
          [&](const Persist::DeleteVersion& c) {
            store.enqueueWrite([id = c.id](SQLite::Database& db) { Store::deleteVersion(db, id); });
          },
          [&](const Persist::BaseVersion& c) { persistBaseVersion(c.tab); },
          [&](const Persist::RunOptions& c) {
            const auto& options = documents.runs().runOptionsByTab.get();
            const auto it = options.constFind(c.tab);
            persistMeta(MetaKey::runOptions + c.tab, it == options.cend() ? std::nullopt : std::optional(it->jsonString()));
          },
          othersOnly<DocumentChanges>,
      },
      change);
}

// The services' own records: the run history, the schema cache, the settings and the per-tab
// switches.
void AppModel::persistRecordChange(Store& store, const PersistChangeValue& change) {
  std::visit(
      Overloaded{
          [&](const Persist::InsertEvent& c) {
            store.enqueueWrite([event = c.event](SQLite::Database& db) { Store::insertEvent(db, event); });
          },
          [&](const Persist::DeleteEvents& c) {
            if (c.sessionIDs.isEmpty()) return;
            store.enqueueWrite([ids = c.sessionIDs](SQLite::Database& db) { Store::deleteEvents(db, ids); });
          },
          [&](const Persist::Schema& c) {
            const auto& snapshots = m_schemaStore->schemaByConnection().get();
            const auto& times = m_schemaStore->schemaRefreshTimes.get();
            const auto snapshot = snapshots.constFind(c.name);
            const auto refreshedAt = times.constFind(c.name);
            if (snapshot != snapshots.cend() && refreshedAt != times.cend()) {
              store.saveSchema(c.name, *snapshot, *refreshedAt);
            }
            if (const auto info = m_schemaStore->databaseInfo(c.name)) {
              persistMeta(MetaKey::dbinfo + c.name, info->jsonString());
            }
          },
          [&](const Persist::DeleteSchema& c) { persistDeleteSchema(c.name); },
          [&](const Persist::ResultsDiskOverride& c) { persistResultsDiskOverride(c.tabID); },
          [&](const Persist::ParamAutoRun& c) {
            persistOverride(MetaKey::paramAutoRun, m_parametersService->paramAutoRunOverrides.get(), c.tab);
          },
          [&](const Persist::AppMeta&) {
            store.enqueueWrite([entries = m_settingsService->settingEntries()](SQLite::Database& db) {
              Store::writeMetaEntries(db, entries);
            });
          },
          othersOnly<RecordChanges>,
      },
      change);
}

void AppModel::persistCell(const QString& tabID, const QString& cellID) {
  if (m_contentLoadService->deferWhilePending(tabID)) return;
  for (const auto& cell : m_documentStore->cells(tabID)) {
    if (cell.id != cellID) continue;
    m_store->enqueueWrite(
        [tabID, structure = documentStructureJSON(tabID), cellID, source = cell.source](SQLite::Database& db) {
          Store::writeDocumentAndCell(db, tabID, structure, cellID, source);
        },
        m_persistenceService->documentWriteCompletion(tabID));
    return;
  }
}

void AppModel::persistStructure(const QString& tabID) {
  if (m_contentLoadService->deferWhilePending(tabID)) return;
  m_store->enqueueWrite(
      [tabID, structure = documentStructureJSON(tabID)](SQLite::Database& db) { Store::writeDocument(db, tabID, structure); },
      m_persistenceService->documentWriteCompletion(tabID));
}

void AppModel::persistTab(const QString& tabID, bool sync) {
  if (!m_store) return;
  const auto owner = profileID(tabID);
  if (!owner) return;
  const auto list = tabsByProfile->value(*owner);
  for (int i = 0; i < list.size(); ++i) {
    if (list[i].id != tabID) continue;
    m_store->saveTab(list[i], *owner, i, m_documentStore->runs().notebookSetupSQLByTab->value(tabID), sync);
    return;
  }
}

void AppModel::persistWorkspace() {
  if (!m_store) return;
  persistChange(Persist::ActiveProfile{});
  persistChange(Persist::AppDefault{});
  persistChange(Persist::Profiles{});
  for (const auto& profile : profiles.get()) persistChange(Persist::Tabs{profile.id});
  persistChange(Persist::Connections{});
  // A first launch writes the settings table, so the next launch decodes exactly these values.
  persistChange(Persist::AppMeta{});
}

}  // namespace Wendrift
