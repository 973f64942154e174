// The chart cell over real result tables made by runs on the test server: the row and series
// limits, pies, missing tables and engines, what reloads and what does not, the controls on the
// real document store, and screenshots of every kind in both palettes.
#include <gtest/gtest.h>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <WendCharts/WendChart.h>
#include <WendriftKit/Executor.h>
#include <WendriftTest/Screenshots.h>
#include <WendriftTest/TestServerConnection.h>

#include "ui/PaintedButton.h"
#include "ui/SymbolTile.h"
#include "documents/DocumentStore.h"
#include "documents/chrome/DocumentScaffold.h"
#include "documents/chrome/DocumentToolbar.h"
#include "documents/chrome/RunStopButton.h"
#include "documents/viewstate/TabViewStateService.h"
#include "query/views/QueryChartTab.h"
#include "query/views/QueryView.h"
#include "documents/tests/ServerStoreFixture.h"
#include "documents/views/ChartCellView.h"
#include "documents/views/ChartFlowLayout.h"
#include "model/AppModel.h"
#include "results/AnalysisStore.h"
#include "ui/KitTiming.h"
#include "ui/PopupPanel.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;
using Kind = ChartCellView::LoadedKind;

// The first palette of the theme asked.
Palette firstWith(bool light) {
  for (const Palette& p : Palette::all()) {
    if (p.isLight == light) return p;
  }
  return Palette::defaultPalette();
}

// Hovers the category at index and pins its tooltip; true when it is pinned.
bool pinTooltipAt(WendCharts::CartesianPlot& plot, int index) {
  const auto g = plot.geometry();
  plot.overlay()->handleHover(QPointF(g.plot.left() + *g.positionForX(index), g.plot.center().y()));
  plot.overlay()->togglePin();
  return plot.overlay()->pinned();
}

NotebookCell sql(const QString& id, std::int64_t ordinal, const QString& text) {
  return NotebookCell{id, NotebookCellKind::sql, text, ordinal, CellDisplayMode::visible};
}

// Cell N's first statement writes cell_N_query_1_results.
const QList<NotebookCell> kCells{
    sql("big", 1, "SELECT g AS n, g % 7 AS v FROM generate_series(1, 20001) g"),
    sql("exact", 2, "SELECT g AS n, g % 7 AS v FROM generate_series(1, 20000) g"),
    sql("colors", 3, "SELECT g AS x, g AS y, g % 101 AS c101, g % 100 AS c100, NULL::text AS none FROM generate_series(1, 1000) g"),
    sql("pie", 4,
        "SELECT * FROM (VALUES ('a', 1.0::float8, 'p'), ('a', NULL, 'p'), ('b', 2.0, 'p'), ('c', -0.5, 'p'), "
        "('d', 'NaN'::float8, 'q'), ('e', NULL, 'r')) t(cat, val, grp)"),
    sql("sales", 5,
        "SELECT to_char(date '2024-01-01' + (m || ' month')::interval, 'YYYY-MM') AS month, r AS region, "
        "round((100 + 40 * sin(m / 2.0 + length(r)) + m * 3)::numeric, 1) AS total "
        "FROM generate_series(0, 11) m, unnest(array['north', 'south', 'west']) r"),
    NotebookCell{"chart", NotebookCellKind::chart, "", 6, CellDisplayMode::visible},
};

class ChartCell : public ServerStoreFixture {
 protected:
  ChartCell() : ServerStoreFixture("chart-cell", QStringLiteral("Charts")) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServerStoreFixture::SetUp());
    KitTiming::setClock(&clock);
    makeModel();
    layOut(kCells, TabKind::notebook, WendriftTest::testServerConnection(server, "c1", "Test"));
    documents().runs().runAll(tabID);
    ASSERT_TRUE(waitFor([&] {
      return documents().runs().runSessions.size() == 0 && !documents().runs().isRunChainBusy(tabID) &&
             model->analysisStore().localSchemaByTab->value(tabID).size() >= 5;
    }));
  }
  void TearDown() override {
    view.reset();
    stage.reset();
    clock.advance(1h);
    main.runUntilIdle();
    KitTiming::setClock(nullptr);
    ThemeHolder::shared().palette.set(Palette::defaultPalette());
    ServerStoreFixture::TearDown();
  }
  DocumentStore& documents() { return model->documentStore(); }
  QString source() { return documents().cellSource("chart", tabID); }
  void setSpec(const ChartSpec& spec) { documents().updateCellSource("chart", spec.encodedJSON(), tabID, false); }
  // The view on a stage of the document background, as a notebook or query tab shows it.
  ChartCellView& show() {
    stage = std::make_unique<QWidget>();
    stage->setAutoFillBackground(true);
    paintStage();
    stage->resize(760, 470);
    view = std::make_unique<ChartCellView>(*model, tabID, "chart", stage.get());
    view->resize(760, 470);
    stage->show();
    return *view;
  }
  void paintStage() {
    QPalette p = stage->palette();
    p.setColor(QPalette::Window, pal().bodyBg);
    stage->setPalette(p);
  }
  // Waits until the cell shows the outcome of its current settings.
  const ChartCellView::Loaded& settle() {
    EXPECT_TRUE(waitFor([&] {
      return view->loaded() && view->loadedKey() == ChartCellView::specKey(view->spec()) && view->loadsStarted() > 0;
    })) << view->chartAreaText().toStdString();
    waitFor([] { return true; }, 10ms);
    return *view->loaded();
  }
  Kind outcome(const ChartSpec& spec) {
    setSpec(spec);
    if (!view) show();
    return settle().kind;
  }

  WendriftKit::ManualClock clock;
  std::unique_ptr<QWidget> stage;
  std::unique_ptr<ChartCellView> view;
};

constexpr auto kBar = ChartSpec::Mark::bar;

TEST_F(ChartCell, RowAndSeriesLimits) {
  EXPECT_EQ(outcome({"cell_1_query_1_results", kBar, "n", "v", {}, {}}), Kind::tooManyRows);
  EXPECT_EQ(view->loaded()->count, 20001);
  EXPECT_EQ(view->chartAreaText(),
            "Too much data to chart\n20,001 rows exceeds the 20,000-row chart limit. Aggregate or add a LIMIT in the SQL "
            "cell that builds this table.");
  auto* mark = view->findChild<SymbolTile*>(QStringLiteral("chartMessageSymbol"));
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->symbol(), QStringLiteral("exclamationmark.triangle.fill"));
  EXPECT_TRUE(mark->isVisibleTo(view.get()));
  EXPECT_EQ(outcome({"cell_1_query_1_results", ChartSpec::Mark::tick, "n", "v", {}, {}}), Kind::tooManyRows);
  EXPECT_TRUE(view->chartAreaText().contains("-row scatter limit"));
  EXPECT_EQ(outcome({"cell_2_query_1_results", ChartSpec::Mark::line, "n", "v", {}, {}}), Kind::chart);
  EXPECT_EQ(view->loaded()->data.resolved.pointCount(), 20000);
  EXPECT_EQ(outcome({"cell_3_query_1_results", kBar, "x", "y", "c101", {}}), Kind::tooManySeries);
  EXPECT_EQ(view->loaded()->count, 101);
  EXPECT_EQ(outcome({"cell_3_query_1_results", kBar, "x", "y", "c100", {}}), Kind::chart);
  EXPECT_EQ(view->loaded()->data.resolved.series.size(), 100);
  // NULL colours form one series named "NULL".
  EXPECT_EQ(outcome({"cell_3_query_1_results", kBar, "x", "y", "none", {}}), Kind::chart);
  EXPECT_EQ(view->loaded()->data.resolved.series[0].name, "NULL");
}

TEST_F(ChartCell, PiesMissingTablesAndEngines) {
  constexpr auto kPie = ChartSpec::Mark::arc;
  // -0.5 among positives, and a NaN, are values a pie cannot show.
  EXPECT_EQ(outcome({"cell_4_query_1_results", kPie, {}, "val", "cat", {}}), Kind::pieNegativeValues);
  EXPECT_TRUE(view->chartAreaText().startsWith("Pie charts can't show these values"));
  EXPECT_EQ(outcome({"cell_4_query_1_results", kPie, "grp", "val", "grp", {}}), Kind::pieNegativeValues);
  setSpec({"cell_5_query_1_results", kPie, {}, "total", "region", {}});
  EXPECT_EQ(settle().kind, Kind::chart);
  EXPECT_EQ(view->loaded()->data.resolved.series.size(), 3);
  // A dropped table among others: nothing to plot.
  EXPECT_EQ(outcome({"cell_9_query_1_results", kBar, "a", "b", {}, {}}), Kind::noData);
  EXPECT_TRUE(view->chartAreaText().startsWith(QString::fromUtf8("No data to plot \u2014")));
  // A column of NULLs only.
  EXPECT_EQ(outcome({"cell_3_query_1_results", ChartSpec::Mark::line, "x", "none", {}, {}}), Kind::noData);

  // A tab that lists tables but has no open engine.
  const QString other = QStringLiteral("11111111-2222-3333-4444-555555555555");
  documents().documentsByTab.modify([&](QHash<QString, Document>& all) {
    all.insert(other, Document{Document::Role::notebook,
                               {NotebookCell{"c2", NotebookCellKind::chart,
                                             ChartSpec{"t", kBar, "a", "b", {}, {}}.encodedJSON(), 1,
                                             CellDisplayMode::visible}}});
  });
  model->analysisStore().localSchemaByTab.modify(
      [&](QHash<QString, QList<LocalTable>>& all) { all.insert(other, {LocalTable{"t", {{"a", "INTEGER"}}, 1}}); });
  ChartCellView lone(*model, other, "c2");
  ASSERT_TRUE(waitFor([&] { return lone.loaded().has_value(); }));
  EXPECT_EQ(lone.loaded()->kind, Kind::noData);
}

TEST_F(ChartCell, WhatReloadsAndWhatDoesNot) {
  EXPECT_EQ(outcome({"cell_5_query_1_results", kBar, "month", "total", "region", {}}), Kind::chart);
  const int loads = view->loadsStarted();
  setSpec({"cell_5_query_1_results", kBar, "month", "total", "region", "Sales"});
  waitFor([] { return false; }, 200ms);
  EXPECT_EQ(view->loadsStarted(), loads);  // the title is not part of the key
  EXPECT_EQ(view->chartAreaText(), "");
  setSpec({"cell_5_query_1_results", ChartSpec::Mark::point, "month", "total", "region", {}});
  settle();
  const int afterPoint = view->loadsStarted();
  setSpec({"cell_5_query_1_results", ChartSpec::Mark::tick, "month", "total", "region", {}});
  waitFor([] { return false; }, 200ms);
  EXPECT_EQ(view->loadsStarted(), afterPoint);
  // Names holding "|" cannot run into each other: x "a|b", y "c" and x "a", y "b|c" differ.
  EXPECT_NE(ChartCellView::specKey({"t", kBar, "a|b", "c", {}, {}}), ChartCellView::specKey({"t", kBar, "a", "b|c", {}, {}}));

  // A superseded load never writes: two keys in a row end with the second's outcome.
  setSpec({"cell_1_query_1_results", kBar, "n", "v", {}, {}});
  setSpec({"cell_2_query_1_results", kBar, "n", "v", {}, {}});
  EXPECT_EQ(settle().kind, Kind::chart);
  EXPECT_EQ(view->loadedKey(), ChartCellView::specKey({"cell_2_query_1_results", kBar, "n", "v", {}, {}}));

  // A run keeps the old chart on screen and loads nothing until it ends; then the chart reloads.
  documents().updateCellSource("pie", "SELECT pg_sleep(0.5), 1 AS cat", tabID, false);
  const int beforeRun = view->loadsStarted();
  documents().runs().runCell("pie", tabID);
  ASSERT_TRUE(waitFor([&] { return documents().runs().runSessions.size() > 0; }));
  QApplication::processEvents();
  EXPECT_EQ(view->chartAreaText(), "");
  ASSERT_TRUE(waitFor([&] { return documents().runs().runSessions.size() == 0; }));
  ASSERT_TRUE(waitFor([&] { return view->loadsStarted() > beforeRun + 1; }));
  settle();
  EXPECT_EQ(view->chartAreaText(), "");
}

TEST_F(ChartCell, ControlsWriteTheExactTextAndUndoRestores) {
  show();
  EXPECT_EQ(view->chartAreaText(), "Pick a table, then X and Y columns to plot.");
  view->chooseTable("cell_5_query_1_results");
  EXPECT_EQ(source(), QStringLiteral("{\n  \"mark\" : \"bar\",\n  \"table\" : \"cell_5_query_1_results\"\n}"));
  view->chooseMark("Pie");
  QApplication::processEvents();
  main.runUntilIdle();
  EXPECT_EQ(view->chartAreaText(), "Pick a table, then a value (Y) and a category (Color) to plot.");
  view->chooseMark("Line");
  view->chooseX("month");
  view->chooseY("total");
  view->chooseColor("region");
  EXPECT_EQ(ChartSpec::decode(source()), (ChartSpec{"cell_5_query_1_results", ChartSpec::Mark::line, "month", "total", "region", {}}));
  view->chooseColor(std::nullopt);
  EXPECT_FALSE(ChartSpec::decode(source()).color.has_value());
  view->chooseMark("Nope");
  EXPECT_EQ(ChartSpec::decode(source()).mark, ChartSpec::Mark::line);
  // Choices less than a second apart are one undo step: undo gives back the empty source.
  documents().versions().undo(tabID);
  EXPECT_EQ(source(), "");
  view->chooseTable("cell_5_query_1_results");
  // A tab whose content is still loading drops the choice.
  const QString before = source();
  documents().contentPendingTabs.modify([&](QSet<QString>& pending) { pending.insert(tabID); });
  view->chooseX("region");
  EXPECT_EQ(source(), before);
  documents().contentPendingTabs.modify([&](QSet<QString>& pending) { pending.remove(tabID); });
  // Pills: one popup at a time; a second pill closes the first.
  view->togglePill("table");
  EXPECT_EQ(view->openPill(), "table");
  view->togglePill("mark");
  EXPECT_EQ(view->openPill(), "mark");
  // The Mark menu, the narrowest picker, holds its rows within its width: no horizontal scroll
  // bar draws a line along its bottom.
  QApplication::processEvents();
  QScrollArea* marks = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (qobject_cast<PopupPanel*>(top) && top->isVisible()) marks = top->findChild<QScrollArea*>();
  }
  ASSERT_NE(marks, nullptr);
  EXPECT_FALSE(marks->horizontalScrollBar()->isVisible());
  EXPECT_LE(marks->widget()->width(), marks->viewport()->width());
  view->togglePill("mark");
  EXPECT_FALSE(view->openPill().has_value());
}

TEST_F(ChartCell, RulesAndFlow) {
  EXPECT_EQ(ChartCellView::defaultTitle({"t", kBar, "month", "total", {}, {}}), "total by month");
  EXPECT_EQ(ChartCellView::defaultTitle({"t", ChartSpec::Mark::arc, {}, "total", "region", {}}), "Pie chart");
  EXPECT_EQ(ChartCellView::defaultTitle({"t", ChartSpec::Mark::arc, "m", "total", "region", {}}), "total by m");
  EXPECT_EQ(ChartCellView::tooManySeriesText(101),
            "The color column has 101 distinct values, over the 100-series limit. Filter or aggregate the color column "
            "in the SQL cell that builds this table.");
  const auto pie = ChartCellView::buildSeries(QStringList{"x", "y", "z"}, std::vector<std::optional<double>>{1, {}, 2},
                                              QStringList{"a", "b", "a"}, WendCharts::WendMark::pie);
  ASSERT_EQ(pie.size(), 2);
  EXPECT_EQ(pie[0].points[0].y, 3);
  EXPECT_EQ(pie[1].points[0].y, 0);
  const auto short_ = ChartCellView::buildSeries(QStringList{"x", "y"}, std::vector<std::optional<double>>{1},
                                                 QStringList{"a"}, WendCharts::WendMark::bar);
  ASSERT_EQ(short_.size(), 2);
  EXPECT_EQ(short_[1].name, "NULL");
  EXPECT_FALSE(short_[1].points[0].y.has_value());
  // Series in order of first appearance, each holding its own rows in row order.
  const auto grouped = ChartCellView::buildSeries(QStringList{"p", "q", "r", "s"},
                                                  std::vector<std::optional<double>>{1, 2, {}, 4},
                                                  QStringList{"b", "a", "b", "NULL"}, WendCharts::WendMark::line);
  ASSERT_EQ(grouped.size(), 3);
  EXPECT_EQ(grouped[0], (WendCharts::WendSeries{"b", {{"p", 1}, {"r", std::nullopt}}}));
  EXPECT_EQ(grouped[1], (WendCharts::WendSeries{"a", {{"q", 2}}}));
  EXPECT_EQ(grouped[2], (WendCharts::WendSeries{"NULL", {{"s", 4}}}));
  EXPECT_TRUE(ChartCellView::buildSeries({}, {}, {}, WendCharts::WendMark::pie).isEmpty());
  EXPECT_EQ(ChartCellView::buildSeries(QStringList{"x"}, {}, {}, WendCharts::WendMark::line)[0].name, "");
  // Flow: 150 + 8 + 118 share a row of 300; the third starts a second row.
  const QList<QSizeF> items{{150, 30}, {118, 30}, {104, 30}};
  EXPECT_EQ(chartFlowSize(300, items, 8, 8), QSizeF(300, 68));
  EXPECT_EQ(chartFlowSize(std::nullopt, items, 8, 8), QSizeF(150 + 8 + 118 + 8 + 104, 30));
  EXPECT_EQ(chartFlowSize(100, {{150, 30}}, 8, 8), QSizeF(100, 30));
  EXPECT_EQ(chartFlowSize(std::nullopt, {}, 8, 8), QSizeF(0, 0));
}

TEST_F(ChartCell, EveryKindInBothPalettes) {
  WendCharts::InteractionOverlay::setAnimatesZoom(false);
  struct Case {
    QString name;
    ChartSpec spec;
  } cases[] = {
      {"bar", {"cell_5_query_1_results", kBar, "month", "total", "region", {}}},
      {"bar-one", {"cell_5_query_1_results", kBar, "month", "total", {}, "Total by month, every region"}},
      {"line", {"cell_5_query_1_results", ChartSpec::Mark::line, "month", "total", "region", {}}},
      {"area", {"cell_5_query_1_results", ChartSpec::Mark::area, "month", "total", "region", {}}},
      {"scatter-category", {"cell_5_query_1_results", ChartSpec::Mark::point, "month", "total", "region", {}}},
      {"scatter-numeric", {"cell_3_query_1_results", ChartSpec::Mark::point, "x", "y", {}, {}}},
      {"tick", {"cell_3_query_1_results", ChartSpec::Mark::tick, "x", "y", {}, {}}},
      {"pie", {"cell_5_query_1_results", ChartSpec::Mark::arc, {}, "total", "region", {}}},
      {"too-many-rows", {"cell_1_query_1_results", kBar, "n", "v", {}, {}}},
      {"too-many-series", {"cell_3_query_1_results", kBar, "x", "y", "c101", {}}},
      {"pie-negative", {"cell_4_query_1_results", ChartSpec::Mark::arc, {}, "val", "cat", {}}},
      {"no-data", {"cell_3_query_1_results", kBar, "x", "none", {}, {}}},
      {"hint", {"cell_5_query_1_results", kBar, "month", {}, {}, {}}},
  };
  for (const Palette& palette : {firstWith(false), firstWith(true)}) {
    ThemeHolder::shared().palette.set(palette);
    const QString suffix = palette.isLight ? "-light" : "-dark";
    for (const auto& c : cases) {
      setSpec(c.spec);
      if (!view) show();
      paintStage();
      if (c.spec.isComplete()) settle();
      waitFor([] { return false; }, 30ms);
      EXPECT_TRUE(WendriftTest::saveScreenshot(*stage, "chart-cell-" + c.name + suffix));
    }
  }
  ThemeHolder::shared().palette.set(firstWith(false));
  paintStage();
  setSpec({"cell_5_query_1_results", kBar, "month", "total", "region", {}});
  settle();
  waitFor([] { return false; }, 30ms);
  WendCharts::CartesianPlot* plot = view->chart()->cartesianPlot();
  ASSERT_NE(plot, nullptr);
  ASSERT_TRUE(pinTooltipAt(*plot, 4));
  const auto g = plot->geometry();
  EXPECT_TRUE(WendriftTest::saveScreenshot(*stage, "chart-cell-pinned-tooltip-dark"));
  plot->overlay()->closeTooltip();
  plot->overlay()->dragChanged(g.plot.topLeft() + QPointF(60, 30), g.plot.topLeft() + QPointF(300, 30));
  plot->overlay()->dragEnded(g.plot.topLeft() + QPointF(60, 30), g.plot.topLeft() + QPointF(300, 30));
  ASSERT_TRUE(view->chart()->state().xWindow().has_value());
  waitFor([] { return false; }, 30ms);
  EXPECT_TRUE(WendriftTest::saveScreenshot(*stage, "chart-cell-zoomed-dark"));
  // The loading view, before the first outcome.
  view.reset();
  view = std::make_unique<ChartCellView>(*model, tabID, "chart", stage.get());
  view->resize(760, 470);
  view->show();
  EXPECT_EQ(view->chartAreaText(), QString::fromUtf8("Loading chart\u2026"));
  // Over the text turns the small indeterminate spinner.
  auto* spinner = view->findChild<SmallSpinner*>(QStringLiteral("chartLoadingSpinner"));
  ASSERT_TRUE(spinner);
  EXPECT_TRUE(spinner->isVisibleTo(view.get()));
  EXPECT_TRUE(WendriftTest::saveScreenshot(*stage, "chart-cell-loading-dark"));
  WendCharts::InteractionOverlay::setAnimatesZoom(true);
}

// A query tab end to end: its query runs on the test server, its Chart section binds the chart
// cell to the result and shows every kind, a pinned tooltip and a zoomed window.
class QueryChart : public ServerStoreFixture {
 protected:
  QueryChart() : ServerStoreFixture("query-chart", QStringLiteral("Query")) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServerStoreFixture::SetUp());
    makeModel();
    layOut({sql("c", 1, kCells[4].source)}, TabKind::query, WendriftTest::testServerConnection(server, "c1", "Test"));
  }
  void TearDown() override {
    view.reset();
    ThemeHolder::shared().palette.set(Palette::defaultPalette());
    ServerStoreFixture::TearDown();
  }
  std::unique_ptr<QueryView> view;
};

TEST_F(QueryChart, TheChartSectionChartsTheQuerysResultInEveryKind) {
  WendCharts::InteractionOverlay::setAnimatesZoom(false);
  view = std::make_unique<QueryView>(*model, tabID, nullptr);
  view->resize(1100, 820);
  view->show();
  QApplication::setActiveWindow(view.get());
  ASSERT_TRUE(waitFor([&] { return !view->isLoading(); }, 10s));
  model->tabViewStateService().setBottomOpen(true, tabID);
  model->tabViewStateService().setBottomSection("chart", tabID);
  model->tabViewStateService().setBottomHeight(560, tabID);
  auto* section = view->findChild<QueryChartTab*>();
  ASSERT_NE(section, nullptr);
  ASSERT_TRUE(waitFor([&] { return section->cellView() != nullptr; }, 10s));
  auto* cell = qobject_cast<ChartCellView*>(section->cellView());
  ASSERT_NE(cell, nullptr);
  view->scaffold()->toolbar()->runStopButton()->click();
  ASSERT_TRUE(waitFor([&] {
    return model->documentStore().runs().runSessions.size() == 0 &&
           !model->analysisStore().localSchemaByTab->value(tabID).isEmpty();
  })) << view->resultsText().toStdString();
  const QString table = model->analysisStore().localSchemaByTab->value(tabID).first().name;
  EXPECT_EQ(table, "query_1_results");
  struct Case {
    QString name;
    ChartSpec::Mark mark;
    bool split;
  } cases[] = {{"bar", ChartSpec::Mark::bar, true},      {"bar-one", ChartSpec::Mark::bar, false},
               {"line", ChartSpec::Mark::line, true},    {"area", ChartSpec::Mark::area, true},
               {"scatter", ChartSpec::Mark::point, true}, {"tick", ChartSpec::Mark::tick, false},
               {"pie", ChartSpec::Mark::arc, true}};
  for (bool light : {false, true}) {
    ThemeHolder::shared().palette.set(firstWith(light));
    for (const auto& c : cases) {
      const ChartSpec spec{table, c.mark, "month", "total", c.split ? std::optional<QString>("region") : std::nullopt, {}};
      updateChartCell(model->documentStore(), spec, *section->chartCellID(), tabID);
      ASSERT_TRUE(waitFor([&] {
        return cell->loaded() && cell->loadedKey() == ChartCellView::specKey(spec) && cell->chartAreaText().isEmpty();
      })) << cell->chartAreaText().toStdString();
      waitFor([] { return false; }, 30ms);
      EXPECT_TRUE(WendriftTest::saveScreenshot(*view, "query-chart-" + c.name + (light ? "-light" : "-dark")));
    }
  }
  ThemeHolder::shared().palette.set(firstWith(false));
  const ChartSpec bars{table, ChartSpec::Mark::bar, "month", "total", "region", {}};
  updateChartCell(model->documentStore(), bars, *section->chartCellID(), tabID);
  ASSERT_TRUE(waitFor([&] { return cell->loadedKey() == ChartCellView::specKey(bars) && cell->chartAreaText().isEmpty(); }));
  waitFor([] { return false; }, 30ms);
  WendCharts::CartesianPlot* plot = cell->chart()->cartesianPlot();
  ASSERT_NE(plot, nullptr);
  ASSERT_TRUE(pinTooltipAt(*plot, 6));
  const auto g = plot->geometry();
  EXPECT_EQ(plot->overlay()->hover()->rows.size(), 3);
  EXPECT_TRUE(WendriftTest::saveScreenshot(*view, "query-chart-pinned-tooltip-dark"));
  plot->overlay()->closeTooltip();
  const QPointF from = g.plot.topLeft() + QPointF(g.plot.width() * 0.3, 30);
  const QPointF to = g.plot.topLeft() + QPointF(g.plot.width() * 0.7, 30);
  plot->overlay()->dragChanged(from, to);
  plot->overlay()->dragEnded(from, to);
  ASSERT_TRUE(cell->chart()->state().xWindow().has_value());
  waitFor([] { return false; }, 30ms);
  EXPECT_TRUE(WendriftTest::saveScreenshot(*view, "query-chart-zoomed-dark"));
  WendCharts::InteractionOverlay::setAnimatesZoom(true);
}

}  // namespace
}  // namespace Wendrift
