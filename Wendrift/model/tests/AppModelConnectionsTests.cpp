#include "ModelTestSupport.h"
#include "database/ConnectTimeout.h"
#include "database/ConnectionLimiter.h"
#include "database/LiveDatabase.h"
#include "schema/SchemaStore.h"

namespace Wendrift::ModelTest {
namespace {

using namespace std::chrono_literals;

// Pings answer from a table by connection host; every ping is counted.
class FakeDatabase : public DatabaseRunning {
 public:
  QHash<QString, PingResult> answers;
  QStringList pinged;
  WendriftKit::Task<QList<SchemaTable>> loadSchema(ConnectionConfig) override { co_return QList<SchemaTable>{}; }
  WendriftKit::Task<DatabaseInfo> databaseInfo(ConnectionConfig) override { co_return DatabaseInfo{}; }
  WendriftKit::Task<void> testConnection(ConnectionConfig) override { co_return; }
  WendriftKit::Task<PingResult> ping(ConnectionConfig config) override {
    pinged.append(config.host);
    co_return answers.value(config.host, PingResult{true, 3, std::nullopt});
  }
  WendriftKit::Task<std::shared_ptr<DatabaseSession>> openSession(ConnectionConfig, QStringList,
                                                                  ConnectionLimiter::Lane) override {
    co_return std::shared_ptr<DatabaseSession>();
  }
};

Connection hosted(const QString& id) {
  Connection c = connection(id);
  c.host = QStringLiteral("host-") + id;
  return c;
}

class AppModelConnections : public ModelFixture {
 protected:
  AppModelConnections() {
    database = fake;
  }
  AppModel& standard() {
    AppModel& m = makeModel();
    m.settingsService().healthCheckEnabled.set(false);
    m.connections.set({hosted("c1"), hosted("c2")});
    layOut({profile("p1")}, {{"p1", {tab("a", TabKind::query, "c1"), tab("b", TabKind::query), tab("gone", TabKind::query, "zz")}}},
           "p1", {{"p1", "a"}});
    return m;
  }
  void settle() { executor.runUntilIdle(); }
  std::shared_ptr<FakeDatabase> fake = std::make_shared<FakeDatabase>();
};

TEST_F(AppModelConnections, Readiness) {
  AppModel& m = standard();
  const auto ready = m.connectionReadiness(QStringLiteral("a"));
  ASSERT_TRUE(ready.isReady());
  EXPECT_EQ(std::get<ConnectionReadiness::Ready>(ready.value).config.password, QString());
  EXPECT_EQ(std::get<ConnectionReadiness::Ready>(ready.value).config.host, QStringLiteral("host-c1"));
  EXPECT_EQ(m.connectionReadiness(QStringLiteral("gone")),
            (ConnectionReadiness{ConnectionReadiness::NotReady{
                QStringLiteral("This tab’s connection is in the Trash or was deleted — choose another.")}}));
  m.connections.modify([](QList<Connection>& list) { list[0].port = QStringLiteral("70000"); });
  EXPECT_EQ(m.connectionReadiness(QStringLiteral("a")), (ConnectionReadiness{ConnectionReadiness::NotReady{kInvalidPortText}}));
  m.connections.set({});
  EXPECT_EQ(m.connectionReadiness(QStringLiteral("b")),
            (ConnectionReadiness{ConnectionReadiness::NotReady{QStringLiteral("No connection selected.")}}));
}

TEST_F(AppModelConnections, SaveKeepsSecretsAndReportsFailures) {
  AppModel& m = standard();
  Connection edited = hosted("c1");
  edited.sslMode = SSLMode::verifyFull;
  edited.hasRootCA = true;
  edited.maxConnections = 50;
  EXPECT_EQ(m.saveConnection(edited, QStringLiteral("pw"), QStringLiteral("PEM")), std::nullopt);
  EXPECT_EQ(m.secrets().value("c1"), QStringLiteral("pw"));
  EXPECT_EQ(secrets->read(QStringLiteral("rootca:c1")), QStringLiteral("PEM"));
  const auto key = LiveDatabase::keyFor(ConnectionConfig::make(edited, QStringLiteral("pw"), std::nullopt),
                                        ConnectionLimiter::Lane::interactive);
  EXPECT_EQ(ConnectionLimiter::shared().limit(key), 20);
  // An empty password (the user cleared the field) removes the stored one, as an empty
  // certificate does.
  EXPECT_EQ(m.saveConnection(edited, QString(), std::nullopt), std::nullopt);
  EXPECT_FALSE(m.secrets().contains("c1"));
  EXPECT_EQ(secrets->read(QStringLiteral("conn:c1")), std::nullopt);
  EXPECT_TRUE(m.isRootCAMissing(edited));
  EXPECT_EQ(m.connections->size(), 2);
  secrets->setFailWrites(true);
  EXPECT_EQ(m.saveConnection(hosted("c3"), QStringLiteral("x"), std::nullopt),
            QStringLiteral("Couldn’t save the password to the keyring: simulated keychain write failure. The connection was not saved."));
  EXPECT_EQ(m.connections->size(), 2);
}

TEST_F(AppModelConnections, TrashRestoreAndDelete) {
  AppModel& m = standard();
  m.saveConnection(hosted("c1"), QStringLiteral("pw"), std::nullopt);
  m.setAppDefaultConnection(QStringLiteral("c1"));
  m.trashConnection(QStringLiteral("c1"));
  EXPECT_EQ(m.connections->size(), 1);
  EXPECT_EQ(m.trashedConnections->size(), 1);
  m.restoreConnection(QStringLiteral("c1"));
  EXPECT_EQ(m.connections->last().id, QStringLiteral("c1"));
  EXPECT_EQ(m.secrets().value("c1"), QStringLiteral("pw"));
  m.trashConnection(QStringLiteral("c1"));
  m.healthByConnection.modify([](auto& h) { h.insert("c1", ConnectionHealth{ConnectionHealth::Checking{}}); });
  m.schemaStore().setSchemaByConnection({{QStringLiteral("c1"), {SchemaTable{}}}});
  const auto stamp = m.schemaStore().schemaStamp();
  secrets->setFailRemoves(true);
  m.deleteConnection(QStringLiteral("c1"));
  EXPECT_TRUE(m.trashedConnections->isEmpty());
  EXPECT_FALSE(m.secrets().contains("c1"));
  EXPECT_TRUE(m.keychainWarning->has_value());
  EXPECT_EQ(m.appDefaultConnectionID.get(), std::nullopt);
  EXPECT_FALSE(m.healthByConnection->contains("c1"));
  EXPECT_FALSE(m.schemaStore().schemaByConnection()->contains("c1"));
  EXPECT_EQ(m.schemaStore().schemaStamp(), stamp + 1);
}

TEST_F(AppModelConnections, TimeOutSettings) {
  AppModel& m = standard();
  m.setConnectTimeout(0);
  EXPECT_EQ(m.settingsService().connectTimeout.get(), 1);
  EXPECT_EQ(connectTimeoutSeconds(), 1);
  m.setConnectTimeout(61);
  EXPECT_EQ(m.settingsService().connectTimeout.get(), 60);
  m.settingsService().assistantQueryTimeoutEnabled.set(false);
  m.settingsService().assistantQueryTimeout.set(0);
  m.setAssistantQueryTimeoutEnabled(true);
  EXPECT_EQ(m.settingsService().assistantQueryTimeout.get(), 60);
  m.setAssistantQueryTimeout(5);
  EXPECT_EQ(m.settingsService().assistantQueryTimeout.get(), 10);
  m.setAssistantQueryTimeout(7200);
  EXPECT_EQ(m.settingsService().assistantQueryTimeout.get(), 3600);
  // A stored time-out below 1 restores 5; above 60 is kept as stored.
  m.settingsService().applySettings({{QStringLiteral("connectTimeout"), QStringLiteral("0")}});
  EXPECT_EQ(m.settingsService().connectTimeout.get(), 5);
  m.settingsService().applySettings({{QStringLiteral("connectTimeout"), QStringLiteral("120")}});
  EXPECT_EQ(m.settingsService().connectTimeout.get(), 120);
  EXPECT_EQ(connectTimeoutSeconds(), 120);
  setConnectTimeoutSeconds(5);
}

TEST_F(AppModelConnections, HealthOutcomesAndNotifications) {
  AppModel& m = standard();
  QStringList downs;
  int ups = 0;
  m.onConnectionDown = [&](const QString& id, const QString& name, const QString& text) { downs.append(id + "|" + name + "|" + text); };
  m.onConnectionUp = [&](const QString&) { ++ups; };
  m.lastKnownHealthyByConnection.set({{QStringLiteral("c1"), true}});
  fake->answers.insert(QStringLiteral("host-c1"), {false, 40, QStringLiteral("Connection refused")});
  for (int i = 0; i < 3; ++i) {
    auto check = m.checkConnectionHealth(hosted("c1"));
    settle();
    ASSERT_TRUE(check.isDone());
  }
  EXPECT_EQ(downs, QStringList{QStringLiteral("c1|Conn c1|Connection refused")});
  EXPECT_EQ(m.healthByConnection->value("c1"), ConnectionHealth{ConnectionHealth::Down{QStringLiteral("Connection refused")}});
  EXPECT_EQ(std::string(ConnectionHealth::dotColorSlot(m.healthByConnection->value("c1"))), "error");
  m.updateConnectionHealth(QStringLiteral("c1"), true, std::nullopt);
  EXPECT_EQ(m.healthByConnection->value("c1"), ConnectionHealth{ConnectionHealth::Healthy{std::nullopt}});
  EXPECT_EQ(ups, 1);
  // A query run failing while a check is in progress raises nothing.
  m.healthByConnection.modify([](auto& h) { h.insert("c1", ConnectionHealth{ConnectionHealth::Checking{}}); });
  m.updateConnectionHealth(QStringLiteral("c1"), false, std::nullopt);
  EXPECT_EQ(downs.size(), 1);
  EXPECT_EQ(m.healthByConnection->value("c1"), ConnectionHealth{ConnectionHealth::Down{QStringLiteral("Connection failed.")}});
  // An unknown id is recorded under its id.
  m.lastKnownHealthyByConnection.modify([](auto& h) { h.insert("ghost", true); });
  m.updateConnectionHealth(QStringLiteral("ghost"), false, QStringLiteral("x"));
  EXPECT_EQ(downs.last(), QStringLiteral("ghost|ghost|x"));
}

TEST_F(AppModelConnections, SweepsOnTheClock) {
  AppModel& m = standard();
  fake->pinged.clear();
  m.setHealthCheckInterval(0);
  m.setHealthCheckEnabled(true);
  settle();
  EXPECT_EQ(fake->pinged.size(), 2);  // one sweep, no loop
  clock->advance(1h);
  settle();
  EXPECT_EQ(fake->pinged.size(), 2);
  m.setHealthCheckInterval(60);
  settle();
  EXPECT_EQ(fake->pinged.size(), 4);
  clock->advance(60s);
  settle();
  EXPECT_EQ(fake->pinged.size(), 6);
  EXPECT_EQ(m.healthByConnection->value("c1"), ConnectionHealth{ConnectionHealth::Healthy{3}});
  m.setHealthCheckEnabled(false);
  clock->advance(120s);
  settle();
  EXPECT_EQ(fake->pinged.size(), 6);
}

}  // namespace
}  // namespace Wendrift::ModelTest
