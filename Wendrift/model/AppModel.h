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

#include <WendriftAI/Capabilities.h>
#include <WendriftKit/Clock.h>
#include <WendriftKit/Continuation.h>
#include <WendriftKit/Debouncer.h>
#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "records/ProfileSnapshot.h"
#include "assistant/QueryApproval.h"
#include "assistant/ToolContext.h"
#include "records/Connection.h"
#include "records/ConnectionConfig.h"
#include "records/ConnectionHealth.h"
#include "database/SecretStoring.h"
#include "export/ExportRunState.h"
#include "records/ConnectionPermissions.h"
#include "mcp/MCPApproval.h"
#include "records/AppNotification.h"
#include "records/BackendEnvironment.h"
#include "records/ConnectionSheet.h"
#include "records/SessionTab.h"
#include "records/TrashedConnection.h"
#include "records/TrashedProfile.h"
#include "records/TrashedTab.h"
#include "parameters/ParamChange.h"
#include "records/ParamOptionsSheet.h"
#include "parameters/ParamQueryOp.h"
#include "parameters/ParamToolError.h"
#include "records/SchemaTable.h"
#include "shell/windows/WindowRecord.h"
#include "store/PersistChange.h"
#include "shell/windows/WindowState.h"
#include "results/MemoryBookkeeping.h"
#include "results/ResultsPageSource.h"
#include "records/CellOutput.h"
#include "records/Profile.h"
#include "records/ProfileSheet.h"
#include "records/HighlightColorMode.h"
#include "settings/SettingsService.h"
#include "store/service/ContentLoadService.h"
#include "store/service/PersistenceService.h"

namespace WendriftAI {
class ChatEngine;
}

namespace Wendrift {

class DatabaseRunning;
class ActivityLog;
class AnalysisEngine;
class AnalysisStore;
class DocumentStore;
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
// model/AppModel+Tabs.cpp (tab operations, trash and purge), model/AppModel+Persistence.cpp
// (persisted changes); the settings and saving are services the model owns. Services whose
// subsystems are not built yet get their members with those subsystems.
class AppModel final : public QObject, public ChangePersisting {
 public:
  // Saving's types, named here too by the views and tests that show them.
  using SaveFailure = PersistenceService::SaveFailure;
  using SaveState = PersistenceService::SaveState;
  using NotebookCellRef = PersistenceService::NotebookCellRef;

  // A short notice over a tab's document; `token` tells a newer toast from an older one.
  struct DocumentToastInfo {
    QString text;
    QString systemImage;
    int token = 0;
    bool operator==(const DocumentToastInfo&) const = default;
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
  WendriftKit::Observable<QList<Connection>> connections;
  WendriftKit::Observable<std::optional<QString>> appDefaultConnectionID;
  // What the assistant and outside agents may do per connection; a connection without an entry
  // has ConnectionPermissions::defaultPermissions().
  WendriftKit::Observable<QHash<QString, ConnectionPermissions>> permissionsByConnection;

  WendriftKit::Observable<QSet<QString>> suggestionReviewTabs;
  WendriftKit::Observable<QSet<QString>> newlyCreatedRenameTabs;

  // ---- Connection health ----
  WendriftKit::Observable<QHash<QString, QDateTime>> lastConnectedByConnection;
  WendriftKit::Observable<QHash<QString, QDateTime>> lastTriedByConnection;
  WendriftKit::Observable<QHash<QString, bool>> lastKnownHealthyByConnection;

  // ---- Local agent server ----
  WendriftKit::Observable<std::optional<QString>> mcpServerStatus;

  // ---- Sheets, alerts ----
  WendriftKit::Observable<std::optional<QString>> backupImportError;
  WendriftKit::Observable<std::optional<QString>> exportSheetTabID;
  WendriftKit::Observable<bool> profileLimitAlert{false};
  WendriftKit::Observable<QSet<QString>> reloadingParamOptions;
  WendriftKit::Observable<std::optional<QString>> editorLimitAlert;
  WendriftKit::Observable<std::optional<QString>> deletedSourceAlert;
  WendriftKit::Observable<std::optional<QString>> keychainWarning;

  // ---- Results engines (figures) ----
  WendriftKit::Observable<std::int64_t> duckdbMemoryBytes{0};
  WendriftKit::Observable<std::int64_t> duckdbTempBytes{0};
  WendriftKit::Observable<QHash<QString, bool>> resultsDiskOverrides;
  WendriftKit::Observable<QHash<QString, bool>> paramAutoRunOverrides;
  WendriftKit::Observable<QSet<QString>> hydratingTabs;
  WendriftKit::Observable<QSet<QString>> compactingTabs;
  // Progress of the export running for each tab; while a tab has an entry its documents start no runs.
  WendriftKit::Observable<QHash<QString, ExportRunState>> runningExportByTab;
  // Set the settings' limits of the results engines and hand them to the engines.
  void setDuckdbMemoryLimitBytes(std::int64_t bytes);
  void setDuckdbTempLimitBytes(std::int64_t bytes);
  // The memory limit the engines use: the setting when at least 1, else 90 % of physical memory.
  std::int64_t effectiveMemoryLimitBytes() const;

  // ---- Results engines: memory, files on disk, hydration (results/AppModel+Results.cpp) ----
  using PersistedDatabase = Wendrift::PersistedDatabase;
  WendriftKit::Observable<QList<DBMemoryRow>> duckdbMemoryRows;
  WendriftKit::Observable<QList<MemorySample>> duckdbMemoryHistory;
  WendriftKit::Observable<QList<MemorySample>> duckdbTempHistory;
  // Newest first, at most 10.
  WendriftKit::Observable<QList<EvictionEntry>> duckdbEvictions;
  // The owner of every results engine; made by the initializer, for the life of the model.
  AnalysisStore& analysisStore() const { return *m_analysisStore; }
  // The running assistant queries of each tab, each under its own id while it runs.
  QHash<QString, QHash<QUuid, WendriftKit::AnyTask>> adHocTasksByTab;
  // Cancels the tab's assistant queries and returns when they have ended; a run started while it
  // waits stays registered (and reachable by the next stop).
  WendriftKit::Task<void> cancelAdHocRuns(QString tabID);
  // The tabs shown in a window for the active profile: its active tab until the shell has windows.
  QSet<QString> visibleTabIDs() const;
  // Posts the "Results cleared" notice for an evicted tab (with the notifications subsystem).
  void notifyResultsEvicted(const QString& tabID, const QString& title);
  // Cancels any earlier loop and starts the once-a-second poll of engine memory.
  void startMemoryPolling();
  // One poll: totals, rows and histories, then the eviction check.
  WendriftKit::Task<void> refreshMemoryUsage();
  QList<DBMemoryRow> buildMemoryRows(const QHash<QString, std::int64_t>& memory,
                                     const QHash<QString, std::int64_t>& temp) const;
  // Closes the engines of idle tabs, least recently used first, while a total is over its limit.
  WendriftKit::Task<void> enforceMemoryLimits(QHash<QString, std::int64_t> memory, QHash<QString, std::int64_t> temp,
                                              std::int64_t memoryTotal, std::int64_t tempTotal);
  // The memory view's "Clear all": stops every tab's runs and closes all engines; files stay.
  WendriftKit::Task<void> closeAllEngines();
  // The tab id of a results file that must not outlive the session; none when it may stay.
  std::optional<QString> discardableTabID(const QString& filePath) const;
  WendriftKit::Task<QStringList> discardableResultsTabIDs();
  // At quit: closes the engines of the tabs whose results files must not be kept and deletes
  // those files. Nothing in a session that writes nothing.
  WendriftKit::Task<void> discardResultsFilesAtQuit();
  // Deletes the results files that must go; the launch reconcile.
  WendriftKit::Task<void> reconcileResultsFiles();
  const std::optional<WendriftKit::Task<void>>& launchReconcileTask() const { return m_launchReconcileTask; }
  // The Storage view's rows, largest first.
  WendriftKit::Task<QList<PersistedDatabase>> persistedDatabases();
  PersistedDatabase persistedDatabase(const QString& filePath, std::int64_t bytes) const;
  WendriftKit::Task<void> deletePersistedResults(QString tabID);
  // Cancels any earlier loop and starts the sweep that hands large idle files to compaction every
  // 60 seconds.
  void startCompactionSweep();
  WendriftKit::Task<void> runCompactionSweep();
  // Settings: whole GiB (negative counts as 0), the keep-on-disk switch and a tab's override.
  void setDuckDBMemoryLimit(int gib);
  void setDuckDBTempLimit(int gib);
  void setPersistResultsToDisk(bool value, bool pinExistingTabs);
  void setResultsDiskOverride(const QString& tabID, std::optional<bool> value);
  // Whether the tab's outputs must be rebuilt from its results file.
  WendriftKit::Task<bool> needsHydration(QString tabID);
  WendriftKit::Task<void> hydrateTabIfNeeded(QString tabID);
  WendriftKit::Task<void> hydrateVisibleTabs();
  // The most recent task applying changed limits to the open engines, so that tests can await it.
  const std::optional<WendriftKit::Task<void>>& applyLimitsTask() const { return m_applyLimitsTask; }

  // ---- Per-tab view state and sidebar ----
  WendriftKit::Observable<QHash<QString, double>> assistantWidthByTab;
  WendriftKit::Observable<QHash<QString, double>> bottomHeightByTab;
  WendriftKit::Observable<QHash<QString, bool>> bottomOpenByTab;
  WendriftKit::Observable<QHash<QString, QString>> bottomSectionByTab;
  WendriftKit::Observable<QHash<QString, DocumentToastInfo>> documentToastByTab;

  // ---- Documents ----
  WendriftKit::Observable<QSet<QString>> diffViewTabs;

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

  SecretStoring& secretStore() const { return *m_secretStore; }
  // Connection passwords and private root certificates read from the secret store at launch.
  const QHash<QString, QString>& secrets() const { return m_secrets; }
  const QHash<QString, QString>& rootCASecrets() const { return m_rootCASecrets; }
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

  // ---- Connections (database/AppModel+Connections.cpp) ----
  WendriftKit::Observable<std::optional<ConnectionSheet>> connectionSheet;
  // The database service, made by the initializer and owned for the life of the model.
  DatabaseRunning& database() const { return *m_database; }
  // Whether the tab can run: its connection and the config to open it with (secrets from the
  // caches), or the reason it cannot. Never touches the secret store or the network.
  ConnectionReadiness connectionReadiness(const QString& tabID) const;
  // The cached schema of the first connection with that display name.
  std::optional<QList<SchemaTable>> schemaTables(const QString& connectionName) const;
  void setAppDefaultConnection(const std::optional<QString>& connectionID);
  void selectConnectionForActiveTab(const QString& connectionID);
  void setConnection(const QString& connectionID, const QString& tabID);
  // Writes the password (an empty one deletes it; a failed delete sets `keychainWarning`).
  // Throws SecretStoreError on a failed write; the cache is then unchanged.
  void storePassword(const QString& password, const QString& connectionID);
  void storeRootCA(const std::optional<QString>& pem, const QString& connectionID);
  bool isPasswordMissing(const Connection& connection) const;
  bool isRootCAMissing(const Connection& connection) const;
  // Saves the edited connection with its secrets; the error text when a secret could not be
  // written (nothing else changed then), none when saved.
  std::optional<QString> saveConnection(const Connection& connection, const QString& password,
                                        const std::optional<QString>& rootCA);
  // saveConnection with the keyring written on the pool: a keyring that asks to be unlocked, or
  // does not answer, leaves the windows working meanwhile. It completes even when no one awaits it.
  WendriftKit::Task<std::optional<QString>> saveConnectionInBackground(Connection connection, QString password,
                                                                       std::optional<QString> rootCA);
  void trashConnection(const QString& connectionID);
  void restoreConnection(const QString& connectionID);
  void applyConnectionLimit(const Connection& connection);
  void applyConnectionLimits();
  void setConnectTimeout(int seconds);
  void setAssistantQueryTimeoutEnabled(bool enabled);
  void setAssistantQueryTimeout(int seconds);

  // ---- Health checks (database/AppModel+Health.cpp) ----
  WendriftKit::Observable<QHash<QString, ConnectionHealth>> healthByConnection;
  // Records a query run's connection attempt.
  void updateConnectionHealth(const QString& connectionID, bool ok, const std::optional<QString>& message);
  // One health check of the connection: `checking`, a ping, the outcome.
  WendriftKit::Task<void> checkConnectionHealth(Connection connection);
  // Starts one check per connection and returns at once.
  void runHealthChecks();
  // Cancels the periodic loop; when on, runs a sweep and starts a new loop.
  void restartHealthChecks();
  void setHealthCheckEnabled(bool enabled);
  void setHealthCheckInterval(int seconds);
  bool wasHealthy(const QString& connectionID) const;
  // The notifications seam: raised when a healthy connection fails, dismissed when it succeeds.
  // Without hooks (the notifications store comes with its subsystem) nothing is shown.
  std::function<void(const QString& connectionID, const QString& name, const QString& message)> onConnectionDown;
  std::function<void(const QString& connectionID)> onConnectionUp;
  void notifyConnectionDown(const QString& connectionID, const QString& name, const QString& message);
  void dismissConnectionDown(const QString& connectionID);
  // The checks started by the last sweeps and single checks, so that tests can await them.
  const QList<WendriftKit::Task<void>>& healthCheckTasks() const { return m_healthCheckTasks; }

  // ---- Run engine services (activity/AppModel+Activity.cpp) ----
  // The profile that owns the tab, else the active profile; none without profiles.
  std::optional<ProfileSnapshot> profileSnapshot(const QString& tabID) const;
  // Transient notifications of runs, upserted by id, until the notifications store exists.
  WendriftKit::Observable<QList<AppNotification>> runNotifications;
  // "Run failed" / "Results ready" for a tab, unless the application is frontmost and the tab shown.
  void notifyRunFailed(const QString& tabID, const QString& cellID);
  void notifyResultsReady(const QString& tabID, const QString& table);

  // ---- What the assistant may do on a tab's connection (mcp/AppModel+ToolCapabilities.cpp) ----
  // Each capability is on unless the connection's level for it is deny; a tab without a
  // connection, or a connection without stored permissions, has the default permissions.
  WendriftAI::Capabilities toolCapabilities(const QString& tabID) const;

  // ---- Document undo and redo (documents/AppModel+DocumentHistory.cpp) ----
  // One step of the tab's document history; a step that moved the base version or the
  // parameters is announced over the document. True when anything changed.
  bool undoDocument(const QString& tabID);
  bool redoDocument(const QString& tabID);
  // Shows a short notice over the tab's document.
  void showDocumentToast(const QString& tabID, const QString& text, const QString& systemImage);

  // ---- Launch jobs and hooks ----
  // The launch purge job, so that tests can await it.
  const std::optional<WendriftKit::Task<void>>& launchPurgeTask() const { return m_launchPurgeTask; }
  // The check of the store file made after the launch load, so that tests can await it.
  const std::optional<WendriftKit::Task<void>>& storeCheckTask() const { return m_storeCheckTask; }

  // ---- Document store host (model/AppModel+ContentLoad.cpp) ----
  // True while an export of the tab runs or is being cancelled; such a tab starts no run.
  bool hasRunningExport(const QString& tabID) const;
  // Starts a job on the main thread that drops the tab's cached parameter option lists that its
  // parameters no longer use; returns at once.
  void parametersChanged(const QString& tabID);
  // The newest job parametersChanged started, so that tests can await it.
  const std::optional<WendriftKit::Task<void>>& parametersChangedTask() const { return m_parametersChangedTask; }
  // Keeps only the option lists the tab's query-backed parameters still use in its results
  // engine's cache.
  WendriftKit::Task<void> pruneParameterOptionCaches(QString tabID);

  // ---- Parameters: auto-run and staged values (parameters/AppModel+Parameters.cpp) ----
  // The parameter whose options editor is shown; none while it is closed.
  WendriftKit::Observable<std::optional<ParamOptionsSheet>> paramOptionsSheet;
  // After a live value changed: nothing while the tab's auto-run is off; otherwise the tab's
  // pending auto-run is cancelled and the document runs now, or, `debounced`, one second after
  // the last of a run of changes (on the model's clock).
  void scheduleParameterAutoRun(const QString& tabID, bool debounced);
  // Runs the tab's document now: a notebook all its cells, any other tab (or an unknown id) its
  // query.
  void runDocument(const QString& tabID);
  // Sets the tab's auto-run switch (an explicit entry, persisted); off cancels a pending run.
  void setParameterAutoRun(bool on, const QString& tabID);
  // The palette's "Save & Run": every staged list that differs from the parameter's current value
  // becomes its live value (scheduling the debounced auto-run and queueing the mirror); with
  // `run` the document runs now whatever changed and whatever the switch says.
  void applyStagedParameterValues(const QHash<QString, QStringList>& staged, const QString& tabID, bool run);
  // An inline option text's values: one per line (any line break), trimmed, blank ones dropped.
  static QStringList inlineOptionValues(const QString& text);
  // Whether the tab has a debounced auto-run waiting.
  bool hasPendingParameterAutoRun(const QString& tabID) const { return m_paramAutoRunTasks.contains(tabID); }
  // ---- Parameters: the assistant's specs and change sets (parameters/AppModel+ParameterTool.cpp,
  // parameters/AppModel+ParamDiff.cpp) ----
  // The specs validated in order, keeping the id of the tab's parameter of the same name; the
  // first failure (also a name that an earlier spec produced) is the result.
  ParamToolResult<QList<DocumentParameter>> validatedParameters(const QList<nlohmann::json>& specs,
                                                                       const QString& tabID) const;
  // Makes the specs the tab's whole parameter set (removing, adding, updating and ordering
  // through the document store) and returns the summary; on a failure nothing changes and the
  // failure is the result.
  ParamToolResult<QString> applyParameterSpecs(const QList<nlohmann::json>& specs, const QString& tabID);
  // The tab's parameters as specs, one JSON object text each, in panel order.
  QList<QString> parameterSpecs(const QString& tabID) const;
  // "\n\nParameters:\n" and one line per parameter; empty without parameters.
  QString parametersDescription(const QString& tabID) const;
  // Whether the valid specs among `specs` would change the tab's parameters.
  bool parameterSpecsChangeParameters(const QList<nlohmann::json>& specs, const QString& tabID) const;
  // What the parameter cards mark: against a pending suggestion's specs while the tab is under
  // review, against its base version while it is in diff view; none when nothing differs.
  std::optional<ParameterChangeSet> parameterChanges(const QString& tabID) const;

  // ---- Parameters: option queries (parameters/AppModel+Parameters.cpp) ----
  // The runs in flight by their activity session id, each from its start until its outcome is in.
  QHash<QString, ParamQueryOp> paramQueryOps;
  // The run history the option queries write to; made on first use.
  ActivityLog& activityLog();
  // Runs the parameter's option query on the tab's connection now, as one read-only statement
  // with the statement time-out of the parameter (5 to 300 seconds) after the connection's
  // setup statements, streams its rows into a scratch table of the tab's results engine and
  // hands them to the option cache. Records an activity session "Options for :name". Never
  // fails: a failure is the outcome's sentence, and the cached list stays as it was.
  WendriftKit::Task<ParamOptionsOutcome> runParameterOptionQuery(DocumentParameter parameter, QString tabID);
  // The panel's "Reload options": runs a query-sourced parameter's option query, marking the
  // parameter in reloadingParamOptions meanwhile.
  WendriftKit::Task<void> reloadParameterOptions(DocumentParameter parameter, QString tabID);
  // Stops the run of that activity session, if one is in flight.
  void stopParameterOptionQuery(const QString& sessionID);
  // Stops the schema load that opened that activity session, if it still runs; other loads, also
  // of connections with the same name, go on.
  void stopSchemaLoad(const QString& sessionID);
  // Cancels every run of the tab and waits for them.
  WendriftKit::Task<void> cancelParameterQueries(QString tabID);

  // ---- Parameters: option lists cached in the tab's results engine
  // (parameters/AppModel+ParamOptionsCache.cpp) ----
  // The connection's id, U+0001 and the trimmed option SQL; none unless the parameter's options
  // come from a query and the tab has a connection.
  std::optional<QString> parameterOptionsCacheKey(const DocumentParameter& parameter, const QString& tabID) const;
  // Moves the first column of `rawTable` (non-empty texts, in row order) into the cache under
  // `key` with its lifetime, and drops the raw table, all in one transaction; returns how many
  // options the key now holds (0 without an engine). Throws the engine's error, and then the
  // previous list and its freshness stand.
  WendriftKit::Task<std::int64_t> cacheParameterOptions(QString rawTable, QString key, QString tabID,
                                                        std::int64_t ttlSeconds);
  // Whether the key's list is younger than its lifetime (a lifetime of 0 never is).
  WendriftKit::Task<bool> parameterOptionsAreFresh(QString key, QString tabID);
  // Runs the option query when the parameter's cached list is missing or stale; waits for it.
  WendriftKit::Task<void> refreshParameterOptionsIfStale(QString tabID, DocumentParameter parameter);
  // One page of options in list order (a search keeps those containing it, case-insensitively)
  // and the number of options the search keeps. Failures give the empty page and 0.
  WendriftKit::Task<QStringList> parameterOptionsPage(QString tabID, DocumentParameter parameter, QString search,
                                                      std::int64_t offset, std::int64_t limit);
  WendriftKit::Task<std::int64_t> parameterOptionsCount(QString tabID, DocumentParameter parameter, QString search);

  // Where runDocument sends a run until the run engine takes them; tests count runs through it.
  void setDocumentRunner(std::function<void(const QString& tabID, bool notebook)> runner) {
    m_documentRunner = std::move(runner);
  }

  // ---- Document chrome (documents/AppModel+DocumentChrome.cpp) ----
  // True while the tab shows its diff view or reviews a pending assistant suggestion.
  bool isReviewingSuggestion(const QString& tabID) const;
  // "Assistant is disabled in the MCP profile" for a tab of the profile "mcp"; none otherwise.
  std::optional<QString> assistantDisabledReason(const QString& tabID) const;

  // ---- Windows and their saved layout (shell/AppModel+Windows.cpp) ----
  // Registered windows in registration order, the key window's, and one owner per document tab.
  QList<QPointer<WindowState>> windowStates;
  QPointer<WindowState> focusedWindowState;
  WendriftKit::Observable<QHash<QString, QUuid>> documentOwnerByTab;
  QList<WindowRecord> pendingWindowRestores;
  int windowRestoreCount = 0;
  bool didKickoffWindowRestore = false;
  void registerWindow(WindowState& window);
  void unregisterWindow(WindowState& window);
  void focusWindow(WindowState& window);
  // The window's active tab; none given: the focused window's, else the model's.
  std::optional<QString> activeTabID(const WindowState* window) const;
  std::optional<SessionTab> activeTab(const WindowState* window) const;
  bool isDocumentOwner(const QString& tabID, const WindowState& window) const;
  void claimDocumentOwnership(const std::optional<QString>& tabID, const WindowState& window);
  void releaseDocumentOwnership(const std::optional<QString>& tabID, const WindowState& window);
  void releaseAllDocumentOwnership(const WindowState& window);
  bool takeDocumentOwnership(const QString& tabID, const WindowState& window);
  void loadPendingWindowRestores(const std::optional<QString>& json);
  // Writes the layout 0.4 s after the last request, once the saved windows are all restored.
  void scheduleWindowLayoutSave();
  // The quit: writes the layout of the windows open now; no layout save runs after.
  void saveWindowLayoutForQuit();
  bool windowLayoutSavePending() const { return m_windowLayoutSave && m_windowLayoutSave->isPending(); }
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

  // ---- Per-tab view state and document toasts (shell/AppModel+ViewState.cpp) ----
  // The open state and section are saved at once; the sizes 0.4 s after a tab's last change.
  void setBottomOpen(bool open, const QString& tabID);
  void setBottomSection(const QString& section, const QString& tabID);
  void setBottomHeight(double height, const QString& tabID);
  void setAssistantWidth(double width, const QString& tabID);
  void scheduleViewStateSave(const QString& tabID);
  bool viewStateSavePending(const QString& tabID) const;
  // A notebook's panel is its console (missing: closed); a query tab's `bottomOpenByTab`
  // (missing: open).
  void toggleBottomPanel(const QString& tabID, bool isNotebook);
  // Steps the tab's bottom-panel section through its kind's six sections; never opens the panel.
  void cycleBottomSection(const QString& tabID, int step, bool isNotebook);
  // The app-wide sidebar width, saved 0.4 s after the last change.
  void setSidebarWidth(double width);
  bool sidebarSavePending() const;
  // What an undo or redo did to the parameters, as its toast says it.
  static QString parameterChangeSummary(const QList<DocumentParameter>& before, const QList<DocumentParameter>& after);

 private:
  std::unordered_map<QString, std::unique_ptr<WendriftKit::Debouncer>> m_viewStateSaveTasks;
  std::unique_ptr<WendriftKit::Debouncer> m_sidebarSaveTask;
  QHash<QString, int> m_toastTokenSeq;

 public:

 private:
  void writeWindowLayout();
  std::unique_ptr<WendriftKit::Debouncer> m_windowLayoutSave;
  bool m_windowLayoutFrozen = false;

 public:
  // --- persistence (model/AppModel+Persistence.cpp) ---
  // Write-behind changes (store/PersistChange.h), each reading its owner's values now. Saving is
  // the persistence service's, the settings and their table the settings service's. Main thread
  // only.
  using PersistChange = Wendrift::PersistChange;

  // Made by the initializer and owned for the life of the model.
  SettingsService& settingsService() const { return *m_settingsService; }
  PersistenceService& persistenceService() const { return *m_persistenceService; }

  // Queues the writes of one change, reading the values now; nothing without a store.
  void persistChange(const PersistChange& change) override;
  // Queues the whole workspace and the settings table; nothing without a store.
  void persistWorkspace();
  // Appearance setters (ui/AppModel+Appearance.cpp): each does nothing for an unchanged value,
  // else sets, applies, persists.
  void applyTheme(const QString& themeID);
  void setHighlightColorMode(HighlightColorMode mode);
  void setHighlightColorHex(std::uint32_t hex);
  void setFontSizeStepIndex(int step);
  // Until the user picks a theme on this machine, the palette follows the desktop's light or
  // dark preference; the initializer starts that following, and the profile accent's.
  void followAppearanceSources();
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

 private:
  // A decoded appearance setting reaches the theme holder (ui/AppModel+Appearance.cpp).
  void applyDecodedAppearance(const QString& key);
  void persistCell(const QString& tabID, const QString& cellID);
  void persistStructure(const QString& tabID);

  // Before the stores below, so that they outlive them.
  std::unique_ptr<SettingsService> m_settingsService;
  std::unique_ptr<PersistenceService> m_persistenceService;
  std::unique_ptr<SchemaStore> m_schemaStore;
  std::unique_ptr<DocumentStore> m_documentStore;
  std::unique_ptr<WendriftAI::ChatEngine> m_chatEngine;
  // After the document store and chat engine it fills, so that it goes first.
  std::unique_ptr<ContentLoadService> m_contentLoadService;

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
  void loadSecrets();
  void chooseBackendEnvironment(const LoadedState* state);
  void restoreLoadedState(const LoadedState& state);
  void restoreWorkspace(const LoadedState& state);
  void startLaunchJobs();
  static SaveFailure saveFailureForLoadError(const std::exception_ptr& error);
  void applyEngineLimits();

  // Tab operations' helpers (AppModel+Tabs.cpp).
  QDateTime wallNow() const;
  bool hasProfile(const QString& profileID) const;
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
  void persistParamAutoRun(const QString& tabID);
  void persistBaseVersion(const QString& tabID);
  void persistDeleteSchema(const QString& connectionID);

  // Set once by the initializer.
  std::unique_ptr<Store> m_store;
  struct ConnectionSecretWrites;
  std::optional<QString> passwordToSave(const QString& connectionID, const QString& password) const;
  std::optional<QString> finishSavingConnection(const Connection& connection, const QString& password,
                                                const std::optional<QString>& rootCA,
                                                const ConnectionSecretWrites& writes);
  std::shared_ptr<SecretStoring> m_secretStore;
  std::unique_ptr<WendriftKit::Clock> m_ownedClock;
  WendriftKit::Clock* m_clock = nullptr;
  BackendEnvironment m_launchQuorvaneEnv = BackendEnvironment::integration;
  QString m_backendAppKey;

  QHash<QString, QString> m_secrets;
  QHash<QString, QString> m_rootCASecrets;
  std::shared_ptr<DatabaseRunning> m_database;
  WendriftKit::ScopedTask m_healthCheckTask;
  QList<WendriftKit::Task<void>> m_healthCheckTasks;
  void recordHealth(const QString& connectionID, const QString& name, bool ok, std::optional<std::int64_t> latencyMs,
                    const std::optional<QString>& message, bool wasHealthyBefore);
  void startHealthCheck(const Connection& connection);
  QHash<QString, QString> m_pendingActiveChats;

  std::unordered_map<QString, WendriftKit::ScopedTask> m_paramAutoRunTasks;
  std::optional<WendriftKit::Task<void>> m_launchReconcileTask;
  std::unique_ptr<AnalysisStore> m_analysisStore;
  WendriftKit::ScopedTask m_memoryPollTask;
  WendriftKit::ScopedTask m_compactionSweepTask;
  std::optional<WendriftKit::Task<void>> m_applyLimitsTask;
  std::optional<WendriftKit::Task<void>> m_visibleHydrationTask;
  std::optional<WendriftKit::Task<void>> m_launchPurgeTask;
  std::optional<WendriftKit::Task<void>> m_storeCheckTask;
  std::optional<WendriftKit::Task<void>> m_parametersChangedTask;
  std::function<void(const QString&, bool)> m_documentRunner;
  std::unique_ptr<ActivityLog> m_activityLog;
  // An inline option list after the picker's search (not trimmed; case-insensitive).
  static QStringList inlineOptions(const DocumentParameter& parameter, const QString& search);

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
  // A paged reader over the statement's result table in the tab's open results engine; none when
  // the statement has no counted result, no table or the engine is not open.
  std::optional<ResultsPageSource> resultPageSource(const QString& tabID, const StatementResult& statement) const;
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
  // ---- The assistant's query road (query/AppModel+RunQuery.cpp) ----
  // The live MCP session ids; a tool call whose chat id is one of them comes from an outside agent.
  WendriftKit::Observable<QSet<QString>> mcpSessions;
  // `run_query`: one read-only statement on the tab's connection, checked by the read-only guard
  // and the table rules, run on its own session inside a read-only transaction with the
  // statement time-out, its rows streamed into the tab's assistant engine and kept there as a
  // registered table. Every outcome is the reply text; never throws.
  WendriftKit::Task<QString> runAdHocQuery(QString sql, ToolContext context);
  // True for a statement the server stopped at its statement time-out (SQLSTATE 57014).
  static bool isStatementTimeout(const std::exception_ptr& error);
  QString timeoutReply(const QString& tabID, const QString& chatID) const;
  QString errorReply(const QString& message, const QString& tabID, const QString& chatID) const;
  // Renames the staged result to `finalName`, registers it under the tool call id and keeps the
  // newest 20; on a failure both tables are dropped and the error thrown.
  WendriftKit::Task<void> materializeAIResult(std::shared_ptr<AnalysisEngine> engine, QString staged, QString finalName,
                                              QString cellID, QString sql);
  // Tests only: sends the statement without the read-only guard, so that the server's own fences
  // (the read-only transaction, the one-statement protocol) can be shown to hold alone.
  bool adHocGuardSkippedForTesting = false;

  // ---- Results-engine tools for the assistant (query/AppModel+ResultsTools.cpp) ----
  WendriftKit::Task<QString> queryResultsTool(QString sql, QString tabID, QString chatID);
  WendriftKit::Task<QString> listResultsTablesTool(QString tabID);
  WendriftKit::Task<QString> describeResultsTableTool(QStringList tables, QString tabID);

  // ---- Schema tools for the assistant (query/AppModel+SchemaTools.cpp) ----
  struct SchemaLookup {
    std::optional<Connection> connection;  // set when found
    QList<SchemaTable> tables;
    QString message;  // set when failed
  };
  // The tab's connection and its cached tables, loaded (and cached) when missing.
  WendriftKit::Task<SchemaLookup> schemaForTool(QString tabID);
  WendriftKit::Task<QString> listTablesTool(QString tabID);
  WendriftKit::Task<QString> describeTableTool(QStringList tables, QString tabID);
  WendriftKit::Task<QString> searchPartitionsTool(QString table, std::optional<QString> query, QString tabID);

 private:
  struct AdHocRun;
  WendriftKit::Task<QString> executeAdHocQuery(AdHocRun run);
  // Loads the connection's tables for a tool and caches them (stamp, refresh time, persisted);
  // throws the load's error.
  WendriftKit::Task<QList<SchemaTable>> loadAndCacheSchema(Connection connection, ConnectionConfig config);
  ConnectionPermissions permissions(const QString& connectionID) const;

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
  // ---- Query approvals of the assistant's chats (assistant/AppModel+Approvals.cpp) ----
  // The `run_query` of each chat that waits for the user; at most one per chat, memory only.
  WendriftKit::Observable<QHash<QString, PendingApproval>> pendingApprovalsByChat;
  // Parks a pending approval for the chat, posts its notification and returns the decision.
  // Cancelling the waiting task withdraws the approval and answers deny.
  WendriftKit::Task<ApprovalDecision> requestApproval(QString sql, QSet<QString> askTables, QString connection,
                                                      QString chatID, QString toolCallID);
  // The pending approval of a tool call.
  std::optional<PendingApproval> pendingApproval(const QString& id) const;
  // The user's decision on a tool call's approval; alwaysAllow first sets each asked table to
  // auto. An id that is not pending does nothing.
  void resolveApproval(const QString& id, ApprovalDecision decision);
  // Any thread: withdraws the chat's pending approval (answered deny) on the main thread.
  void cancelApproval(const QString& chatID);
  void cancelApprovalNow(const QString& chatID);
  // True while the chat has a pending approval.
  bool isAwaitingUser(const QString& chatID) const;
  // "Approval needed" for the approval's chat, and its removal.
  void notifyApprovalNeeded(const PendingApproval& approval);
  void dismissApproval(const QString& ref);

  // ---- Query approvals of outside agents (mcp/AppModel+MCPApprovals.cpp) ----
  WendriftKit::Observable<QHash<QString, MCPApproval>> pendingMCPApprovals;
  // The approval the approval modal shows; the modal is on screen exactly while it is set.
  WendriftKit::Observable<std::optional<MCPApproval>> mcpApprovalPrompt;
  // Session id + "|" + connection id → tables granted to that session; memory only.
  QHash<QString, QSet<QString>> mcpTableGrants;
  // How long a `run_query` of an MCP session holds for the user's decision.
  std::chrono::nanoseconds mcpApprovalHold = std::chrono::seconds(45);
  struct MCPApprovalRequest {
    QString id;
    // For the agent: the tables, the approval link and how to wait for the decision.
    QString reply;
  };
  MCPApprovalRequest requestMCPApproval(const QString& sql, const QSet<QString>& askTables, const QString& connection,
                                        const QString& sessionID);
  // The decision, or none when the approval is not pending, a newer wait took over, the hold
  // passed or the approval expired.
  WendriftKit::Task<std::optional<MCPApprovalDecision>> awaitMCPApproval(QString id, std::chrono::nanoseconds upTo);
  bool expireMCPApprovalIfNeeded(const QString& id);
  bool openMCPApprovalPrompt(const QString& id);
  // The approval link's callback: opens the prompt and, when it opened, brings the app to the
  // front. False for an unknown or expired approval.
  bool presentMCPApproval(const QString& id);
  // Set by the shell: asks for the user's attention when the app is not the active one (the
  // window's urgency hint); with `activate` it first raises the windows and activates the last.
  std::function<void(bool activate)> requestUserAttention;
  void resolveMCPApproval(const QString& id, MCPApprovalDecision decision);
  void resumeMCPApprovalWaiter(const QString& id, std::optional<MCPApprovalDecision> decision);
  QSet<QString> mcpGrantedTables(const QString& sessionID, const QString& connection) const;
  // wendrift://mcp-approval/<id> opens that approval's prompt; other URLs are ignored.
  void handleApprovalURL(const QUrl& url);
  // With a level, the table's rule on the connection becomes that level; without, the rule goes.
  // Stored and persisted at once.
  void setTableAccess(std::optional<ToolPermission> level, const QString& table, const QString& connectionID);

 private:
  QHash<QString, WendriftKit::Continuation<std::optional<MCPApprovalDecision>>> m_mcpApprovalWaiters;
  QHash<QString, QUuid> m_mcpWaiterTokens;
  std::unordered_map<QString, WendriftKit::ScopedTask> m_mcpHoldTasks;
  WendriftKit::Task<void> endMCPWaitAfter(QString id, QUuid token, std::chrono::nanoseconds hold);
};

}  // namespace Wendrift
