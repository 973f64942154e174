#pragma once

#include <algorithm>

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <memory>

#include <SQLiteCpp/Database.h>
#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>
#include <WendriftTest/TestEnvironment.h>

#include "database/DatabaseRunning.h"
#include "database/InMemorySecretStore.h"
#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "model/ChatCredentialProviding.h"
#include "store/LoadedState.h"
#include "store/Store.h"

namespace Wendrift::ModelTest {

inline Profile profile(const QString& id, std::optional<QString> defaultConnection = std::nullopt) {
  Profile p;
  p.id = id;
  p.name = id.toUpper();
  p.accentHex = 0x336699;
  p.defaultConnection = std::move(defaultConnection);
  return p;
}

inline SessionTab tab(const QString& id, TabKind kind = TabKind::query, const QString& connection = QString()) {
  SessionTab t;
  t.id = id;
  t.kind = kind;
  t.title = QStringLiteral("Tab ") + id;
  t.connectionName = connection;
  return t;
}

inline Connection connection(const QString& id) {
  Connection c;
  c.id = id;
  c.name = QStringLiteral("Conn ") + id;
  c.host = QStringLiteral("localhost");
  c.database = QStringLiteral("postgres");
  c.port = QStringLiteral("5432");
  c.user = QStringLiteral("me");
  return c;
}

inline QStringList ids(const QList<SessionTab>& tabs) {
  QStringList out;
  for (const SessionTab& t : tabs) out.append(t.id);
  return out;
}

// A model over a manual executor and a manual clock; the fixture drains both before it ends.
class ModelFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    // A health check of a saved connection may still be connecting (a real server's ping runs on
    // the pool); its frame would outlive the test and the executor that is to resume it.
    if (model) {
      EXPECT_TRUE(executor.runUntil(
          [&] {
            const auto& tasks = model->connectionsService().healthCheckTasks();
            return std::all_of(tasks.cbegin(), tasks.cend(), [](const auto& task) { return task.isDone(); });
          },
          std::chrono::seconds(60)));
    }
    model.reset();
    // Jobs still asleep on the manual clock (the launch purge, the save badge) wake, find no model
    // and end, so that no frame outlives the test.
    clock->advance(std::chrono::hours(1));
    executor.runUntilIdle();
    clock.reset();
    executor.runUntilIdle();
  }

  AppModel& makeModel(std::unique_ptr<Store> store = nullptr, std::exception_ptr storeError = nullptr) {
    AppModel::Dependencies deps;
    deps.store = std::move(store);
    deps.storeError = storeError;
    deps.secretStore = keyring ? keyring : secrets;
    deps.liveBackend = false;
    deps.clock = clock.get();
    deps.database = database;
    deps.chatCredentials = chatCredentials;
    deps.backend = backend;
    model = std::make_unique<AppModel>(std::move(deps));
    return *model;
  }

  // Lays out profiles and tabs directly in the model (a session without a store).
  void layOut(const QList<Profile>& profiles, const QHash<QString, QList<SessionTab>>& tabs, const QString& active,
              const QHash<QString, QString>& activeTabs) {
    model->profiles.set(profiles);
    model->tabsByProfile.set(tabs);
    model->activeProfileID.set(active);
    model->activeTabByProfile.set(activeTabs);
  }

  // Runs the executor until every queued store write has finished.
  void drainWrites(Store* store) {
    ASSERT_TRUE(executor.runUntil([&] { return !store->hasPending(); }));
  }

  QString storePath() const { return QString::fromStdString((dir / "wendrift.sqlite").string()); }

  // Opens the store file, runs `seed` in one synchronous write and closes it.
  void seed(const Store::WriteOperation& operation) {
    Store store(storePath());
    store.write(true, operation);
  }

  std::filesystem::path dir = WendriftTest::makeTempDir("model");
  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope{executor};
  std::unique_ptr<WendriftKit::ManualClock> clock = std::make_unique<WendriftKit::ManualClock>();
  std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
  // The secret store handed to the model in place of `secrets`, when set.
  std::shared_ptr<SecretStoring> keyring;
  // The database service handed to the model; none gives the live one.
  std::shared_ptr<DatabaseRunning> database;
  // The chat's credentials handed to the model; none gives the backend session.
  std::shared_ptr<ChatCredentialProviding> chatCredentials;
  // The backend the model's session and chat talk to; none gives the launch environment's.
  std::shared_ptr<const QuorvaneKit::QuorvaneConfig> backend;
  std::unique_ptr<AppModel> model;
};

// Seconds since 1970 of the manual clock's wall time plus `offset`.
inline double wallSeconds(WendriftKit::Clock& clock, std::chrono::seconds offset = {}) {
  return double(std::chrono::duration_cast<std::chrono::milliseconds>((clock.wallNow() + offset).time_since_epoch())
                    .count()) /
         1000.0;
}

}  // namespace Wendrift::ModelTest
