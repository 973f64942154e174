#include "model/AppModel+Backup.h"
#include "model/ModelSync.h"
#include "export/ExportService.h"
#include "sync/SyncService.h"
#include "model/AppModel+Export.h"
#include "model/ModelMCP.h"
#include "model/AppModel.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

#include <typeinfo>

#include <WendriftKit/Executor.h>
#include <WendriftKit/LoggingParts.h>

#include <WendriftAI/AITransportConfig.h>
#include <WendriftAI/ChatEngine.h>

#include "BuildSettings.h"
#include "database/InMemorySecretStore.h"
#include "documents/run/DocumentStoreHost.h"
#include "activity/ActivityLog.h"
#include "documents/DocumentStore.h"
#include "parameters/ParametersService.h"
#include "results/AnalysisStore.h"
#include "results/service/ResultsService.h"
#include "database/KeychainSecretStore.h"
#include "database/LiveDatabase.h"
#include "model/AccountServices.h"
#include "model/AppearanceService.h"
#include "account/QuorvaneSession.h"
#include "model/AppModel+EditSuggestions.h"
#include "model/AppModel+NotebookSuggestions.h"
#include "model/AppModel+Providers.h"
#include "model/ModelNotifications.h"
#include "model/BackendIdentity.h"
#include "model/ChatEngineHostAdapter.h"
#include "model/SettingsPageServices.h"
#include "model/BackendRequestHeaders.h"
#include "schema/SchemaStore.h"
#include "settings/SettingsService.h"
#include "store/LoadedState.h"
#include "store/MetaKeys.h"
#include "store/Store.h"
#include "store/StoreError.h"
#include "store/service/ContentLoadService.h"
#include "store/service/PersistenceService.h"

namespace Wendrift {

namespace {

const QString kKeychainService = QStringLiteral("com.wendrift.app");

QString metaPrefixRest(const QString& key, const QString& prefix) { return key.mid(prefix.size()); }

QString skippedRowsText(Store::SkippedRow kind, int count) {
  const char* one = "One saved chat couldn’t be read and was skipped.";
  const char* many = "%1 saved chats couldn’t be read and were skipped.";
  if (kind == Store::SkippedRow::message) {
    one = "One saved chat message couldn’t be read and was skipped.";
    many = "%1 saved chat messages couldn’t be read and were skipped.";
  } else if (kind == Store::SkippedRow::cell) {
    one = "One saved cell couldn’t be read and was skipped.";
    many = "%1 saved cells couldn’t be read and were skipped.";
  }
  return count == 1 ? QString::fromUtf8(one) : QString::fromUtf8(many).arg(count);
}

// Walks the meta map once and hands every entry whose key begins with `prefix` to `apply` with the
// id after the prefix.
template <class F>
void forEachMetaEntry(const QHash<QString, QString>& meta, const QString& prefix, F&& apply) {
  for (auto it = meta.cbegin(); it != meta.cend(); ++it) {
    if (it.key().startsWith(prefix)) apply(metaPrefixRest(it.key(), prefix), it.value());
  }
}

// The work that ends before the shutdown flush: the runs, whose last events are written with
// everything else, then the results files that must not outlive the session.
WendriftKit::Task<void> endWorkForShutdown(QPointer<AppModel> model) {
  if (!model) co_return;
  co_await model->documentStore().runs().stopAllRunsAndWait();
  if (!model) co_return;
  // The replies end before the flush, so that what they stored last is written with the rest.
  model->chatEngine().stopAll();
  co_await model->chatEngine().awaitAll();
  if (!model) co_return;
  co_await model->resultsService().discardResultsFilesAtQuit();
}

// What the launch load leaves: the state read and the store kept, or the error that makes the
// session temporary (the store is then dropped).
struct LaunchLoad {
  std::optional<LoadedState> state;
  std::unique_ptr<Store> store;
  std::exception_ptr error;
  bool handedIn = false;  // a store was handed in without an error of its own
};

// Reads the store handed in, deferring the cells' sources; a store that applied migrations of a
// newer enum catalog than this build knows is refused whole.
LaunchLoad loadAtLaunch(std::unique_ptr<Store> store, std::exception_ptr storeError) {
  LaunchLoad launch;
  launch.handedIn = store != nullptr && !storeError;
  if (storeError) {
    launch.error = storeError;
    return launch;
  }
  if (!store) return launch;
  try {
    LoadedState state = store->load(/*deferring=*/true);
    QStringList refused;
    for (const QString& id : store->unknownAppliedMigrations()) {
      if (id.startsWith(QLatin1String("enumcatalog-v"))) refused.append(id);
    }
    if (refused.isEmpty()) {
      launch.state = std::move(state);
      launch.store = std::move(store);
    } else {
      launch.error = std::make_exception_ptr(StoreError::databaseNewerThanApp(refused));
    }
  } catch (...) {
    const QStringList unknown = store->unknownAppliedMigrations();
    launch.error = unknown.isEmpty() ? std::current_exception()
                                     : std::make_exception_ptr(StoreError::databaseNewerThanApp(unknown));
  }
  return launch;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

AppModel::AppModel() {
  Dependencies deps;
  try {
    deps.store = Store::openDefault();
  } catch (...) {
    deps.storeError = std::current_exception();
  }
  initialize(std::move(deps));
}

AppModel::AppModel(Dependencies deps) { initialize(std::move(deps)); }

AppModel::~AppModel() = default;

void AppModel::initialize(Dependencies deps) {
  m_clock = deps.clock ? deps.clock : &WendriftKit::Clock::system();
  createFoundingServices();
  LaunchLoad launch = loadAtLaunch(std::move(deps.store), deps.storeError);
  m_store = std::move(launch.store);
  const std::shared_ptr<DatabaseRunning> database =
      deps.database ? std::move(deps.database) : std::make_shared<LiveDatabase>();
  createStoreServices(database);
  createConnectionServices(std::move(deps.secretStore), database);
  // The backend environment, application key and identification headers, then the backend
  // session over them, which is also the chat's credentials unless the caller gave some
  // (model/AppModel+Account.cpp).
  chooseBackendEnvironment(launch.state ? &*launch.state : nullptr);
  createAccountServices(*this, deps.liveBackend, std::move(deps.chatCredentials), std::move(deps.backend));
  restoreAtLaunch(launch.state ? &*launch.state : nullptr);
  createLinkedServices(deps.liveBackend);
  // Runs a previous launch left open are ended, then the oldest sessions beyond the limit go.
  activityLog().closeOpenSessions();
  activityLog().pruneSessions();
  startLaunchJobs();
  if (launch.handedIn && m_store) watchStore();
  // The save-failure notice of a temporary session.
  if (launch.error) m_persistenceService->saveError.set(saveFailureForLoadError(launch.error));
  startBackgroundLoops();
  // The deferred second phase of the launch load, into the document store and the chat engine.
  if (launch.handedIn) m_contentLoadService->startHydration();
}

// Initial values are the members' own. The settings, the results service (which owns the
// results-engine store), the empty notifications store, the settings page's places, the per-tab
// view state and the windows come first: everything after leans on them.
void AppModel::createFoundingServices() {
  // The settings' initial values are the service's own; a decoded engine limit reaches the
  // engines, a decoded appearance value the theme holder.
  m_settingsService = std::make_unique<SettingsService>(*this);
  AppearanceService& appearance = m_services.emplace<AppearanceService>(
      *m_settingsService, *this,
      AppearanceService::Profiles{profiles, activeProfileID, [this] { return activeProfile().accentHex; }});
  m_settingsService->onSettingDecoded = [this, &appearance](const QString& key) {
    if (key == QLatin1String("duckdbMemoryLimit") || key == QLatin1String("duckdbTempLimit")) {
      m_resultsService->applyEngineLimits();
    } else {
      appearance.applyDecodedAppearance(key);
    }
  };
  createResultsService();
  createNotificationsServices(*this);
  createSettingsPageServices(*this);
  SettingsService& settings = *m_settingsService;
  m_tabViewStateService =
      std::make_unique<TabViewStateService>(*m_clock, *this, settings.sidebarWidth, [this](const QString& tabID) {
        documentStore().runs().setConsoleOpen(!documentStore().runs().notebookConsoleOpenByTab->value(tabID, false), tabID);
      });
  m_windowsService = std::make_unique<WindowsService>(
      *m_clock, *this,
      WindowsService::Links{activeProfileID, activeTabByProfile, settings.sidebarHidden, settings.sidebarWidth,
                            settings.assistantPinned, [this](const WindowState* window) { return activeTabID(window); },
                            [this](const QString& tabID) { return !documentStore().runs().sessionsForTab(tabID).isEmpty(); }});
}

// The write-behind queue over the store kept, the schema and document stores over the database
// service, and the services over them: parameters, the assistant's tools and approvals, exports
// and backups.
void AppModel::createStoreServices(const std::shared_ptr<DatabaseRunning>& database) {
  PersistenceService::Hooks saveHooks;
  saveHooks.writeTab = [this](const QString& tabID, bool sync) { persistTab(tabID, sync); };
  saveHooks.deferWhilePending = [this](const QString& tabID) {
    return m_contentLoadService->deferWhilePending(tabID);
  };
  saveHooks.cellSource = [this](const NotebookCellRef& ref) -> std::optional<QString> {
    const auto& documents = m_documentStore->documentsByTab.get();
    const auto document = documents.constFind(ref.tabID);
    if (document == documents.cend()) return std::nullopt;
    for (const auto& cell : document->cells) {
      if (cell.id == ref.cellID) return cell.source;
    }
    return std::nullopt;
  };
  saveHooks.notebookSetupSQL = [this](const QString& tabID) {
    return m_documentStore->runs().notebookSetupSQLByTab->value(tabID);
  };
  saveHooks.discardDeferredWrite = [this](const QString& tabID) {
    m_contentLoadService->discardDeferredWrite(tabID);
  };
  saveHooks.endWorkForShutdown = [this] { return endWorkForShutdown(QPointer<AppModel>(this)); };
  m_persistenceService = std::make_unique<PersistenceService>(m_store.get(), *m_clock, std::move(saveHooks));
  m_schemaStore = std::make_unique<SchemaStore>(database);
  m_schemaStoreHost = makeSchemaStoreHost();
  m_schemaStore->setHost(m_schemaStoreHost.get());
  createContentServices();
  // The parameters service, over the document store, the results engines and the database
  // service; the launch load below restores its auto-run switches.
  ParametersService::Hooks parameterHooks;
  parameterHooks.connection = [this](const QString& tabID) { return connection(tabID); };
  // The connections service is made after this one: the hook reaches it when it runs.
  parameterHooks.connectionReadiness = [this](const QString& tabID) {
    return m_connectionsService->connectionReadiness(tabID);
  };
  parameterHooks.profileSnapshot = [this](const QString& tabID) { return profileSnapshot(tabID); };
  parameterHooks.isNotebook = [this](const QString& tabID) {
    const SessionTab* tab = findLiveTab(tabID, nullptr);
    return tab && tab->kind == TabKind::notebook;
  };
  m_parametersService =
      std::make_unique<ParametersService>(*m_documentStore, analysisStore(), *database, activityLog(), *m_clock,
                                          *this, suggestionReviewTabs, diffViewTabs, std::move(parameterHooks));
  // The assistant's tools and approvals, over the stores, the database service and the model.
  createAssistantServices(database);
  // Exports of the tabs' results, over the document store's run chains and the results engines.
  createExportServices(*this);
  // Backups of profiles to a file and their restore as fresh copies.
  createBackupServices(*this);
}

// The secret store and connection secrets, with the connections service that holds them over the
// database service; then the find in editors and the schema refresh over the saved connections.
void AppModel::createConnectionServices(std::shared_ptr<SecretStoring> secretStore,
                                        std::shared_ptr<DatabaseRunning> database) {
  m_connectionsService = std::make_unique<ConnectionsService>(
      secretStore ? std::move(secretStore) : makeSecretStore(), std::move(database), m_store.get(),
      *m_clock, *this, ConnectionsService::Settings{m_settingsService->connectTimeout, m_settingsService->healthCheckEnabled,
                                                   m_settingsService->healthCheckInterval},
      ConnectionsService::TabLookups{[this](const QString& tabID) { return connection(tabID); },
                                     [this](const QString& tabID) { return tabConnectionIsMissing(tabID); }});
  // Read aside: nothing of the first window waits for the keyring.
  m_connectionsService->startReadingSecrets();
  m_editorFindService = std::make_unique<EditorFindService>([this](const QString& tabID) {
    const std::optional<SessionTab> found = tab(tabID);
    return found && (found->kind == TabKind::query || found->kind == TabKind::notebook);
  });
  // The schema refresh over the schema store and the saved connections; it starts with the
  // background loops below.
  m_schemaRefreshService = std::make_unique<SchemaRefreshService>(
      *m_schemaStore, m_connectionsService->connections,
      SchemaRefreshService::Settings{m_settingsService->schemaRefreshEnabled, m_settingsService->schemaRefreshInterval},
      activityLog(), *m_clock, *this, [this] { return profileSnapshot(QString()); });
}

// The launch load restored, or a fresh workspace; then what follows from it: the onboarding flag,
// the active tabs, the results engines' places and limits.
void AppModel::restoreAtLaunch(LoadedState* loaded) {
  if (loaded) {
    // Moved, not shared with the loaded state: the prune below would otherwise copy every event.
    activityLog().load(std::move(loaded->events), std::move(loaded->prunedSessions));
    restoreLoadedState(*loaded);
    restoreDocumentState(*loaded);
    restoreNotifications(*this, *loaded);
  }
  if (loaded && !loaded->profiles.isEmpty()) {
    restoreWorkspace(*loaded);
  } else {
    profiles.set({});
    activeProfileID.set(QString());
    tabsByProfile.set({});
    activeTabByProfile.set({});
    persistWorkspace();
  }

  // The onboarding flag: on unless a profile other than "mcp" exists.
  bool hasOwnProfile = false;
  for (const Profile& profile : profiles.get()) {
    if (profile.id != kMCPProfileID) hasOwnProfile = true;
  }
  onboardingActive.set(!hasOwnProfile);

  // Active tabs that name a tab their profile no longer holds fall back to its first tab.
  activeTabByProfile.modify([this](QHash<QString, QString>& active) {
    const auto& lists = tabsByProfile.get();
    for (auto it = active.begin(); it != active.end(); ++it) {
      if (it.value().isEmpty()) continue;
      const QList<SessionTab> list = lists.value(it.key());
      const bool present = std::any_of(list.cbegin(), list.cend(),
                                       [&](const SessionTab& tab) { return tab.id == it.value(); });
      if (!present) it.value() = list.isEmpty() ? QString() : list.first().id;
    }
  });

  // Results engines: the results files live in "engines"; the limits reached the store as the
  // settings were restored. A session that writes nothing keeps no results root, so its launch
  // reconcile (which sees none of the user's tabs) never touches the files on disk. The
  // ephemeral engines' folder is removed now.
  if (m_store) {
    analysisStore().setResultsDiskRoot(QDir(applicationSupportDirectory()).filePath(QStringLiteral("engines")));
    // Exports note their folders beside; the notes a killed run left are swept with the loops.
    service<ExportService>().setLeftoverLedger(QDir(applicationSupportDirectory()).filePath(QStringLiteral("export-jobs")));
  }
  m_resultsService->applyEngineLimits();
  removeEphemeralEngines();
}

// The services that link the others, each made once what it joins is there.
void AppModel::createLinkedServices(bool liveBackend) {
  // Sync: the engine attaches over the folder the user chose, when there is one.
  createSyncServices(*this);
  service<SyncService>().attachAtLaunch();
  // MCP server when switched on.
  createMCPServices(*this);
  // Its token is in the keyring.
  m_connectionsService->whenSecretsRead([this] { startMCPServerIfEnabled(*this); });
  // Host links: the chat engine's now; the provider store's once the session has started.
  m_chatEngine->setHost(makeChatEngineHost(*this));
  // Backend start-up for a live backend: the session reads the stored sign-in and follows it.
  startAccountServices(*this, liveBackend);
  createProviderServices(*this);
  createEditSuggestionServices(*this);
  createNotebookSuggestionServices(*this);
  // The document store's host now; the notifications store's with its hooks below.
  m_documentStoreHost = makeDocumentStoreHost();
  m_documentStore->host = m_documentStoreHost.get();
  // The notification hooks (the store's host and fire hook, the desktop notifier's click, the
  // other services' notices) and the did-become-active observer.
  connectNotifications(*this);
}

// The write-failure callbacks of a store handed in. A failure recorded before them (the launch
// load's clean-up, a file that opened read-only) is reported now. Then the store file is checked
// off the main thread, before the deferred phase reads from it.
void AppModel::watchStore() {
  QPointer<AppModel> weak(this);
  m_store->setOnWriteFailure([weak](const std::exception& error) {
    if (weak) weak->persistenceService().reportWriteFailure(error);
  });
  m_store->setOnWriteRejected([weak](const std::exception& error) {
    if (weak) weak->persistenceService().reportRejectedWrite(error);
  });
  m_store->setOnRowsSkipped([weak](Store::SkippedRow kind, int count) {
    if (weak) weak->persistenceService().skippedRowsNotice.set(skippedRowsText(kind, count));
  });
  m_storeCheckTask = m_store->checkIntegrity();
}

// The background loops: the theme accent and the desktop's appearance, the health checks (once
// the secrets are read; the connection limits are set as that read lands, the limiter keying a
// connection by its password too), memory polling, the compaction sweep, the schema refresh and
// the sweep of the temporary files of exports a killed run left.
void AppModel::startBackgroundLoops() {
  service<AppearanceService>().followAppearanceSources();
  m_connectionsService->whenSecretsRead([this] { m_connectionsService->restartHealthChecks(); });
  m_resultsService->startMemoryPolling();
  m_resultsService->startCompactionSweep();
  m_schemaRefreshService->restartSchemaRefresh();
  service<ExportService>().startLeftoverSweep();
}

// ---------------------------------------------------------------------------------------------
// Restore

void AppModel::restoreLoadedState(const LoadedState& state) {
  // What the store holds besides the workspace is restored even when no live profile is left:
  // connections, the trash and the settings are the user's data too.
  trashedTabs.set(state.trashedTabs);
  trashedProfiles.modify([&](QList<TrashedProfile>& items) { items = state.trashedProfiles; });
  trashedConnections.modify([&](QList<TrashedConnection>& items) { items = state.trashedConnections; });
  m_connectionsService->connections.set(state.connections);
  m_connectionsService->appDefaultConnectionID.set(state.appDefaultConnectionID);
  // The schema caches are empty after a deferred load; the deferred phase fills them.
  m_schemaStore->setSchemaByConnection(state.schemaByConnection);
  m_schemaStore->databaseInfoByConnection.set(state.databaseInfoByConnection);
  m_schemaStore->schemaRefreshTimes.set(state.schemaRefreshTimes);
  // The events reach the activity log before this, moved (initialize).
  // Notifications: with their store.

  const QHash<QString, QString>& meta = state.meta;
  QHash<QString, QString> pendingChats;
  forEachMetaEntry(meta, MetaKey::activeChat, [&](const QString& id, const QString& value) {
    pendingChats.insert(id, value);
  });
  m_pendingActiveChats = pendingChats;

  QHash<QString, double> widths;
  QHash<QString, double> heights;
  QHash<QString, bool> open;
  QHash<QString, QString> sections;
  auto readDouble = [](const QString& text) -> std::optional<double> {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok) return std::nullopt;
    return value;
  };
  forEachMetaEntry(meta, MetaKey::assistantWidth, [&](const QString& id, const QString& value) {
    if (auto number = readDouble(value)) widths.insert(id, *number);
  });
  forEachMetaEntry(meta, MetaKey::bottomHeight, [&](const QString& id, const QString& value) {
    if (auto number = readDouble(value)) heights.insert(id, *number);
  });
  forEachMetaEntry(meta, MetaKey::bottomOpen, [&](const QString& id, const QString& value) {
    open.insert(id, value == QLatin1String("1"));
  });
  forEachMetaEntry(meta, MetaKey::bottomSection, [&](const QString& id, const QString& value) {
    sections.insert(id, value);
  });
  tabViewStateService().restoreViewState(widths, heights, open, sections);

  // "windowLayout": read with the workspace it belongs to.

  m_settingsService->applySettings(meta);

  QHash<QString, bool> disk;
  forEachMetaEntry(meta, MetaKey::resultsDisk, [&](const QString& id, const QString& value) {
    disk.insert(id, value == QLatin1String("1"));
  });
  m_resultsService->resultsDiskOverrides.set(disk);

  QHash<QString, bool> healthy;
  forEachMetaEntry(meta, MetaKey::connHealthy, [&](const QString& id, const QString& value) {
    healthy.insert(id, value == QLatin1String("1"));
  });
  m_connectionsService->lastKnownHealthyByConnection.set(healthy);

  QHash<QString, bool> autoRun;
  forEachMetaEntry(meta, MetaKey::paramAutoRun, [&](const QString& id, const QString& value) {
    if (value == QLatin1String("1")) autoRun.insert(id, true);
    if (value == QLatin1String("0")) autoRun.insert(id, false);
  });
  m_parametersService->paramAutoRunOverrides.set(autoRun);

  permissionsByConnection.set(state.permissionsByConnection);
  // The document store's setups, run options, versions, parameters and base versions go with the
  // document store (restoreDocumentState).
}

void AppModel::restoreWorkspace(const LoadedState& state) {
  // The saved windows, reopened by the application shell.
  if (auto it = state.meta.constFind(MetaKey::windowLayout); it != state.meta.cend()) windowsService().loadPendingWindowRestores(*it);
  profiles.set(state.profiles);
  activeProfileID.set(state.activeProfileID);
  tabsByProfile.set(state.tabsByProfile);
  activeTabByProfile.set(state.activeTabByProfile);
}

AppModel::SaveFailure AppModel::saveFailureForLoadError(const std::exception_ptr& error) {
  SaveFailure failure;
  try {
    std::rethrow_exception(error);
  } catch (const StoreError& storeError) {
    failure.domain = SaveFailure::domainOf(storeError);
    failure.code = SaveFailure::codeOf(storeError);
    failure.message = QString::fromStdString(storeError.what());
    failure.kind = storeError.kind() == StoreError::Kind::databaseNewerThanApp ? SaveFailure::Kind::appTooOld
                                                                                : SaveFailure::Kind::saveFailed;
    if (failure.kind == SaveFailure::Kind::appTooOld) return failure;
    failure.message = QStringLiteral(
                          "Couldn’t read your saved data — running in a temporary session; changes won’t be saved "
                          "so nothing gets overwritten. (%1)")
                          .arg(QString::fromStdString(storeError.what()));
  } catch (const std::exception& other) {
    failure.domain = SaveFailure::domainOf(other);
    failure.code = SaveFailure::codeOf(other);
    failure.message = QStringLiteral(
                          "Couldn’t read your saved data — running in a temporary session; changes won’t be saved "
                          "so nothing gets overwritten. (%1)")
                          .arg(QString::fromStdString(other.what()));
  } catch (...) {
    failure.domain = QStringLiteral("unknown");
    failure.message = QStringLiteral(
        "Couldn’t read your saved data — running in a temporary session; changes won’t be saved so nothing "
        "gets overwritten. (the operation couldn’t be completed.)");
  }
  return failure;
}

// ---------------------------------------------------------------------------------------------
// Secrets and backend environment

std::shared_ptr<SecretStoring> AppModel::makeSecretStore() {
  if (qEnvironmentVariableIsSet("XCTestConfigurationFilePath")) return std::make_shared<InMemorySecretStore>();
  return std::make_shared<KeychainSecretStore>(kKeychainService);
}

void AppModel::chooseBackendEnvironment(const LoadedState* state) {
  std::optional<BackendEnvironment> override;
  if (state) {
    auto it = state->meta.constFind(QStringLiteral("quorvaneEnv"));
    if (it != state->meta.cend()) override = backendEnvironment(*it);
  }
  m_settingsService->quorvaneEnvOverride.set(override);
  m_launchQuorvaneEnv = override.value_or(BackendIdentity::infoPlistQuorvaneEnv());

  // A key shipped with the build is the current one at once; the keyring's copy is settled aside
  // (a stale one replaced, or, without a shipped key, the stored one taken when it is read).
  const QString shippedKey = QString::fromUtf8(BuildSettings::kQuorvaneAppKey);
  SecretStoring& secrets = m_connectionsService->secretStore();
  if (secrets.answersAtOnce()) {
    m_backendAppKey = BackendIdentity::resolveAppKey(secrets, m_launchQuorvaneEnv, shippedKey);
  } else {
    m_backendAppKey = shippedKey;
    m_appKeyTask.replace(settleStoredAppKey(QPointer<AppModel>(this), m_connectionsService->secretStoreHandle(),
                                            m_launchQuorvaneEnv, shippedKey));
  }
  const QHash<QString, QString> accessHeaders = BackendIdentity::cloudflareAccessHeaders(m_launchQuorvaneEnv);
  // The backend session (made next, in createAccountServices) is built over {environment, app
  // key, "wendrift", "wendrift://auth/callback", these access headers}; it also names the backend
  // address that BackendRequestHeaders sends the headers to.

  // The identification headers go only to the backend's own host, never with a request to
  // another provider: BackendRequestHeaders hands them out per request by address. With no
  // application key the headers stay as they were (none at launch). The AI transport asks it per
  // request too, and sends a credential only where it answers.
  WendriftAI::AITransportConfig::setHeaderSource(
      [](const QUrl& url) { return BackendRequestHeaders::shared().transportHeadersFor(url); });
  if (m_backendAppKey.isEmpty()) return;
  BackendRequestHeaders::shared().setHeaders(BackendIdentity::identificationHeaders(m_backendAppKey, accessHeaders));
}

WendriftKit::Task<void> AppModel::settleStoredAppKey(QPointer<AppModel> self, std::shared_ptr<SecretStoring> store,
                                                     BackendEnvironment env, QString shipped) {
  auto resolve = [store, env, shipped] { return BackendIdentity::resolveAppKey(*store, env, shipped); };
  const QString key = co_await ConnectionsService::keyringExecutor().run(resolve);
  if (!self || key == self->m_backendAppKey) co_return;
  self->m_backendAppKey = key;
  BackendRequestHeaders::shared().setHeaders(BackendIdentity::identificationHeaders(
      key, BackendIdentity::cloudflareAccessHeaders(self->m_launchQuorvaneEnv)));
  if (auto* session = self->services().find<QuorvaneSession>()) session->adoptAppKey(key);
}

// ---------------------------------------------------------------------------------------------
// Derived lookups

std::optional<QString> AppModel::activeTabID() const {
  // Each window keeps its own active tab per profile; the focused window's is the current one.
  if (const auto& focused = windowsService().focusedWindowState) return activeTabID(focused.data());
  const auto& active = activeTabByProfile.get();
  auto it = active.constFind(activeProfileID.get());
  if (it == active.cend() || it->isEmpty()) return std::nullopt;
  return *it;
}

Profile AppModel::activeProfile() const {
  const auto& list = profiles.get();
  const QString& id = activeProfileID.get();
  for (const Profile& profile : list) {
    if (profile.id == id) return profile;
  }
  if (!list.isEmpty()) return list.first();
  Profile placeholder;
  placeholder.accentHex = 0x7C83FF;
  return placeholder;
}

QList<SessionTab> AppModel::tabs() const { return tabsByProfile.get().value(activeProfileID.get()); }

const QList<SessionTab>& AppModel::activeProfileTabs() const {
  static const QList<SessionTab> none;
  const auto& lists = tabsByProfile.get();
  const auto it = lists.constFind(activeProfileID.get());
  return it == lists.cend() ? none : *it;
}

std::optional<SessionTab> AppModel::activeTab() const { return activeTab(windowsService().focusedWindowState.data()); }

const SessionTab* AppModel::findLiveTab(const QString& tabID, QString* owner) const {
  const auto& lists = tabsByProfile.get();
  for (const Profile& profile : profiles.get()) {
    auto it = lists.constFind(profile.id);
    if (it == lists.cend()) continue;
    for (const SessionTab& tab : *it) {
      if (tab.id != tabID) continue;
      if (owner) *owner = profile.id;
      return &tab;
    }
  }
  return nullptr;
}

std::optional<QString> AppModel::profileID(const QString& tabID) const {
  QString owner;
  if (!findLiveTab(tabID, &owner)) return std::nullopt;
  return owner;
}

std::optional<SessionTab> AppModel::tab(const QString& tabID) const {
  if (const SessionTab* found = findLiveTab(tabID, nullptr)) return *found;
  return std::nullopt;
}

std::optional<Connection> AppModel::connection(const QString& tabID) const {
  const std::optional<SessionTab> found = tab(tabID);
  if (found && !found->connectionName.isEmpty()) {
    for (const Connection& candidate : m_connectionsService->connections.get()) {
      if (candidate.id == found->connectionName) return candidate;
    }
    // The tab's own connection is gone (trashed or deleted): running its SQL elsewhere would hit
    // a database the user did not choose.
    return std::nullopt;
  }
  const std::optional<QString> owner = profileID(tabID);
  if (owner == kMCPProfileID) return std::nullopt;
  if (owner) {
    for (const Profile& profile : profiles.get()) {
      if (profile.id == *owner) return defaultConnection(profile);
    }
  }
  return defaultConnection(activeProfile());
}

bool AppModel::tabConnectionIsMissing(const QString& tabID) const {
  const std::optional<SessionTab> found = tab(tabID);
  if (!found || found->connectionName.isEmpty()) return false;
  for (const Connection& candidate : m_connectionsService->connections.get()) {
    if (candidate.id == found->connectionName) return false;
  }
  return true;
}

std::optional<Connection> AppModel::defaultConnection(const Profile& profile) const {
  if (profile.defaultConnection) {
    for (const Connection& candidate : m_connectionsService->connections.get()) {
      if (candidate.id == *profile.defaultConnection) return candidate;
    }
  }
  return appDefaultConnection();
}

std::optional<Connection> AppModel::appDefaultConnection() const {
  const auto& list = m_connectionsService->connections.get();
  if (const auto& id = m_connectionsService->appDefaultConnectionID.get()) {
    for (const Connection& candidate : list) {
      if (candidate.id == *id) return candidate;
    }
  }
  if (!list.isEmpty()) return list.first();
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Results-engine folders

QString AppModel::applicationSupportDirectory() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty() || !QDir().mkpath(base)) base = QDir::tempPath();
  return QDir(base).filePath(QStringLiteral("Wendrift"));
}

void AppModel::removeEphemeralEngines() {
  QDir(QDir(applicationSupportDirectory()).filePath(QStringLiteral("engines-ephemeral"))).removeRecursively();
}

// ---------------------------------------------------------------------------------------------
// Launch jobs

namespace {

WendriftKit::Task<void> launchPurge(QPointer<AppModel> model, WendriftKit::Clock* clock) {
  // Three seconds of the clock that keeps counting while the machine sleeps. Timers follow the
  // monotonic clock, so the wait goes in short steps and rereads the continuous clock after each.
  // A cancelled wait proceeds: the purge is what matters.
  constexpr WendriftKit::Clock::Duration kStep = std::chrono::milliseconds(500);
  const WendriftKit::Clock::Duration end = clock->continuousNow() + std::chrono::seconds(3);
  try {
    for (auto left = end - clock->continuousNow(); left > WendriftKit::Clock::Duration::zero();
         left = end - clock->continuousNow()) {
      co_await WendriftKit::sleep(*clock, std::min(left, kStep));
    }
  } catch (const WendriftKit::CancellationError&) {
  }
  if (!model) co_return;
  co_await model->purgeExpiredTrash(30);
}

}  // namespace

void AppModel::startLaunchJobs() {
  m_resultsService->startLaunchReconcile();
  m_launchPurgeTask = launchPurge(QPointer<AppModel>(this), m_clock);
}

}  // namespace Wendrift
