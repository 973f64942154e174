#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Continuation.h>
#include <WendriftKit/Debouncer.h>
#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "records/ProfileSnapshot.h"
#include "assistant/ApprovalsService.h"
#include "assistant/AssistantToolsService.h"
#include "records/Connection.h"
#include "records/ConnectionConfig.h"
#include "records/ConnectionHealth.h"
#include "database/SecretStoring.h"
#include "database/service/ConnectionsService.h"
#include "export/ExportRunState.h"
#include "records/ConnectionPermissions.h"
#include "records/AppNotification.h"
#include "records/BackendEnvironment.h"
#include "records/ConnectionSheet.h"
#include "records/SessionTab.h"
#include "records/TrashedConnection.h"
#include "records/TrashedProfile.h"
#include "records/TrashedTab.h"
#include "parameters/ParametersService.h"
#include "records/SchemaTable.h"
#include "store/PersistChange.h"
#include "documents/viewstate/TabViewStateService.h"
#include "shell/windows/WindowState.h"
#include "results/service/ResultsService.h"
#include "shell/windows/WindowsService.h"
#include "records/CellOutput.h"
#include "records/Profile.h"
#include "records/ProfileSheet.h"
#include "records/HighlightColorMode.h"

namespace WendriftAI {
class ChatEngine;
}

namespace Wendrift {

class DatabaseRunning;
class ActivityLog;
class AnalysisEngine;
class AnalysisStore;
class DocumentStore;
class DocumentStoreHost;
class EditorFindController;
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
// The class is declared once here; its concerns are implemented in one file each:
// model/AppModel.cpp (state, lookups, initializer, backend and secret wiring, launch jobs and hooks),
// model/AppModel+Tabs.cpp (tab operations, trash and purge), store/AppModel+Persistence.cpp
// (persisted changes, settings, save scheduling, shutdown flush). Services whose subsystems are not
// built yet get their members with those subsystems.
class AppModel final : public QObject, public ChangePersisting {
  // The tests' way to the jobs they await and the switches they turn (model/tests/AppModelTestAccess.h).
  friend struct AppModelTestAccess;

 public:
  // A failure to read or write the local store, as the save-failure dialog shows it. While
  // `saveError` holds one, editing is locked.
  struct SaveFailure {
    enum class Kind { saveFailed, appTooOld };
    QString domain;    // type name of the error that occurred
    int code = 0;      // the error's numeric code
    QString message;   // the sentence shown to the user
    Kind kind = Kind::saveFailed;
    bool operator==(const SaveFailure&) const = default;
  };

  // What the model is built over. Everything is optional: without a store nothing is loaded or
  // written; without a secret store `makeSecretStore()` decides; without a clock the system clock
  // is used (tests hand in a manual clock).
  struct Dependencies {
    std::unique_ptr<Store> store;
    std::exception_ptr storeError;  // raised while opening the store; the store is then not used
    std::shared_ptr<SecretStoring> secretStore;
    bool liveBackend = true;
    WendriftKit::Clock* clock = nullptr;  // not owned; must outlive the model
    // The database service; a LiveDatabase over the shared limiter when none is given.
    std::shared_ptr<DatabaseRunning> database;
  };

  // Opens the default local store and builds the model over it (a failure to open becomes a
  // temporary session). Main thread; never fails.
  AppModel();
  // Builds the model over the given dependencies, in the fixed start-up order. Main thread; never
  // fails: every error ends in a temporary session with `saveError` set.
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
  WendriftKit::Observable<QHash<QString, QList<SessionTab>>> tabsByProfile;
  WendriftKit::Observable<QHash<QString, QString>> activeTabByProfile;

  // ---- Trash and connections (observable) ----
  WendriftKit::Observable<QList<TrashedTab>> trashedTabs;
  // Trashed profiles and connections have no equality of their own: every assignment notifies.
  WendriftKit::Observable<QList<TrashedProfile>> trashedProfiles;
  WendriftKit::Observable<QList<TrashedConnection>> trashedConnections;
  // What the assistant and outside agents may do per connection; a connection without an entry
  // has ConnectionPermissions::defaultPermissions().
  WendriftKit::Observable<QHash<QString, ConnectionPermissions>> permissionsByConnection;

  WendriftKit::Observable<QSet<QString>> suggestionReviewTabs;
  WendriftKit::Observable<QSet<QString>> newlyCreatedRenameTabs;

  // ---- Time-outs, health checks, schema refresh (settings) ----
  WendriftKit::Observable<int> connectTimeout{5};
  WendriftKit::Observable<bool> assistantQueryTimeoutEnabled{true};
  WendriftKit::Observable<int> assistantQueryTimeout{60};
  WendriftKit::Observable<bool> healthCheckEnabled{true};
  WendriftKit::Observable<int> healthCheckInterval{0};
  WendriftKit::Observable<bool> schemaRefreshEnabled{true};
  WendriftKit::Observable<int> schemaRefreshInterval{86400};
  WendriftKit::Observable<bool> iCloudSyncEnabled{true};

  // ---- Local agent server settings ----
  WendriftKit::Observable<bool> mcpEnabled{false};
  WendriftKit::Observable<int> mcpPort{4747};
  WendriftKit::Observable<std::optional<QString>> mcpServerStatus;

  // ---- Sheets, alerts ----
  WendriftKit::Observable<std::optional<QString>> backupImportError;
  WendriftKit::Observable<std::optional<QString>> exportSheetTabID;
  WendriftKit::Observable<bool> profileLimitAlert{false};
  WendriftKit::Observable<std::optional<QString>> editorLimitAlert;
  WendriftKit::Observable<std::optional<QString>> deletedSourceAlert;

  // ---- Results engines (settings) ----
  WendriftKit::Observable<bool> persistResultsToDisk{true};
  // Progress of the export running for each tab; while a tab has an entry its documents start no runs.
  WendriftKit::Observable<QHash<QString, ExportRunState>> runningExportByTab;
  // The memory and temporary-space limits of the results engines; assign them through
  // resultsService().setDuckdbMemoryLimitBytes / setDuckdbTempLimitBytes, which also hand them
  // to the engines.
  const WendriftKit::Observable<std::int64_t>& duckdbMemoryLimitBytes() const { return m_duckdbMemoryLimitBytes; }
  const WendriftKit::Observable<std::int64_t>& duckdbTempLimitBytes() const { return m_duckdbTempLimitBytes; }

  // ---- Results engines: memory, files on disk, hydration (results/service/ResultsService.h) ----
  // Made by the initializer, for the life of the model.
  ResultsService& resultsService() const { return *m_resultsService; }
  // The owner of every results engine: the results service's.
  AnalysisStore& analysisStore() const { return m_resultsService->analysisStore(); }
  // The tabs shown in a window for the active profile: its active tab until the shell has windows.
  QSet<QString> visibleTabIDs() const;

  // ---- Sidebar (settings; a window starts from them) ----
  WendriftKit::Observable<bool> sidebarHidden{false};
  WendriftKit::Observable<double> sidebarWidth{250.0};

  // ---- Appearance and documents (settings) ----
  WendriftKit::Observable<bool> assistantPinned{false};
  WendriftKit::Observable<QString> themeID{QStringLiteral("warm")};
  WendriftKit::Observable<std::uint32_t> highlightColorHex{0x7C83FF};
  WendriftKit::Observable<int> fontSizeStep{2};
  WendriftKit::Observable<bool> osNotificationsEnabled{false};
  WendriftKit::Observable<int> notebookDensity{3};
  WendriftKit::Observable<bool> notebookNavigatorEnabled{true};
  WendriftKit::Observable<QSet<QString>> diffViewTabs;
  WendriftKit::Observable<bool> diffStyleSplit{false};
  WendriftKit::Observable<std::optional<BackendEnvironment>> quorvaneEnvOverride;

  // ---- Derived lookups (no cache: each read scans the state again) ----
  // Active tab of the active profile; none when the profile has no active tab (an empty entry).
  std::optional<QString> activeTabID() const;
  // The active profile, else the first profile, else a placeholder with empty id and name.
  Profile activeProfile() const;
  // The active profile's tabs; empty when it has none.
  QList<SessionTab> tabs() const;
  // The same list read in place (no copy), valid until `tabsByProfile` or `activeProfileID` next
  // changes.
  const QList<SessionTab>& activeProfileTabs() const;
  std::optional<SessionTab> activeTab() const;
  // The live profile whose list holds the tab; none for a trashed or unknown tab.
  std::optional<QString> profileID(const QString& tabID) const;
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

  // The application's folder ("Wendrift" in the data folder); not created here. Never fails.
  static QString applicationSupportDirectory();
  // Removes "engines-ephemeral" inside the application's folder; failures are ignored.
  static void removeEphemeralEngines();

  // ---- Backend environment and secrets ----
  // In-memory store under a test run ("XCTestConfigurationFilePath" set), else the keyring.
  static std::shared_ptr<SecretStoring> makeSecretStore();
  static BackendEnvironment infoPlistQuorvaneEnv();
  // The access-service headers for the environment; empty unless integration with both values.
  static QHash<QString, QString> cloudflareAccessHeaders(BackendEnvironment env);
  // The backend application key for the environment. A key shipped with the build wins over a
  // different stored key and replaces it; with none shipped the stored key is used.
  static QString resolveAppKey(SecretStoring& secretStore, BackendEnvironment env);
  // The same three over given build values (the forms above pass the compiled-in ones).
  static BackendEnvironment environmentFromBuildValue(const QString& value);
  static QHash<QString, QString> cloudflareAccessHeaders(BackendEnvironment env, const QString& clientID,
                                                         const QString& clientSecret);
  static QString resolveAppKey(SecretStoring& secretStore, BackendEnvironment env, const QString& shippedKey);
  // {"X-Quorvane-App", "X-Quorvane-App-Key"} merged with the access headers (an access header
  // wins on a shared name); empty when the application key is empty.
  static QHash<QString, QString> identificationHeaders(const QString& appKey,
                                                       const QHash<QString, QString>& accessHeaders);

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
  // Makes a live profile active (stamping when it was opened, except the agents' profile); an id
  // no live profile has changes nothing.
  void switchProfile(const QString& profileID);
  // The editor for a new profile, or the limit notice at kMaxProfiles.
  void presentNewProfileSheet();
  // Edits the profile with that id, else creates one (made active); closes the editor.
  void saveProfile(const std::optional<QString>& profileID, const QString& name, std::uint32_t accentHex,
                   const std::optional<QString>& defaultConnection);
  // Moves a profile with its tabs to the trash (never "mcp", never the last one).
  WendriftKit::Task<void> trashProfile(QString profileID);
  void restoreTrashedProfile(const QString& profileID);
  void syncThemeAccent();
  // The active profile's query and notebook tabs, in order: the sidebar's document list.
  QList<SessionTab> nonEmptyDocumentTabs() const;
  // Whether that list holds the tab (a document, and for a query one with cells).
  bool listsInSidebar(const SessionTab& tab) const;
  // Whether the active profile id names a live profile: new documents need one to belong to.
  bool activeProfileIsLive() const;

  // ---- Connections (model/AppModel+Connections.cpp; the service in database/service/) ----
  // The saved connections with their secrets and health checks; made by the initializer and
  // owned for the life of the model.
  ConnectionsService& connectionsService() const { return *m_connectionsService; }
  // The cached schema of the first connection with that display name.
  std::optional<QList<SchemaTable>> schemaTables(const QString& connectionName) const;
  void selectConnectionForActiveTab(const QString& connectionID);
  void setConnection(const QString& connectionID, const QString& tabID);
  void trashConnection(const QString& connectionID);
  void restoreConnection(const QString& connectionID);
  void setAssistantQueryTimeoutEnabled(bool enabled);
  void setAssistantQueryTimeout(int seconds);

  // ---- Run engine services (activity/AppModel+Activity.cpp) ----
  // The profile that owns the tab, else the active profile; none without profiles.
  std::optional<ProfileSnapshot> profileSnapshot(const QString& tabID) const;
  // Transient notifications of runs, upserted by id, until the notifications store exists.
  WendriftKit::Observable<QList<AppNotification>> runNotifications;
  // "Run failed" / "Results ready" for a tab, unless the application is frontmost and the tab shown.
  void notifyRunFailed(const QString& tabID, const QString& cellID);
  void notifyResultsReady(const QString& tabID, const QString& table);

  // ---- Document undo and redo (model/AppModel+DocumentHistory.cpp) ----
  // One step of the tab's document history; a step that moved the base version or the
  // parameters is announced over the document. True when anything changed.
  bool undoDocument(const QString& tabID);
  bool redoDocument(const QString& tabID);

  // ---- Launch jobs and hooks ----
  // Turns a failed store write into `saveError`; no badge says "saved" while writes are parked.
  // A write that found the file locked by another program is retried by itself later.
  void reportWriteFailure(const std::exception& error);

  // ---- Document store host (store/AppModel+ContentLoad.cpp) ----
  // True while an export of the tab runs or is being cancelled; such a tab starts no run.
  bool hasRunningExport(const QString& tabID) const;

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

  // ---- Windows (shell/windows/WindowsService; the model's window operations in
  // shell/AppModel+Windows.cpp) ----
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

 private:
  std::unique_ptr<TabViewStateService> m_tabViewStateService;
  std::unique_ptr<WindowsService> m_windowsService;

 public:

  // --- persistence (store/AppModel+Persistence.cpp) ---
  // Write-behind changes (store/PersistChange.h), the settings table, save scheduling, the
  // save-failure flow, the shutdown flush and the relaunch. Main thread only.
  using PersistChange = Wendrift::PersistChange;
  // `failed`: one of the tab's handed-over writes was parked or set aside and no later one has
  // committed yet.
  enum class SaveState { saving, saved, failed };
  struct NotebookCellRef {
    QString tabID;
    QString cellID;
    bool operator==(const NotebookCellRef&) const = default;
    friend size_t qHash(const NotebookCellRef& ref, size_t seed = 0) {
      return ::qHash(ref.cellID, ::qHash(ref.tabID, seed));
    }
  };

  WendriftKit::Observable<std::optional<SaveFailure>> saveError;
  WendriftKit::Observable<QHash<QString, SaveState>> saveStateByTab;
  // The failure's sentence of each tab whose state is `failed`.
  WendriftKit::Observable<QHash<QString, QString>> saveFailureByTab;
  // The completion of a write of the tab's document: "saved" once the tab's last handed-over
  // write has committed, `failed` while one of them is parked or set aside.
  std::function<void(const std::optional<QString>&)> documentWriteCompletion(const QString& tabID);
  WendriftKit::Observable<bool> isRetryingSave{false};
  // The last write the store set aside because it could never succeed; editing stays open.
  WendriftKit::Observable<std::optional<QString>> rejectedWriteNotice;
  // Saved rows a read had to leave out (they stay in the file); editing stays open.
  WendriftKit::Observable<std::optional<QString>> skippedRowsNotice;
  WendriftKit::Observable<HighlightColorMode> highlightColorMode{HighlightColorMode::theme};
  QSet<QString> pendingTabSaves;
  QSet<NotebookCellRef> pendingNotebookCellSaves;
  QSet<QString> pendingNotebookSetupSaves;
  // Opens the default store and runs a full load, throwing when it cannot be read.
  std::function<void()> storeReloadProbe;

  // Queues the writes of one change, reading the values now; nothing without a store.
  void persistChange(const PersistChange& change) override;
  // Queues the whole workspace and the settings table; nothing without a store.
  void persistWorkspace();
  // Runs the settings decoders over the meta rows of the launch load. A store that holds none of
  // the setting keys gets the application defaults, so settings never change between launches.
  void applySettings(const QHash<QString, QString>& meta);
  // The 27 (key, stored text) pairs in table order; none deletes the key.
  QList<QPair<QString, std::optional<QString>>> settingEntries() const;
  void scheduleNotebookCellSave(const QString& cellID, const QString& tabID);
  void scheduleNotebookSetupSave(const QString& tabID);
  void restartTabSaveTask();
  // Writes pending tab, cell and notebook-setup saves (sync: before returning).
  void flushPendingSaves(bool sync);
  // Shows "saved" for a second; only when a store is open.
  void flashSaveBadge(const QString& tabID);
  void discardPendingNotebookSaves(const QString& tabID);
  void retrySave();
  WendriftKit::Task<void> retryLoadingStore();
  WendriftKit::Task<void> awaitRetryOutcome();
  // Retries failed writes, writes everything pending and waits for the queue.
  WendriftKit::Task<void> shutdownForTermination();
  void reportRejectedWrite(const std::exception& error);
  // Replaceable; by default relaunches this executable once this process has exited.
  std::function<void()>& relaunchForRestore();
  // Appearance setters: each does nothing for an unchanged value, else sets, applies, persists.
  void applyTheme(const QString& themeID);
  void setHighlightColorMode(HighlightColorMode mode);
  void setHighlightColorHex(std::uint32_t hex);
  void setFontSizeStepIndex(int step);
  void setNotebookDensity(int density);
  void setOSNotificationsEnabled(bool enabled);
  // Until the user picks a theme on this machine, the palette follows the desktop's light or
  // dark preference; the initializer starts that following, and the profile accent's.
  void followAppearanceSources();
  // The provider store's default provider and model as stored, kept until that store exists.
  std::optional<QString> storedDefaultProviderID() const;
  std::optional<QString> storedDefaultModel() const;
  void setStoredDefaultProviderID(const std::optional<QString>& id);
  void setStoredDefaultModel(const std::optional<QString>& name);
  // The schema cache per connection; made by the initializer, filled from the launch load and
  // the deferred phase, and owned for the life of the model.
  SchemaStore& schemaStore() const { return *m_schemaStore; }

  // ---- Document store and chat engine (store/AppModel+ContentLoad.cpp) ----
  // Made by the initializer and owned for the life of the model.
  DocumentStore& documentStore() const { return *m_documentStore; }
  WendriftAI::ChatEngine& chatEngine() const { return *m_chatEngine; }
  void createContentServices();
  // Hands the launch load's notebook setups, run options, versions, parameters and base versions
  // to the document store and marks every document tab structure-pending until the deferred
  // phase brings its cells.
  void restoreDocumentState(const LoadedState& state);
  // Starts the deferred second phase of the launch load (nothing without a store).
  void startHydration();
  const std::optional<WendriftKit::Task<void>>& hydrationTask() const { return m_hydrationTask; }
  // Installs the deferred phase: chats and their message counts, every document's cells without
  // sources (content-pending from here), the next cell ordinals; then loads the active profile's
  // content.
  void applyDeferredLoad(const StoreDeferred& deferred);
  void recheckDirtyDocuments();
  // Marks documents whose structure does not read as damaged (read-only, never saved) and says so.
  void markDamagedDocuments(const QSet<QString>& damaged);
  // Reads the cell sources of the profile's content-pending tabs, the active tab alone and first,
  // then the active tab's chat messages. Tabs another load is reading already are skipped, and a
  // source applies only to a tab that is still pending, so stored text never lands over an edit.
  // A failed read keeps its tabs pending, sets `contentLoadFailure` and is tried again later.
  WendriftKit::Task<void> loadContentIfNeeded(QString profileID);
  // Installs the chat's stored messages once; a failed read keeps the chat pending.
  WendriftKit::Task<void> loadMessages(QString chatID);
  // Set while saved document content could not be read; cleared once a retry has read it.
  WendriftKit::Observable<std::optional<QString>> contentLoadFailure;
  // Reads again what failed to load (the retry job runs it after its wait).
  void retryFailedContentReads();
  // The deferred read failed: it is tried again later.
  void deferredReadFailed();
  // Writes the tab's row at its place in its profile's list (sync: before returning).
  void persistTab(const QString& tabID, bool sync);
  // The JSON text of the tab's document structure, as the document store holds it now.
  QString documentStructureJSON(const QString& tabID) const;

 private:
  // A document write for a pending tab waits until its content is there, then writes the whole
  // document once.
  void deferDocumentWrite(const QString& tabID);
  // True (and the write deferred) while the tab is pending.
  bool deferWhilePending(const QString& tabID);
  void writeDocumentsAwaitingContent();
  // While writes are parked, tabs whose badge would say "saved" stay "saving"; they are flashed
  // once a retry has written everything.
  void holdBackSaveBadges();
  void releaseHeldBackSaveBadges();
  void retryBusyWritesLater();
  // Calls `method` after `delay` on the model's clock, unless cancelled first or the model is gone.
  WendriftKit::Task<void> callLater(std::chrono::milliseconds delay, void (AppModel::*method)());
  void persistCell(const QString& tabID, const QString& cellID);
  void persistStructure(const QString& tabID);
  WendriftKit::Task<bool> loadSources(QStringList tabIDs);
  void contentReadFailed(const std::optional<QString>& profileID, const std::optional<QString>& chatID);
  void contentReadSucceeded();

  std::unique_ptr<SchemaStore> m_schemaStore;
  // The document store's host (model/AppModel+DocumentStoreHost.cpp); declared first, so that it
  // outlives the store.
  std::unique_ptr<DocumentStoreHost> makeDocumentStoreHost();
  std::unique_ptr<DocumentStoreHost> m_documentStoreHost;
  std::unique_ptr<DocumentStore> m_documentStore;
  std::unique_ptr<WendriftAI::ChatEngine> m_chatEngine;
  std::optional<WendriftKit::Task<void>> m_hydrationTask;
  QSet<QString> m_contentLoadingTabs;
  QSet<QString> m_messageLoadingChats;
  QSet<QString> m_documentWritesAwaitingContent;
  QSet<QString> m_contentRetryProfiles;
  QSet<QString> m_contentRetryChats;
  bool m_hydrationRetry = false;
  std::chrono::milliseconds m_contentRetryDelay{1000};
  WendriftKit::ScopedTask m_contentRetryTask;
  std::optional<WendriftKit::Task<void>> m_tabSaveTask;
  QHash<QString, int> m_saveBadgeToken;
  // Per tab: the number of the last document write handed over, and of the last one that failed.
  QHash<QString, std::uint64_t> m_lastDocumentWrite;
  QHash<QString, std::uint64_t> m_failedDocumentWrite;
  std::uint64_t m_documentWriteCounter = 0;
  void documentWriteEnded(const QString& tabID, std::uint64_t number, const std::optional<QString>& failure);
  QSet<QString> m_saveBadgesHeldBack;
  WendriftKit::ScopedTask m_busyRetryTask;
  std::chrono::milliseconds m_busyRetryDelay{1000};
  std::function<void()> m_relaunchForRestore;
  // Held for the provider store until it exists, so that saving the settings keeps them.
  std::optional<QString> m_defaultProviderID;
  std::optional<QString> m_defaultModel;

 public:
  // --- end persistence ---

  // ---- Find in a tab's editors (editor/AppModel+Find.cpp) ----
  // The tab's find controller, made on first use; the same one for the life of the model.
  EditorFindController& findController(const QString& tabID);
  // The find command: for a query or notebook tab, shows its controller's bar and searches.
  void openFind(const QString& tabID);
  // tab id -> controller, owned here.
  std::unordered_map<QString, std::unique_ptr<EditorFindController>> findControllers;

 private:
  void initialize(Dependencies deps);
  // The live tab with that id and, through `owner`, its profile; null when there is none. The
  // pointer is valid until tabsByProfile next changes.
  const SessionTab* findLiveTab(const QString& tabID, QString* owner) const;
  void chooseBackendEnvironment(const LoadedState* state);
  void restoreLoadedState(const LoadedState& state);
  void restoreWorkspace(const LoadedState& state);
  void startLaunchJobs();
  static SaveFailure saveFailureForLoadError(const std::exception_ptr& error);
  // Makes the results service over the model (model/AppModel+Results.cpp).
  void createResultsService();

  // Tab operations' helpers (AppModel+Tabs.cpp).
  QDateTime wallNow() const;
  bool hasProfile(const QString& profileID) const;
  // Runs `change` on the active profile's list with the index of the tab and stores the lists;
  // false, with nothing stored, when the profile has no list or its list no such tab.
  bool changeActiveProfileTab(const QString& tabID, const std::function<void(QList<SessionTab>&, int)>& change);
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

  WendriftKit::Observable<std::int64_t> m_duckdbMemoryLimitBytes{4294967296LL};
  WendriftKit::Observable<std::int64_t> m_duckdbTempLimitBytes{8589934592LL};

  // Set once by the initializer.
  std::unique_ptr<Store> m_store;
  std::unique_ptr<ConnectionsService> m_connectionsService;
  std::unique_ptr<WendriftKit::Clock> m_ownedClock;
  WendriftKit::Clock* m_clock = nullptr;
  BackendEnvironment m_launchQuorvaneEnv = BackendEnvironment::integration;
  QString m_backendAppKey;

  QHash<QString, QString> m_pendingActiveChats;

  // The host before the service, so that the service goes first.
  std::unique_ptr<ResultsServiceHost> m_resultsServiceHost;
  std::unique_ptr<ResultsService> m_resultsService;
  std::optional<WendriftKit::Task<void>> m_launchPurgeTask;
  std::optional<WendriftKit::Task<void>> m_storeCheckTask;
  std::unique_ptr<ActivityLog> m_activityLog;
  // Declared after the stores it works over, so that it goes first.
  std::unique_ptr<ParametersService> m_parametersService;

 public:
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

 private:
  void startQueryRun(const std::optional<QString>& tabID, std::optional<std::int64_t> statement);

 public:
  // ---- Schema refresh and schema-load activity (query/AppModel+SchemaRefresh.cpp) ----
  // The settings "Auto schema refresh" and its interval in seconds; each change persists the
  // settings and restarts the loop.
  void setSchemaRefreshEnabled(bool enabled);
  void setSchemaRefreshInterval(int seconds);
  // Replaces the refresh task: none while off or with an interval below 1.
  void restartSchemaRefresh();
  // The body of the refresh task: a round now, then one per interval (at most an hour apart).
  WendriftKit::Task<void> runSchemaRefreshLoop();
  // Reloads, forced, every saved connection with a cached schema whose last load is due.
  void refreshDueSchemas();
  // Opens the activity session of one schema load ("Schema · " + name, origin system) with its
  // queued and started query; returns the session id.
  QString beginSchemaLoadActivity(const Connection& connection);
  bool schemaRefreshRunning() const { return m_schemaRefreshTask.isRunning(); }

 private:
  std::unique_ptr<SchemaStoreHost> makeSchemaStoreHost();
  WendriftKit::Task<void> sleepContinuous(std::chrono::nanoseconds duration);
  std::unique_ptr<SchemaStoreHost> m_schemaStoreHost;
  WendriftKit::ScopedTask m_schemaRefreshTask;

 public:
  // ---- The assistant's tools and the approvals of its queries (model/AppModel+Assistant.cpp) ----
  // Made by the initializer over the model's tabs, connections and stores; owned for the life of
  // the model.
  AssistantToolsService& assistantToolsService() const { return *m_assistantToolsService; }
  ApprovalsService& approvalsService() const { return *m_approvalsService; }

 private:
  void createAssistantServices(std::shared_ptr<DatabaseRunning> database);
  // Declared last: destroyed before the stores and the log they hold references to, the tools
  // before the approvals they ask.
  std::unique_ptr<ApprovalsService> m_approvalsService;
  std::unique_ptr<AssistantToolsService> m_assistantToolsService;
};

}  // namespace Wendrift
