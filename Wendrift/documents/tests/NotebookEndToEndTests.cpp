// A notebook end to end against the test server: SQL cells (one of them failing), a Markdown and a
// chart cell, run all from the toolbar, the jump to the failed cell, the console, the results
// picker and one cell run again, with screenshots in every palette.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <WendriftKit/Clock.h>
#include <WendriftTest/Screenshots.h>
#include <WendriftTest/TestServerConnection.h>

#include "documents/DocumentStore.h"
#include "records/ChartSpec.h"
#include "documents/chrome/DocumentScaffold.h"
#include "documents/chrome/DocumentToolbar.h"
#include "documents/chrome/RunStopButton.h"
#include "documents/views/MarkdownCellView.h"
#include "documents/notebook/NotebookBottomBar.h"
#include "documents/notebook/NotebookCellView.h"
#include "documents/notebook/NotebookView.h"
#include "documents/tests/ServerStoreFixture.h"
#include "documents/viewstate/TabViewStateService.h"
#include "documents/views/ChartCellView.h"
#include "model/AppModel.h"
#include "query/views/QueryViewParts.h"
#include "query/views/StatementResultPicker.h"
#include "results/ResultsGridState.h"
#include "results/views/ResultsGrid.h"
#include "ui/BottomToolbox.h"
#include "ui/KitAnimations.h"
#include "ui/KitTiming.h"
#include "ui/SymbolButton.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;

NotebookCell nbE2ECell(const QString& id, std::int64_t ordinal, NotebookCellKind kind, const QString& source) {
  return NotebookCell{id, kind, source, ordinal, CellDisplayMode::visible};
}

// The failing cell comes last of the runnable ones, so run all (which stops at a failure) runs
// every other cell first; the filler cells push it below the first screen, for the jump.
QList<NotebookCell> nbE2ECells() {
  const ChartSpec chart{"cell_2_query_1_results", ChartSpec::Mark::bar, "month", "total", "region", {}};
  return {
      nbE2ECell("notes", 1, NotebookCellKind::markdown, "# Monthly sales\n\nTotals by *region*, see [docs](https://example.com)."),
      nbE2ECell("sales", 2, NotebookCellKind::sql,
                "SELECT to_char(date '2024-01-01' + (m || ' month')::interval, 'YYYY-MM') AS month, r AS region,\n"
                "  round((100 + 40 * sin(m / 2.0 + length(r)) + m * 3)::numeric, 1) AS total\n"
                "FROM generate_series(0, 5) m, unnest(array['north', 'south']) r"),
      nbE2ECell("chart", 3, NotebookCellKind::chart, chart.encodedJSON()),
      nbE2ECell("two", 4, NotebookCellKind::sql,
                "SELECT g AS n, g * g AS square FROM generate_series(1, 25) g;\nSELECT 'second' AS word"),
      nbE2ECell("filler", 5, NotebookCellKind::sql, "SELECT g AS n FROM generate_series(1, 8) g"),
      nbE2ECell("bad", 6, NotebookCellKind::sql, "SELECT * FROM no_such_table_for_the_notebook"),
  };
}

class NotebookEndToEnd : public ServerStoreFixture {
 protected:
  NotebookEndToEnd() : ServerStoreFixture("notebook-e2e", QStringLiteral("Sales notebook")) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServerStoreFixture::SetUp());
    KitTiming::setClock(&clock);
    makeModel();
    layOut(nbE2ECells(), TabKind::notebook, WendriftTest::testServerConnection(server, "c1", "Test"));
  }
  void TearDown() override {
    view.reset();
    clock.advance(1h);
    main.runUntilIdle();
    KitTiming::setClock(nullptr);
    ThemeHolder::shared().applyPalette(Palette::defaultPalette());
    ServerStoreFixture::TearDown();
  }
  DocumentStore& documents() { return model->documentStore(); }
  // The kit's dwell gates and fades sleep on the manual clock: it moves on as the test waits.
  bool settleUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
    return waitFor([&] {
      clock.advance(50ms);
      return done();
    }, timeout);
  }
  bool idle() { return documents().runs().runSessions.size() == 0 && !documents().runs().isRunChainBusy(tabID); }
  std::optional<CellOutput> output(const QString& cellID) {
    const CellOutput* found = documents().runs().cellOutputs.find(cellID);
    return found ? std::optional<CellOutput>(*found) : std::nullopt;
  }
  // The bar's spring runs on Qt's animation timer: shots show where it ends.
  void shoot(const QString& name) {
    finishAnimations(view.get());
    QApplication::processEvents();
    EXPECT_TRUE(WendriftTest::saveScreenshot(*view, "notebook-e2e-" + name));
  }
  // Whether the row of `cellID` is built and its top lies within the table's viewport.
  bool rowOnScreen(const QString& cellID) {
    NotebookTableView* table = view->table();
    const int row = table->rowIndex(cellID);
    QWidget* widget = row < 0 ? nullptr : table->rowWidget(row);
    if (!widget) return false;
    const int top = widget->mapTo(table->viewport(), QPoint(0, 0)).y();
    return top >= 0 && top < table->viewport()->height();
  }
  QString labelsText(QWidget* root) {
    QStringList texts;
    for (const QLabel* label : root->findChildren<QLabel*>()) texts << label->text();
    return texts.join(u'\n');
  }

  WendriftKit::ManualClock clock;
  std::unique_ptr<NotebookView> view;
};

TEST_F(NotebookEndToEnd, RunAllJumpToTheErrorReadTheConsolePickAResultAndRunOneCellAgain) {
  view = std::make_unique<NotebookView>(*model, tabID);
  view->resize(1280, 900);
  view->show();
  QApplication::setActiveWindow(view.get());
  ASSERT_TRUE(settleUntil([&] { return !view->isLoading() && view->cellView("notes"); }, 10s));
  ASSERT_TRUE(view->cellView("notes")->markdownView());
  EXPECT_TRUE(view->cellView("notes")->markdownView()->renderedHTML().contains("<em>region</em>"));
  shoot("opened");

  // Run all from the toolbar: every cell before the failing one has its result, the failing one
  // its server's error, and the toolbar offers the jump to it.
  DocumentToolbar& toolbar = *view->scaffold()->toolbar();
  toolbar.runStopButton()->click();
  ASSERT_TRUE(settleUntil([&] { return idle() && output("bad").has_value(); }))
      << (output("bad") ? output("bad")->message.value_or("").toStdString() : "no output for the failing cell");
  for (const QString& id : {QStringLiteral("sales"), QStringLiteral("two"), QStringLiteral("filler")}) {
    SCOPED_TRACE(id.toStdString());
    ASSERT_TRUE(output(id).has_value());
    EXPECT_FALSE(output(id)->isError) << output(id)->message.value_or("").toStdString();
  }
  EXPECT_EQ(output("two")->statements.size(), 2);
  ASSERT_FALSE(output("sales")->statements.isEmpty());
  ASSERT_TRUE(output("sales")->statements.first().result.has_value());
  EXPECT_EQ(output("sales")->statements.first().result->totalRows, 12);
  EXPECT_TRUE(output("bad")->isError);
  EXPECT_TRUE(output("bad")->message.value_or("").contains("no_such_table_for_the_notebook")) << output("bad")->message.value_or("").toStdString();
  EXPECT_EQ(documents().runs().errorCellIDs(tabID), QStringList{"bad"});
  ASSERT_TRUE(settleUntil([&] { return !toolbar.failedPillText().isEmpty(); }, 5s));

  // The chart draws from the first cell's result table once it has been on screen long enough.
  ASSERT_TRUE(settleUntil([&] {
    NotebookCellView* card = view->cellView("chart");
    auto* chart = card ? card->findChild<ChartCellView*>() : nullptr;
    return chart && chart->loaded() && chart->loaded()->kind == ChartCellView::LoadedKind::chart;
  })) << "the chart cell never drew its chart";
  // The SQL cells' results show in grids inside the cards.
  ASSERT_TRUE(settleUntil([&] {
    NotebookCellView* card = view->cellView("sales");
    return card && card->outputView() && !card->outputView()->grids().isEmpty() &&
           card->outputView()->grids().first()->state().visibleRows().has_value();
  })) << "the first cell's result grid never showed its rows";
  shoot("ran");

  // The jump puts the failed cell on screen, its output in the error colour's message.
  EXPECT_FALSE(rowOnScreen("bad"));
  toolbar.failedPill()->click();
  ASSERT_TRUE(settleUntil([&] { return rowOnScreen("bad"); }, 10s)) << "the error jump left the failed cell off screen";
  NotebookCellView* bad = view->cellView("bad");
  ASSERT_TRUE(bad && bad->outputView());
  EXPECT_TRUE(labelsText(bad->outputView()).contains("no_such_table_for_the_notebook"));
  shoot("error-jump");

  // The console lists the run, the failure among it, and its badge goes once it is read.
  NotebookBottomBar& bar = *view->bottomBar();
  documents().runs().setConsoleOpen(true, tabID);
  model->tabViewStateService().setBottomSection("messages", tabID);
  auto* console = bar.findChild<MessagesConsole*>();
  ASSERT_TRUE(console);
  ASSERT_TRUE(settleUntil([&] {
    finishAnimations(view.get());
    return console->isVisible() && console->height() > 100 && !documents().runs().unseenConsoleErrors->contains(tabID);
  }, 10s)) << "the console never opened; the bar is " << bar.height() << " high";
  const QList<ConsoleEntry> entries = documents().runs().notebookConsole->value(tabID);
  EXPECT_EQ(console->list()->model()->rowCount(), entries.size());
  const bool failureListed = std::any_of(entries.begin(), entries.end(), [](const ConsoleEntry& e) {
    return e.isError && e.summary.contains("no_such_table_for_the_notebook");
  });
  EXPECT_TRUE(failureListed);
  shoot("console");

  // The results section lists every statement result; picking the second of the two-statement
  // cell shows it in the bar's grid.
  model->tabViewStateService().setBottomSection("results", tabID);
  ASSERT_TRUE(settleUntil([&] {
    finishAnimations(view.get());
    return bar.grid()->isVisible() && bar.grid()->height() > 100 && bar.picker()->items().size() == 4;
  }, 10s))
      << bar.picker()->items().size();
  QStringList labels;
  for (const auto& item : bar.picker()->items()) labels << item.label;
  EXPECT_EQ(labels, QStringList({"Cell 2", "Cell 4 · Query 1", "Cell 4 · Query 2", "Cell 5"}));
  bar.picker()->pick(2);
  ASSERT_TRUE(settleUntil([&] {
    const auto& state = bar.grid()->state();
    return state.visibleRows().has_value() && state.visibleRows()->size() == 1 && state.visibleRows()->first().first() == "second";
  }, 20s)) << "the picked result never showed in the bar";
  shoot("picked");

  // One cell run again from its header: a new execution count, the others untouched.
  const std::int64_t before = output("filler")->executionCount.value_or(0);
  const auto salesBefore = output("sales")->executionCount;
  view->scrollToCell("filler");
  ASSERT_TRUE(settleUntil([&] { return view->cellView("filler") && view->cellView("filler")->runButton(); }, 10s));
  view->cellView("filler")->runButton()->click();
  ASSERT_TRUE(settleUntil([&] { return idle() && output("filler") && output("filler")->executionCount.value_or(0) > before; }));
  EXPECT_EQ(output("sales")->executionCount, salesBefore);
  EXPECT_FALSE(output("filler")->isError);

  // A drag of the chart cell to the top moves it through the store; Ctrl+Z in the notebook
  // puts it back.
  const auto ids = [&] {
    QStringList out;
    for (const NotebookCell& cell : documents().cells(tabID)) out << cell.id;
    return out;
  };
  const QStringList order = ids();
  NotebookTableView* table = view->table();
  std::unique_ptr<QMimeData> dragged(table->dragData(table->rowIndex("chart")));
  ASSERT_TRUE(dragged);
  ASSERT_TRUE(table->acceptDrop(dragged.get(), table, 0));
  EXPECT_EQ(ids(), QStringList({"chart", "notes", "sales", "two", "filler", "bad"}));
  ASSERT_TRUE(settleUntil([&] { return table->rowIndex("chart") == 0; }, 5s));
  if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
  QTest::keyClick(table->viewport(), Qt::Key_Z, Qt::ControlModifier);
  ASSERT_TRUE(settleUntil([&] { return ids() == order && table->rowIndex("chart") == 2; }, 5s)) << ids().join(u',').toStdString();

  for (const Palette& palette : Palette::all()) {
    ThemeHolder::shared().applyPalette(palette);
    settleUntil([] { return false; }, 200ms);
    shoot("palette-" + palette.id);
  }
}

TEST_F(NotebookEndToEnd, NewChartSettingsKeepTheReadersPlace) {
  // The chart last and the notebook scrolled to its end, where any row that shrinks while its
  // chart reloads pulls the whole view down. A second table of the same shape to switch to.
  documents().updateCellSource(
      "filler",
      "SELECT to_char(date '2024-07-01' + (m || ' month')::interval, 'YYYY-MM') AS month, r AS region,\n"
      "  round((90 + 30 * cos(m / 2.0 + length(r)))::numeric, 1) AS total\n"
      "FROM generate_series(0, 5) m, unnest(array['north', 'south']) r",
      tabID, false);
  documents().moveCell("chart", 5, tabID);
  view = std::make_unique<NotebookView>(*model, tabID);
  view->resize(1280, 900);
  view->show();
  ASSERT_TRUE(settleUntil([&] { return !view->isLoading(); }, 10s));
  documents().runs().runAll(tabID);
  ASSERT_TRUE(settleUntil([&] { return idle() && output("bad").has_value(); }));
  NotebookTableView* table = view->table();
  const auto chartView = [&]() -> ChartCellView* {
    NotebookCellView* card = view->cellView("chart");
    return card ? card->findChild<ChartCellView*>() : nullptr;
  };
  const auto drawn = [&] {
    ChartCellView* chart = chartView();
    return chart && chart->loaded() && chart->loaded()->kind == ChartCellView::LoadedKind::chart &&
           chart->loadedKey() == ChartCellView::specKey(chart->spec());
  };
  view->navigate(NotebookNavDirection::bottom);
  ASSERT_TRUE(settleUntil([&] {
    view->navigate(NotebookNavDirection::bottom);
    return drawn() && table->scrollOffset() > 0 && table->scrollOffset() == table->verticalScrollBar()->maximum();
  })) << "the chart at the end never drew";
  settleUntil([] { return false; }, 300ms);
  ChartCellView* chart = chartView();
  const qint64 place = table->scrollOffset();
  QList<qint64> moves;
  QObject::connect(table, &VirtualRowHost::scrolled, table, [&] { moves.append(table->scrollOffset()); });

  chart->chooseMark(markLabel(ChartSpec::Mark::line));
  ASSERT_TRUE(settleUntil(drawn)) << "the line chart never drew";
  chart->chooseTable(QStringLiteral("cell_5_query_1_results"));
  ASSERT_TRUE(settleUntil(drawn)) << "the second table's chart never drew";
  settleUntil([] { return false; }, 300ms);
  EXPECT_EQ(chartView(), chart) << "the chart's row was built again";
  EXPECT_TRUE(moves.isEmpty()) << "the notebook scrolled to " << (moves.isEmpty() ? 0 : moves.first());
  EXPECT_EQ(table->scrollOffset(), place);
  EXPECT_EQ(chart->spec().table, QStringLiteral("cell_5_query_1_results"));
  shoot("chart-settings-at-the-end");
}

}  // namespace
}  // namespace Wendrift
