// A query tab on the test server with a multi-select from a tested option query and a date range:
// added in the panel, set in the options modal, the cards and the palette, the grid's rows checked
// after each auto-run, with a screenshot of each state.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <WendriftTest/Screenshots.h>

#include "documents/DocumentStore.h"
#include "documents/chrome/DocumentScaffold.h"
#include "model/AppModel.h"
#include "model/tests/ServerTabFixture.h"
#include "documents/viewstate/TabViewStateService.h"
#include "parameters/ParametersService.h"
#include "parameters/QuickRange.h"
#include "parameters/views/DateRangeField.h"
#include "parameters/views/OptionPickerPopup.h"
#include "parameters/views/ParamFormParts.h"
#include "parameters/views/ParamOptionsModal.h"
#include "parameters/views/ParamPalette.h"
#include "parameters/views/ParameterValueEditors.h"
#include "parameters/views/ParametersPanel.h"
#include "query/views/QueryView.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "results/DuckDB.h"
#include "results/ResultsGridState.h"
#include "results/tests/ResultsTestSupport.h"
#include "results/views/ResultsGrid.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;

class ParametersEndToEnd : public ModelTest::ServerTabFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startModel());
    model->analysisStore().setResultsDiskRoot(QString::fromStdString((dir / "engines").string()));
    ASSERT_NO_FATAL_FAILURE(openTab(QString()));
    exec("DROP TABLE IF EXISTS e2e_visits");
    exec("CREATE TABLE e2e_visits (region text, days_ago int, at timestamptz)");
    // Days before the model's clock, which is the "now" the ranges are bound against.
    exec("INSERT INTO e2e_visits SELECT r, d, to_timestamp(" + std::to_string(ModelTest::wallSeconds(*clock)) +
         ") - make_interval(days => d) FROM (VALUES ('eu', 1), ('us', 2), ('apac', 3), ('eu', 20), ('us', 40)) AS t(r, d)");
    model->documentStore().setCells(
        QList<NotebookCell>{{"c", NotebookCellKind::sql,
                             "SELECT region, days_ago FROM e2e_visits WHERE region IN (:region) "
                             "AND at BETWEEN :period_from AND :period_to ORDER BY days_ago",
                             1, CellDisplayMode::visible}},
        tab);
    model->tabViewStateService().setBottomOpen(true, tab);
    model->tabViewStateService().setBottomSection(QStringLiteral("params"), tab);
    view = std::make_unique<QueryView>(*model, tab, nullptr);
    view->resize(1100, 760);
    view->show();
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(waitFor([&] { return !view->isLoading(); }));
  }
  void TearDown() override {
    modal.reset();
    view.reset();
    ServerTabFixture::TearDown();
  }
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
    return executor.runUntil(
        [&] {
          QApplication::processEvents();
          return done();
        },
        timeout);
  }
  DocumentStore& documents() { return model->documentStore(); }
  ParametersPanel& panel() { return *view->findChild<ParametersPanel*>(); }
  bool idle() { return documents().runs().sessionsForTab(tab).isEmpty() && !documents().runs().isRunChainBusy(tab); }
  // The rows of the tab's last result, read from its results table: "region days_ago" each.
  QStringList rows() {
    const CellOutput output = documents().runs().cellOutputs.value("c");
    if (!output.tableName) return {"<no result>"};
    auto engine = wait(model->analysisStore().engineForTab(tab));
    const QString sql = QStringLiteral("SELECT region || ' ' || days_ago FROM \"%1\"").arg(*output.tableName);
    QStringList shown;
    for (const auto& row : ResultsTest::onEngine(*engine, [engine, sql] { return engine->connection().query(sql).textRows(); })) {
      shown.append(row[0].value_or(""));
    }
    return shown;
  }
  // Waits for the auto-run a change started and for its rows.
  void expectRows(const QStringList& wanted, const QString& shot) {
    QStringList last;
    EXPECT_TRUE(waitFor([&] { return idle() && (last = rows()) == wanted; }, 20s)) << last.join(" | ").toStdString();
    shoot(shot);
  }
  void shoot(const QString& name) { EXPECT_TRUE(WendriftTest::saveScreenshot(*view, "parameters-e2e-" + name)); }
  // Opens the options modal the way the card's gear asks for it.
  ParamOptionsModal& openOptions(ParameterCard* card) {
    qobject_cast<QAbstractButton*>(card->optionsButton())->click();
    const auto sheet = model->parametersService().paramOptionsSheet.get();
    EXPECT_TRUE(sheet.has_value());
    modal = std::make_unique<ParamOptionsModal>(*model, tab, *documents().parameter(sheet->paramID, tab), [this] {
      model->parametersService().paramOptionsSheet.set(std::nullopt);
    });
    modal->resize(ParamOptionsModal::kWidth + 60, 760);
    modal->show();
    QApplication::processEvents();
    return *modal;
  }

  std::unique_ptr<QueryView> view;
  std::unique_ptr<ParamOptionsModal> modal;
};

TEST_F(ParametersEndToEnd, AMultiSelectFromATestedQueryAndADateRangeSetInCardsAndThePalette) {
  ASSERT_TRUE(view->findChild<ParametersPanel*>());
  EXPECT_TRUE(panel().showsEmptyState());
  panel().addButton()->click();
  panel().addButton()->click();
  ASSERT_TRUE(waitFor([&] { return panel().cards().size() == 2; }));
  shoot("added");

  // The first becomes :region, a multi-select from a tested option query.
  ParamOptionsModal& region = openOptions(panel().cards()[0]);
  region.setNameText("region");
  region.selectType(ParamType::multiSelect);
  region.selectSource(ParamConfig::OptionSource::query);
  region.setQueryText("SELECT DISTINCT region FROM e2e_visits ORDER BY region");
  region.runTest();
  ASSERT_TRUE(waitFor([&] { return !region.testing(); }));
  ASSERT_FALSE(region.testError()) << region.testError()->toStdString();
  EXPECT_EQ(region.testCount(), 3);
  EXPECT_TRUE(WendriftTest::saveScreenshot(region, "parameters-e2e-region-tested"));
  region.save();
  modal.reset();

  // The second becomes :period, a date range.
  ParamOptionsModal& period = openOptions(panel().cards()[1]);
  period.setNameText("period");
  period.selectType(ParamType::dateRange);
  period.save();
  modal.reset();
  ASSERT_TRUE(waitFor([&] {
    const auto params = documents().parametersByTab->value(tab);
    return params.size() == 2 && params[0].name == "region" && params[1].name == "period";
  }));

  // Cards: "eu" in the picker, then the last 7 days; each runs the tab.
  auto* select = qobject_cast<SelectValueEditor*>(panel().cards()[0]->editor());
  ASSERT_TRUE(select);
  select->click();
  ASSERT_TRUE(waitFor([&] { return select->picker() && select->picker()->pages()->rowCount() == 3; }));
  select->picker()->pickOption("eu");
  QApplication::processEvents();
  // The default range, the last 6 hours, holds none of the visits.
  expectRows({}, "cards-eu-6h");
  select->open.set(false);
  auto* range = qobject_cast<DateRangeField*>(panel().cards()[1]->editor());
  ASSERT_TRUE(range);
  QTest::mouseClick(range, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return range->popup() != nullptr; }));
  range->popup()->setSearch("7 days");
  range->popup()->pickQuickRange(QuickRange{"Last 7 days", "now-7d", "now"});
  shoot("cards-eu-7d-set");
  expectRows({"eu 1"}, "cards-eu-7d");

  select->click();
  ASSERT_TRUE(waitFor([&] { return select->picker() && select->picker()->pages()->rowCount() == 3; }));
  select->picker()->pickOption("us");
  select->open.set(false);
  expectRows({"eu 1", "us 2"}, "cards-eu-us-7d");

  // The palette stages a wider range and all three regions; Save & Run runs once with both.
  ParamPalette palette(*model, tab, [] {});
  palette.resize(ParamPalette::kWidth, 200);
  palette.show();
  ASSERT_TRUE(waitFor([&] { return palette.staged().value("region") == QStringList{"eu", "us"}; }));
  palette.stagedListBinding("region").set({"eu", "us", "apac"});
  auto* paletteRange = palette.findChild<DateRangeField*>();
  ASSERT_TRUE(paletteRange);
  QTest::mouseClick(paletteRange, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return paletteRange->popup() != nullptr; }));
  paletteRange->popup()->pickQuickRange(QuickRange{"Last 30 days", "now-30d", "now"});
  EXPECT_EQ(palette.staged().value("period"), (QStringList{"now-30d", "now"}));
  // Staged only: the cards' values stay until the palette saves.
  EXPECT_EQ(documents().liveParameterValuesByTab->value(tab).value("period"), (QStringList{"now-7d", "now"}));
  EXPECT_TRUE(WendriftTest::saveScreenshot(palette, "parameters-e2e-palette"));
  palette.saveAndRunButton()->click();
  expectRows({"eu 1", "us 2", "apac 3", "eu 20"}, "palette-30d");
  // The same rows in the grid.
  model->tabViewStateService().setBottomSection(QStringLiteral("results"), tab);
  ASSERT_TRUE(waitFor([&] {
    return view->grid() && view->grid()->state().visibleRows() && view->grid()->state().visibleRows()->size() == 4;
  }));
  EXPECT_EQ(view->grid()->state().visibleRows()->first(), (QStringList{"eu", "1"}));
  shoot("grid");
}

}  // namespace
}  // namespace Wendrift
