#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTableView>
#include <QTextCursor>

#include <WendriftKit/Continuation.h>

#include "results/views/ResultsGrid.h"
#include "results/GridCaches.h"
#include "results/ResultsGridModel.h"
#include "results/ResultsGridState.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/tests/KitTestSupport.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;

QList<QStringList> numberedRows(int count, int columns = 2) {
  QList<QStringList> rows;
  for (int r = 0; r < count; ++r) {
    QStringList row;
    for (int c = 0; c < columns; ++c) row.append(QStringLiteral("r%1c%2").arg(r).arg(c));
    rows.append(row);
  }
  return rows;
}

QueryResult makeResult(int rows, std::optional<std::int64_t> total = std::nullopt, int columns = 2) {
  QueryResult result;
  for (int c = 0; c < columns; ++c) result.columns.append(QStringLiteral("col%1").arg(c));
  result.rows = numberedRows(rows, columns);
  result.totalRows = total ? total : std::optional<std::int64_t>(rows);
  result.duration = 0.01;
  return result;
}

// A page source over generated rows that counts its reads; rows are "r<i>c<j>" of the whole
// result, a filter keeps every tenth row, and `fail` makes every read fail.
struct CountingSource {
  std::int64_t total = 5000;
  int columns = 2;
  bool fail = false;
  int fetches = 0;
  int counts = 0;
  std::optional<QString> longValue;  // row 0, column 0
  std::optional<std::pair<std::int64_t, std::int64_t>> lastFetch;

  ResultsPageSource source() {
    ResultsPageSource s;
    s.totalRows = total;
    s.fetch = [this](std::int64_t offset, std::int64_t limit, std::optional<ColumnSort>,
                     std::optional<ColumnFilter> filter) -> WendriftKit::Task<std::optional<QList<QStringList>>> {
      ++fetches;
      lastFetch = {offset, limit};
      if (fail) co_return std::nullopt;
      QList<QStringList> rows;
      const std::int64_t step = filter ? 10 : 1;
      for (std::int64_t i = offset; i < offset + limit && i * step < total; ++i) {
        QStringList row;
        for (int c = 0; c < columns; ++c) row.append(QStringLiteral("r%1c%2").arg(i * step).arg(c));
        if (i == 0 && longValue) row[0] = *longValue;
        rows.append(row);
      }
      co_return rows;
    };
    s.count = [this](std::optional<ColumnFilter>) -> WendriftKit::Task<std::optional<std::int64_t>> {
      ++counts;
      if (fail) co_return std::nullopt;
      co_return total / 10;
    };
    return s;
  }
};

class GridState : public KitTest::KitFixture {
 protected:
  void SetUp() override {
    KitTest::KitFixture::SetUp();
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  }
  void TearDown() override {
    QLocale::setDefault(QLocale::system());
    KitTest::KitFixture::TearDown();
  }
  void load(const std::shared_ptr<ResultsGridState>& state) {
    auto task = ResultsGridState::loadCurrentPage(state);
    ASSERT_TRUE(executor.runUntil([&] { return task.isDone(); }));
  }
};

TEST_F(GridState, PagingTotalsAndResets) {
  // Zero rows: nothing to page, loaded and empty.
  {
    ResultsGridState empty(makeResult(0), {});
    EXPECT_EQ(empty.rowTotal(), 0);
    EXPECT_EQ(empty.pageCount(), 0);
    EXPECT_EQ(empty.currentPage(), 0);
    ASSERT_TRUE(empty.visibleRows());
    EXPECT_TRUE(empty.visibleRows()->isEmpty());
  }
  // A page past the last shows the last page and keeps the request.
  ResultsGridOptions options;
  options.pageSize = 100;
  ResultsGridState state(makeResult(250), options);
  state.page = 9;
  EXPECT_EQ(state.currentPage(), 2);
  EXPECT_EQ(state.page, 9);
  EXPECT_EQ(state.pageStart(), 200);
  EXPECT_EQ(state.pageEnd(), 250);
  EXPECT_EQ(state.visibleRows()->size(), 50);
  EXPECT_EQ(state.rangeText(QLocale(QStringLiteral("en_US"))), "rows 201\u2013250 of 250");

  // A new result resets everything but match case.
  state.caseSensitive = true;
  state.applySearch("r1");
  state.searchCol = 1;
  state.clickHeader(0);
  state.selAnchor = state.selFocus = state.inspecting = GridCell{1, 1};
  const std::int64_t gen = state.resultGen;
  EXPECT_TRUE(state.setResult(makeResult(30), std::nullopt, std::nullopt));
  EXPECT_EQ(state.page, 0);
  EXPECT_FALSE(state.sort);
  EXPECT_TRUE(state.appliedSearch.isEmpty());
  EXPECT_FALSE(state.searchCol);
  EXPECT_FALSE(state.selAnchor || state.selFocus || state.inspecting);
  EXPECT_TRUE(state.caseSensitive);
  EXPECT_EQ(state.resultGen, gen + 1);
  EXPECT_FALSE(state.setResult(makeResult(30), std::nullopt, std::nullopt)) << "an equal result changes nothing";
}

TEST_F(GridState, EngineModeReadsOnlyWhatMemoryDoesNotHold) {
  CountingSource counting;
  ResultsGridOptions options;
  options.pageSource = counting.source();
  auto state = std::make_shared<ResultsGridState>(makeResult(2000, 5000), options);
  EXPECT_EQ(state->idxWidth, 8.5 * 4 + 26);
  for (std::int64_t p = 0; p < 20; ++p) {
    state->setPage(p);
    load(state);
    ASSERT_TRUE(state->visibleRows());
    EXPECT_EQ(state->visibleRows()->first().first(), QStringLiteral("r%1c0").arg(p * 100));
  }
  EXPECT_EQ(counting.fetches, 0);
  state->setPage(20);
  EXPECT_FALSE(state->visibleRows());
  EXPECT_EQ(state->messageLine(), QStringLiteral("Loading rows 2,001\u20132,100\u2026"));
  load(state);
  EXPECT_EQ(counting.fetches, 1);
  EXPECT_EQ(state->visibleRows()->first().first(), "r2000c0");

  // A search: the total is the unfiltered one until the count arrives, then the filtered one.
  state->applySearch("r");
  EXPECT_EQ(state->page, 0);
  EXPECT_EQ(state->rowTotal(), 5000);
  load(state);
  EXPECT_EQ(counting.counts, 1);
  EXPECT_EQ(state->rowTotal(), 500);
  EXPECT_EQ(state->pageCount(), 5);

  // A failed page shows the failure; a retry that succeeds shows rows and no failure.
  state->applySearch("");
  state->clickHeader(1);
  counting.fail = true;
  load(state);
  EXPECT_FALSE(state->visibleRows());
  EXPECT_EQ(state->messageLine(),
            "Couldn't load these rows \u2014 the backing result table is gone (re-run the query).");
  counting.fail = false;
  load(state);
  ASSERT_TRUE(state->visibleRows());
  EXPECT_TRUE(state->messageLine().isEmpty());
  EXPECT_FALSE(state->loader.loadFailed.get());
}

// A search's first page is read before its count (the count, a scan of its own, follows), and
// a first page shorter than a page is the count itself.
TEST_F(GridState, AFilteredPageComesBeforeItsCountAndAShortOneIsItsOwnCount) {
  for (const std::int64_t total : {std::int64_t(5000), std::int64_t(50)}) {
    SCOPED_TRACE(total);
    CountingSource counting;
    counting.total = total;
    QStringList calls;
    ResultsPageSource source = counting.source();
    const auto fetch = source.fetch;
    const auto count = source.count;
    source.fetch = [&, fetch](std::int64_t offset, std::int64_t limit, std::optional<ColumnSort> sort,
                              std::optional<ColumnFilter> filter) {
      calls << "fetch";
      return fetch(offset, limit, std::move(sort), std::move(filter));
    };
    source.count = [&, count](std::optional<ColumnFilter> filter) {
      calls << "count";
      return count(std::move(filter));
    };
    ResultsGridOptions options;
    options.pageSource = source;
    auto state = std::make_shared<ResultsGridState>(makeResult(0, total), options);
    state->clickHeader(1);
    state->applySearch("r");
    load(state);
    ASSERT_TRUE(state->visibleRows());
    EXPECT_EQ(state->visibleRows()->size(), std::min<std::int64_t>(100, total / 10));
    EXPECT_EQ(state->rowTotal(), total / 10);
    EXPECT_EQ(calls, total / 10 < 100 ? QStringList{"fetch"} : QStringList({"fetch", "count"}));
  }
}

// A sort that brings wider values first widens their column to fit them, and the sorted
// column's title to fit its arrow; a later narrower page narrows nothing.
TEST_F(GridState, ASortedPageWidensItsColumnsAndNeverNarrowsThem) {
  ResultsPageSource source;
  source.totalRows = 5000;
  source.fetch = [](std::int64_t offset, std::int64_t limit, std::optional<ColumnSort> sort,
                    std::optional<ColumnFilter>) -> WendriftKit::Task<std::optional<QList<QStringList>>> {
    QList<QStringList> rows;
    for (std::int64_t i = offset; i < offset + limit; ++i) {
      // Sorted descending, the first page holds the widest ids.
      const bool wide = sort && !sort->ascending && offset == 0;
      rows.append({wide ? QString::number(10'000'000 - i) : QString::number(i), QStringLiteral("x")});
    }
    co_return rows;
  };
  source.count = [](std::optional<ColumnFilter>) -> WendriftKit::Task<std::optional<std::int64_t>> { co_return 5000; };
  ResultsGridOptions options;
  options.pageSource = source;
  QueryResult result;
  result.columns = {"id", "amount"};
  result.totalRows = 5000;
  auto state = std::make_shared<ResultsGridState>(result, options);
  load(state);
  const QList<double> first = state->base;
  ASSERT_EQ(first.size(), 2);
  state->clickHeader(0);
  state->clickHeader(0);  // descending
  load(state);
  const QList<double> sorted = state->base;
  EXPECT_GT(sorted[0], first[0]);
  EXPECT_GE(sorted[0], naturalColumnWidths({"id"}, {{"10000000"}}).first());
  state->clickHeader(1);  // the title of "amount" and its arrow
  load(state);
  EXPECT_GE(state->base[1], naturalColumnWidths({"amount"}, {}).first() + ResultsGridState::kSortArrowRoom);
  EXPECT_EQ(state->base[0], sorted[0]);  // the narrower ids of this order keep the width
}

// A statement still streaming: the same table of the same run with more rows stored keeps the
// reader's place (page, search, selection) and reads again only the page that was read short.
TEST_F(GridState, AGrowingResultKeepsItsPlaceAndRereadsTheShortPage) {
  CountingSource counting;
  counting.total = 250;
  GridResultIdentity identity;
  identity.tabID = "q";
  identity.table = "query_1_results__s1";
  identity.runGeneration = 1;
  ResultsGridOptions options;
  options.pageSource = counting.source();
  options.identity = identity;
  auto streamed = [](std::int64_t rows) {
    QueryResult result = makeResult(0, rows);
    result.duration = 0;
    return result;
  };
  auto state = std::make_shared<ResultsGridState>(streamed(250), options);
  state->setPage(2);
  load(state);
  ASSERT_EQ(state->visibleRows()->size(), 50);
  state->selAnchor = state->selFocus = GridCell{1, 1};
  const FetchKey before = state->fetchKey();

  counting.total = 1000;
  EXPECT_FALSE(state->setResult(streamed(1000), counting.source(), identity));
  EXPECT_EQ(state->currentPage(), 2);
  EXPECT_EQ(state->rowTotal(), 1000);
  EXPECT_EQ(state->sizeText(QLocale(QStringLiteral("en_US"))), "1,000 rows \u00D7 2 cols");
  EXPECT_TRUE(state->selAnchor);
  EXPECT_NE(state->fetchKey(), before);
  EXPECT_FALSE(state->visibleRows()) << "the short page is read again";
  load(state);
  EXPECT_EQ(state->visibleRows()->size(), 100);
  EXPECT_EQ(counting.fetches, 2);

  // A full last page stays; a search in force keeps what it read.
  const FetchKey full = state->fetchKey();
  EXPECT_FALSE(state->setResult(streamed(1200), counting.source(), identity));
  EXPECT_EQ(state->fetchKey(), full);
  state->applySearch("r");
  load(state);
  const int fetches = counting.fetches;
  EXPECT_FALSE(state->setResult(streamed(1250), counting.source(), identity));
  EXPECT_EQ(state->appliedSearch, "r");
  EXPECT_TRUE(state->visibleRows());
  EXPECT_EQ(counting.fetches, fetches);

  // The run's end (its final table) or a smaller count is a new result.
  GridResultIdentity final = identity;
  final.table = "query_1_results";
  EXPECT_TRUE(state->setResult(streamed(1300), counting.source(), final));
  EXPECT_EQ(state->page, 0);
  EXPECT_TRUE(state->appliedSearch.isEmpty());
  EXPECT_TRUE(state->setResult(streamed(10), counting.source(), final));
}

// The outputs read back after the compaction rewrote the results file: the same table of the same
// run, through a new source, is the same rows. The reader's sort, search and page stay and the
// page is read from the new source; another run's table of the same name starts afresh.
TEST_F(GridState, TheSameRowsReadBackKeepSortSearchAndPage) {
  CountingSource counting;
  counting.total = 5000;
  GridResultIdentity identity;
  identity.tabID = "q";
  identity.table = "query_1_results";
  identity.runGeneration = 3;
  ResultsGridOptions options;
  options.pageSource = counting.source();
  options.identity = identity;
  QueryResult first = makeResult(0, 5000);
  first.duration = 1.5;
  auto state = std::make_shared<ResultsGridState>(first, options);
  state->clickHeader(1);
  state->applySearch("r1");
  state->setPage(3);
  load(state);
  ASSERT_TRUE(state->visibleRows());
  const std::int64_t page = state->currentPage();
  ASSERT_GT(page, 0);
  const int fetches = counting.fetches;

  QueryResult readBack = makeResult(0, 5000);
  readBack.duration = 0;  // the registry's record of the run is not the run's own
  EXPECT_FALSE(state->setResult(readBack, counting.source(), identity));
  EXPECT_EQ(state->sort, (GridSort{1, true}));
  EXPECT_EQ(state->appliedSearch, "r1");
  EXPECT_EQ(state->currentPage(), page);
  EXPECT_FALSE(state->visibleRows()) << "the page is read again from the new source";
  load(state);
  EXPECT_TRUE(state->visibleRows());
  EXPECT_GT(counting.fetches, fetches);

  GridResultIdentity rerun = identity;
  rerun.runGeneration = 4;
  QueryResult rerunResult = makeResult(0, 5000);
  rerunResult.duration = 2;
  EXPECT_TRUE(state->setResult(rerunResult, counting.source(), rerun));
  EXPECT_FALSE(state->sort);
  EXPECT_TRUE(state->appliedSearch.isEmpty());
  EXPECT_EQ(state->page, 0);
}

TEST_F(GridState, WidthsFitThePanelUntilTheUserResizes) {
  ResultsGridOptions options;
  options.base = QList<double>{100, 50};
  options.idxWidth = 34.5;
  ResultsGridState state(makeResult(3), options);
  state.panelWidth = 300;
  const QList<double> fitted = state.effectiveWidths();
  EXPECT_NEAR(fitted[0], 177, 0.01);
  EXPECT_NEAR(fitted[1], 88.5, 0.01);
  // The first drag starts from the stretched widths; the drag measures from its start.
  state.beginResize(0);
  EXPECT_TRUE(state.customized);
  EXPECT_TRUE(state.dragResize(0, 30));
  EXPECT_TRUE(state.dragResize(0, 20));
  EXPECT_NEAR(state.effectiveWidths()[0], 197, 0.01);
  state.dragResize(0, -500);
  EXPECT_EQ(state.effectiveWidths()[0], 56);
  state.panelWidth = 900;
  EXPECT_NEAR(state.effectiveWidths()[1], 88.5, 0.01) << "no longer fitted";
  // A new column list brings measuring and fitting back; a missing width is the minimum.
  QueryResult three = makeResult(1, std::nullopt, 3);
  state.setResult(three, std::nullopt, std::nullopt, QList<double>{72, 72});
  EXPECT_FALSE(state.customized);
  state.panelWidth = 0;
  EXPECT_EQ(state.effectiveWidths(), (QList<double>{72, 72, 56}));
}

TEST_F(GridState, MemoryModeSortsAndSearches) {
  QueryResult result;
  result.columns = {"v", "w"};
  result.rows = {{"10", "a"}, {"NULL", "b"}, {"9", "c"}, {"10", "d"}};
  ResultsGridState state(result, {});
  state.clickHeader(0);
  auto column = [&](int c) {
    QStringList out;
    const QList<QStringList> rows = state.visibleRows().value();
    for (const QStringList& row : rows) out.append(row[c]);
    return out;
  };
  EXPECT_EQ(column(1), (QStringList{"c", "a", "d", "b"}));
  state.clickHeader(0);
  EXPECT_EQ(column(1), (QStringList{"b", "a", "d", "c"})) << "descending keeps equal cells in their order";
  state.clickHeader(0);
  EXPECT_EQ(column(1), (QStringList{"a", "b", "c", "d"}));
  state.applySearch("zzz");
  EXPECT_EQ(state.messageLine(), QStringLiteral("No rows match \u201Czzz\u201D."));
  QueryResult capped = makeResult(2000);
  capped.truncated = true;
  ResultsGridOptions options;
  ResultsGridState big(capped, options);
  EXPECT_TRUE(big.cappedLine().isEmpty());
  big.setPage(19);
  EXPECT_EQ(big.cappedLine(), QStringLiteral("Showing the first ") + QLocale().toString(2000) + " rows");
  EXPECT_TRUE(big.rangeText(QLocale(QStringLiteral("en_US"))).endsWith("of 2,000+"));
}

// ---- The widget ----

class Grid : public KitTest::KitFixture {
 protected:
  std::unique_ptr<ResultsGrid> make(QueryResult result, ResultsGridOptions options = {}) {
    auto grid = std::make_unique<ResultsGrid>(std::move(result), std::move(options));
    grid->resize(700, 400);
    KitTest::showActive(*grid);
    executor.runUntilIdle();
    return grid;
  }
  QString clipboard() const { return QGuiApplication::clipboard()->text(); }
  void run() { executor.runUntilIdle(); }
};

TEST_F(Grid, SearchAppliesAfterThePause) {
  auto grid = make(makeResult(30));
  for (const char* text : {"a", "ab", "abc"}) {
    grid->searchField()->setText(QString::fromLatin1(text));
    advance(100ms);
  }
  EXPECT_TRUE(grid->state().appliedSearch.isEmpty());
  advance(149ms);
  EXPECT_TRUE(grid->state().appliedSearch.isEmpty());
  advance(1ms);
  EXPECT_EQ(grid->state().appliedSearch, "abc");
  // "abd" back to "abc" within the pause changes nothing.
  grid->selectCells({0, 0}, {0, 0});
  grid->searchField()->setText("abd");
  advance(100ms);
  grid->searchField()->setText("abc");
  advance(1s);
  EXPECT_EQ(grid->state().appliedSearch, "abc");
  EXPECT_TRUE(grid->state().selAnchor) << "no refresh ran";
  // Clearing applies at once.
  grid->searchField()->clear();
  EXPECT_TRUE(grid->state().appliedSearch.isEmpty());
  // Two spaces are a search.
  grid->searchField()->setText("  ");
  advance(250ms);
  EXPECT_EQ(grid->state().appliedSearch, "  ");
}

TEST_F(Grid, CappedLineFollowsTheLastRow) {
  QueryResult capped = makeResult(2000);
  capped.truncated = true;
  auto grid = make(capped);
  QScrollBar* bar = grid->tableView()->verticalScrollBar();
  const int rowsHeight = 100 * int(grid->state().rowHeight);
  const int viewport = grid->tableView()->viewport()->height();
  EXPECT_EQ(bar->maximum(), rowsHeight - viewport) << "no line before the last page";
  grid->goToPage(19);
  run();
  EXPECT_EQ(bar->maximum(), rowsHeight + 30 - viewport) << "the line scrolls in after the rows";
}

TEST_F(Grid, SelectionMenuAndCopies) {
  QueryResult result = makeResult(5, std::nullopt, 3);
  result.rows[0][1] = "NULL";
  auto grid = make(result);
  grid->selectCells({0, 0}, {2, 1});
  EXPECT_EQ(grid->contextMenuTexts({1, 1}), (QStringList{QStringLiteral("Copy selection (3\u00D72)"), "Copy cell"}));
  EXPECT_EQ(grid->contextMenuTexts({4, 2}), QStringList{"Copy"});
  // "Copy cell" inside the selection shrinks it to that cell.
  grid->triggerContextMenu({1, 1}, 1);
  run();
  EXPECT_EQ(grid->state().selection()->rowCount(), 1);
  EXPECT_EQ(clipboard(), "r1c1");
  EXPECT_EQ(grid->state().copiedCell, (GridCell{1, 1}));

  // A 2 × 3 copy with a NULL: TABs, one LF, no trailing break, no header.
  grid->selectCells({0, 0}, {1, 2});
  grid->copyCommand();
  run();
  EXPECT_EQ(clipboard(), "r0c0\t\tr0c2\nr1c0\tr1c1\tr1c2");
}

// The grip on a column's right edge is 16 points wide, centred on the boundary; a drag measures
// from the press, and a double click is two presses that fit nothing to the content.
TEST_F(Grid, TheColumnGripIsSixteenWideAndADoubleClickFitsNothing) {
  QueryResult result = makeResult(3, std::nullopt, 3);
  result.rows[0][0] = QString(200, QLatin1Char('w'));
  auto grid = make(result);
  QHeaderView* header = grid->tableView()->horizontalHeader();
  QWidget* port = header->viewport();
  const int before = header->sectionSize(0);
  const int edge = header->sectionViewportPosition(0) + before;
  const QPoint grip(edge - 7, header->height() / 2);
  QTest::mouseMove(port, grip);
  EXPECT_EQ(port->cursor().shape(), Qt::SplitHCursor) << "7 points inside the boundary is on the grip";
  QTest::mouseMove(port, grip - QPoint(3, 0));
  EXPECT_NE(port->cursor().shape(), Qt::SplitHCursor) << "10 points inside is off it";
  QTest::mouseMove(port, grip);
  QTest::mouseDClick(port, Qt::LeftButton, {}, grip);
  run();
  EXPECT_EQ(header->sectionSize(0), before);
  EXPECT_FALSE(grid->state().sort) << "a press on the grip is no header click";
  QTest::mousePress(port, Qt::LeftButton, {}, grip);
  QTest::mouseMove(port, grip + QPoint(30, 0));
  QTest::mouseMove(port, grip + QPoint(20, 0));
  QTest::mouseRelease(port, Qt::LeftButton, {}, grip + QPoint(20, 0));
  run();
  EXPECT_EQ(header->sectionSize(0), before + 20);
  EXPECT_NEAR(grid->state().effectiveWidths()[0], before + 20, 0.5);
}

TEST_F(Grid, EngineCopiesReadTheWholeValueAndFallBackToThePage) {
  CountingSource counting;
  counting.total = 300;
  counting.longValue = QString(20000, 'v');
  ResultsGridOptions options;
  options.pageSource = counting.source();
  auto grid = make(makeResult(0, 300), options);
  ASSERT_TRUE(grid->state().visibleRows());
  EXPECT_EQ(grid->state().visibleRows()->first().first().size(), 8192) << "the page holds the cut text";
  grid->triggerContextMenu({0, 0}, 0);
  run();
  EXPECT_EQ(clipboard().size(), 20000);
  grid->inspectCell({0, 0});
  run();
  EXPECT_EQ(grid->inspectorText()->toPlainText().size(), 8192);

  counting.fail = true;
  grid->triggerContextMenu({1, 1}, 0);
  run();
  EXPECT_EQ(clipboard(), "r1c1") << "a failed read copies from the page";
  grid->goToPage(2);
  run();
  ASSERT_FALSE(grid->state().visibleRows());
  const std::int64_t flashes = grid->state().copiedNonce;
  grid->triggerContextMenu({0, 0}, 0);
  run();
  EXPECT_EQ(clipboard(), "r1c1") << "nothing to copy: the clipboard stays";
  EXPECT_EQ(grid->state().copiedNonce, flashes) << "and no confirmation";
}

TEST_F(Grid, ConfirmationHidesAfterTheLastCopy) {
  auto grid = make(makeResult(5));
  grid->triggerContextMenu({0, 0}, 0);
  run();
  advance(500ms);
  grid->triggerContextMenu({1, 0}, 0);
  run();
  EXPECT_EQ(grid->state().copiedCell, (GridCell{1, 0}));
  advance(700ms);
  EXPECT_EQ(grid->state().copiedCell, (GridCell{1, 0})) << "1.2 s after the first, 0.7 s after the second";
  advance(400ms);
  EXPECT_FALSE(grid->state().copiedCell);
}

TEST_F(Grid, ConfirmationComesAndGoesOnTheCell) {
  auto grid = make(makeResult(5));
  // Pixels of the capsule's solid fill inside the cell (the outline lies on its edge).
  auto badgePixels = [&](GridCell cell) {
    QTableView* table = grid->tableView();
    const QRect rect = table->visualRect(grid->model()->index(cell.row, cell.col)).adjusted(3, 3, -3, -3);
    const QImage image = table->viewport()->grab().toImage();
    const QRgb fill = ThemeHolder::shared().highlightColor(&Palette::accent).rgb();
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
      for (int x = rect.left(); x <= rect.right(); ++x) count += (image.pixel(x, y) & 0xFFFFFF) == (fill & 0xFFFFFF);
    }
    return count;
  };
  grid->triggerContextMenu({1, 0}, 0);
  run();
  grid->finishAnimations();
  EXPECT_GT(badgePixels({1, 0}), 50);
  advance(1100ms);
  EXPECT_FALSE(grid->state().copiedCell);
  grid->finishAnimations();
  EXPECT_EQ(badgePixels({1, 0}), 0) << "the fade ends with the confirmation gone";
}

TEST_F(Grid, InspectorFollowsTheLastCellAndCloses) {
  QueryResult result = makeResult(5);
  result.rows[2][1] = "NULL";
  auto grid = make(result);
  grid->inspectCell({0, 0});
  run();
  ASSERT_TRUE(grid->inspectorPanel()->isVisible());
  EXPECT_EQ(grid->inspectorText()->toPlainText(), "r0c0");
  {
    // The panel lies on its cell, as wide as the column; its text starts 7 points in and 6 down.
    QTableView* table = grid->tableView();
    const QRect cell = table->visualRect(grid->model()->index(0, 0));
    QPlainTextEdit* text = grid->inspectorText();
    const QRect panel = grid->inspectorPanel()->geometry().adjusted(1, 1, -1, -1);
    EXPECT_EQ(panel.topLeft(), cell.topLeft());
    EXPECT_EQ(panel.width(), cell.width());
    EXPECT_EQ(panel.height(), int(grid->state().rowHeight));
    const QPoint first =
        text->viewport()->mapTo(table->viewport(), text->cursorRect(QTextCursor(text->document())).topLeft());
    EXPECT_EQ(first.x() - cell.left(), 7);
    EXPECT_EQ(first.y() - cell.top(), 6);
    EXPECT_EQ(text->verticalScrollBar()->maximum(), 0) << "one line fits";
  }
  // B is inspected before A's text view hears of its lost focus: the late close is A's.
  grid->inspectCell({1, 1});
  grid->closeInspector(GridCell{0, 0});
  run();
  EXPECT_EQ(grid->state().inspecting, (GridCell{1, 1}));
  EXPECT_EQ(grid->inspectorText()->toPlainText(), "r1c1");
  grid->inspectCell({2, 1});
  run();
  EXPECT_EQ(grid->inspectorText()->toPlainText(), QStringLiteral("\u2205 empty"));
  grid->goToPage(0);
  grid->clickHeader(0);
  EXPECT_FALSE(grid->state().inspecting);
  EXPECT_FALSE(grid->inspectorPanel()->isVisible());
}


// The grid's open page list, a popup window of its own.
QListView* openPageList() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* found = w->findChild<QListView*>("resultsPageList")) return found;
  }
  return nullptr;
}

TEST_F(Grid, ModelsPassTheTester) {
  ResultsGridModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  model.setPage({"a", "b"}, {{"1", "NULL"}, {QString(600, 'x')}}, 100);
  EXPECT_EQ(model.headerData(0, Qt::Vertical).toString(), "101");
  EXPECT_EQ(model.index(1, 0).data().toString().size(), 512);
  EXPECT_EQ(model.index(1, 0).data(ResultsGridModel::ValueRole).toString().size(), 600);
  EXPECT_TRUE(model.index(0, 1).data(ResultsGridModel::IsNullRole).toBool());
  EXPECT_EQ(model.index(1, 1).data().toString(), "");
  model.setPage({}, {}, 0);

  // The page list: 120 pages, at most 240 points high, centred on the current page.
  auto grid = make(makeResult(12000, std::nullopt, 1));
  grid->goToPage(60);
  grid->pagePickerOpen().set(true);
  run();
  QApplication::processEvents();
  QListView* list = openPageList();
  ASSERT_TRUE(list);
  QAbstractItemModelTester pages(list->model(), QAbstractItemModelTester::FailureReportingMode::Warning);
  EXPECT_EQ(list->model()->rowCount(), 120);
  EXPECT_EQ(list->model()->index(4, 0).data().toString(), "Page 5");
  EXPECT_LE(list->height(), 240);
  run();
  EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(list->model()->index(60, 0)).center()));
  Q_EMIT list->clicked(list->model()->index(4, 0));
  run();
  EXPECT_FALSE(grid->pagePickerOpen().get());
  EXPECT_EQ(grid->state().pageStart(), 400);
}


// The page list of a ten-million-row result: 100,000 entries, opened on the current page with the
// keyboard, its indicator dragged, its keys walking it and Return taking a page.
TEST_F(Grid, TheListOfAHundredThousandPagesScrollsByDragAndKeys) {
  CountingSource rows;
  rows.total = 10'000'000;
  ResultsGridOptions options;
  options.pageSource = rows.source();
  auto grid = make(makeResult(0, rows.total), options);
  grid->goToPage(500);
  run();
  grid->pagePickerOpen().set(true);
  run();
  QApplication::processEvents();
  QListView* list = openPageList();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->model()->rowCount(), 100'000);
  const auto shown = [&](int page) {
    return list->viewport()->rect().contains(list->visualRect(list->model()->index(page, 0)).center());
  };
  EXPECT_TRUE(shown(500));
  EXPECT_EQ(QApplication::focusWidget(), list);

  QScrollBar* bar = list->verticalScrollBar();
  const int before = bar->value();
  QStyleOptionSlider option;
  option.initFrom(bar);
  option.orientation = Qt::Vertical;
  option.minimum = bar->minimum();
  option.maximum = bar->maximum();
  option.sliderPosition = bar->sliderPosition();
  option.sliderValue = bar->value();
  option.pageStep = bar->pageStep();
  const QRect knob = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
  QTest::mousePress(bar, Qt::LeftButton, {}, knob.center());
  QTest::mouseMove(bar, knob.center() + QPoint(0, 60));
  QTest::mouseRelease(bar, Qt::LeftButton, {}, knob.center() + QPoint(0, 60));
  EXPECT_GT(bar->value(), before + 1000);

  struct Step {
    Qt::Key key;
    int current;
  };
  for (const Step& step : {Step{Qt::Key_End, 99'999}, Step{Qt::Key_Home, 0}, Step{Qt::Key_PageDown, -1},
                           Step{Qt::Key_End, 99'999}, Step{Qt::Key_PageUp, -1}, Step{Qt::Key_End, 99'999}}) {
    SCOPED_TRACE(QKeySequence(step.key).toString().toStdString());
    const int from = list->currentIndex().row();
    QTest::keyClick(QApplication::focusWidget(), step.key);
    run();
    const int at = list->currentIndex().row();
    if (step.current >= 0) {
      EXPECT_EQ(at, step.current);
    } else {
      EXPECT_GT(std::abs(at - from), 4);  // a page of entries
    }
    EXPECT_TRUE(shown(at));
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  run();
  EXPECT_FALSE(grid->pagePickerOpen().get());
  EXPECT_EQ(grid->state().currentPage(), 99'999);
}

}  // namespace
}  // namespace Wendrift
