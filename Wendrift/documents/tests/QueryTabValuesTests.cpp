// A query tab on the test server showing values of the types PostgreSQL sends in binary as the
// server writes them, and a run with the server stopped saying why in the cell and in Messages,
// with a screenshot of each.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <WendriftKit/Executor.h>
#include <WendriftTest/Screenshots.h>
#include <WendriftTest/TestEnvironment.h>
#include <WendriftTest/TestServerConnection.h>
#include "documents/DocumentStore.h"
#include "documents/chrome/DocumentScaffold.h"
#include "documents/chrome/DocumentToolbar.h"
#include "documents/chrome/RunStopButton.h"
#include "documents/tests/ServerStoreFixture.h"
#include "documents/viewstate/TabViewStateService.h"
#include "editor/SQLEditor.h"
#include "model/AppModel.h"
#include "query/views/QueryView.h"
#include "query/views/QueryViewParts.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "results/ResultsGridState.h"
#include "results/tests/ResultsTestSupport.h"
#include "results/tests/WorkbookCells.h"
#include "results/views/ResultsGrid.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;

class QueryTabValues : public ServerStoreFixture {
 protected:
  QueryTabValues() : ServerStoreFixture("query-tab-values", QStringLiteral("Query")) { closesEnginesAtEnd = true; }
  void TearDown() override {
    view.reset();
    ServerStoreFixture::TearDown();
  }
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
    return waitWithEvents(done, timeout);
  }
  void open(const Connection& connection, const QString& sql) {
    makeModel();
    layOut({NotebookCell{"c", NotebookCellKind::sql, sql, 1, CellDisplayMode::visible}}, TabKind::query, connection);
    view = std::make_unique<QueryView>(*model, tabID, nullptr);
    view->resize(1100, 640);
    view->show();
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(waitFor([&] { return !view->isLoading(); }, 10s));
  }
  void run() { view->scaffold()->toolbar()->runStopButton()->click(); }
  bool idle() { return model->documentStore().runs().runSessions.size() == 0 && !model->documentStore().runs().isRunChainBusy(tabID); }

  std::unique_ptr<QueryView> view;
};

TEST_F(QueryTabValues, RangesPointsAndTheirKinShowAsTheServerWritesThem) {
  open(WendriftTest::testServerConnection(server, "c1", "Test"),
       QStringLiteral("select '[1,5)'::int4range as r, 'empty'::int4range as e, point(0,0) as origin,\n"
                      "  point(1.5,-2) as p, '{[1,3),[5,7)}'::int4multirange as m, '<(1,2),3>'::circle as c,\n"
                      "  'fat & (rat | cat)'::tsquery as q, '16/B374D848'::pg_lsn as lsn"));
  run();
  ASSERT_TRUE(waitFor([&] {
    const ResultsGridState* grid = view->grid() ? &view->grid()->state() : nullptr;
    return idle() && grid && grid->visibleRows() && !grid->visibleRows()->isEmpty();
  })) << view->resultsText().toStdString();
  EXPECT_EQ(view->grid()->state().visibleRows()->first(),
            (QStringList{"[1,5)", "empty", "(0,0)", "(1.5,-2)", "{[1,3),[5,7)}", "<(1,2),3>",
                         "'fat' & ( 'rat' | 'cat' )", "16/B374D848"}));
  EXPECT_TRUE(WendriftTest::saveScreenshot(*view, "query-tab-values-ranges-and-points"));
}

// Every numeric column of a result reaches a workbook as a number cell, at the value the server
// sent: integers, float4 as the server wrote it, typed numerics and numerics of no declared
// precision. A value no double holds exactly stays the server's text, as do uuid, json and
// timestamps' texts beside them.
TEST_F(QueryTabValues, NumbersReachAWorkbookAsNumberCells) {
  open(WendriftTest::testServerConnection(server, "c1", "Test"),
       QStringLiteral("select 7::int2 as s, 2147483647::int4 as i, 9007199254740993::int8 as big, 0.1::float4 as r,\n"
                      "  0.1::float8 as d, 1234567890.12::numeric(12,2) as money, 12.5::numeric as free,\n"
                      "  sum(x) as total, 123456789012345678.5::numeric as wide, 'NaN'::numeric as nan,\n"
                      "  1e-7::numeric as tiny, '0190a1b2-c3d4-7e5f-8a9b-0000000000e1'::uuid as u,\n"
                      "  '{\"a\": 1}'::json as j\n"
                      "from (values (1.25::numeric), (2.5)) v(x)"));
  run();
  ASSERT_TRUE(waitFor([&] {
    const auto output = model->documentStore().runs().cellOutput("c");
    return idle() && output && output->tableName;
  })) << view->resultsText().toStdString();
  const auto engine = model->analysisStore().analysisEngineByTab().value(tabID);
  ASSERT_TRUE(engine);
  const QString path = QString::fromStdString((dir / "numbers.xlsx").string());
  const QString table = *model->documentStore().runs().cellOutput("c")->tableName;
  ResultsTest::onEngine(*engine, [&] { engine->exportXLSX({{table, "Numbers"}}, path); });
  const QMap<QString, QString> cells = ResultsTest::sheetCells(path, 1);
  const QMap<QString, QString> expected{
      {"A2", "n:7"},     {"B2", "n:2147483647"}, {"C2", "s:9007199254740993"}, {"D2", "n:0.1"},
      {"E2", "n:0.1"},   {"F2", "n:1234567890.12"}, {"G2", "n:12.5"},       {"H2", "n:3.75"},
      {"I2", "s:123456789012345678.5"}, {"J2", "s:NaN"}, {"K2", "n:1E-07"},
  };
  for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
    SCOPED_TRACE(it.key().toStdString());
    EXPECT_EQ(cells.value(it.key()).toStdString(), it.value().toStdString());
  }
  // uuid and json stay texts, in the form the results file holds them.
  EXPECT_TRUE(cells.value("L2").startsWith("s:")) << cells.value("L2").toStdString();
  EXPECT_EQ(cells.value("M2").toStdString(), "s:{\"a\": 1}");
}

TEST_F(QueryTabValues, ARunWithTheServerStoppedSaysWhyInMessages) {
  Connection stopped = WendriftTest::testServerConnection(server, "c1", "Test");
  stopped.port = QString::number(WendriftTest::closedLocalPort());
  open(stopped, QStringLiteral("select 1"));
  model->tabViewStateService().setBottomOpen(true, tabID);
  model->tabViewStateService().setBottomSection(QStringLiteral("messages"), tabID);
  run();
  ASSERT_TRUE(waitFor([&] { return idle() && model->documentStore().runs().cellOutput("c"); }));
  const QString message = model->documentStore().runs().cellOutput("c")->message.value_or(QString());
  EXPECT_TRUE(message.contains(QStringLiteral("refused"), Qt::CaseInsensitive)) << message.toStdString();
  auto* console = view->findChild<MessagesConsole*>();
  ASSERT_TRUE(console);
  ASSERT_TRUE(waitFor([&] { return console->isVisible() && console->lines().join(u'\n').contains(message); }, 10s));
  EXPECT_FALSE(console->showsPlaceholder());
  EXPECT_TRUE(WendriftTest::saveScreenshot(*view, "query-tab-values-server-stopped"));
}

}  // namespace
}  // namespace Wendrift
