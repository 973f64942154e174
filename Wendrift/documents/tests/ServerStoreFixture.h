#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QUuid>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <WendriftKit/Executor.h>
#include <WendriftTest/PostgresTestServer.h>
#include <WendriftTest/TestEnvironment.h>

#include "database/WithConnectTimeout.h"
#include "database/InMemorySecretStore.h"
#include "database/PostgresDriver.h"
#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "store/PersistChange.h"
#include "store/Store.h"

namespace Wendrift {

// An app model over a real local store and real results engines in the test's own folder, on a
// manual main executor, with the test server to run on (a missing one fails the test). The test
// makes the model (makeModel) and lays out its one tab `tabID` (layOut).
class ServerStoreFixture : public ::testing::Test {
 protected:
  ServerStoreFixture(const std::string& folderHint, QString title)
      : dir(WendriftTest::makeTempDir(folderHint)), tabTitle(std::move(title)) {}

  void SetUp() override {
    WendriftTest::loadPostgresTestServer(server);
    ASSERT_FALSE(HasFatalFailure());
    setConnectTimeoutSeconds(5);
    PostgresDriver::setSystemTrustBundle(QStringLiteral("/etc/ssl/certs/ca-certificates.crt"));
  }
  void TearDown() override {
    if (model) {
      auto stop = model->documentStore().runs().stopAllRunsAndWait();
      main.runUntil([&] { return stop.isDone(); }, std::chrono::seconds(5));
      if (closesEnginesAtEnd) {
        auto close = model->analysisStore().closeEngines(tabID);
        main.runUntil([&] { return close.isDone(); }, std::chrono::seconds(120));
      }
    }
    model.reset();
    main.runUntilIdle();
    // Engines let go of their files off the main thread; the process must not end before.
    AnalysisEngine::waitUntilReleased(resultsRoot + "/" + tabID + ".duckdb");
  }

  // Runs the main executor and the event loop's pending events until `done` (views and their
  // timers take part), within `timeout` stretched as the build needs.
  bool waitWithEvents(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return main.runUntil(
        [&] {
          QCoreApplication::processEvents();
          return done();
        },
        WendriftTest::patience(timeout));
  }

  AppModel& makeModel() {
    { Store migrated(storePath); }
    AppModel::Dependencies deps;
    deps.store = std::make_unique<Store>(storePath);
    deps.secretStore = secrets;
    deps.liveBackend = false;
    model = std::make_unique<AppModel>(std::move(deps));
    model->analysisStore().setResultsDiskRoot(resultsRoot);
    return *model;
  }

  // Runs the main executor and Qt's posted events until `done` holds; false when `timeout` (longer
  // under the sanitizers) passes first. For tests that drive views.
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return main.runUntil(
        [&] {
          QApplication::processEvents();
          return done();
        },
        WendriftTest::patience(timeout));
  }

  // A profile with one tab of `kind` using the connection (when given, with the server's password
  // unless another is), holding `cells`; all of it saved.
  void layOut(const QList<NotebookCell>& cells, TabKind kind = TabKind::notebook,
              std::optional<Connection> conn = std::nullopt, const QString& password = {}) {
    AppModel& m = *model;
    Profile p;
    p.id = "p";
    p.name = "P";
    SessionTab t;
    t.id = tabID;
    t.kind = kind;
    t.title = tabTitle;
    if (conn) {
      t.connectionName = conn->id;
      m.connectionsService().connections.set({*conn});
      m.connectionsService().storePassword(
          password.isNull() ? QString::fromStdString(server.scramPassword) : password, conn->id);
    }
    m.profiles.set({p});
    m.tabsByProfile.set({{"p", {t}}});
    m.activeProfileID.set("p");
    m.activeTabByProfile.set({{"p", tabID}});
    m.documentStore().documentsByTab.set(
        {{tabID,
          Document{kind == TabKind::notebook ? Document::Role::notebook : Document::Role::query, cells}}});
    m.persistChange(Persist::Profiles{});
    m.persistChange(Persist::Connections{});
    m.persistChange(Persist::Tabs{"p"});
    m.persistChange(Persist::NotebookCells{tabID});
  }

  WendriftTest::PostgresTestServer server;
  const std::filesystem::path dir;
  const QString storePath = QString::fromStdString((dir / "wendrift.sqlite").string());
  const QString resultsRoot = QString::fromStdString((dir / "results").string());
  const QString tabID = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const QString tabTitle;
  // Whether the end also closes the tab's engines, waiting for what still runs on them.
  bool closesEnginesAtEnd = false;
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope{main};
  std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
  std::unique_ptr<AppModel> model;
};

}  // namespace Wendrift
