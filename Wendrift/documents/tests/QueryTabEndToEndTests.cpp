// A query tab end to end against the test server: typing, a million-row run, paging, sorting,
// copying and stopping a long query, with a screenshot of each state.
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListView>
#include <QCryptographicHash>
#include <QTest>
#include <QUuid>
#include <WendriftKit/Executor.h>
#include <WendriftTest/Screenshots.h>
#include <WendriftTest/ServerSession.h>
#include <WendriftTest/TestEnvironment.h>
#include <WendriftTest/TestServerConnection.h>
#include "database/WithConnectTimeout.h"
#include "database/InMemorySecretStore.h"
#include "database/PostgresDriver.h"
#include "activity/views/ActivityView.h"
#include "documents/chrome/DocumentScaffold.h"
#include "documents/DocumentStore.h"
#include "documents/chrome/DocumentToolbar.h"
#include "documents/chrome/RunStopButton.h"
#include "documents/tests/ServerStoreFixture.h"
#include "editor/CompletionPanelController.h"
#include "editor/EditorFindBar.h"
#include "editor/SQLEditor.h"
#include "model/AppModel.h"
#include "query/views/QueryView.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "results/views/ResultsGrid.h"
#include "schema/SchemaStore.h"
#include "results/ResultsGridState.h"
#include "store/PersistChange.h"
#include "store/Store.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;

const QString kQuery = QStringLiteral("select generate_series(1,1000000) as n, md5(random()::text)");

class QueryTabEndToEnd : public ServerStoreFixture {
 protected:
  QueryTabEndToEnd() : ServerStoreFixture("query-tab-e2e", QStringLiteral("Query")) {
    // A sort leaves its row-order copy running on the reader; closing waits behind it, so no
    // DuckDB statement is cut off by the process's exit.
    closesEnginesAtEnd = true;
  }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServerStoreFixture::SetUp());
    makeModel();
    layOut({NotebookCell{"c", NotebookCellKind::sql, "", 1, CellDisplayMode::visible}}, TabKind::query,
           WendriftTest::testServerConnection(server, "c1", "Test"));
  }
  void TearDown() override {
    view.reset();
    ServerStoreFixture::TearDown();
  }

  QString source() {
    const auto document = model->documentStore().documentsByTab->value(tabID);
    return document.cells.isEmpty() ? QString() : document.cells.first().source;
  }
  DocumentToolbar& toolbar() { return *view->scaffold()->toolbar(); }
  bool running() { return toolbar().runStopButton()->fields().running; }
  const ResultsGridState& grid() { return view->grid()->state(); }
  bool pageShown() { return view->grid() && grid().visibleRows().has_value() && !grid().visibleRows()->isEmpty(); }
  void shoot(const QString& name) { EXPECT_TRUE(WendriftTest::saveScreenshot(*view, "query-tab-e2e-" + name)); }
  void type(const QString& text) {
    view->editor()->setFocus();
    QTest::keyClick(view->editor(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(view->editor(), text);
  }

  // Opens the tab, types the million-row query and runs it to its first page in the grid.
  void openAndRun() {
    view = std::make_unique<QueryView>(*model, tabID, nullptr);
    view->resize(1100, 720);
    view->show();
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(waitFor([&] { return !view->isLoading(); }, 10s));
    type(kQuery);
    ASSERT_TRUE(waitFor([&] { return source() == kQuery; }, 5s)) << view->editor()->text().toStdString();
    shoot("typed");
    const auto started = std::chrono::steady_clock::now();
    toolbar().runStopButton()->click();
    // The first page shows from the rows stored so far, before the run has read them all.
    ASSERT_TRUE(waitFor([&] { return pageShown(); })) << view->resultsText().toStdString();
    runToFirstPage = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(waitFor([&] { return !running() && pageShown() && grid().rowTotal() == 1'000'000; }))
        << view->resultsText().toStdString();
    runToEnd = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  double runToFirstPage = 0;
  double runToEnd = 0;

  std::string adminScalar(const std::string& sql) { return WendriftTest::ServerSession(server).scalar(sql); }
  // Other test programs sleep on the same server at the same time: this program's sleeps take a
  // length nobody else uses, so only its own backends are counted.
  int sleepingBackends() {
    return std::stoi(adminScalar("SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(61.5)%' "
                                 "AND pid <> pg_backend_pid()"));
  }

  std::unique_ptr<QueryView> view;
};

TEST_F(QueryTabEndToEnd, TypeRunPageCopyAndStop) {
  openAndRun();
  ASSERT_FALSE(HasFatalFailure());
  std::printf("run click to first page: %.2f s, to the whole result: %.2f s\n", runToFirstPage, runToEnd);
  EXPECT_EQ(grid().visibleRows()->first().first(), "1");
  shoot("first-page");

  // The last page.
  view->grid()->goToPage(grid().lastPage());
  ASSERT_TRUE(waitFor([&] { return pageShown() && grid().currentPage() == grid().lastPage(); }));
  EXPECT_EQ(grid().visibleRows()->last().first(), "1000000");
  shoot("last-page");

  // A copied selection of two rows and both columns.
  QGuiApplication::clipboard()->clear();
  view->grid()->selectCells({0, 0}, {1, 1});
  view->grid()->copyCommand();
  ASSERT_TRUE(waitFor([&] { return !QGuiApplication::clipboard()->text().isEmpty(); }, 10s));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), ResultsGridState::copyText(grid().visibleRows()->mid(0, 2), 0, 1));
  shoot("copied");

  // A long query, stopped: "Stopping…", then idle, and the backend gone.
  type(QStringLiteral("select pg_sleep(61.5)"));
  ASSERT_TRUE(waitFor([&] { return source() == "select pg_sleep(61.5)"; }, 5s));
  toolbar().runStopButton()->click();
  ASSERT_TRUE(waitFor([&] { return running() && sleepingBackends() > 0; }, 30s));
  shoot("running");
  // The label's texts from the click on: the stop may end within one turn of the test's loop,
  // so "Stopping…" is looked for in what the label showed, not in what it shows at some poll.
  QStringList shown;
  QObject::connect(toolbar().elapsedLabel(), &ElapsedLabel::shownTextChanged, view.get(),
                   [&](const QString& text) { shown.append(text); });
  const QString stopping = QStringLiteral("Stopping…");
  toolbar().runStopButton()->click();
  ASSERT_TRUE(waitFor([&] { return shown.contains(stopping) || !running(); }, 20s));
  if (toolbar().elapsedLabel()->shownText() == stopping) shoot("stopping");
  ASSERT_TRUE(waitFor([&] { return !running() && !model->documentStore().runs().hasStoppingRun(tabID); }, 20s));
  EXPECT_TRUE(shown.contains(stopping)) << shown.join(" | ").toStdString();
  EXPECT_NE(toolbar().elapsedLabel()->shownText(), stopping);
  EXPECT_TRUE(waitFor([&] { return sleepingBackends() == 0; }, 10s));
  shoot("stopped");

  for (const auto& palette : Palette::all()) {
    ThemeHolder::shared().applyPalette(palette);
    QApplication::processEvents();
    shoot("idle-" + palette.id);
  }
  ThemeHolder::shared().applyPalette(Palette::defaultPalette());
}

// The same long query stopped from its card on the activity page: the run ends, the server's
// backend goes, and the card moves to Complete without its stop action.
TEST_F(QueryTabEndToEnd, AQueryRunStopsFromItsActivityRow) {
  view = std::make_unique<QueryView>(*model, tabID, nullptr);
  view->resize(900, 600);
  view->show();
  ASSERT_TRUE(waitFor([&] { return !view->isLoading(); }, 10s));
  type(QStringLiteral("select pg_sleep(61.5)"));
  ASSERT_TRUE(waitFor([&] { return source() == "select pg_sleep(61.5)"; }, 5s));
  toolbar().runStopButton()->click();
  ASSERT_TRUE(waitFor([&] { return running() && sleepingBackends() > 0; }, 30s));

  ActivityView page(*model);
  page.resize(820, 480);
  page.show();
  // The tab's run among the others (the connection's schema load runs beside it).
  int at = -1;
  ASSERT_TRUE(waitFor([&] {
    page.refreshNow();
    const auto& rows = page.rowsModel().rows();
    for (int i = 0; i < rows.size(); ++i) {
      if (rows[i].kind == ActivityRow::Kind::card && rows[i].item.sourceTabID == tabID) at = i;
    }
    return at >= 0;
  }, 10s));
  const ActivityRow row = page.rowsModel().rows()[at];
  EXPECT_EQ(row.item.phase, ActivityPhase::running);
  const QRect card = page.list()->visualRect(page.rowsModel().index(at));
  const auto geometry = ActivityRowText::cardGeometry(QRectF(card).adjusted(16, 0, -16, -8), true);
  EXPECT_TRUE(WendriftTest::saveScreenshot(page, "activity-running-query"));
  page.clickList(geometry.stop.center().toPoint());
  ASSERT_TRUE(waitFor([&] { return !running() && !model->documentStore().runs().hasStoppingRun(tabID); }, 20s));
  EXPECT_TRUE(waitFor([&] { return sleepingBackends() == 0; }, 10s));
  page.refreshNow();
  const ActivityRow* done = nullptr;
  for (const ActivityRow& r : page.rowsModel().rows()) {
    if (r.id == "done-" + row.item.id) done = &r;
  }
  ASSERT_NE(done, nullptr);
  EXPECT_FALSE(bool(done->item.cancel));
  EXPECT_EQ(done->item.session.queries.first().status, Activity::Status::canceled);
  EXPECT_TRUE(WendriftTest::saveScreenshot(page, "activity-stopped-query"));
}

// A run whose last row never comes in time: its first page is in the grid while it still runs,
// paged from the rows stored so far; stopping it ends the run and its backend.
TEST_F(QueryTabEndToEnd, FirstPageShowsWhileTheRunGoesOn) {
  view = std::make_unique<QueryView>(*model, tabID, nullptr);
  view->resize(1100, 720);
  view->show();
  ASSERT_TRUE(waitFor([&] { return !view->isLoading(); }, 10s));
  const QString sql = QStringLiteral(
      "select g as n, md5(g::text) as h from generate_series(1, 100000) g "
      "union all select 0, '' from pg_sleep(61.5)");
  type(sql);
  ASSERT_TRUE(waitFor([&] { return source() == sql; }, 5s));
  toolbar().runStopButton()->click();
  ASSERT_TRUE(waitFor([&] { return pageShown(); })) << view->resultsText().toStdString();
  EXPECT_TRUE(running());
  EXPECT_EQ(view->resultsText(), "Query 1");
  EXPECT_EQ(grid().visibleRows()->first().first(), "1");
  EXPECT_EQ(grid().visibleRows()->first().last(), QString::fromLatin1(QCryptographicHash::hash("1", QCryptographicHash::Md5).toHex()));
  EXPECT_GE(grid().rowTotal(), 1);
  EXPECT_LE(grid().rowTotal(), 100'000);
  EXPECT_FALSE(view->grid()->durationShown()) << "no \"0 ms\" while the statement still runs";
  shoot("streaming");

  toolbar().runStopButton()->click();
  ASSERT_TRUE(waitFor([&] { return !running() && !model->documentStore().runs().hasStoppingRun(tabID); }, 20s));
  EXPECT_TRUE(model->documentStore().runs().streamingRows.find("c") == nullptr);
  EXPECT_NE(view->resultsText(), "Query 1");  // a stopped run keeps no partial result
  EXPECT_TRUE(waitFor([&] { return sleepingBackends() == 0; }, 10s));
}

// The query tab as a daily user meets it: the view opened alone, as the window shows a tab.
class QueryTabDailyUse : public QueryTabEndToEnd {
 protected:
  void openView() {
    view = std::make_unique<QueryView>(*model, tabID, nullptr);
    view->resize(1100, 720);
    view->show();
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(waitFor([&] { return !view->isLoading(); }, 10s));
  }
};

// Completion and find as a user meets them: the tab's connection's schema is loaded when the tab
// shows, a typed table prefix opens the completion panel with the table (and so does the
// completion key), and the find key opens the find bar over the editor with the focus in it.
TEST_F(QueryTabDailyUse, CompletionShowsTheConnectionsTablesAndTheFindKeyOpensTheBar) {
  WendriftTest::ServerSession(server).exec("CREATE TABLE IF NOT EXISTS big_daily_events (id int, seen_at timestamptz)");
  ASSERT_NO_FATAL_FAILURE(openView());
  const QString connectionID = model->connection(tabID)->id;
  ASSERT_TRUE(waitFor([&] {
    for (const SchemaTable& table : model->schemaStore().schemaByConnection()->value(connectionID)) {
      if (table.name == u"big_daily_events") return true;
    }
    return false;
  }, 30s)) << "the schema was not loaded when the tab showed";

  SQLEditor* editor = view->editor();
  auto panelLabels = [&] {
    QStringList labels;
    for (const auto& item : editor->completions().items) labels << QString::fromStdU16String(item.label);
    return labels;
  };
  type(QStringLiteral("select * from big_"));
  ASSERT_TRUE(waitFor([&] { return editor->completions().isVisible; }, 10s));
  EXPECT_TRUE(panelLabels().contains(QStringLiteral("big_daily_events"))) << panelLabels().join(',').toStdString();
  ASSERT_NE(editor->completions().panel(), nullptr);
  EXPECT_TRUE(editor->completions().panel()->isVisible());
  shoot("completion");
  if (auto* panel = editor->completions().panel()) {
    EXPECT_TRUE(WendriftTest::saveScreenshot(*panel, "query-tab-e2e-completion-panel"));
  }
  QTest::keyClick(editor, Qt::Key_Escape);
  EXPECT_FALSE(editor->completions().isVisible);
  QTest::keyClick(editor, Qt::Key_Space, Qt::ControlModifier);
  ASSERT_TRUE(waitFor([&] { return editor->completions().isVisible; }, 10s));
  EXPECT_TRUE(panelLabels().contains(QStringLiteral("big_daily_events")));
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_EQ(editor->text(), QStringLiteral("select * from big_daily_events"));

  QTest::keyClick(editor, Qt::Key_F, Qt::ControlModifier);
  auto* bar = view->findOverlay()->bar();
  ASSERT_TRUE(waitFor([&] { return bar->isVisible(); }, 5s));
  EXPECT_EQ(editor->text(), QStringLiteral("select * from big_daily_events")) << "the find key typed into the SQL";
  EXPECT_TRUE(bar->field()->hasFocus());
  QTest::keyClicks(bar->field(), QStringLiteral("daily"));
  ASSERT_TRUE(waitFor([&] { return bar->counterText() == QStringLiteral("1/1"); }, 5s)) << bar->counterText().toStdString();
  shoot("find-bar");
  QTest::keyClick(bar->field(), Qt::Key_Escape);
  EXPECT_TRUE(waitFor([&] { return !bar->isVisible() && editor->hasFocus(); }, 5s));
}

// While a result streams, the tab's row count follows the rows stored, and ends at the final
// count. The server holds the stream at rows 4,000 and 8,000 until the test lets it go, so what the tab
// shows during each pause does not depend on the machine's speed. Batches stored in quick
// succession just before a pause must still reach the count: the tab would otherwise understate
// the stored rows for as long as the server waits.
TEST_F(QueryTabDailyUse, TheRowCountGrowsWhileTheResultStreams) {
  WendriftTest::ServerSession gate(server);
  gate.exec("SELECT pg_advisory_lock(661001), pg_advisory_lock(661002)");
  ASSERT_NO_FATAL_FAILURE(openView());
  const QString sql = QStringLiteral(
      "select g as n, md5(g::text) as h from generate_series(1, 12000) g "
      "where case when g = 4000 then pg_advisory_xact_lock_shared(661001) is not null "
      "when g = 8000 then pg_advisory_xact_lock_shared(661002) is not null else true end");
  type(sql);
  ASSERT_TRUE(waitFor([&] { return source() == sql; }, 5s));
  toolbar().runStopButton()->click();
  ASSERT_TRUE(waitFor([&] { return running() && pageShown() && grid().rowTotal() > 0; }, 60s))
      << view->resultsText().toStdString();
  const std::int64_t atFirstPause = grid().rowTotal();
  EXPECT_LT(atFirstPause, 4000);
  shoot("streaming-count");

  gate.exec("SELECT pg_advisory_unlock(661001)");
  // Rows 4,000 to 7,999 arrive and at least three whole batches are stored while the server
  // waits at row 8,000.
  const std::int64_t storedAtSecondPause = 3 * PostgresDriver::kBatchSize;
  const bool grew = waitFor([&] { return running() && grid().rowTotal() >= storedAtSecondPause; }, 60s);
  EXPECT_TRUE(grew) << "the count stood at " << grid().rowTotal() << " while the server held the stream at row 8000";
  EXPECT_TRUE(running());
  EXPECT_LT(grid().rowTotal(), 8000);

  gate.exec("SELECT pg_advisory_unlock(661002)");
  ASSERT_TRUE(waitFor([&] { return !running() && pageShown() && grid().rowTotal() == 12000; }, 60s))
      << grid().rowTotal();
  EXPECT_EQ(grid().sizeText(QLocale::c()).section(u' ', 0, 0), QStringLiteral("12000"));
}

// The count is told at the first batch and then at most every quarter second of the store's
// clock: with the clock standing still, one notice for the whole stream; with a quarter second
// passing after each notice, one for every batch, each larger than the last.
TEST_F(QueryTabDailyUse, TheStreamingCountIsToldAtMostEveryQuarterSecond) {
  WendriftKit::ManualClock clock;
  auto& store = model->documentStore();
  store.clockOverride = &clock;
  ASSERT_NO_FATAL_FAILURE(openView());
  const QString sql = QStringLiteral("select g as n, md5(g::text) as h from generate_series(1, 30000) g");
  type(sql);
  ASSERT_TRUE(waitFor([&] { return source() == sql; }, 5s));
  for (const bool advancing : {false, true}) {
    SCOPED_TRACE(advancing);
    QList<std::int64_t> told;
    QObject context;
    store.runs().streamingRows.subscribe(&context, QStringLiteral("c"), [&] {
      if (const auto* rows = store.runs().streamingRows.find(QStringLiteral("c"))) {
        told.append(rows->rowsStored);
        if (advancing) clock.advance(std::chrono::milliseconds(250));
      }
    });
    model->runQuery(tabID);
    ASSERT_TRUE(waitFor([&] {
      return !told.isEmpty() && store.runs().sessionsForTab(tabID).isEmpty() && pageShown() && grid().rowTotal() == 30000;
    }));
    ASSERT_FALSE(told.isEmpty());
    if (!advancing) {
      EXPECT_EQ(told.size(), 1) << told.size();
    } else {
      EXPECT_GE(told.size(), 3);
      for (qsizetype i = 1; i < told.size(); ++i) EXPECT_GT(told[i], told[i - 1]);
      EXPECT_LE(told.last(), 30000);
    }
  }
  store.clockOverride = nullptr;
}

// Sorting by md5 from the last page: the sorted first page is read (a reset of the grid's
// loader once dropped that read as stale and left "Loading rows" for good).
TEST_F(QueryTabEndToEnd, SortByMd5FromTheLastPage) {
  openAndRun();
  ASSERT_FALSE(HasFatalFailure());
  view->grid()->goToPage(grid().lastPage());
  ASSERT_TRUE(waitFor([&] { return pageShown() && grid().currentPage() == grid().lastPage(); }));
  // Sorted by md5, ascending: the page's hashes in order.
  view->grid()->clickHeader(1);
  ASSERT_TRUE(waitFor([&] { return grid().sort.has_value() && pageShown(); }, 30s))
      << grid().messageLine().toStdString() << " failed " << grid().currentPageFailed() << " page "
      << grid().currentPage();
  const auto sorted = *grid().visibleRows();
  for (qsizetype row = 1; row < sorted.size(); ++row) EXPECT_LE(sorted[row - 1][1], sorted[row][1]);
  EXPECT_EQ(grid().currentPage(), 0);
  shoot("sorted");
}

}  // namespace
}  // namespace Wendrift
