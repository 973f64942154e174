#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "assistant/ApprovalsService.h"
#include "assistant/AssistantToolsService.h"
#include "database/service/ConnectionsService.h"
#include "documents/viewstate/TabViewStateService.h"
#include "editor/find/EditorFindService.h"
#include "model/ModelServices.h"
#include "parameters/ParametersService.h"
#include "records/AppNotification.h"
#include "records/BackendEnvironment.h"
#include "records/CellOutput.h"
#include "records/Connection.h"
#include "records/ConnectionPermissions.h"
#include "records/Profile.h"
#include "records/ProfileSheet.h"
#include "records/ProfileSnapshot.h"
#include "records/SchemaTable.h"
#include "records/SessionTab.h"
#include "records/TabMove.h"
#include "records/TrashedConnection.h"
#include "records/TrashedProfile.h"
#include "records/TrashedTab.h"
#include "results/service/ResultsService.h"
#include "schema/service/SchemaRefreshService.h"
#include "settings/SettingsService.h"
#include "shell/windows/WindowState.h"
#include "shell/windows/WindowsService.h"
#include "store/PersistChange.h"
#include "store/service/ContentLoadService.h"
#include "store/service/PersistenceService.h"

namespace QuorvaneKit {
struct QuorvaneConfig;
}
namespace WendriftAI {
class ChatEngine;
}

namespace Wendrift {

class ChatCredentialProviding;
class DatabaseRunning;
class ActivityLog;
class AnalysisEngine;
class AnalysisStore;
class DocumentStore;
class DocumentStoreHost;
class SchemaStore;
class SchemaStoreHost;
class Store;
class WindowState;
struct LoadedState;
struct StoreDeferred;

// The one central model of the application.
//
// Threads: main thread only. Every member, every observable value and every job started here is
// read, written and resumed on the main thread; a job that may outlive the model holds a QPointer
// and checks it after each resume.
//
// Observable state is held in public `WendriftKit::Observable` members named after the state they
// hold: `set` notifies only when the value changes, `modify` always notifies. Plain state (job
// handles, caches, services) is private and never notifies.
//
// Each concern is a service the model owns: the founding ones through `xService()`, later ones
// through `service<S>()`; what is left is implemented in one model/AppModel+<Concern>.cpp each.
class AppModel final : public QObject, public ChangePersisting {
  // The tests' way to the jobs they await and the switches they turn (model/tests/AppModelTestAccess.h).
  friend struct AppModelTestAccess;

 public:
  using SaveFailure = PersistenceService::SaveFailure;
  using SaveState = PersistenceService::SaveState;
  using NotebookCellRef = PersistenceService::NotebookCellRef;

  // What the model is built over, all optional: no store loads and writes nothing; no secret
  // store lets `makeSecretStore()` decide; no clock is the system clock.
  struct Dependencies {
    std::unique_ptr<Store> store;
    std::exception_ptr storeError;  // raised while opening the store; the store is then not used
    std::shared_ptr<SecretStoring> secretStore;
    bool liveBackend = true;
    WendriftKit::Clock* clock = nullptr;  // not owned; must outlive the model
    std::shared_ptr<DatabaseRunning> database;  // none: a LiveDatabase over the shared limiter
    std::shared_ptr<ChatCredentialProviding> chatCredentials;  // none: the backend session
    std::shared_ptr<const QuorvaneKit::QuorvaneConfig> backend;  // none: the launch environment's
  };

  // Over the default local store (a failure to open becomes a temporary session). Main thread.
  AppModel();
  // In the fixed start-up order; never fails: an error ends in a temporary session, `saveError` set.
  explicit AppModel(Dependencies deps);
  ~AppModel() override;

  AppModel(const AppModel&) = delete;
  AppModel& operator=(const AppModel&) = delete;

  // ---- Profiles, tabs and windows (observable) ----
  WendriftKit::Observable<QList<Profile>> profiles;
  WendriftKit::Observable<QString> activeProfileID;
  WendriftKit::Observable<bool> onboardingActive{false};
  WendriftKit::Observable<bool> welcomeTourActive{false};
  WendriftKit::Observable<std::optional<QString>> settingsSection;
  WendriftKit::Observable<std::optional<QString>> pendingActivityConnection;
  TabsByProfile tabsByProfile;
  WendriftKit::Observable<QHash<QString, QString>> activeTabByProfile;

  // ---- Trash and connections (observable) ----
  WendriftKit::Observable<QList<TrashedTab>> trashedTabs;
  // No equality of their own: every assignment notifies.
  WendriftKit::Observable<QList<TrashedProfile>> trashedProfiles;
  WendriftKit::Observable<QList<TrashedConnection>> trashedConnections;
  // What the assistant and outside agents may do per connection; a connection without an entry
  // has ConnectionPermissions::defaultPermissions().
  WendriftKit::Observable<QHash<QString, ConnectionPermissions>> permissionsByConnection;

  WendriftKit::Observable<QSet<QString>> suggestionReviewTabs;
  WendriftKit::Observable<QSet<QString>> newlyCreatedRenameTabs;

  // ---- Sheets, alerts ----
  WendriftKit::Observable<bool> profileLimitAlert{false};
  WendriftKit::Observable<std::optional<QString>> editorLimitAlert;
  WendriftKit::Observable<std::optional<QString>> deletedSourceAlert;

  // ---- Results engines: memory, files on disk, hydration (results/service/ResultsService.h) ----
  // Made by the initializer, for the life of the model.
  ResultsService& resultsService() const { return *m_resultsService; }
  // The owner of every results engine: the results service's.
  AnalysisStore& analysisStore() const { return m_resultsService->analysisStore(); }
  // The tabs shown in a window for the active profile: its active tab until the shell has windows.
  QSet<QString> visibleTabIDs() const;

  // ---- Documents ----
  WendriftKit::Observable<QSet<QString>> diffViewTabs;

  // ---- Derived lookups (no cache: each read scans the state again) ----
  // Active tab of the active profile; none when the profile has no active tab (an empty entry).
  std::optional<QString> activeTabID() const;
  // The active profile, else the first profile, else a placeholder with empty id and name.
  Profile activeProfile() const;
  // The active profile's tabs; empty when it has none.
  QList<SessionTab> tabs() const;
  // The same list read in place (no copy), valid until `tabsByProfile` or `activeProfileID` change.
  const QList<SessionTab>& activeProfileTabs() const;
  std::optional<SessionTab> activeTab() const;
  std::optional<QString> profileID(const QString& tabID) const;  // none: a trashed or unknown tab
  // The tab with that id in any live profile.
  std::optional<SessionTab> tab(const QString& tabID) const;
  // The saved connection a tab runs against. A tab that names a connection which is no longer
  // saved (trashed or deleted) gets none, never another connection; see tabConnectionIsMissing.
  // A tab that names none gets its profile's default connection, except in the profile "mcp".
  std::optional<Connection> connection(const QString& tabID) const;
  // True when the tab names a connection that is no longer among the saved connections.
  bool tabConnectionIsMissing(const QString& tabID) const;
  // The profile's default connection, else the application default, else the first saved one.
  std::optional<Connection> defaultConnection(const Profile& profile) const;
  std::optional<Connection> appDefaultConnection() const;

  static QString applicationSupportDirectory();  // "Wendrift" in the data folder; not created
  static void removeEphemeralEngines();  // "engines-ephemeral" in it; failures are ignored

  // ---- Backend environment and secrets ----
  // In-memory store under a test run ("XCTestConfigurationFilePath" set), else the keyring.
  static std::shared_ptr<SecretStoring> makeSecretStore();

  BackendEnvironment launchQuorvaneEnv() const { return m_launchQuorvaneEnv; }
  const QString& backendAppKey() const { return m_backendAppKey; }

  // The local store; none in a session that writes nothing.
  Store* store() const { return m_store.get(); }
  WendriftKit::Clock& clock() const { return *m_clock; }

  // ---- Tab operations (AppModel+Tabs.cpp) ----
  QString defaultConnectionNameForNewTab() const;
  void createQueryTab(const QString& title, const QString& sql, bool startRename);
  void createNotebookTab(const QString& title, const QString& source, bool startRename);
  void openTab(TabKind kind, const QString& title);
  // The settings tab on its "Wendrift AI" section (model/AppModel+Settings.cpp).
  void openAISettings();
  void switchToTab(const QString& tabID);
  void activateTab(const QString& tabID);
  void moveTab(const QString& tabID, const QString& relativeTo, bool before);
  void duplicateTab(const QString& tabID);
  void copyTab(const QString& tabID, const QString& toProfile);
  void moveTab(const QString& tabID, const QString& toProfile);
  void renameTab(const QString& tabID, const QString& text);
  // Gives a tab without cells a query document of one sql cell holding `sql`.
  void ensureQueryDocument(const QString& tabID, const QString& sql);
  // Run options without the cell selection, which names cells of the source.
  void copyRunOptions(const QString& fromTabID, const QString& toTabID);
  // The source's parameters under new ids; a source without parameters leaves the target alone.
  void copyParameters(const QString& fromTabID, const QString& toTabID);
  // Sets the profile's active tab (none: the active profile); an empty id means no active tab.
  void setActiveTab(const QString& tabID, const std::optional<QString>& profileID = std::nullopt);
  WendriftKit::Task<void> releaseTabResources(QString tabID, bool permanently);
  WendriftKit::Task<void> releaseTabResourcesPermanently(QString tabID);

  // ---- Trash and purge (AppModel+Tabs.cpp) ----
  WendriftKit::Task<void> trashTab(QString tabID);
  void restoreTrashedTab(const QString& tabID);
  WendriftKit::Task<void> purgeTrashedTab(QString tabID);
  WendriftKit::Task<void> purgeAllTrashedTabs(bool notebooks);
  WendriftKit::Task<void> purgeAllTrashedProfiles();
  void purgeAllTrashedConnections();
  WendriftKit::Task<void> purgeExpiredTrash(double olderThanDays);
  WendriftKit::Task<void> purgeTrashedProfile(QString profileID);
  void deleteConnection(const QString& connectionID);

  // ---- Profiles (sidebar/AppModel+Profiles.cpp) ----
  static constexpr int kMaxProfiles = 128;
  WendriftKit::Observable<std::optional<ProfileSheet>> profileSheet;
  // Makes a live profile active (stamping when it was opened, except the agents'); else nothing.
  void switchProfile(const QString& profileID);
  // The editor for a new profile, or the limit notice at kMaxProfiles.
  void presentNewProfileSheet();
  // Edits the profile with that id, else creates one (made active); closes the editor.
  void saveProfile(const std::optional<QString>& profileID, const QString& name, std::uint32_t accentHex,
                   const std::optional<QString>& defaultConnection);
  // Moves a profile with its tabs to the trash (never "mcp", never the last one).
  WendriftKit::Task<void> trashProfile(QString profileID);
  void restoreTrashedProfile(const QString& profileID);
  // The active profile's query and notebook tabs, in order: the sidebar's document list.
  QList<SessionTab> nonEmptyDocumentTabs() const;
  // Whether that list holds the tab (a document, and for a query one with cells).
  bool listsInSidebar(const SessionTab& tab) const;
  // Whether the active profile id names a live profile: new documents need one to belong to.
  bool activeProfileIsLive() const;

  // ---- Connections (model/AppModel+Connections.cpp; the service in database/service/) ----
  // The saved connections with their secrets and health checks; owned for the model's life.
  ConnectionsService& connectionsService() const { return *m_connectionsService; }
  void selectConnectionForActiveTab(const QString& connectionID);
  void setConnection(const QString& connectionID, const QString& tabID);
  void trashConnection(const QString& connectionID);
  void restoreConnection(const QString& connectionID);
  void setAssistantQueryTimeoutEnabled(bool enabled);
  void setAssistantQueryTimeout(int seconds);

  // ---- Run engine services (activity/AppModel+Activity.cpp) ----
  // The profile that owns the tab, else the active profile; none without profiles.
  std::optional<ProfileSnapshot> profileSnapshot(const QString& tabID) const;

  // ---- Document undo and redo (model/AppModel+DocumentHistory.cpp) ----
  // One step of the tab's document history; a step that moved the base version or the
  // parameters is announced over the document. True when anything changed.
  bool undoDocument(const QString& tabID);
  bool redoDocument(const QString& tabID);

  // ---- Parameters (parameters/ParametersService.h; model/AppModel+Parameters.cpp) ----
  // Made by the initializer and owned for the life of the model.
  ParametersService& parametersService() const { return *m_parametersService; }
  // The document store's calls, handed to the service.
  void parametersChanged(const QString& tabID);
  void scheduleParameterAutoRun(const QString& tabID, bool debounced);
  // The run history the option queries and schema loads write to; made by the initializer.
  ActivityLog& activityLog();
  // Stops the schema load that opened that activity session, if it still runs; other loads, also
  // of connections with the same name, go on.
  void stopSchemaLoad(const QString& sessionID);

  // ---- Document chrome (model/AppModel+DocumentChrome.cpp) ----
  // True while the tab shows its diff view or reviews a pending assistant suggestion.
  bool isReviewingSuggestion(const QString& tabID) const;
  // "Assistant is disabled in the MCP profile" for a tab of the profile "mcp"; none otherwise.
  std::optional<QString> assistantDisabledReason(const QString& tabID) const;

  // ---- Windows (shell/windows/WindowsService.h; the model's operations: AppModel+Windows.cpp) ----
  // The window registry, document ownership and the saved layout; made by the initializer.
  WindowsService& windowsService() const { return *m_windowsService; }
  // The window's active tab; none given: the focused window's, else the model's.
  std::optional<QString> activeTabID(const WindowState* window) const;
  std::optional<SessionTab> activeTab(const WindowState* window) const;
  // Where the windows' assistant pin and sidebar state meet the model's defaults.
  void setAssistantPinned(bool pinned, WindowState* window);
  // Switches to the tab `offset` places from the active one in the active profile's list,
  // wrapping at both ends; the first tab when the active one is not among them.
  void selectAdjacentTab(int offset);
  // Whether the tab's assistant shows in the window (none: the focused window): never in the
  // profile "mcp", always in a pinned window, else the tab's own flag.
  bool isAssistantShown(const QString& tabID, const WindowState* window = nullptr) const;
  // Opens or closes the tab's assistant; closing also unpins the window. Saves the tab.
  void setAssistantShown(bool shown, const QString& tabID, WindowState* window = nullptr);

  // ---- Per-tab view state and document toasts (documents/viewstate/TabViewStateService) ----
  // Made by the initializer; a purged tab's entries go in releaseTabResourcesPermanently.
  TabViewStateService& tabViewStateService() const { return *m_tabViewStateService; }

  // ---- Persistence (model/AppModel+Persistence.cpp) ----
  // Write-behind changes (store/PersistChange.h), each reading its owner's values now; saving is
  // the persistence service's, the settings table the settings service's.
  using PersistChange = Wendrift::PersistChange;

  // Made by the initializer and owned for the life of the model.
  SettingsService& settingsService() const { return *m_settingsService; }
  PersistenceService& persistenceService() const { return *m_persistenceService; }

  // Queues the writes of one change, reading the values now; nothing without a store.
  void persistChange(const PersistChange& change) override;
  // Queues the whole workspace and the settings table; nothing without a store.
  void persistWorkspace();
  // The schema cache per connection; made by the initializer, filled from the launch load and
  // the deferred phase, and owned for the life of the model.
  SchemaStore& schemaStore() const { return *m_schemaStore; }

  // ---- Document store and chat engine (model/AppModel+ContentLoad.cpp) ----
  // Made by the initializer and owned for the life of the model.
  DocumentStore& documentStore() const { return *m_documentStore; }
  WendriftAI::ChatEngine& chatEngine() const { return *m_chatEngine; }
  // The deferred phase and the on-demand reads of cell sources and chat messages.
  ContentLoadService& contentLoadService() const { return *m_contentLoadService; }
  void createContentServices();
  // Hands the launch load's notebook setups, run options, versions, parameters and base versions
  // to the document store and marks every document tab structure-pending until the deferred
  // phase brings its cells.
  void restoreDocumentState(const LoadedState& state);
  // Installs the deferred phase: chats and their message counts, every document's cells without
  // sources (content-pending from here), the next cell ordinals; then loads the active profile's
  // content.
  void applyDeferredLoad(const StoreDeferred& deferred);
  void recheckDirtyDocuments();
  // Marks documents whose structure does not read as damaged (read-only, never saved) and says so.
  void markDamagedDocuments(const QSet<QString>& damaged);
  // Writes the tab's row at its place in its profile's list (sync: before returning).
  void persistTab(const QString& tabID, bool sync);
  // The JSON text of the tab's document structure, as the document store holds it now.
  QString documentStructureJSON(const QString& tabID) const;

  // ---- Find in a tab's editors (editor/find/EditorFindService.h) ----
  EditorFindService& editorFindService() const { return *m_editorFindService; }

  // ---- Query tab run entry and result reads (query/AppModel+Run.cpp) ----
  // Runs the tab's editor text (its document's first cell), or only the given statement (from 1).
  // Nothing without a tab, a cell or text, or while an export of the tab runs; a connection that
  // is not ready puts its reason on the cell's output as an error and keeps the earlier result.
  void runQuery(const std::optional<QString>& tabID);
  void runStatement(std::int64_t statement, const std::optional<QString>& tabID);
  // Stops the tab's runs; returns when they have ended.
  WendriftKit::Task<void> stopRun(QString tabID);
  // The first cell's last result; none without one.
  std::optional<QueryResult> queryResult(const QString& tabID) const;
  // The first cell's statement results that carry a result, in output order.
  QList<StatementResult> resultStatements(const QString& tabID) const;
  // The last run's duration as the toolbar shows it; "—" without one.
  QString lastRunSummary(const QString& tabID) const;
  // The tab's chart cell, added after the first cell the first time it is asked for.
  QString queryChartCellID(const QString& tabID);
  // Shows the tab that ran the activity session, or, when that tab is gone, opens its SQL in a
  // new query tab.
  void openInNewQueryTab(const QString& sessionID);

  // ---- Schema refresh and schema-load activity (schema/service/SchemaRefreshService.h) ----
  SchemaRefreshService& schemaRefreshService() const { return *m_schemaRefreshService; }

  // ---- The assistant's tools and the approvals of its queries (model/AppModel+Assistant.cpp) ----
  AssistantToolsService& assistantToolsService() const { return *m_assistantToolsService; }
  ApprovalsService& approvalsService() const { return *m_approvalsService; }
  // Every later concern's service (model/ModelServices.h).
  template <class S> S& service() const { return m_services.get<S>(); }
  ModelServices& services() { return m_services; }

 private:
  // persistChange's writers, one per owner of the values a change writes.
  void persistWorkspaceChange(Store& store, const PersistChangeValue& change);
  void persistChatChange(Store& store, const WendriftAI::ChatEngine& chats, const PersistChangeValue& change);
  void persistDocumentChange(Store& store, const DocumentStore& documents, const PersistChangeValue& change);
  void persistRecordChange(Store& store, const PersistChangeValue& change);
  void persistCell(const QString& tabID, const QString& cellID);
  void persistStructure(const QString& tabID);

  std::unique_ptr<TabViewStateService> m_tabViewStateService;
  std::unique_ptr<WindowsService> m_windowsService;
  // Before the stores below, so that they outlive them.
  std::unique_ptr<SettingsService> m_settingsService;
  std::unique_ptr<PersistenceService> m_persistenceService;
  std::unique_ptr<SchemaStore> m_schemaStore;
  // The document store's host (model/AppModel+DocumentStoreHost.cpp); declared first, so that it
  // outlives the store.
  std::unique_ptr<DocumentStoreHost> makeDocumentStoreHost();
  std::unique_ptr<DocumentStoreHost> m_documentStoreHost;
  std::unique_ptr<DocumentStore> m_documentStore;
  std::unique_ptr<WendriftAI::ChatEngine> m_chatEngine;
  // After the document store and chat engine it fills, so that it goes first.
  std::unique_ptr<ContentLoadService> m_contentLoadService;

  // The start-up in its fixed order: each stage makes what the later ones lean on
  // (model/AppModel.cpp).
  void initialize(Dependencies deps);
  void createFoundingServices();
  void createStoreServices(const std::shared_ptr<DatabaseRunning>& database);
  void createConnectionServices(std::shared_ptr<SecretStoring> secretStore, std::shared_ptr<DatabaseRunning> database);
  void restoreAtLaunch(LoadedState* loaded);  // none: a fresh workspace
  void createLinkedServices(bool liveBackend);
  void watchStore();
  void startBackgroundLoops();
  // The live tab with that id and, through `owner`, its profile; null when there is none. The
  // pointer is valid until tabsByProfile next changes.
  const SessionTab* findLiveTab(const QString& tabID, QString* owner) const;
  void chooseBackendEnvironment(const LoadedState* state);
  static WendriftKit::Task<void> settleStoredAppKey(QPointer<AppModel> self, std::shared_ptr<SecretStoring> store,
                                                    BackendEnvironment env, QString shipped);
  void restoreLoadedState(const LoadedState& state);
  void restoreWorkspace(const LoadedState& state);
  void startLaunchJobs();
  static SaveFailure saveFailureForLoadError(const std::exception_ptr& error);
  // Makes the results service over the model (model/AppModel+Results.cpp).
  void createResultsService();
  std::unique_ptr<SchemaStoreHost> makeSchemaStoreHost();
  void createAssistantServices(std::shared_ptr<DatabaseRunning> database);
  void startQueryRun(const std::optional<QString>& tabID, std::optional<std::int64_t> statement);

  // Tab operations' helpers (AppModel+Tabs.cpp).
  QDateTime wallNow() const;
  bool hasProfile(const QString& profileID) const;
  // Runs `change` on the active profile's list with the index of the tab and stores the lists, the
  // change described by `described` (which `change` may fill in) when given; false, with nothing
  // stored, when the profile has no list or its list no such tab.
  bool changeActiveProfileTab(const QString& tabID, const std::function<void(QList<SessionTab>&, int)>& change,
                              const TabMove* described = nullptr);
  // A new tab of the kind at the end of the active profile's list, made active.
  SessionTab appendNewTab(TabKind kind, const QString& title);
  // The source's document (cells under new ids), setup SQL and run options, for a new tab.
  void copyDocument(const QString& fromTabID, const QString& toTabID);
  // Stops and awaits what other services run for the tab (chats, suggestions, runs, queries).
  WendriftKit::Task<void> releaseTabServices(QString tabID);
  // One write-behind change each, through persistChange.
  void persistTabs(const QString& profileID);
  void persistTab(const QString& tabID);
  void persistActiveTab(const QString& profileID);
  void persistActiveProfile();
  void persistMeta(const QString& key, const std::optional<QString>& value);
  void persistOverride(const QString& prefix, const QHash<QString, bool>& overrides, const QString& tabID);
  void persistAppDefault();
  void persistResultsDiskOverride(const QString& tabID);
  void persistBaseVersion(const QString& tabID);
  void persistDeleteSchema(const QString& connectionID);

  // Set once by the initializer.
  std::unique_ptr<Store> m_store;
  std::unique_ptr<ConnectionsService> m_connectionsService;
  std::unique_ptr<WendriftKit::Clock> m_ownedClock;
  WendriftKit::Clock* m_clock = nullptr;
  BackendEnvironment m_launchQuorvaneEnv = BackendEnvironment::integration;
  QString m_backendAppKey;
  WendriftKit::ScopedTask m_appKeyTask;

  QHash<QString, QString> m_pendingActiveChats;

  // The host before the service, so that the service goes first.
  std::unique_ptr<ResultsServiceHost> m_resultsServiceHost;
  std::unique_ptr<ResultsService> m_resultsService;
  std::optional<WendriftKit::Task<void>> m_launchPurgeTask;
  std::optional<WendriftKit::Task<void>> m_storeCheckTask;
  std::unique_ptr<ActivityLog> m_activityLog;
  // Declared after the stores it works over, so that it goes first.
  std::unique_ptr<ParametersService> m_parametersService;
  std::unique_ptr<EditorFindService> m_editorFindService;
  // The schema store's host (model/AppModel+Schema.cpp).
  std::unique_ptr<SchemaStoreHost> m_schemaStoreHost;
  std::unique_ptr<SchemaRefreshService> m_schemaRefreshService;
  // Declared last: destroyed before the stores and the log they hold references to, the tools
  // before the approvals they ask.
  std::unique_ptr<ApprovalsService> m_approvalsService;
  std::unique_ptr<AssistantToolsService> m_assistantToolsService;
  // After every founding service, so that the later ones, which lean on them, go first.
  ModelServices m_services;
};

}  // namespace Wendrift
