#include <QFile>

#include <stdexcept>

#include "ModelTestSupport.h"
#include "model/BackendIdentity.h"
#include "model/BackendRequestHeaders.h"
#include "store/StoreError.h"

namespace Wendrift::ModelTest {
namespace {

const QString kTemporaryPrefix = QStringLiteral(
    "Couldn’t read your saved data — running in a temporary session; changes won’t be saved so nothing gets "
    "overwritten. (");

class AppModelInit : public ModelFixture {};

TEST_F(AppModelInit, WithoutStoreStartsEmptyWithoutNotice) {
  AppModel& m = makeModel();
  EXPECT_EQ(m.store(), nullptr);
  EXPECT_TRUE(m.profiles->isEmpty());
  EXPECT_EQ(m.activeProfileID.get(), QString());
  EXPECT_TRUE(m.tabsByProfile->isEmpty());
  EXPECT_TRUE(m.onboardingActive.get());
  EXPECT_FALSE(m.persistenceService().saveError->has_value());
  // Settings keep their initial values on the fresh path.
  EXPECT_EQ(m.settingsService().healthCheckInterval.get(), 0);
  EXPECT_EQ(m.settingsService().connectTimeout.get(), 5);
  EXPECT_EQ(m.settingsService().duckdbMemoryLimitBytes.get(), 4294967296LL);
}

TEST_F(AppModelInit, StoreErrorRunsTemporarySessionAndIgnoresStore) {
  seed([](SQLite::Database& db) { Store::writeProfiles(db, {profile("p1")}, {}); });
  auto store = std::make_unique<Store>(storePath());
  AppModel& m = makeModel(std::move(store), std::make_exception_ptr(std::runtime_error("disk I/O error")));
  EXPECT_EQ(m.store(), nullptr);
  EXPECT_TRUE(m.profiles->isEmpty());
  ASSERT_TRUE(m.persistenceService().saveError->has_value());
  EXPECT_EQ((*m.persistenceService().saveError)->kind, AppModel::SaveFailure::Kind::saveFailed);
  EXPECT_EQ((*m.persistenceService().saveError)->message,
            kTemporaryPrefix + QStringLiteral("disk I/O error)"));
}

TEST_F(AppModelInit, AFailureShowsItsDatabaseCodeWhicheverPathRaisedIt) {
  // A launch load that fails on a read error of the file, then a retry that fails on another.
  AppModel& m = makeModel(nullptr, std::make_exception_ptr(StoreDatabaseError(QStringLiteral("disk I/O error"), 10, 266)));
  const auto& saveError = m.persistenceService().saveError;
  ASSERT_TRUE(saveError->has_value());
  EXPECT_EQ((*saveError)->domain, QStringLiteral("Wendrift::StoreDatabaseError"));
  EXPECT_EQ((*saveError)->code, 266);

  m.persistenceService().storeReloadProbe = [] {
    throw StoreDatabaseError(QStringLiteral("disk I/O error"), 10, 522);
  };
  m.persistenceService().retrySave();
  ASSERT_TRUE(executor.runUntil([&] { return !m.persistenceService().isRetryingSave.get(); }));
  ASSERT_TRUE(saveError->has_value());
  EXPECT_EQ((*saveError)->message, QStringLiteral("Still can’t read your saved data — disk I/O error"));
  EXPECT_EQ((*saveError)->code, 522);
}

TEST_F(AppModelInit, NewerSchemaIsRefusedAsAppTooOld) {
  seed([](SQLite::Database& db) {
    Store::writeProfiles(db, {profile("p1")}, {});
    db.exec("INSERT INTO appliedMigration (identifier) VALUES ('enumcatalog-v3')");
  });
  std::exception_ptr error;
  std::unique_ptr<Store> store;
  try {
    store = std::make_unique<Store>(storePath());
  } catch (...) {
    error = std::current_exception();
  }
  AppModel& m = makeModel(std::move(store), error);
  EXPECT_EQ(m.store(), nullptr);
  EXPECT_TRUE(m.profiles->isEmpty());
  EXPECT_TRUE(m.onboardingActive.get());
  ASSERT_TRUE(m.persistenceService().saveError->has_value());
  EXPECT_EQ((*m.persistenceService().saveError)->kind, AppModel::SaveFailure::Kind::appTooOld);
  EXPECT_TRUE((*m.persistenceService().saveError)->message.contains(QStringLiteral("enumcatalog-v3")))
      << (*m.persistenceService().saveError)->message.toStdString();
  EXPECT_FALSE((*m.persistenceService().saveError)->message.startsWith(kTemporaryPrefix));
}

TEST_F(AppModelInit, OtherUnknownMigrationIsTolerated) {
  seed([](SQLite::Database& db) {
    Store::writeProfiles(db, {profile("p1")}, {});
    db.exec("INSERT INTO appliedMigration (identifier) VALUES ('future-x')");
  });
  AppModel& m = makeModel(std::make_unique<Store>(storePath()));
  EXPECT_NE(m.store(), nullptr);
  EXPECT_FALSE(m.persistenceService().saveError->has_value());
  ASSERT_EQ(m.profiles->size(), 1);
  EXPECT_EQ(m.profiles->first().id, QStringLiteral("p1"));
}

TEST_F(AppModelInit, RestoresWorkspaceMetaAndSettings) {
  seed([](SQLite::Database& db) {
    Store::writeConnections(db, {connection("c1")});
    Store::writeProfiles(db, {profile("p1"), profile("p2")}, {});
    Store::writeTabs(db, QStringLiteral("p1"), {tab("a"), tab("b", TabKind::notebook, QStringLiteral("c1"))}, {});
    Store::setActiveTab(db, QStringLiteral("gone"), QStringLiteral("p1"));
    ConnectionPermissions strict = ConnectionPermissions::defaultPermissions();
    strict.tableDefault = ToolPermission::deny;
    Store::writePermissions(db, QStringLiteral("c1"), strict);
    Store::writeMetaEntries(db, {
                                    {QStringLiteral("activeProfileID"), QStringLiteral("p1")},
                                    {QStringLiteral("bottomOpen:a"), QStringLiteral("true")},
                                    {QStringLiteral("bottomOpen:b"), QStringLiteral("1")},
                                    {QStringLiteral("assistantWidth:a"), QStringLiteral("wide")},
                                    {QStringLiteral("assistantWidth:b"), QStringLiteral("320.0")},
                                    {QStringLiteral("bottomHeight:b"), QStringLiteral("180")},
                                    {QStringLiteral("bottomSection:b"), QStringLiteral("console")},
                                    {QStringLiteral("paramAutoRun:a"), QStringLiteral("yes")},
                                    {QStringLiteral("paramAutoRun:b"), QStringLiteral("0")},
                                    {QStringLiteral("resultsDisk:a"), QStringLiteral("1")},
                                    {QStringLiteral("resultsDisk:b"), QStringLiteral("true")},
                                    {QStringLiteral("connHealthy:c1"), QStringLiteral("1")},
                                    {QStringLiteral("connectTimeout"), QStringLiteral("9")},
                                });
  });
  AppModel& m = makeModel(std::make_unique<Store>(storePath()));
  ASSERT_NE(m.store(), nullptr);
  EXPECT_FALSE(m.persistenceService().saveError->has_value());
  EXPECT_FALSE(m.onboardingActive.get());
  ASSERT_EQ(m.profiles->size(), 2);
  EXPECT_EQ(m.activeProfileID.get(), QStringLiteral("p1"));
  EXPECT_EQ(ids(m.tabs()), (QStringList{"a", "b"}));
  // An active tab that names a missing tab becomes the first tab; a profile without tabs gets none.
  EXPECT_EQ(m.activeTabByProfile->value(QStringLiteral("p1")), QStringLiteral("a"));
  EXPECT_EQ(m.activeTabByProfile->value(QStringLiteral("p2")), QString());
  ASSERT_EQ(m.connectionsService().connections->size(), 1);

  const TabViewStateService& view = m.tabViewStateService();
  EXPECT_EQ(view.bottomOpenByTab.entries(), (std::map<QString, bool>{{"a", false}, {"b", true}}));
  EXPECT_EQ(view.assistantWidthByTab.entries(), (std::map<QString, double>{{"b", 320.0}}));
  EXPECT_EQ(view.bottomHeightByTab.entries(), (std::map<QString, double>{{"b", 180.0}}));
  EXPECT_EQ(view.bottomSectionByTab.entries(), (std::map<QString, QString>{{"b", "console"}}));
  EXPECT_EQ(m.parametersService().paramAutoRunOverrides.get(), (QHash<QString, bool>{{"b", false}}));
  EXPECT_EQ(m.resultsService().resultsDiskOverrides.get(), (QHash<QString, bool>{{"a", true}, {"b", false}}));
  EXPECT_EQ(m.connectionsService().lastKnownHealthyByConnection.get(), (QHash<QString, bool>{{"c1", true}}));
  EXPECT_EQ(m.settingsService().connectTimeout.get(), 9);
  ASSERT_EQ(m.permissionsByConnection->size(), 1);
  EXPECT_EQ(m.permissionsByConnection->value(QStringLiteral("c1")).tableDefault, ToolPermission::deny);
}

TEST_F(AppModelInit, StoredDataWithoutLiveProfileIsRestoredAndKept) {
  seed([](SQLite::Database& db) {
    Store::writeConnections(db, {connection("c1"), connection("c2")});
    Store::trashConnection(db, QStringLiteral("c2"), 1.0e9);
    Store::writeMetaEntries(db, {{QStringLiteral("connectTimeout"), QStringLiteral("9")},
                                 {QStringLiteral("appDefaultConnection"), QStringLiteral("c1")}});
  });
  {
    AppModel& m = makeModel(std::make_unique<Store>(storePath()));
    EXPECT_TRUE(m.profiles->isEmpty());
    EXPECT_TRUE(m.onboardingActive.get());
    ASSERT_EQ(m.connectionsService().connections->size(), 1);
    EXPECT_EQ(m.connectionsService().connections->first().id, QStringLiteral("c1"));
    EXPECT_EQ(m.connectionsService().appDefaultConnectionID.get(),
              std::optional<QString>(QStringLiteral("c1")));
    ASSERT_EQ(m.trashedConnections->size(), 1);
    EXPECT_EQ(m.trashedConnections->first().id(), QStringLiteral("c2"));
    EXPECT_EQ(m.settingsService().connectTimeout.get(), 9);
    drainWrites(m.store());
    model.reset();
    executor.runUntilIdle();
  }
  // The empty workspace written at launch left the rest of the store as it was.
  Store reopened(storePath());
  const LoadedState state = reopened.load(false);
  EXPECT_TRUE(state.profiles.isEmpty());
  ASSERT_EQ(state.connections.size(), 1);
  ASSERT_EQ(state.trashedConnections.size(), 1);
  EXPECT_EQ(state.meta.value(QStringLiteral("connectTimeout")), QStringLiteral("9"));
}

TEST_F(AppModelInit, OnlyTheAgentsProfileKeepsOnboarding) {
  seed([](SQLite::Database& db) {
    Store::writeProfiles(db, {profile("mcp")}, {});
    Store::writeTabs(db, QStringLiteral("mcp"), {tab("m1")}, {});
  });
  AppModel& m = makeModel(std::make_unique<Store>(storePath()));
  ASSERT_EQ(m.profiles->size(), 1);
  EXPECT_EQ(ids(m.tabsByProfile->value(QStringLiteral("mcp"))), (QStringList{"m1"}));
  EXPECT_TRUE(m.onboardingActive.get());
}

TEST_F(AppModelInit, WriteFailureBecomesSaveErrorOnce) {
  seed([](SQLite::Database& db) { Store::writeProfiles(db, {profile("p1")}, {}); });
  AppModel& m = makeModel(std::make_unique<Store>(storePath()));
  int notices = 0;
  QObject context;
  m.persistenceService().saveError.subscribe(&context, [&] { ++notices; });
  m.persistenceService().reportWriteFailure(StoreError::simulatedFailure());
  m.persistenceService().reportWriteFailure(StoreError::simulatedFailure());
  ASSERT_TRUE(m.persistenceService().saveError->has_value());
  EXPECT_EQ((*m.persistenceService().saveError)->kind, AppModel::SaveFailure::Kind::saveFailed);
  EXPECT_EQ((*m.persistenceService().saveError)->message,
            QStringLiteral("Couldn’t save your changes to disk — the operation couldn’t be completed."));
  EXPECT_EQ(notices, 1);
}

// ---- Secrets and backend environment ----

TEST_F(AppModelInit, LoadsConnectionSecretsByPrefix) {
  secrets->write(QStringLiteral("pw"), QStringLiteral("conn:c1"));
  secrets->write(QStringLiteral("cert"), QStringLiteral("rootca:c1"));
  secrets->write(QStringLiteral("token"), QStringLiteral("mcp:token"));
  AppModel& m = makeModel();
  EXPECT_EQ(m.connectionsService().secrets(), (QHash<QString, QString>{{"c1", "pw"}}));
  EXPECT_EQ(m.connectionsService().rootCASecrets(), (QHash<QString, QString>{{"c1", "cert"}}));
}

TEST(AppModelBackend, TestRunUsesInMemorySecrets) {
  EXPECT_NE(dynamic_cast<InMemorySecretStore*>(AppModel::makeSecretStore().get()), nullptr);
}

TEST_F(AppModelInit, StoredEnvironmentOverridesTheBuild) {
  seed([](SQLite::Database& db) {
    Store::writeMetaEntries(db, {{QStringLiteral("quorvaneEnv"), QStringLiteral("production")}});
  });
  AppModel& m = makeModel(std::make_unique<Store>(storePath()));
  EXPECT_EQ(m.launchQuorvaneEnv(), BackendEnvironment::production);
  EXPECT_EQ(m.settingsService().quorvaneEnvOverride.get(), std::optional(BackendEnvironment::production));
}

TEST_F(AppModelInit, UnknownStoredEnvironmentIsNoOverride) {
  seed([](SQLite::Database& db) {
    Store::writeMetaEntries(db, {{QStringLiteral("quorvaneEnv"), QStringLiteral("staging")}});
  });
  AppModel& m = makeModel(std::make_unique<Store>(storePath()));
  EXPECT_EQ(m.settingsService().quorvaneEnvOverride.get(), std::nullopt);
  EXPECT_EQ(m.launchQuorvaneEnv(), BackendIdentity::infoPlistQuorvaneEnv());
}

TEST(AppModelBackend, EnvironmentFromBuildValue) {
  EXPECT_EQ(BackendIdentity::environmentFromBuildValue(QStringLiteral("production")), BackendEnvironment::production);
  for (const char* other : {"Production", "integration", "", " production"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(BackendIdentity::environmentFromBuildValue(QString::fromUtf8(other)), BackendEnvironment::integration);
  }
}

TEST(AppModelBackend, AccessHeadersOnlyForIntegrationWithBothValues) {
  using Env = BackendEnvironment;
  EXPECT_EQ(BackendIdentity::cloudflareAccessHeaders(Env::integration, "id", "secret"),
            (QHash<QString, QString>{{"CF-Access-Client-Id", "id"}, {"CF-Access-Client-Secret", "secret"}}));
  EXPECT_TRUE(BackendIdentity::cloudflareAccessHeaders(Env::production, "id", "secret").isEmpty());
  EXPECT_TRUE(BackendIdentity::cloudflareAccessHeaders(Env::integration, "id", "").isEmpty());
  EXPECT_TRUE(BackendIdentity::cloudflareAccessHeaders(Env::integration, "", "secret").isEmpty());
}

// The gateway's pair comes from the launch's environment, never from the build.
TEST(AppModelBackend, AccessPairFromTheLaunchEnvironment) {
  using Env = BackendEnvironment;
  const struct {
    const char* name;
    const char* id;
    const char* secret;
    Env env;
    bool headers;
  } cases[] = {{"both", "id-1", "secret-1", Env::integration, true},
               {"production", "id-1", "secret-1", Env::production, false},
               {"id only", "id-1", nullptr, Env::integration, false},
               {"secret only", nullptr, "secret-1", Env::integration, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.id) qputenv("WENDRIFT_CF_ACCESS_CLIENT_ID", c.id); else qunsetenv("WENDRIFT_CF_ACCESS_CLIENT_ID");
    if (c.secret) qputenv("WENDRIFT_CF_ACCESS_CLIENT_SECRET", c.secret); else qunsetenv("WENDRIFT_CF_ACCESS_CLIENT_SECRET");
    const QHash<QString, QString> headers = BackendIdentity::cloudflareAccessHeaders(c.env);
    if (c.headers) {
      EXPECT_EQ(headers, (QHash<QString, QString>{{"CF-Access-Client-Id", "id-1"}, {"CF-Access-Client-Secret", "secret-1"}}));
    } else {
      EXPECT_TRUE(headers.isEmpty());
    }
  }
  qunsetenv("WENDRIFT_CF_ACCESS_CLIENT_ID");
  qunsetenv("WENDRIFT_CF_ACCESS_CLIENT_SECRET");
}

TEST(AppModelBackend, IdentificationHeaders) {
  EXPECT_TRUE(BackendIdentity::identificationHeaders(QString(), {{"CF-Access-Client-Id", "id"}}).isEmpty());
  EXPECT_EQ(BackendIdentity::identificationHeaders("key", {{"CF-Access-Client-Id", "id"}, {"X-Quorvane-App", "other"}}),
            (QHash<QString, QString>{{"X-Quorvane-App", "other"}, {"X-Quorvane-App-Key", "key"}, {"CF-Access-Client-Id", "id"}}));
}

TEST(AppModelBackend, ResolveAppKey) {
  struct Case {
    const char* name;
    std::optional<QString> stored;
    QString shipped;
    bool failWrites;
    QString expected;
    std::optional<QString> storedAfter;
  };
  const QString key = QStringLiteral("quorvane:appKey:integration");
  const Case cases[] = {
      {"nothing anywhere", std::nullopt, "", false, "", std::nullopt},
      {"stored key without a shipped one", "old", "", false, "old", "old"},
      {"empty stored key", "", "", false, "", ""},
      {"shipped key is copied in", std::nullopt, "new", false, "new", "new"},
      {"shipped key replaces the empty stored one", "", "new", false, "new", "new"},
      // A rotated key shipped with a new build wins over the stale stored one.
      {"shipped key replaces a stale stored one", "old", "new", false, "new", "new"},
      {"failed write still uses the shipped key", "old", "new", true, "new", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InMemorySecretStore store;
    if (c.stored) store.write(*c.stored, key);
    store.setFailWrites(c.failWrites);
    EXPECT_EQ(BackendIdentity::resolveAppKey(store, BackendEnvironment::integration, c.shipped), c.expected);
    EXPECT_EQ(store.read(key), c.storedAfter);
    EXPECT_FALSE(store.read(QStringLiteral("quorvane:appKey:production")).has_value());
  }
}

TEST(BackendRequestHeaders, SentOnlyToTheBackendOrigin) {
  BackendRequestHeaders headers;
  const QHash<QString, QString> identification{{"X-Quorvane-App", "wendrift"}, {"X-Quorvane-App-Key", "k"}};
  headers.setHeaders(identification);
  EXPECT_TRUE(headers.headersFor(QUrl("https://api.backend.example/v2/chat")).isEmpty()) << "no backend set yet";
  headers.setBackendURL(QUrl("https://api.backend.example/v1"));
  struct Case {
    const char* url;
    bool sent;
  };
  const Case cases[] = {
      {"https://api.backend.example/v2/chat", true},
      {"https://API.Backend.Example/v1/models", true},
      {"https://api.backend.example:443/v1", true},
      {"http://api.backend.example/v2/chat", false},
      {"https://api.backend.example:8443/v2/chat", false},
      {"https://api.anthropic.com/v1/messages", false},
      {"https://api.backend.example.evil.test/v2/chat", false},
      {"https://evil.test/api.backend.example", false},
      {"not a url", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const QHash<QString, QString> none;
    const QUrl url(QString::fromUtf8(c.url));
    EXPECT_EQ(headers.headersFor(url), c.sent ? identification : none);
    EXPECT_EQ(headers.isBackendURL(url), c.sent);
    EXPECT_EQ(headers.transportHeadersFor(url), c.sent ? std::optional(identification) : std::nullopt);
  }
  headers.setBackendURL(QUrl("http://api.backend.example/v1"));
  EXPECT_TRUE(headers.headersFor(QUrl("http://api.backend.example/v1")).isEmpty()) << "never over plain HTTP";
}

}  // namespace
}  // namespace Wendrift::ModelTest
