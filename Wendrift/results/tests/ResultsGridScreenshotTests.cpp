#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTableView>

#include <WendriftKit/Continuation.h>
#include <WendriftTest/Screenshots.h>
#include <WendriftTest/TestEnvironment.h>

#include "ResultsTestSupport.h"
#include "results/views/ResultsGrid.h"
#include "results/ResultsPageSource.h"
#include "ui/PopupPanel.h"
#include "ui/tests/KitTestSupport.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;

QueryResult sampleResult(int rows) {
  QueryResult result;
  result.columns = {"id", "customer", "amount", "note"};
  for (int r = 0; r < rows; ++r) {
    result.rows.append({QString::number(r + 1), QStringLiteral("Customer %1").arg(r % 17),
                        r % 5 == 0 ? QStringLiteral("NULL") : QString::number((r * 37) % 1000 / 10.0),
                        r % 3 == 0 ? QStringLiteral("a rather longer note that will not fit its column") : "ok"});
  }
  result.totalRows = rows;
  result.duration = 0.0123;
  return result;
}

class GridShots : public KitTest::KitFixture {
 protected:
  void run() { executor.runUntilIdle(); }
  // The open popup's window, if any.
  static QWidget* openPopup() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<PopupPanel*>(w) && w->isVisible()) return w;
    }
    return nullptr;
  }
  void shootPopup(const QString& name) {
    for (const Palette& palette : Palette::all()) {
      ThemeHolder::shared().applyPalette(palette);
      QApplication::processEvents();
      if (QWidget* popup = openPopup()) {
        popup->update();
        QApplication::processEvents();
        EXPECT_TRUE(WendriftTest::saveScreenshot(*popup, name + QLatin1Char('-') + palette.id));
      }
    }
    ThemeHolder::shared().applyPalette(Palette::defaultPalette());
  }
  void shootOpened(WendriftKit::Observable<bool>& open, const QString& name) {
    open.set(true);
    run();
    QApplication::processEvents();
    ASSERT_TRUE(openPopup()) << name.toStdString();
    shootPopup(name);
    open.set(false);
    run();
  }
};

TEST_F(GridShots, MemoryModeStates) {
  ResultsGridOptions options;
  options.title = QStringLiteral("Query 1");
  options.kind = QStringLiteral("SELECT");
  options.edited = true;
  QueryResult capped = sampleResult(2000);
  capped.truncated = true;
  capped.totalRows.reset();
  ResultsGrid grid(capped, options);
  KitTest::shootInEveryPalette(grid, "results-grid-memory", QSize(760, 420), [&] { run(); });
  grid.triggerContextMenu({2, 1}, 0);
  KitTest::shootInEveryPalette(grid, "results-grid-copied", QSize(760, 420), [&] {
    run();
    grid.finishAnimations();
  });
  EXPECT_EQ(grid.state().copiedCell, (GridCell{2, 1}));
  advance(1100ms);
  grid.finishAnimations();
  grid.goToPage(19);
  grid.selectCells({97, 0}, {99, 1});
  // The line follows the last row: the grid keeps the shot's size so the scroll to it holds.
  grid.setFixedSize(760 - 32, 420 - 32);
  KitTest::shootInEveryPalette(grid, "results-grid-capped", QSize(760, 420), [&] {
    run();
    QApplication::processEvents();
    grid.tableView()->scrollToBottom();
  });
  grid.setMinimumSize(0, 0);
  grid.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);

  grid.goToPage(0);
  grid.inspectCell({0, 3});
  KitTest::shootInEveryPalette(grid, "results-grid-inspector", QSize(760, 420), [&] {
    run();
    grid.inspectCell({0, 3});
  });
  grid.closeInspector();

  KitTest::showActive(grid);
  shootOpened(grid.pagePickerOpen(), "results-grid-page-list");
  shootOpened(grid.columnPickerOpen(), "results-grid-column-picker");
  shootOpened(grid.editedWarningOpen(), "results-grid-edited-warning");
}

TEST_F(GridShots, EngineModeLoadingAndFailure) {
  WendriftKit::Continuation<std::optional<QList<QStringList>>> pending;
  bool fail = false;
  ResultsPageSource source;
  source.totalRows = 1234567;
  source.fetch = [&](std::int64_t offset, std::int64_t limit, std::optional<ColumnSort>,
                     std::optional<ColumnFilter>) -> WendriftKit::Task<std::optional<QList<QStringList>>> {
    if (fail) co_return std::nullopt;
    if (offset > 0) co_return co_await pending;
    QList<QStringList> rows;
    for (std::int64_t i = offset; i < offset + limit; ++i) rows.append(sampleResult(1).rows.first());
    co_return rows;
  };
  source.count = [](std::optional<ColumnFilter>) -> WendriftKit::Task<std::optional<std::int64_t>> { co_return 10; };
  ResultsGridOptions options;
  options.pageSource = source;
  options.title = QStringLiteral("Query 2");
  options.kind = QStringLiteral("SELECT");
  QueryResult result = sampleResult(100);
  result.totalRows = 1234567;
  ResultsGrid grid(result, options);
  grid.clickHeader(1);
  KitTest::shootInEveryPalette(grid, "results-grid-engine", QSize(760, 420), [&] { run(); });
  grid.goToPage(4);
  KitTest::shootInEveryPalette(grid, "results-grid-loading", QSize(760, 420), [&] {
    run();
    grid.finishAnimations();
  });
  EXPECT_FALSE(grid.state().visibleRows());
  fail = true;
  grid.goToPage(5);
  KitTest::shootInEveryPalette(grid, "results-grid-failure", QSize(760, 420), [&] { run(); });
  EXPECT_TRUE(grid.state().currentPageFailed());
  pending.resume(std::nullopt);
  run();
}

// A 10,000,000-row result in a real engine: to the last page, sorted, a selection copied.
TEST_F(GridShots, PagesSortsAndCopiesATenMillionRowResult) {
  auto engine = ResultsTest::openEngine();
  constexpr std::int64_t kRows = 10000000;
  ResultsTest::onEngine(*engine, [&] {
    engine->execute(QStringLiteral("CREATE TABLE big AS SELECT i AS id, 'row ' || i AS label, (i * 7919) % 1000 AS k "
                                   "FROM range(%1) r(i)")
                        .arg(kRows));
  });
  QueryResult result;
  result.columns = {"id", "label", "k"};
  result.totalRows = kRows;
  ResultsGridOptions options;
  options.pageSource = enginePageSource(engine, "big", kRows);
  options.title = QStringLiteral("Query 1");
  options.kind = QStringLiteral("SELECT");
  ResultsGrid grid(result, options);
  grid.resize(760, 420);
  KitTest::showActive(grid);
  auto settle = [&] {
    ASSERT_TRUE(executor.runUntil([&] { return grid.state().visibleRows().has_value() || grid.state().currentPageFailed(); },
                                  WendriftTest::patience(std::chrono::seconds(120))));
    run();
  };
  settle();
  EXPECT_EQ(grid.state().idxWidth, 8.5 * 8 + 26);
  grid.goToPage(grid.state().lastPage());
  settle();
  EXPECT_EQ(grid.state().currentPage(), 99999);
  ASSERT_TRUE(grid.state().visibleRows());
  EXPECT_EQ(grid.state().visibleRows()->last().first(), "9999999");
  EXPECT_EQ(grid.tableView()->model()->headerData(99, Qt::Vertical).toString(), "10000000");

  grid.clickHeader(2);  // k ascending: back to the first page
  grid.clickHeader(2);  // k descending
  EXPECT_EQ(grid.state().currentPage(), 0);
  grid.goToPage(grid.state().lastPage());
  settle();
  ASSERT_TRUE(grid.state().visibleRows());
  EXPECT_EQ(grid.state().visibleRows()->first().value(2), "0") << "the last page of a descending sort";
  grid.selectCells({0, 1}, {1, 2});
  grid.copyCommand();
  ASSERT_TRUE(executor.runUntil([&] { return QGuiApplication::clipboard()->text().contains('\t'); },
                                std::chrono::seconds(60)));
  const QList<QStringList> rows = grid.state().visibleRows().value();
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            rows[0][1] + "\t" + rows[0][2] + "\n" + rows[1][1] + "\t" + rows[1][2]);
  QApplication::processEvents();
  EXPECT_TRUE(WendriftTest::saveScreenshot(grid, "results-grid-ten-million-sorted"));
  ResultsTest::wait(executor, engine->close());
}

}  // namespace
}  // namespace Wendrift
