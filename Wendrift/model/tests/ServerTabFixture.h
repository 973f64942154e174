#pragma once

#include <QUuid>

#include <memory>
#include <string>

#include <WendriftTest/PostgresTestServer.h>
#include <WendriftTest/ServerSession.h>
#include <WendriftTest/TestServerConnection.h>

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
    if (model) wait(model->analysisStore().closeEngines(tab));
    pg.reset();
    ModelFixture::TearDown();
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
