// A committed query-tab result outlives what closes its engine: tab switches, a compaction of
// its results file, an eviction, "Clear all" and a relaunch with the server gone. Each time the
// window's content area shows the result again from the same results file and pages it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QUuid>

#include <sys/stat.h>

#include <WendriftTest/Screenshots.h>
#include <WendriftTest/TestServerConnection.h>

#include "documents/DocumentStore.h"
#include "documents/tests/ServerStoreFixture.h"
#include "query/views/QueryView.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "results/ResultsGridState.h"
#include "results/service/ResultsService.h"
#include "results/views/ResultsGrid.h"
#include "shell/MainRouter.h"
#include "shell/TabSwitcher.h"
#include "shell/windows/WindowState.h"
#include "store/PersistChange.h"
#include "store/service/PersistenceService.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kRows = 200'000;

QString seriesQuery(int salt) {
  return QStringLiteral("select g as n, md5((g + %1)::text) as h from generate_series(1, %2) g").arg(salt).arg(kRows);
}

class QueryTabResultsLife : public ServerStoreFixture {
 protected:
  QueryTabResultsLife() : ServerStoreFixture("query-tab-results-life", QStringLiteral("First")) {
    closesEnginesAtEnd = true;
  }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServerStoreFixture::SetUp());
    makeModel();
    const Connection conn = WendriftTest::testServerConnection(server, "c1", "Test");
    layOut({NotebookCell{"c", NotebookCellKind::sql, seriesQuery(0), 1, CellDisplayMode::visible}}, TabKind::query,
           conn);
    addSecondTab();
  }
  void TearDown() override {
    router.reset();
    if (model) {
      auto close = model->analysisStore().closeEngines(otherTab);
      main.runUntil([&] { return close.isDone(); }, 60s);
    }
    ServerStoreFixture::TearDown();
    AnalysisEngine::waitUntilReleased(resultsRoot + "/" + otherTab + ".duckdb");
  }

  // A second query tab on the same connection, saved like the first.
  void addSecondTab() {
    SessionTab t;
    t.id = otherTab;
    t.kind = TabKind::query;
    t.title = QStringLiteral("Second");
    t.connectionName = QStringLiteral("c1");
    model->tabsByProfile.modify([&](auto& tabs) { tabs["p"].append(t); });
    model->documentStore().documentsByTab.modify([&](auto& documents) {
      documents.insert(otherTab,
                       Document{Document::Role::query, {NotebookCell{"d", NotebookCellKind::sql, seriesQuery(7), 1,
                                                                     CellDisplayMode::visible}}});
    });
    model->persistChange(Persist::Tabs{"p"});
    model->persistChange(Persist::NotebookCells{otherTab});
  }

  template <class T>
  void await(const WendriftKit::Task<T>& task) {
    ASSERT_TRUE(waitFor([&] { return task.isDone(); }, 120s));
  }

  void showRouter() {
    router = std::make_unique<MainRouter>(*model, window);
    router->resize(1100, 720);
    router->show();
  }
  // The tab's query view, inside the document-with-assistant frame the router puts it in.
  QueryView* viewOf(const QString& id) {
    QWidget* view = router->tabSwitcher()->viewFor(id);
    return view ? view->findChild<QueryView*>() : nullptr;
  }
  void switchTo(const QString& id) {
    model->switchToTab(id);
    ASSERT_TRUE(waitFor([&] { return viewOf(id) && router->tabSwitcher()->shownTabID() == id; }, 10s));
  }
  // Runs the shown tab's query to its whole result in the grid.
  void runShown(const QString& id) {
    ASSERT_TRUE(waitFor([&] { return !viewOf(id)->isLoading(); }, 10s));
    model->runQuery(id);
    ASSERT_TRUE(waitFor([&] { return model->documentStore().runs().sessionsForTab(id).isEmpty() && rowTotal(id) == kRows; }))
        << viewOf(id)->resultsText().toStdString();
  }
  std::int64_t rowTotal(const QString& id) {
    auto* view = viewOf(id);
    if (!view || !view->grid() || !view->grid()->isVisibleTo(view)) return -1;
    return view->grid()->state().rowTotal();
  }
  // The shown tab has its whole result in the grid and reads its last page from the engine.
  void expectPagesToTheEnd(const QString& id, const std::string& when) {
    SCOPED_TRACE(when);
    ASSERT_TRUE(waitFor([&] { return rowTotal(id) == kRows; })) << viewOf(id)->resultsText().toStdString();
    ResultsGrid& grid = *viewOf(id)->grid();
    grid.goToPage(grid.state().lastPage());
    ASSERT_TRUE(waitFor([&] {
      const auto rows = grid.state().visibleRows();
      return grid.state().currentPage() == grid.state().lastPage() && rows && !rows->isEmpty() &&
             rows->last().first() == QString::number(kRows);
    })) << grid.state().messageLine().toStdString();
    grid.goToPage(0);
    ASSERT_TRUE(waitFor([&] {
      const auto rows = grid.state().visibleRows();
      return grid.state().currentPage() == 0 && rows && !rows->isEmpty() && rows->first().first() == "1";
    })) << grid.state().messageLine().toStdString();
  }
  void shoot(const QString& name) { EXPECT_TRUE(WendriftTest::saveScreenshot(*router, "query-tab-results-" + name)); }
  ino_t inodeOf(const QString& id) {
    struct stat info {};
    return ::stat((resultsRoot + "/" + id + ".duckdb").toLocal8Bit().constData(), &info) == 0 ? info.st_ino : 0;
  }

  const QString otherTab = QUuid::createUuid().toString(QUuid::WithoutBraces);
  WindowState window;
  std::unique_ptr<MainRouter> router;
};

TEST_F(QueryTabResultsLife, AResultSurvivesSwitchesCompactionEvictionAndClearAll) {
  showRouter();
  ASSERT_NO_FATAL_FAILURE(switchTo(tabID));
  ASSERT_NO_FATAL_FAILURE(runShown(tabID));
  ASSERT_NO_FATAL_FAILURE(expectPagesToTheEnd(tabID, "after the run"));

  // Away, the file is compacted (every file counts as large and sparse here): the engine closes,
  // the outputs go and the file is swapped for a new one.
  AnalysisStore& analysis = model->analysisStore();
  analysis.compactionFloorBytes.set(1);
  analysis.compactionFreeFraction.set(0.0);
  ASSERT_NO_FATAL_FAILURE(switchTo(otherTab));
  const ino_t before = inodeOf(tabID);
  ASSERT_NE(before, 0u);
  auto sweep = model->resultsService().runCompactionSweep();
  ASSERT_NO_FATAL_FAILURE(await(sweep));
  EXPECT_NE(inodeOf(tabID), before) << "the sweep did not rewrite the file";
  EXPECT_FALSE(model->documentStore().runs().hydratedTabs->contains(tabID));
  EXPECT_FALSE(analysis.analysisEngineByTab().contains(tabID));

  ASSERT_NO_FATAL_FAILURE(switchTo(tabID));
  ASSERT_NO_FATAL_FAILURE(expectPagesToTheEnd(tabID, "back after the compaction"));
  shoot("after-compaction");

  // Away again, and evicted over the memory limit.
  ASSERT_NO_FATAL_FAILURE(switchTo(otherTab));
  ResultsService& results = model->resultsService();
  const std::int64_t limit = results.effectiveMemoryLimitBytes();
  auto evict = results.enforceMemoryLimits({{tabID, limit + 1}}, {}, limit + 1, 0);
  ASSERT_NO_FATAL_FAILURE(await(evict));
  ASSERT_FALSE(analysis.analysisEngineByTab().contains(tabID));
  EXPECT_FALSE(model->documentStore().runs().hydratedTabs->contains(tabID));
  ASSERT_NO_FATAL_FAILURE(switchTo(tabID));
  ASSERT_NO_FATAL_FAILURE(expectPagesToTheEnd(tabID, "back after the eviction"));

  // "Clear all" closes the shown tab's engine and keeps its outputs: the grid reopens the file.
  auto clear = results.closeAllEngines();
  ASSERT_NO_FATAL_FAILURE(await(clear));
  ASSERT_FALSE(analysis.analysisEngineByTab().contains(tabID));
  ASSERT_NO_FATAL_FAILURE(expectPagesToTheEnd(tabID, "after Clear all"));

  // A compaction queued while the tab was away but run once it is shown again: the outputs it
  // drops come back without another switch.
  auto close = analysis.closeEngines(tabID);
  ASSERT_NO_FATAL_FAILURE(await(close));
  model->documentStore().clearCellOutputs(tabID);
  ASSERT_NO_FATAL_FAILURE(expectPagesToTheEnd(tabID, "outputs dropped while shown"));
  shoot("shown-again");
}

// Two tabs with results, the app quit and relaunched with the server unreachable: each tab's
// result comes back from its own file when that tab is first shown.
TEST_F(QueryTabResultsLife, AfterARelaunchWithoutTheServerEveryTabShowsItsResult) {
  showRouter();
  ASSERT_NO_FATAL_FAILURE(switchTo(otherTab));
  ASSERT_NO_FATAL_FAILURE(runShown(otherTab));
  ASSERT_NO_FATAL_FAILURE(switchTo(tabID));
  ASSERT_NO_FATAL_FAILURE(runShown(tabID));

  // The saved connection now points at a port nothing listens on.
  Connection gone = model->connectionsService().connections->first();
  gone.host = QStringLiteral("127.0.0.1");
  gone.port = QStringLiteral("1");
  model->connectionsService().connections.set({gone});
  model->persistChange(Persist::Connections{});
  model->persistChange(Persist::ActiveProfile{});
  router.reset();
  auto quit = model->persistenceService().shutdownForTermination();
  ASSERT_NO_FATAL_FAILURE(await(quit));
  auto closeFirst = model->analysisStore().closeEngines(tabID);
  auto closeSecond = model->analysisStore().closeEngines(otherTab);
  ASSERT_NO_FATAL_FAILURE(await(closeFirst));
  ASSERT_NO_FATAL_FAILURE(await(closeSecond));
  model.reset();
  main.runUntilIdle();
  AnalysisEngine::waitUntilReleased(resultsRoot + "/" + tabID + ".duckdb");
  AnalysisEngine::waitUntilReleased(resultsRoot + "/" + otherTab + ".duckdb");

  makeModel();
  ASSERT_EQ(model->activeTabID().value_or(QString()).toStdString(), tabID.toStdString());
  ASSERT_EQ(model->connectionsService().connections->first().port, QStringLiteral("1"));
  showRouter();
  ASSERT_TRUE(waitFor([&] { return viewOf(tabID) != nullptr; }, 10s));
  ASSERT_NO_FATAL_FAILURE(expectPagesToTheEnd(tabID, "the tab active at quit"));
  ASSERT_NO_FATAL_FAILURE(switchTo(otherTab));
  ASSERT_NO_FATAL_FAILURE(expectPagesToTheEnd(otherTab, "the other tab, first shown"));
  EXPECT_EQ(viewOf(otherTab)->grid()->state().visibleRows()->first().last(),
            QString::fromLatin1(QCryptographicHash::hash("8", QCryptographicHash::Md5).toHex()));
  shoot("relaunched-other-tab");
}

}  // namespace
}  // namespace Wendrift
