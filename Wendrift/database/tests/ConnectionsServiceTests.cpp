// The connections service alone, over the in-memory secret store, a fake database service, the
// manual executor and clock, and a recorder of the changes it hands for persisting.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>
#include <WendriftKit/Observable.h>
#include <WendriftTest/TestEnvironment.h>

#include "database/ConnectionLimiter.h"
#include "database/DatabaseRunning.h"
#include "database/InMemorySecretStore.h"
#include "database/LiveDatabase.h"
#include "database/service/ConnectionsService.h"
#include "database/tests/HeldSecretStore.h"
#include "database/tests/UnlockingSecretStore.h"
#include "records/ProfileSnapshot.h"
#include "store/LoadedState.h"
#include "store/PersistChange.h"
#include "store/Store.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;

// Pings answer from a table by connection host, after `pingDelay` on the clock when one is set;
// every ping is counted.
class FakeDatabase : public DatabaseRunning {
 public:
  explicit FakeDatabase(WendriftKit::Clock& clock) : m_clock(clock) {}
  QHash<QString, PingResult> answers;
  QStringList pinged;
  std::optional<std::chrono::seconds> pingDelay;
  WendriftKit::Task<QList<SchemaTable>> loadSchema(ConnectionConfig) override {
    co_return QList<SchemaTable>{};
  }
  WendriftKit::Task<DatabaseInfo> databaseInfo(ConnectionConfig) override { co_return DatabaseInfo{}; }
  WendriftKit::Task<void> testConnection(ConnectionConfig) override { co_return; }
  WendriftKit::Task<PingResult> ping(ConnectionConfig config) override {
    pinged.append(config.host);
    if (pingDelay) co_await WendriftKit::sleep(m_clock, *pingDelay);
    co_return answers.value(config.host, PingResult{true, 3, std::nullopt});
  }
  WendriftKit::Task<std::shared_ptr<DatabaseSession>> openSession(ConnectionConfig, QStringList,
                                                                  ConnectionLimiter::Lane) override {
    co_return std::shared_ptr<DatabaseSession>();
  }

 private:
  WendriftKit::Clock& m_clock;
};

// Every change handed for persisting, in order.
class RecordingPersisting final : public ChangePersisting {
 public:
  void persistChange(const PersistChange& change) override { changes.push_back(change); }
  template <class Kind>
  long count() const {
    return std::count_if(changes.cbegin(), changes.cend(), [](const PersistChange& change) {
      return std::holds_alternative<Kind>(static_cast<const PersistChangeValue&>(change));
    });
  }
  std::vector<PersistChange> changes;
};

Connection hosted(const QString& id) {
  Connection c;
  c.id = id;
  c.name = QStringLiteral("Conn ") + id;
  c.host = QStringLiteral("host-") + id;
  c.database = QStringLiteral("postgres");
  c.port = QStringLiteral("5432");
  c.user = QStringLiteral("me");
  return c;
}

class ConnectionsServiceTest : public ::testing::Test {
 protected:
  ConnectionsServiceTest() { service = make(secrets); }

  void TearDown() override {
    if (service) {
      EXPECT_TRUE(executor.runUntil([&] {
        const auto& tasks = service->healthCheckTasks();
        return std::all_of(tasks.cbegin(), tasks.cend(), [](const auto& task) { return task.isDone(); });
      }));
    }
    service.reset();
    clock.advance(1h);
    executor.runUntilIdle();
  }

  // A service over the store, with the health checks off and two saved connections; no tab names
  // a connection.
  std::unique_ptr<ConnectionsService> make(std::shared_ptr<SecretStoring> secretStore,
                                           Store* store = nullptr) {
    auto made = std::make_unique<ConnectionsService>(
        std::move(secretStore), fake, store, clock, persisted,
        ConnectionsService::Settings{connectTimeout, healthCheckEnabled, healthCheckInterval},
        ConnectionsService::TabLookups{[](const QString&) { return std::optional<Connection>(); },
                                       [](const QString&) { return false; }});
    made->loadSecrets();
    healthCheckEnabled.set(false);
    made->connections.set({hosted("c1"), hosted("c2")});
    return made;
  }
  void settle() { executor.runUntilIdle(); }

  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope{executor};
  WendriftKit::ManualClock clock;
  std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
  std::shared_ptr<FakeDatabase> fake = std::make_shared<FakeDatabase>(clock);
  RecordingPersisting persisted;
  WendriftKit::Observable<int> connectTimeout{5};
  WendriftKit::Observable<bool> healthCheckEnabled{true};
  WendriftKit::Observable<int> healthCheckInterval{0};
  std::unique_ptr<ConnectionsService> service;
};

TEST_F(ConnectionsServiceTest, SaveKeepsSecretsAndReportsFailures) {
  ConnectionsService& m = *service;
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
  EXPECT_EQ(persisted.count<Persist::Connections>(), 2);
  secrets->setFailWrites(true);
  EXPECT_EQ(m.saveConnection(hosted("c3"), QStringLiteral("x"), std::nullopt),
            QStringLiteral("Couldn’t save the password to the keyring: simulated keychain write failure. The "
                           "connection was not saved."));
  EXPECT_EQ(m.connections->size(), 2);
  EXPECT_EQ(persisted.count<Persist::Connections>(), 2);
}

// The launch reads the keyring on the pool: nothing waits for it until the secrets are wanted,
// a secret saved after the read was made is not overwritten by the older one it brings, and what
// needs the secrets (the connection limits, the callbacks) follows once it has landed.
TEST_F(ConnectionsServiceTest, TheLaunchReadOfSecretsWaitsForNothingAndYieldsToNewerSaves) {
  auto keyring = std::make_shared<UnlockingSecretStore>();
  keyring->inner().write(QStringLiteral("old"), QStringLiteral("conn:c1"));
  keyring->inner().write(QStringLiteral("pw2"), QStringLiteral("conn:c2"));
  keyring->inner().write(QStringLiteral("tok"), QStringLiteral("mcp:token"));
  ConnectionsService launched(keyring, fake, nullptr, clock, persisted,
                              ConnectionsService::Settings{connectTimeout, healthCheckEnabled, healthCheckInterval},
                              ConnectionsService::TabLookups{[](const QString&) { return std::optional<Connection>(); },
                                                             [](const QString&) { return false; }});
  Connection limited = hosted("c2");
  limited.maxConnections = 7;
  launched.connections.set({hosted("c1"), limited});
  launched.startReadingSecrets();
  int followed = 0;
  launched.whenSecretsRead([&] { ++followed; });
  settle();
  EXPECT_EQ(followed, 0);
  keyring->letGo();
  // Saved while the read's landing still waits for the main thread.
  launched.storePassword(QStringLiteral("new"), QStringLiteral("c1"));
  ASSERT_TRUE(executor.runUntil([&] { return followed == 1; }, 30s));
  EXPECT_EQ(launched.secrets(), (QHash<QString, QString>{{"c1", "new"}, {"c2", "pw2"}}));
  EXPECT_EQ(launched.secretReadAtLaunch(QStringLiteral("mcp:token")), QStringLiteral("tok"));
  EXPECT_EQ(launched.secretReadAtLaunch(QStringLiteral("conn:c1")), std::nullopt);
  const auto key = LiveDatabase::keyFor(ConnectionConfig::make(limited, QStringLiteral("pw2"), std::nullopt),
                                        ConnectionLimiter::Lane::interactive);
  EXPECT_EQ(ConnectionLimiter::shared().limit(key), 7);
  launched.whenSecretsRead([&] { ++followed; });
  EXPECT_EQ(followed, 2);
  EXPECT_EQ(keyring->heldUpMainThread(), 0);
}

TEST_F(ConnectionsServiceTest, ABackgroundSaveWarnsOfAFailedRemovalAndLandsOnlyWhileTheServiceLives) {
  // The keyring keeps a password the user cleared: the save lands, the cache forgets it, and the
  // warning says the credential may still be on disk.
  secrets->write(QStringLiteral("old"), QStringLiteral("conn:c1"));
  service->loadSecrets();
  service->connectionSheet.set(ConnectionSheet{QStringLiteral("s1"), hosted("c1")});
  secrets->setFailRemoves(true);
  Connection renamed = hosted("c1");
  renamed.name = QStringLiteral("Renamed");
  auto save = service->saveConnectionInBackground(renamed, QString(), std::nullopt);
  ASSERT_TRUE(executor.runUntil([&] { return save.isDone(); }, 30s));
  EXPECT_EQ(save.result(), std::nullopt);
  EXPECT_TRUE(service->keychainWarning->has_value());
  EXPECT_EQ(secrets->read(QStringLiteral("conn:c1")), QStringLiteral("old"));
  EXPECT_FALSE(service->secrets().contains("c1"));
  EXPECT_EQ(service->connections->first().name, QStringLiteral("Renamed"));
  EXPECT_FALSE(service->connectionSheet->has_value());
  EXPECT_EQ(persisted.count<Persist::Connections>(), 1);

  // A service gone while the keyring writes: the keyring still gets the secret, and nothing
  // lands on the gone service.
  auto held = std::make_shared<HeldSecretStore>();
  service = make(held);
  auto late = service->saveConnectionInBackground(hosted("c3"), QStringLiteral("pw"), std::nullopt);
  service.reset();
  held->letGo();
  ASSERT_TRUE(executor.runUntil([&] { return late.isDone(); }, 30s));
  EXPECT_EQ(late.result(), std::nullopt);
  EXPECT_EQ(held->read(QStringLiteral("conn:c3")), QStringLiteral("pw"));
  EXPECT_EQ(persisted.count<Persist::Connections>(), 1);
}

TEST_F(ConnectionsServiceTest, HealthOutcomesAndNotifications) {
  ConnectionsService& m = *service;
  QStringList downs;
  int ups = 0;
  m.onConnectionDown = [&](const QString& id, const QString& name, const QString& text) {
    downs.append(id + "|" + name + "|" + text);
  };
  m.onConnectionUp = [&](const QString&) { ++ups; };
  m.lastKnownHealthyByConnection.set({{QStringLiteral("c1"), true}});
  fake->answers.insert(QStringLiteral("host-c1"), {false, 40, QStringLiteral("Connection refused")});
  for (int i = 0; i < 3; ++i) {
    auto check = m.checkConnectionHealth(hosted("c1"));
    settle();
    ASSERT_TRUE(check.isDone());
  }
  EXPECT_EQ(downs, QStringList{QStringLiteral("c1|Conn c1|Connection refused")});
  EXPECT_EQ(m.healthByConnection->value("c1"),
            ConnectionHealth{ConnectionHealth::Down{QStringLiteral("Connection refused")}});
  EXPECT_EQ(std::string(ConnectionHealth::dotColorSlot(m.healthByConnection->value("c1"))), "error");
  m.updateConnectionHealth(QStringLiteral("c1"), true, std::nullopt);
  EXPECT_EQ(m.healthByConnection->value("c1"), ConnectionHealth{ConnectionHealth::Healthy{std::nullopt}});
  EXPECT_EQ(ups, 1);
  // A query run failing while a check is in progress raises nothing.
  m.healthByConnection.modify(
      [](auto& h) { h.insert("c1", ConnectionHealth{ConnectionHealth::Checking{}}); });
  m.updateConnectionHealth(QStringLiteral("c1"), false, std::nullopt);
  EXPECT_EQ(downs.size(), 1);
  EXPECT_EQ(m.healthByConnection->value("c1"),
            ConnectionHealth{ConnectionHealth::Down{QStringLiteral("Connection failed.")}});
  // An unknown id is recorded under its id.
  m.lastKnownHealthyByConnection.modify([](auto& h) { h.insert("ghost", true); });
  m.updateConnectionHealth(QStringLiteral("ghost"), false, QStringLiteral("x"));
  EXPECT_EQ(downs.last(), QStringLiteral("ghost|ghost|x"));
}

TEST_F(ConnectionsServiceTest, ACheckOfAConnectionRemovedWhileItPingsRecordsNothing) {
  QStringList downs;
  service->onConnectionDown = [&](const QString& id, const QString&, const QString&) { downs.append(id); };
  service->lastKnownHealthyByConnection.set({{QStringLiteral("c1"), true}});
  fake->answers.insert(QStringLiteral("host-c1"), {false, 40, QStringLiteral("Connection refused")});
  fake->pingDelay = 5s;
  service->startHealthCheck(hosted("c1"));
  settle();
  EXPECT_EQ(service->healthByConnection->value("c1"), ConnectionHealth{ConnectionHealth::Checking{}});
  service->connections.set({hosted("c2")});
  clock.advance(5s);
  settle();
  EXPECT_FALSE(service->healthByConnection->contains("c1"));
  EXPECT_FALSE(service->lastTriedByConnection->contains("c1"));
  EXPECT_TRUE(service->lastKnownHealthyByConnection->value("c1"));
  EXPECT_TRUE(downs.isEmpty());
}

TEST_F(ConnectionsServiceTest, TheLastKnownHealthReachesTheStoreAndTheDatesFollowTheClock) {
  const std::filesystem::path dir = WendriftTest::makeTempDir("connections");
  Store store(QString::fromStdString((dir / "wendrift.sqlite").string()));
  service = make(secrets, &store);
  const auto stored = [&] {
    EXPECT_TRUE(executor.runUntil([&] { return !store.hasPending(); }));
    return store.load(false).meta.value(QStringLiteral("connHealthy:c1"));
  };
  const QDateTime start = wallDateTime(clock);
  service->updateConnectionHealth(QStringLiteral("c1"), true, std::nullopt);
  EXPECT_EQ(stored(), QStringLiteral("1"));
  EXPECT_EQ(service->lastConnectedByConnection->value("c1"), start);
  clock.advance(90s);
  service->updateConnectionHealth(QStringLiteral("c1"), false, QStringLiteral("refused"));
  EXPECT_EQ(stored(), QStringLiteral("0"));
  EXPECT_EQ(service->lastTriedByConnection->value("c1"), start.addSecs(90));
  EXPECT_EQ(service->lastConnectedByConnection->value("c1"), start);
  EXPECT_EQ(service->lastKnownHealthyByConnection->value("c1", true), false);
  service.reset();
}

TEST_F(ConnectionsServiceTest, SweepsOnTheClock) {
  ConnectionsService& m = *service;
  fake->pinged.clear();
  m.setHealthCheckInterval(0);
  m.setHealthCheckEnabled(true);
  settle();
  EXPECT_EQ(fake->pinged.size(), 2);  // one sweep, no loop
  clock.advance(1h);
  settle();
  EXPECT_EQ(fake->pinged.size(), 2);
  m.setHealthCheckInterval(60);
  settle();
  EXPECT_EQ(fake->pinged.size(), 4);
  clock.advance(60s);
  settle();
  EXPECT_EQ(fake->pinged.size(), 6);
  EXPECT_EQ(m.healthByConnection->value("c1"), ConnectionHealth{ConnectionHealth::Healthy{3}});
  m.setHealthCheckEnabled(false);
  clock.advance(120s);
  settle();
  EXPECT_EQ(fake->pinged.size(), 6);
  // Each setter change is persisted once; an unchanged value is not.
  m.setHealthCheckInterval(60);
  EXPECT_EQ(persisted.count<Persist::AppMeta>(), 3);
  EXPECT_EQ(healthCheckInterval.get(), 60);
  EXPECT_FALSE(healthCheckEnabled.get());
}

}  // namespace
}  // namespace Wendrift
