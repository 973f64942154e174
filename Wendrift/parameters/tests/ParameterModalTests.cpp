#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QUuid>

#include "activity/ActivityLog.h"
#include "documents/DocumentStore.h"
#include "editor/SQLEditor.h"
#include "model/AppModel.h"
#include "model/tests/ServerTabFixture.h"
#include "parameters/ParametersService.h"
#include "parameters/tests/ParameterViewSupport.h"
#include "parameters/views/ParamOptionsModal.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "results/DuckDB.h"
#include "schema/SchemaStore.h"
#include "results/tests/ResultsTestSupport.h"
#include "ui/ClipNoticeState.h"
#include "ui/KitTiming.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;

// The options modal and the auto-run over a tab on the test server with real results engines.
class ParamModal : public ModelTest::ServerTabFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startModel());
    KitTiming::setClock(clock.get());
    model->analysisStore().setResultsDiskRoot(QString::fromStdString((dir / "engines").string()));
    ASSERT_NO_FATAL_FAILURE(openTab("SET application_name = 'wendrift-param-modal'"));
    exec("DROP TABLE IF EXISTS modal_regions");
    exec("CREATE TABLE modal_regions (region text)");
    exec("INSERT INTO modal_regions VALUES ('eu'), ('us'), (NULL), ('apac')");
  }
  void TearDown() override {
    modal.reset();
    ServerTabFixture::TearDown();
    KitTiming::setClock(nullptr);
  }
  DocumentStore& documents() { return model->documentStore(); }
  ParamOptionsModal& open(const DocumentParameter& p) {
    documents().parametersByTab.set({{tab, {p}}});
    modal = std::make_unique<ParamOptionsModal>(*model, tab, p, [this] {
      ++closes;
      model->parametersService().paramOptionsSheet.set(std::nullopt);
    });
    modal->setAttribute(Qt::WA_DontShowOnScreen);
    modal->resize(ParamOptionsModal::kWidth + 60, 900);
    modal->show();
    QApplication::processEvents();
    return *modal;
  }
  static DocumentParameter queried(const QString& sql, std::int64_t timeout = 5) {
    DocumentParameter p{"r-id", "region", ParamType::multiSelect, {}, {}};
    p.config.optionSource = ParamConfig::OptionSource::query;
    p.config.querySQL = sql;
    p.config.queryTimeoutSeconds = timeout;
    return p;
  }
  void waitForTest() {
    ASSERT_TRUE(executor.runUntil([&] { return !modal->testing(); }, 60s));
    QApplication::processEvents();
  }
  void advance(std::chrono::milliseconds step) {
    clock->advance(step);
    executor.runUntilIdle();
  }

  std::unique_ptr<ParamOptionsModal> modal;
  int closes = 0;
};

TEST_F(ParamModal, ATestFillsTheCacheAndEnablesDone) {
  ParamOptionsModal& m = open(queried("SELECT region FROM modal_regions ORDER BY region"));
  EXPECT_TRUE(m.saveBlocked());
  EXPECT_FALSE(m.doneButton()->isEnabled());
  EXPECT_EQ(m.doneButton()->accessibleDescription(), "Test the option query before saving");
  m.runTest();
  EXPECT_EQ(m.testButtonText(), "Testing\u2026");
  waitForTest();
  ASSERT_FALSE(m.testError()) << m.testError()->toStdString();
  EXPECT_EQ(m.testCount(), 3);
  EXPECT_TRUE(m.testMs());
  EXPECT_TRUE(m.doneButton()->isEnabled());
  EXPECT_TRUE(m.testResultLabel()->text().contains("3 values \u00B7 ")) << m.testResultLabel()->text().toStdString();
  // The test wrote the tab's cache at once, before any Done.
  EXPECT_EQ(wait(model->parametersService().parameterOptionsPage(tab, m.current(), "", 0, 10)),
            (QStringList{"apac", "eu", "us"}));
  ParameterTest::shootLightAndDark(m, "param-options-query-tested");
  // Editing the query makes it untested again.
  m.setQueryText("SELECT region FROM modal_regions");
  EXPECT_FALSE(m.testMs());
  EXPECT_FALSE(m.doneButton()->isEnabled());

  // A failing query shows the server's line and keeps Done disabled.
  m.setQueryText("SELECT nope FROM modal_regions");
  m.runTest();
  waitForTest();
  ASSERT_TRUE(m.testError());
  EXPECT_TRUE(m.testError()->contains("nope")) << m.testError()->toStdString();
  EXPECT_FALSE(m.doneButton()->isEnabled());
  ParameterTest::shootLightAndDark(m, "param-options-query-failed");
}

// The option query completes from the tab's schema like the tab's own editor, but a ":name" in
// it is the query's own text: the document's parameters are not offered there.
TEST_F(ParamModal, TheOptionQueryCompletesFromTheTabsSchemaWithoutMarkers) {
  ParamOptionsModal& m = open(queried("SELECT region FROM modal_regions"));
  auto* editor = m.findChild<SQLEditor*>(QStringLiteral("OptionQueryEditor"));
  ASSERT_NE(editor, nullptr);
  const SQLEditor::CompletionProvider& provider = editor->options().completionsProvider;
  ASSERT_TRUE(provider);
  SchemaTable cached;
  cached.name = "modal_regions";
  cached.columns = {SchemaColumn{"code", "text"}};
  model->schemaStore().setSchemaByConnection({{model->connection(tab)->id, {cached}}});
  const auto labels = [&](const QString& text) {
    bool replied = false;
    QStringList out;
    provider(text, text.size(), [&](std::optional<WendriftSQL::SQLCompletionResult> result) {
      replied = true;
      if (result)
        for (const auto& item : result->items) out << QString::fromStdU16String(item.label);
    });
    EXPECT_TRUE(executor.runUntil([&] { return replied; }, 30s));
    return out;
  };
  EXPECT_TRUE(labels("SELECT * FROM modal_r").contains("modal_regions"));
  EXPECT_FALSE(labels("SELECT :reg").contains("region"));
}

TEST_F(ParamModal, ClosingDuringATestWaitsForItToStopAndEscapeStopsItAtOnce) {
  ParamOptionsModal& m = open(queried("SELECT pg_sleep(20)::text", 30));
  m.runTest();
  ASSERT_TRUE(executor.runUntil([&] { return !model->parametersService().paramQueryOps.isEmpty(); }, 30s));
  m.close();
  EXPECT_TRUE(m.cancelling());
  EXPECT_EQ(m.testButtonText(), "Cancelling\u2026");
  EXPECT_FALSE(m.testButton()->isEnabled());
  ParameterTest::shootLightAndDark(m, "param-options-cancelling");
  m.close();  // a second close does nothing
  EXPECT_EQ(closes, 0);
  ASSERT_TRUE(executor.runUntil([&] { return closes == 1; }, 30s));
  EXPECT_FALSE(m.cancelling());
  ASSERT_TRUE(m.testError());
  EXPECT_TRUE(m.testError()->contains("stopped")) << m.testError()->toStdString();

  // Escape (the panel removes the modal): the test is cancelled as the modal goes.
  open(queried("SELECT pg_sleep(20)::text", 30)).runTest();
  const auto test = *modal->testTask();
  ASSERT_TRUE(executor.runUntil([&] { return !model->parametersService().paramQueryOps.isEmpty(); }, 30s));
  modal.reset();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(executor.runUntil([&] { return test.isDone(); }, 30s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(closes, 1);
}

TEST_F(ParamModal, DoneAfterATypeChangeDropsTheLiveValueAndRerunsLater) {
  QStringList runs;
  model->parametersService().setDocumentRunner([&](const QString& t, bool) { runs.append(t); });
  DocumentParameter flag{"f-id", "flag", ParamType::boolean, {}, {}};
  DocumentParameter other{"o-id", "other", ParamType::text, {}, {}};
  documents().parametersByTab.set({{tab, {flag, other}}});
  documents().setLiveValue(QStringList{"true"}, "flag", tab, false);
  ASSERT_TRUE(executor.runUntil([&] { return !documents().paramLiveWriteChain.isBusy(tab); }, 60s));
  runs.clear();
  modal = std::make_unique<ParamOptionsModal>(*model, tab, flag, [this] { ++closes; });
  ParamOptionsModal& m = *modal;
  EXPECT_FALSE(m.holdsEdits());

  // The name is checked: empty and taken names block Done (and would bind nothing or merge).
  m.nameField()->setText("");
  EXPECT_EQ(m.nameErrorLabel()->text(), "Name is required");
  EXPECT_FALSE(m.doneButton()->isEnabled());
  m.nameField()->setText("other");
  EXPECT_EQ(m.nameErrorLabel()->text(), "Another parameter has this name");
  EXPECT_EQ(m.doneButton()->accessibleDescription(), "Another parameter has this name");
  m.save();
  EXPECT_EQ(closes, 0);
  m.nameField()->setText("2024-fl ag");
  EXPECT_EQ(m.nameText(), "flag");
  EXPECT_TRUE(m.doneButton()->isEnabled());

  m.selectType(ParamType::text);
  EXPECT_TRUE(m.holdsEdits());  // a backdrop click now keeps the modal
  m.save();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(documents().parameter("f-id", tab)->type, ParamType::text);
  EXPECT_FALSE(documents().liveParameterValuesByTab->value(tab).contains("flag"));
  ASSERT_TRUE(executor.runUntil([&] { return !documents().paramLiveWriteChain.isBusy(tab); }, 60s));
  auto engine = wait(model->analysisStore().engineForTab(tab));
  EXPECT_TRUE(ResultsTest::onEngine(*engine, [engine] {
                return engine->connection().query("SELECT * FROM __param_live WHERE name = 'flag'").textRows();
              }).empty());
  advance(999ms);
  EXPECT_TRUE(runs.isEmpty());
  advance(1ms);
  EXPECT_EQ(runs, QStringList{tab});

  // Delete removes it at once; undo brings it back.
  modal = std::make_unique<ParamOptionsModal>(*model, tab, *documents().parameter("f-id", tab), [this] { ++closes; });
  modal->deleteParameter();
  EXPECT_EQ(closes, 2);
  EXPECT_FALSE(documents().parameter("f-id", tab));
  ASSERT_TRUE(model->undoDocument(tab));
  EXPECT_TRUE(documents().parameter("f-id", tab));
}

TEST_F(ParamModal, EveryTypeShowsItsSections) {
  for (const ParamType type : {ParamType::text, ParamType::number, ParamType::boolean, ParamType::singleSelect,
                               ParamType::multiSelect, ParamType::dateRange, ParamType::datetime}) {
    DocumentParameter p{"p-id", "shown", type, {}, {}};
    if (type == ParamType::singleSelect) p.config.csvValues = "eu\nus";
    if (type == ParamType::multiSelect) p.defaultValue = {"eu", "us", "apac"};
    if (type == ParamType::datetime) p.config.timeZone = "Asia/Kathmandu";
    ParamOptionsModal& m = open(p);
    EXPECT_EQ(m.optionListEditor() != nullptr, type == ParamType::singleSelect || type == ParamType::multiSelect);
    EXPECT_EQ(m.doneButton()->isEnabled(), true);
    ParameterTest::shootLightAndDark(m, QStringLiteral("param-options-type-%1").arg(int(type)));
  }
  // Switching a select to Text hides SOURCE; back again, the list is as it was.
  ParamOptionsModal& m = open(DocumentParameter{"p-id", "shown", ParamType::singleSelect, {}, {}});
  m.setOptionListText("a\nb");
  m.selectType(ParamType::text);
  EXPECT_FALSE(m.optionListEditor());
  m.selectType(ParamType::singleSelect);
  ASSERT_TRUE(m.optionListEditor());
  EXPECT_EQ(m.optionListEditor()->toPlainText(), "a\nb");
  // Date range: the default becomes now-6h to now on a real change only.
  m.selectType(ParamType::dateRange);
  EXPECT_EQ(m.current().defaultValue, (QStringList{"now-6h", "now"}));
  m.defaultListBinding().set({"now-1d", "now"});
  m.selectType(ParamType::dateRange);
  EXPECT_EQ(m.current().defaultValue, (QStringList{"now-1d", "now"}));
  // The option list is cut at 10,000 characters; the notice only for more than one over.
  m.selectType(ParamType::singleSelect);
  m.setOptionListText(QString(10001, 'x'));
  EXPECT_EQ(m.current().config.csvValues.size(), 10000);
  EXPECT_FALSE(m.clip()->visible.get());
  m.setOptionListText(QString(10050, 'y'));
  EXPECT_TRUE(m.clip()->visible.get());
}

// Toggling values during a notebook's run-all: one more run-all follows, with all of them.
TEST_F(ParamModal, ValuesChangedDuringARunAllRunOnceMoreWithAllOfThem) {
  const QString nb = QUuid::createUuid().toString(QUuid::WithoutBraces);
  layOut({ModelTest::profile("p")}, {{"p", {ModelTest::tab(nb, TabKind::notebook, "c1")}}}, "p", {{"p", nb}});
  DocumentParameter pick{"m-id", "pick", ParamType::multiSelect, {}, {}};
  pick.config.csvValues = "x\ny\nz";
  documents().parametersByTab.set({{nb, {pick}}});
  documents().setCells(QList<NotebookCell>{{"cell", NotebookCellKind::sql,
                                            "SELECT (SELECT string_agg(v, ',' ORDER BY v) FROM (VALUES ('w'), ('x'), ('y'), "
                                            "('z')) AS t(v) WHERE v IN (:pick)) AS picked, pg_sleep(2)::text AS slept",
                                            0, CellDisplayMode::visible}},
                       nb);
  documents().liveParameterValuesByTab.set({{nb, {{"pick", {"w"}}}}});
  auto runAlls = [&] {
    int count = 0;
    for (const ActivityEvent& e : model->activityLog().events.get()) {
      if (e.type == ActivityEventType::sessionStarted && e.tabID == nb) ++count;
    }
    return count;
  };
  model->parametersService().runDocument(nb);
  ASSERT_TRUE(executor.runUntil([&] { return !documents().runs().sessionsForTab(nb).isEmpty(); }, 30s));
  for (const QStringList& values : {QStringList{"x"}, QStringList{"x", "y"}, QStringList{"x", "y", "z"}}) {
    documents().setLiveValue(values, "pick", nb, false);
  }
  EXPECT_TRUE(model->parametersService().hasTrailingRunAll(nb));
  ASSERT_TRUE(executor.runUntil([&] { return runAlls() == 2 && documents().runs().sessionsForTab(nb).isEmpty(); }, 60s));
  executor.runUntilIdle();
  EXPECT_EQ(runAlls(), 2);
  const CellOutput output = documents().runs().cellOutputs.value("cell");
  ASSERT_TRUE(output.tableName) << output.message.value_or("").toStdString();
  auto engine = wait(model->analysisStore().engineForTab(nb));
  const QString sql = QStringLiteral("SELECT picked FROM \"%1\"").arg(*output.tableName);
  const auto rows = ResultsTest::onEngine(*engine, [engine, sql] { return engine->connection().query(sql).textRows(); });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].value_or(""), "x,y,z");

  // Stop drops the trailing run.
  model->parametersService().runDocument(nb);
  ASSERT_TRUE(executor.runUntil([&] { return !documents().runs().sessionsForTab(nb).isEmpty(); }, 30s));
  documents().setLiveValue(QStringList{"y"}, "pick", nb, false);
  EXPECT_TRUE(model->parametersService().hasTrailingRunAll(nb));
  wait(documents().runs().cancelRuns(nb));
  EXPECT_FALSE(model->parametersService().hasTrailingRunAll(nb));
  executor.runUntilIdle();
  EXPECT_EQ(runAlls(), 3);
  wait(model->analysisStore().closeEngines(nb));
}

}  // namespace
}  // namespace Wendrift
