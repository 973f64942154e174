#include "ModelTestSupport.h"
#include "database/WithConnectTimeout.h"
#include "database/ConnectionLimiter.h"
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
    m.connectionsService().connections.set({hosted("c1"), hosted("c2")});
    layOut({profile("p1")}, {{"p1", {tab("a", TabKind::query, "c1"), tab("b", TabKind::query), tab("gone", TabKind::query, "zz")}}},
           "p1", {{"p1", "a"}});
    return m;
  }
  void settle() { executor.runUntilIdle(); }
  std::shared_ptr<FakeDatabase> fake = std::make_shared<FakeDatabase>();
};

TEST_F(AppModelConnections, Readiness) {
  AppModel& m = standard();
  const auto ready = m.connectionsService().connectionReadiness(QStringLiteral("a"));
  ASSERT_TRUE(ready.isReady());
  EXPECT_EQ(std::get<ConnectionReadiness::Ready>(ready.value).config.password, QString());
  EXPECT_EQ(std::get<ConnectionReadiness::Ready>(ready.value).config.host, QStringLiteral("host-c1"));
  EXPECT_EQ(m.connectionsService().connectionReadiness(QStringLiteral("gone")),
            (ConnectionReadiness{ConnectionReadiness::NotReady{
                QStringLiteral("This tab’s connection is in the Trash or was deleted — choose another.")}}));
  m.connectionsService().connections.modify(
      [](QList<Connection>& list) { list[0].port = QStringLiteral("70000"); });
  EXPECT_EQ(m.connectionsService().connectionReadiness(QStringLiteral("a")),
            (ConnectionReadiness{ConnectionReadiness::NotReady{kInvalidPortText}}));
  m.connectionsService().connections.set({});
  EXPECT_EQ(m.connectionsService().connectionReadiness(QStringLiteral("b")),
            (ConnectionReadiness{ConnectionReadiness::NotReady{QStringLiteral("No connection selected.")}}));
}

TEST_F(AppModelConnections, TrashRestoreAndDelete) {
  AppModel& m = standard();
  m.connectionsService().saveConnection(hosted("c1"), QStringLiteral("pw"), std::nullopt);
  m.connectionsService().setAppDefaultConnection(QStringLiteral("c1"));
  m.trashConnection(QStringLiteral("c1"));
  EXPECT_EQ(m.connectionsService().connections->size(), 1);
  EXPECT_EQ(m.trashedConnections->size(), 1);
  m.restoreConnection(QStringLiteral("c1"));
  EXPECT_EQ(m.connectionsService().connections->last().id, QStringLiteral("c1"));
  EXPECT_EQ(m.connectionsService().secrets().value("c1"), QStringLiteral("pw"));
  m.trashConnection(QStringLiteral("c1"));
  m.connectionsService().healthByConnection.modify(
      [](auto& h) { h.insert("c1", ConnectionHealth{ConnectionHealth::Checking{}}); });
  m.schemaStore().setSchemaByConnection({{QStringLiteral("c1"), {SchemaTable{}}}});
  m.schemaStore().schemaErrors.set({{QStringLiteral("c1"), QStringLiteral("refused")}});
  m.schemaStore().schemaLoading.set({QStringLiteral("c1")});
  const auto stamp = m.schemaStore().schemaStamp();
  secrets->setFailRemoves(true);
  m.deleteConnection(QStringLiteral("c1"));
  EXPECT_FALSE(m.schemaStore().schemaErrors->contains("c1"));
  EXPECT_FALSE(m.schemaStore().schemaLoading->contains("c1"));
  EXPECT_TRUE(m.trashedConnections->isEmpty());
  EXPECT_FALSE(m.connectionsService().secrets().contains("c1"));
  EXPECT_TRUE(m.connectionsService().keychainWarning->has_value());
  EXPECT_EQ(m.connectionsService().appDefaultConnectionID.get(), std::nullopt);
  EXPECT_FALSE(m.connectionsService().healthByConnection->contains("c1"));
  EXPECT_FALSE(m.schemaStore().schemaByConnection()->contains("c1"));
  EXPECT_EQ(m.schemaStore().schemaStamp(), stamp + 1);
}

TEST_F(AppModelConnections, TimeOutSettings) {
  AppModel& m = standard();
  m.connectionsService().setConnectTimeout(0);
  EXPECT_EQ(m.settingsService().connectTimeout.get(), 1);
  EXPECT_EQ(connectTimeoutSeconds(), 1);
  m.connectionsService().setConnectTimeout(61);
  EXPECT_EQ(m.settingsService().connectTimeout.get(), 60);
  m.settingsService().assistantQueryTimeoutEnabled.set(false);
  m.settingsService().assistantQueryTimeout.set(0);
  m.setAssistantQueryTimeoutEnabled(true);
  EXPECT_EQ(m.settingsService().assistantQueryTimeout.get(), 60);
  m.setAssistantQueryTimeout(5);
  EXPECT_EQ(m.settingsService().assistantQueryTimeout.get(), 10);
  m.setAssistantQueryTimeout(7200);
  EXPECT_EQ(m.settingsService().assistantQueryTimeout.get(), 3600);
  // A stored time-out outside 1...60 restores 5, and the connects read what was restored.
  m.settingsService().applySettings({{QStringLiteral("connectTimeout"), QStringLiteral("0")}});
  EXPECT_EQ(m.settingsService().connectTimeout.get(), 5);
  m.settingsService().applySettings({{QStringLiteral("connectTimeout"), QStringLiteral("120")}});
  EXPECT_EQ(m.settingsService().connectTimeout.get(), 5);
  m.settingsService().applySettings({{QStringLiteral("connectTimeout"), QStringLiteral("45")}});
  EXPECT_EQ(connectTimeoutSeconds(), 45);
  setConnectTimeoutSeconds(5);
}

}  // namespace
}  // namespace Wendrift::ModelTest
