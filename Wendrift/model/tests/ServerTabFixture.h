#pragma once

#include <QUuid>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <WendriftTest/PostgresTestServer.h>
#include <WendriftTest/ServerSession.h>
#include <WendriftTest/TestServerConnection.h>

#include "database/ConnectionLimiter.h"
#include "database/LiveDatabase.h"
#include "database/service/ConnectionsService.h"
#include "model/AppModel.h"
#include "model/tests/ModelTestSupport.h"
#include "results/AnalysisStore.h"

namespace Wendrift::ModelTest {

// A model over the manual executor whose query tab `tab`, in profile "p", runs on the test server
// through connection "c1"; `pg` is the test's own connection for preparing and reading the server.
// SetUp calls startModel(), sets up the model as the test needs, then openTab().
class ServerTabFixture : public ModelFixture {
 protected:
  void TearDown() override {
    std::vector<ConnectionLimiter::Key> logins;
    if (model) {
      wait(model->analysisStore().closeEngines(tab));
      const ConnectionReadiness readiness = model->connectionsService().connectionReadiness(tab);
      if (const auto* ready = std::get_if<ConnectionReadiness::Ready>(&readiness.value))
        for (const auto lane : {ConnectionLimiter::Lane::interactive, ConnectionLimiter::Lane::params,
                                ConnectionLimiter::Lane::system})
          logins.push_back(LiveDatabase::keyFor(ready->config, lane));
    }
    pg.reset();
    ModelFixture::TearDown();
    // The limiter is the process's: a session that was still resetting for reuse when the model
    // went gives its slot back only once its reset has answered. Left to a later test, such
    // slots add up until a test of the same login waits for one that never comes.
    const auto held = [&] {
      int slots = 0;
      for (const ConnectionLimiter::Key& login : logins) slots += ConnectionLimiter::shared().activeCount(login);
      return slots;
    };
    EXPECT_TRUE(executor.runUntil([&] { return held() == 0; }, std::chrono::seconds(120)))
        << held() << " sessions still hold a slot";
  }

  // Reads the server (a missing one fails the test) and makes the model.
  void startModel() {
    WENDRIFT_REQUIRE_POSTGRES(found);
    server = found;
    makeModel();
  }
  // Saves the connection with `setupSQL`, lays out the tab on it and opens `pg`.
  void openTab(const QString& setupSQL) {
    ASSERT_NO_FATAL_FAILURE(setConnection(setupSQL));
    layOut({profile("p")}, {{"p", {ModelTest::tab(tab, TabKind::query, "c1")}}}, "p", {{"p", tab}});
    pg = std::make_unique<WendriftTest::ServerSession>(server);
    ASSERT_TRUE(pg->connected());
  }
  // Replaces connection "c1" with one running `setupSQL` as each session opens.
  void setConnection(const QString& setupSQL) {
    Connection c = WendriftTest::testServerConnection(server);
    c.setupSQL = setupSQL;
    model->connectionsService().connections.set({c});
    ASSERT_FALSE(model->connectionsService().saveConnection(c, QString::fromStdString(server.scramPassword),
                                                            std::nullopt));
  }

  void exec(const std::string& sql) { pg->exec(sql); }
  std::string scalar(const std::string& sql) { return pg->scalar(sql); }
  template <class T>
  T wait(const WendriftKit::Task<T>& task) {
    EXPECT_TRUE(executor.runUntil([&] { return task.isDone(); }, std::chrono::seconds(120)));
    return task.result();
  }

  WendriftTest::PostgresTestServer server;
  QString tab = QUuid::createUuid().toString(QUuid::WithoutBraces);
  std::unique_ptr<WendriftTest::ServerSession> pg;
};

}  // namespace Wendrift::ModelTest
