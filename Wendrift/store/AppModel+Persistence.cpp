// The model's persistence concern: write-behind changes, the settings table, save scheduling,
// the save-failure flow, the shutdown flush and the relaunch.
#include <QPointer>

#include <SQLiteCpp/Database.h>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Logging.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <typeinfo>

#include <WendriftAI/ChatEngine.h>

#include "documents/DocumentStore.h"
#include "records/ConnectionPermissions.h"
#include "database/ConnectTimeout.h"
#include "model/AppModel.h"
#include "schema/SchemaStore.h"
#include "store/LoadedState.h"
#include "store/MetaKeys.h"
#include "store/PersistChange.h"
#include "store/Relaunch.h"
#include "store/SettingText.h"
#include "store/Store.h"
#include "platform/SystemAppearance.h"
#include "ui/ThemeHolder.h"
#include "store/StoreError.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

QString integerText(std::int64_t v) { return QString::number(v); }

bool trueOnlyForOne(const std::optional<QString>& text) { return text && *text == QLatin1String("1"); }
bool trueUnlessZero(const std::optional<QString>& text) { return !text || *text != QLatin1String("0"); }

std::optional<std::int64_t> integerOf(const std::optional<QString>& text) {
  return text ? SettingText::parseInteger(*text) : std::nullopt;
}

// One row of the settings table: its key, how the model's value is stored, and how a stored
// text (or its absence) is applied.
struct SettingCodec {
  const char* key;
  std::function<std::optional<QString>(const AppModel&)> encode;
  std::function<void(AppModel&, const std::optional<QString>&)> decode;
};

template <class T>
SettingCodec boolCodec(const char* key, WendriftKit::Observable<T> AppModel::*member, bool (*rule)(const std::optional<QString>&)) {
  return {key, [member](const AppModel& m) { return std::optional(metaBool((m.*member).get())); },
          [member, rule](AppModel& m, const std::optional<QString>& t) { (m.*member).set(rule(t)); }};
}

// A stored value outside [lowest, highest] restores `missing`, as an unreadable text does, so that
// a value edited by hand (or damaged) is never taken and written back.
template <class T>
SettingCodec intCodec(const char* key, WendriftKit::Observable<T> AppModel::*member, T missing,
                      T lowest = std::numeric_limits<T>::min(), T highest = std::numeric_limits<T>::max()) {
  return {key, [member](const AppModel& m) { return std::optional(integerText((m.*member).get())); },
          [member, missing, lowest, highest](AppModel& m, const std::optional<QString>& t) {
            const auto v = integerOf(t);
            (m.*member).set(v && *v >= lowest && *v <= highest ? T(*v) : missing);
          }};
}

std::optional<std::int64_t> positiveIntegerOf(const std::optional<QString>& text) {
  const auto v = integerOf(text);
  return v && *v > 0 ? v : std::nullopt;
}

// The 27 settings in their fixed order: the schema refresh switch reads the interval decoded
// just before it.
const std::vector<SettingCodec>& settingCodecs() {
  static const std::vector<SettingCodec> codecs = [] {
    std::vector<SettingCodec> c;
    c.push_back({"theme", [](const AppModel& m) { return std::optional(m.themeID.get()); },
                 [](AppModel& m, const std::optional<QString>& t) {
                   m.themeID.set(t && !t->isEmpty() ? *t : Palette::defaultPalette().id);
                   ThemeHolder::shared().applyPalette(Palette::forID(SystemAppearance::shared().themeIDToShow(m.themeID.get())));
                 }});
    c.push_back({"highlightColorMode", [](const AppModel& m) { return std::optional(highlightColorModeText(m.highlightColorMode.get())); },
                 [](AppModel& m, const std::optional<QString>& t) {
                   const auto mode = t ? highlightColorModeFromText(*t) : std::nullopt;
                   m.highlightColorMode.set(mode.value_or(HighlightColorMode::theme));
                   ThemeHolder::shared().highlightMode.set(m.highlightColorMode.get());
                 }});
    c.push_back({"highlightColorHex", [](const AppModel& m) { return std::optional(integerText(m.highlightColorHex.get())); },
                 [](AppModel& m, const std::optional<QString>& t) {
                   const auto v = t ? SettingText::parseUnsigned32(*t) : std::nullopt;
                   m.highlightColorHex.set(v.value_or(8160255u));
                   ThemeHolder::shared().highlightHex.set(m.highlightColorHex.get());
                 }});
    c.push_back({"fontSizeStep", [](const AppModel& m) { return std::optional(integerText(m.fontSizeStep.get())); },
                 [](AppModel& m, const std::optional<QString>& t) {
                   const auto v = integerOf(t);
                   m.fontSizeStep.set(v ? int(std::clamp<std::int64_t>(*v, 0, 4)) : 2);
                   ThemeHolder::shared().fontScale.set(SettingText::fontScale(m.fontSizeStep.get()));
                 }});
    c.push_back(boolCodec("osNotificationsEnabled", &AppModel::osNotificationsEnabled, trueOnlyForOne));
    c.push_back(intCodec("notebookDensity", &AppModel::notebookDensity, 3, 0, 4));
    c.push_back(boolCodec("notebookNavigator", &AppModel::notebookNavigatorEnabled, trueUnlessZero));
    c.push_back(boolCodec("diffStyleSplit", &AppModel::diffStyleSplit, trueOnlyForOne));
    c.push_back(boolCodec("assistantPinned", &AppModel::assistantPinned, trueOnlyForOne));
    c.push_back(boolCodec("sidebarHidden", &AppModel::sidebarHidden, trueOnlyForOne));
    c.push_back({"sidebarWidth", [](const AppModel& m) { return std::optional(metaDouble(m.sidebarWidth.get())); },
                 [](AppModel& m, const std::optional<QString>& t) {
                   const auto width = t ? SettingText::parseDouble(*t) : std::nullopt;
                   m.sidebarWidth.set(width && std::isfinite(*width) && *width > 0 ? *width : 250.0);
                 }});
    c.push_back({"duckdbMemoryLimit", [](const AppModel& m) { return std::optional(integerText(m.duckdbMemoryLimitBytes().get())); },
                 [](AppModel& m, const std::optional<QString>& t) {
                   m.resultsService().setDuckdbMemoryLimitBytes(positiveIntegerOf(t).value_or(4294967296LL));
                 }});
    // A missing key keeps the results on disk: reading it as off would delete every results file
    // at the next launch reconcile.
    c.push_back(boolCodec("persistResultsToDisk", &AppModel::persistResultsToDisk,
                          [](const std::optional<QString>& t) { return !t || *t == QLatin1String("1"); }));
    c.push_back({"duckdbTempLimit", [](const AppModel& m) { return std::optional(integerText(m.duckdbTempLimitBytes().get())); },
                 [](AppModel& m, const std::optional<QString>& t) {
                   m.resultsService().setDuckdbTempLimitBytes(positiveIntegerOf(t).value_or(8589934592LL));
                 }});
    c.push_back(boolCodec("mcpEnabled", &AppModel::mcpEnabled, trueOnlyForOne));
    c.push_back(intCodec("mcpPort", &AppModel::mcpPort, 4747, 1, 65535));
    c.push_back(boolCodec("iCloudSyncEnabled", &AppModel::iCloudSyncEnabled, trueUnlessZero));
    // Below 1 restores 5: a stored 0 would time out every connect. The restored value also goes
    // to the process-wide time-out the connects read.
    c.push_back({"connectTimeout", [](const AppModel& m) { return std::optional(integerText(m.connectTimeout.get())); },
                 [](AppModel& m, const std::optional<QString>& t) {
                   const auto v = integerOf(t);
                   const int seconds = v && *v >= 1 && *v <= std::numeric_limits<int>::max() ? int(*v) : 5;
                   m.connectTimeout.set(seconds);
                   setConnectTimeoutSeconds(seconds);
                 }});
    c.push_back(intCodec("assistantQueryTimeout", &AppModel::assistantQueryTimeout, 60, 1));
    c.push_back(boolCodec("assistantQueryTimeoutEnabled", &AppModel::assistantQueryTimeoutEnabled,
                          [](const std::optional<QString>& t) { return !t || *t == QLatin1String("1"); }));
    c.push_back(boolCodec("healthCheckEnabled", &AppModel::healthCheckEnabled, trueOnlyForOne));
    c.push_back(intCodec("healthCheckInterval", &AppModel::healthCheckInterval, 300, 0));
    c.push_back(intCodec("schemaRefreshInterval", &AppModel::schemaRefreshInterval, 0, 0));
    c.push_back({"schemaRefreshEnabled", [](const AppModel& m) { return std::optional(metaBool(m.schemaRefreshEnabled.get())); },
                 [](AppModel& m, const std::optional<QString>& t) {
                   m.schemaRefreshEnabled.set(t ? *t == QLatin1String("1") : m.schemaRefreshInterval.get() > 0);
                 }});
    c.push_back({"defaultProviderID", [](const AppModel& m) { return m.storedDefaultProviderID(); },
                 [](AppModel& m, const std::optional<QString>& t) { m.setStoredDefaultProviderID(t); }});
    c.push_back({"defaultModel", [](const AppModel& m) { return m.storedDefaultModel(); },
                 [](AppModel& m, const std::optional<QString>& t) { m.setStoredDefaultModel(t); }});
    c.push_back({"quorvaneEnv",
                 [](const AppModel& m) -> std::optional<QString> {
                   const auto& env = m.quorvaneEnvOverride.get();
                   return env ? std::optional(rawValue(*env)) : std::nullopt;
                 },
                 [](AppModel& m, const std::optional<QString>& t) {
                   m.quorvaneEnvOverride.set(t ? backendEnvironment(*t) : std::nullopt);
                 }});
    return c;
  }();
  return codecs;
}

}  // namespace

// ---- Settings ----

std::optional<QString> AppModel::storedDefaultProviderID() const { return m_defaultProviderID; }
std::optional<QString> AppModel::storedDefaultModel() const { return m_defaultModel; }
void AppModel::setStoredDefaultProviderID(const std::optional<QString>& id) { m_defaultProviderID = id; }
void AppModel::setStoredDefaultModel(const std::optional<QString>& name) { m_defaultModel = name; }

void AppModel::applySettings(const QHash<QString, QString>& meta) {
  const auto& codecs = settingCodecs();
  const bool anyStored = std::any_of(codecs.begin(), codecs.end(),
                                     [&](const SettingCodec& c) { return meta.contains(QLatin1String(c.key)); });
  QHash<QString, QString> stored = meta;
  if (!anyStored) {
    // A store that never held the settings table gets the application's defaults, not the
    // values a missing key decodes to, so a launch never turns settings off by itself.
    stored.insert(QStringLiteral("healthCheckEnabled"), QStringLiteral("1"));
    stored.insert(QStringLiteral("healthCheckInterval"), QStringLiteral("300"));
    stored.insert(QStringLiteral("persistResultsToDisk"), QStringLiteral("1"));
    stored.insert(QStringLiteral("schemaRefreshInterval"), QStringLiteral("86400"));
    stored.insert(QStringLiteral("schemaRefreshEnabled"), QStringLiteral("1"));
  }
  for (const auto& codec : codecs) {
    const auto it = stored.constFind(QLatin1String(codec.key));
    codec.decode(*this, it == stored.cend() ? std::nullopt : std::optional(*it));
  }
  if (!anyStored) persistChange(Persist::AppMeta{});
}

QList<QPair<QString, std::optional<QString>>> AppModel::settingEntries() const {
  QList<QPair<QString, std::optional<QString>>> entries;
  for (const auto& codec : settingCodecs()) entries.append({QLatin1String(codec.key), codec.encode(*this)});
  return entries;
}

// ---- Write-behind changes ----

void AppModel::persistChange(const PersistChange& change) {
  if (!m_store) return;
  Store& store = *m_store;
  std::visit(
      Overloaded{
          [&](const Persist::Tabs& c) { persistTabs(c.profile); },
          [&](const Persist::Tab& c) { persistTab(c.tabID, false); },
          [&](const Persist::ActiveTab& c) { persistActiveTab(c.profile); },
          [&](const Persist::InsertEvent& c) {
            store.enqueueWrite([event = c.event](SQLite::Database& db) { Store::insertEvent(db, event); });
          },
          [&](const Persist::ChatChange& c) {
            for (const auto& chat : m_chatEngine->chats.get()) {
              if (chat.id != c.id) continue;
              store.enqueueWrite([chat](SQLite::Database& db) { Store::writeChat(db, chat); });
              return;
            }
          },
          [&](const Persist::ActiveChat& c) {
            const auto& active = m_chatEngine->activeChatByTab.get();
            const auto it = active.constFind(c.tab);
            persistMeta(MetaKey::activeChat + c.tab, it == active.cend() ? std::nullopt : std::optional(*it));
          },
          [&](const Persist::Message& c) {
            const auto& loaded = m_chatEngine->messagesByChat.get();
            const auto list = loaded.constFind(c.chatID);
            if (list == loaded.cend()) return;
            for (const auto& message : *list) {
              if (message.id != c.id) continue;
              store.enqueueWrite([message](SQLite::Database& db) { Store::upsertMessage(db, message); });
              return;
            }
          },
          [&](const Persist::DeleteEvents& c) {
            if (c.sessionIDs.isEmpty()) return;
            store.enqueueWrite([ids = c.sessionIDs](SQLite::Database& db) { Store::deleteEvents(db, ids); });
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
          [&](const Persist::DeleteSchema& c) { persistDeleteSchema(c.name); },
          [&](const Persist::ResultsDiskOverride& c) { persistResultsDiskOverride(c.tabID); },
          [&](const Persist::ParamAutoRun& c) {
            persistOverride(MetaKey::paramAutoRun, m_parametersService->paramAutoRunOverrides.get(), c.tab);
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
          [&](const Persist::NotebookCells& c) {
            if (deferWhilePending(c.tab)) return;
            QList<QPair<QString, QString>> cells;
            for (const auto& cell : m_documentStore->cells(c.tab)) cells.append({cell.id, cell.source});
            store.enqueueWrite(
                [tab = c.tab, structure = documentStructureJSON(c.tab), cells](SQLite::Database& db) {
                  Store::writeDocumentAndCells(db, tab, structure, cells);
                },
                documentWriteCompletion(c.tab));
          },
          [&](const Persist::InsertCell& c) { persistCell(c.tab, c.id); },
          [&](const Persist::UpdateCell& c) { persistCell(c.tab, c.id); },
          [&](const Persist::DeleteCell& c) {
            if (deferWhilePending(c.tab)) return;
            store.enqueueWrite(
                [tab = c.tab, structure = documentStructureJSON(c.tab), id = c.id](SQLite::Database& db) {
                  Store::writeDocumentDeletingCell(db, tab, structure, id);
                },
                documentWriteCompletion(c.tab));
          },
          [&](const Persist::ReorderCells& c) { persistStructure(c.tab); },
          [&](const Persist::CellStructure& c) { persistStructure(c.tab); },
          [&](const Persist::InsertParameter& c) { persistStructure(c.tab); },
          [&](const Persist::UpdateParameter& c) { persistStructure(c.tab); },
          [&](const Persist::DeleteParameter& c) { persistStructure(c.tab); },
          [&](const Persist::ReorderParameters& c) { persistStructure(c.tab); },
          [&](const Persist::Parameters& c) { persistStructure(c.tab); },
          [&](const Persist::DeleteNotebookCells& c) {
            m_documentWritesAwaitingContent.remove(c.tab);
            store.enqueueWrite([tab = c.tab](SQLite::Database& db) { Store::deleteDocument(db, tab); });
          },
          [&](const Persist::Permissions& c) {
            const auto& all = permissionsByConnection.get();
            const auto entry = all.constFind(c.name);
            std::optional<ConnectionPermissions> kept;
            if (entry != all.cend() && *entry != ConnectionPermissions::defaultPermissions()) kept = *entry;
            store.enqueueWrite([id = c.name, kept](SQLite::Database& db) { Store::writePermissions(db, id, kept); });
          },
          [&](const Persist::Version& c) {
            for (const auto& version : m_documentStore->versionsByTab->value(c.tab)) {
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
            const auto& options = m_documentStore->runOptionsByTab.get();
            const auto it = options.constFind(c.tab);
            persistMeta(MetaKey::runOptions + c.tab, it == options.cend() ? std::nullopt : std::optional(it->jsonString()));
          },
          [&](const Persist::Profiles&) { store.saveProfiles(profiles.get(), activeTabByProfile.get()); },
          [&](const Persist::ActiveProfile&) { persistActiveProfile(); },
          [&](const Persist::AppDefault&) { persistAppDefault(); },
          [&](const Persist::Connections&) { store.saveConnections(m_connectionsService->connections.get()); },
          [&](const Persist::AppMeta&) {
            store.enqueueWrite([entries = settingEntries()](SQLite::Database& db) { Store::writeMetaEntries(db, entries); });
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
      },
      static_cast<const PersistChangeValue&>(change));
}

bool AppModel::deferWhilePending(const QString& tabID) {
  if (!m_documentStore->isPending(tabID)) return false;
  // Until its cells and sources are read, the document in memory is not the whole document:
  // writing it would store a structure without its cells. The whole document is written once
  // its content is there.
  deferDocumentWrite(tabID);
  return true;
}

void AppModel::persistCell(const QString& tabID, const QString& cellID) {
  if (deferWhilePending(tabID)) return;
  for (const auto& cell : m_documentStore->cells(tabID)) {
    if (cell.id != cellID) continue;
    m_store->enqueueWrite(
        [tabID, structure = documentStructureJSON(tabID), cellID, source = cell.source](SQLite::Database& db) {
          Store::writeDocumentAndCell(db, tabID, structure, cellID, source);
        },
        documentWriteCompletion(tabID));
    return;
  }
}

void AppModel::persistStructure(const QString& tabID) {
  if (deferWhilePending(tabID)) return;
  m_store->enqueueWrite(
      [tabID, structure = documentStructureJSON(tabID)](SQLite::Database& db) { Store::writeDocument(db, tabID, structure); },
      documentWriteCompletion(tabID));
}

void AppModel::persistTab(const QString& tabID, bool sync) {
  if (!m_store) return;
  const auto owner = profileID(tabID);
  if (!owner) return;
  const auto list = tabsByProfile->value(*owner);
  for (int i = 0; i < list.size(); ++i) {
    if (list[i].id != tabID) continue;
    m_store->saveTab(list[i], *owner, i, m_documentStore->notebookSetupSQLByTab->value(tabID), sync);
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

// ---- Save scheduling ----

void AppModel::scheduleNotebookCellSave(const QString& cellID, const QString& tabID) {
  pendingNotebookCellSaves.insert({tabID, cellID});
  // "Not saved" stays until a write of the tab has committed.
  if (m_store && saveStateByTab->value(tabID) != SaveState::failed) {
    saveStateByTab.modify([&](auto& states) { states.insert(tabID, SaveState::saving); });
  }
  restartTabSaveTask();
}

void AppModel::scheduleNotebookSetupSave(const QString& tabID) {
  pendingNotebookSetupSaves.insert(tabID);
  if (m_store && saveStateByTab->value(tabID) != SaveState::failed) {
    saveStateByTab.modify([&](auto& states) { states.insert(tabID, SaveState::saving); });
  }
  restartTabSaveTask();
}

namespace {

WendriftKit::Task<void> debouncedFlush(QPointer<AppModel> model, WendriftKit::Clock* clock) {
  try {
    co_await WendriftKit::sleep(*clock, 600ms);
  } catch (const WendriftKit::CancellationError&) {
    co_return;
  }
  if (model) model->flushPendingSaves(false);
}

WendriftKit::Task<void> clearBadgeLater(QPointer<AppModel> model, WendriftKit::Clock* clock, QString tabID, int token,
                                        const QHash<QString, int>* tokens) {
  try {
    co_await WendriftKit::sleep(*clock, 1s);
  } catch (const WendriftKit::CancellationError&) {
  }
  if (!model || tokens->value(tabID) != token) co_return;
  if (model->saveStateByTab->value(tabID) != AppModel::SaveState::saved) co_return;
  model->saveStateByTab.modify([&](auto& states) { states.remove(tabID); });
}

}  // namespace

void AppModel::restartTabSaveTask() {
  if (m_tabSaveTask) m_tabSaveTask->cancel();
  m_tabSaveTask = debouncedFlush(QPointer<AppModel>(this), m_clock);
}

void AppModel::flushPendingSaves(bool sync) {
  if (m_tabSaveTask) {
    m_tabSaveTask->cancel();
    m_tabSaveTask.reset();
  }
  QSet<QString> touched;
  const auto tabSaves = std::exchange(pendingTabSaves, {});
  const auto cellSaves = std::exchange(pendingNotebookCellSaves, {});
  const auto setupSaves = std::exchange(pendingNotebookSetupSaves, {});
  touched.unite(tabSaves).unite(setupSaves);
  for (const auto& ref : cellSaves) touched.insert(ref.tabID);

  if (m_store) {
    QSet<QString> completed;
    for (const auto& tabID : tabSaves) persistTab(tabID, sync);
    const auto& documents = m_documentStore->documentsByTab.get();
    for (const auto& ref : cellSaves) {
      if (m_documentStore->isPending(ref.tabID)) {
        // Its source in memory may not be the stored one yet; never write that over it. The tab
        // stays "saving" until the whole document is written.
        deferDocumentWrite(ref.tabID);
        touched.remove(ref.tabID);
        continue;
      }
      const auto document = documents.constFind(ref.tabID);
      if (document == documents.cend()) continue;
      for (const auto& cell : document->cells) {
        if (cell.id != ref.cellID) continue;
        m_store->write(
            sync,
            [ref, source = cell.source](SQLite::Database& db) {
              Store::writeCellContent(db, ref.cellID, ref.tabID, source);
            },
            documentWriteCompletion(ref.tabID));
        completed.insert(ref.tabID);
        break;
      }
    }
    for (const auto& tabID : setupSaves) {
      const auto setup = m_documentStore->notebookSetupSQLByTab->value(tabID);
      m_store->write(
          sync, [tabID, setup](SQLite::Database& db) { Store::writeNotebookSetup(db, tabID, setup); },
          documentWriteCompletion(tabID));
      completed.insert(tabID);
    }
    // Tabs whose document writes report their own outcome are shown by it.
    for (const auto& tabID : touched) {
      if (!completed.contains(tabID)) flashSaveBadge(tabID);
    }
  } else {
    // Nothing was written: a badge must never claim otherwise.
    saveStateByTab.modify([&](auto& states) {
      for (const auto& tabID : touched) states.remove(tabID);
    });
  }
}

void AppModel::flashSaveBadge(const QString& tabID) {
  if (!m_store) return;
  if (m_store->failedCount() > 0) {
    // The write waits behind a failed one: nothing is on disk yet.
    saveStateByTab.modify([&](auto& states) { states.insert(tabID, SaveState::saving); });
    m_saveBadgesHeldBack.insert(tabID);
    return;
  }
  saveStateByTab.modify([&](auto& states) { states.insert(tabID, SaveState::saved); });
  const int token = m_saveBadgeToken.value(tabID) + 1;
  m_saveBadgeToken.insert(tabID, token);
  (void)clearBadgeLater(QPointer<AppModel>(this), m_clock, tabID, token, &m_saveBadgeToken);
}

std::function<void(const std::optional<QString>&)> AppModel::documentWriteCompletion(const QString& tabID) {
  const std::uint64_t number = ++m_documentWriteCounter;
  m_lastDocumentWrite.insert(tabID, number);
  if (saveStateByTab->value(tabID) != SaveState::failed) {
    saveStateByTab.modify([&](auto& states) { states.insert(tabID, SaveState::saving); });
  }
  return [model = QPointer<AppModel>(this), tabID, number](const std::optional<QString>& failure) {
    if (model) model->documentWriteEnded(tabID, number, failure);
  };
}

void AppModel::documentWriteEnded(const QString& tabID, std::uint64_t number, const std::optional<QString>& failure) {
  if (failure) {
    m_failedDocumentWrite.insert(tabID, std::max(m_failedDocumentWrite.value(tabID), number));
    saveFailureByTab.modify([&](auto& failures) { failures.insert(tabID, *failure); });
    saveStateByTab.modify([&](auto& states) { states.insert(tabID, SaveState::failed); });
    return;
  }
  // A commit of a write handed over after the last failure clears it; an older one (a parked
  // write's retry included, as its own failure is behind it) clears a failure no later than it.
  const auto failedAt = m_failedDocumentWrite.constFind(tabID);
  if (failedAt != m_failedDocumentWrite.cend() && *failedAt <= number) {
    m_failedDocumentWrite.erase(failedAt);
    saveFailureByTab.modify([&](auto& failures) { failures.remove(tabID); });
  }
  if (m_failedDocumentWrite.contains(tabID)) return;
  if (m_lastDocumentWrite.value(tabID) != number) {
    saveStateByTab.modify([&](auto& states) { states.insert(tabID, SaveState::saving); });
    return;
  }
  flashSaveBadge(tabID);
}

void AppModel::discardPendingNotebookSaves(const QString& tabID) {
  pendingNotebookCellSaves.removeIf([&](const NotebookCellRef& ref) { return ref.tabID == tabID; });
  pendingNotebookSetupSaves.remove(tabID);
  m_documentWritesAwaitingContent.remove(tabID);
}

// ---- Save failure and retry ----

void AppModel::holdBackSaveBadges() {
  // A "saved" shown at the flush may belong to a write that has just failed or parked.
  QSet<QString> saved;
  for (auto it = saveStateByTab->cbegin(); it != saveStateByTab->cend(); ++it) {
    if (it.value() == SaveState::saved) saved.insert(it.key());
  }
  if (saved.isEmpty()) return;
  saveStateByTab.modify([&](auto& states) {
    for (const auto& tabID : saved) states.insert(tabID, SaveState::saving);
  });
  m_saveBadgesHeldBack.unite(saved);
}

void AppModel::releaseHeldBackSaveBadges() {
  for (const auto& tabID : std::exchange(m_saveBadgesHeldBack, {})) flashSaveBadge(tabID);
}

void AppModel::retryBusyWritesLater() {
  // Another program holding the file's lock usually lets go within seconds; the failure is shown
  // meanwhile, as any other.
  constexpr std::chrono::milliseconds kLongestBusyRetry{30000};
  if (m_busyRetryTask.isRunning()) return;
  m_busyRetryTask.replace(callLater(m_busyRetryDelay, &AppModel::retrySave));
  m_busyRetryDelay = std::min(m_busyRetryDelay * 2, kLongestBusyRetry);
}

void AppModel::reportRejectedWrite(const std::exception& error) {
  rejectedWriteNotice.set(QStringLiteral("One change couldn’t be saved and was skipped — ") +
                          QString::fromUtf8(error.what()));
}

namespace {

WendriftKit::Task<void> runRetryOutcome(QPointer<AppModel> model) {
  if (model) co_await model->awaitRetryOutcome();
}

WendriftKit::Task<void> runRetryLoadingStore(QPointer<AppModel> model) {
  if (model) co_await model->retryLoadingStore();
}

}  // namespace

void AppModel::retrySave() {
  if (isRetryingSave.get()) return;
  isRetryingSave.set(true);
  if (m_store) {
    m_store->retryFailedWrites();
    (void)runRetryOutcome(QPointer<AppModel>(this));
  } else {
    (void)runRetryLoadingStore(QPointer<AppModel>(this));
  }
}

WendriftKit::Task<void> AppModel::awaitRetryOutcome() {
  QPointer<AppModel> self(this);
  Store* store = m_store.get();
  if (store) co_await store->awaitPending();
  if (!self) co_return;
  isRetryingSave.set(false);
  if (m_store && m_store->failedCount() == 0) {
    saveError.set(std::nullopt);
    m_busyRetryDelay = std::chrono::milliseconds(1000);
    releaseHeldBackSaveBadges();
  }
}

WendriftKit::Task<void> AppModel::retryLoadingStore() {
  try {
    if (storeReloadProbe) {
      storeReloadProbe();
    } else {
      Store::openDefault()->load(false);
    }
    relaunchForRestore()();
  } catch (const std::exception& error) {
    SaveFailure failure;
    failure.domain = QString::fromUtf8(typeid(error).name());
    const auto* db = dynamic_cast<const StoreDatabaseError*>(&error);
    failure.code = db ? db->code() : 0;
    failure.message = QStringLiteral("Still can’t read your saved data — ") + QString::fromUtf8(error.what());
    failure.kind = SaveFailure::Kind::saveFailed;
    saveError.set(failure);
  }
  isRetryingSave.set(false);
  co_return;
}

std::function<void()>& AppModel::relaunchForRestore() {
  if (!m_relaunchForRestore) {
    QPointer<AppModel> self(this);
    m_relaunchForRestore = [self] {
      if (self) relaunchApplication();
    };
  }
  return m_relaunchForRestore;
}

WendriftKit::Task<void> AppModel::shutdownForTermination() {
  QPointer<AppModel> self(this);
  // Chat replies are stopped by their service before this point; runs end here, so that their
  // last events are written with everything else.
  co_await m_documentStore->stopAllRunsAndWait();
  if (!self) co_return;
  co_await m_resultsService->discardResultsFilesAtQuit();
  if (!self) co_return;
  if (m_tabSaveTask) {
    m_tabSaveTask->cancel();
    m_tabSaveTask.reset();
  }
  if (m_store) {
    if (m_store->failedCount() > 0) m_store->retryFailedWrites();
    co_await m_store->awaitPending();
    if (!self) co_return;
    flushPendingSaves(true);
    co_await m_store->awaitPending();
  } else {
    flushPendingSaves(true);
  }
}

// ---- Appearance and notification setters ----

void AppModel::applyTheme(const QString& id) {
  // Any pick ends the following of the desktop's preference, even of the theme already stored,
  // which the palette may not have been showing.
  SystemAppearance::shared().markThemePicked();
  const bool unchanged = themeID.get() == id;
  themeID.set(id);
  ThemeHolder::shared().applyPalette(Palette::forID(id));
  if (!unchanged) persistChange(Persist::AppMeta{});
}

void AppModel::setHighlightColorMode(HighlightColorMode mode) {
  if (highlightColorMode.get() == mode) return;
  highlightColorMode.set(mode);
  ThemeHolder::shared().highlightMode.set(mode);
  ThemeHolder::shared().postThemeDidChange();
  persistChange(Persist::AppMeta{});
}

void AppModel::setHighlightColorHex(std::uint32_t hex) {
  if (highlightColorHex.get() == hex) return;
  highlightColorHex.set(hex);
  ThemeHolder::shared().highlightHex.set(hex);
  ThemeHolder::shared().postThemeDidChange();
  persistChange(Persist::AppMeta{});
}

void AppModel::setFontSizeStepIndex(int step) {
  step = std::clamp(step, 0, 4);
  if (fontSizeStep.get() == step) return;
  fontSizeStep.set(step);
  ThemeHolder::shared().fontScale.set(SettingText::fontScale(step));
  ThemeHolder::shared().postThemeDidChange();
  persistChange(Persist::AppMeta{});
}

void AppModel::followAppearanceSources() {
  SystemAppearance::shared().prefersDark.subscribe(this, [this] {
    if (!SystemAppearance::shared().themePicked()) {
      ThemeHolder::shared().applyPalette(Palette::forID(SystemAppearance::shared().themeIDToShow(themeID.get())));
    }
  });
  const auto accent = [this] { ThemeHolder::shared().profileAccentHex.set(activeProfile().accentHex); };
  profiles.subscribe(this, accent);
  activeProfileID.subscribe(this, accent);
  accent();
}

void AppModel::setNotebookDensity(int density) {
  density = std::clamp(density, 0, 4);
  if (notebookDensity.get() == density) return;
  notebookDensity.set(density);
  persistChange(Persist::AppMeta{});
}

void AppModel::setOSNotificationsEnabled(bool enabled) {
  if (osNotificationsEnabled.get() == enabled) return;
  osNotificationsEnabled.set(enabled);
  persistChange(Persist::AppMeta{});
}

}  // namespace Wendrift
