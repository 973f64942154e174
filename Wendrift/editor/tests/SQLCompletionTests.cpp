// The completion service on the manual executor, the editor's completion flow and the panel.
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

#include "../../model/tests/ModelTestSupport.h"
#include "documents/DocumentStore.h"
#include "editor/CompletionPanelController.h"
#include "editor/SQLCompletionRunner.h"
#include "editor/SQLCompletionService.h"
#include "editor/SQLEditor.h"
#include "parameters/ParameterCompletionItems.h"
#include "schema/SchemaStore.h"
#include "ui/PopupPanel.h"
#include "ui/theme/ThemeHolder.h"
#include "EditorTestSupport.h"

using namespace Wendrift;

namespace {

SchemaTable table(const QString& name, QStringList columns) {
  SchemaTable t;
  t.name = name;
  for (const QString& c : columns) t.columns.append(SchemaColumn{c, "integer"});
  return t;
}

DocumentParameter parameter(const QString& name, ParamType type) {
  DocumentParameter p;
  p.id = name;
  p.name = name;
  p.type = type;
  return p;
}

QStringList labels(const std::optional<WendriftSQL::SQLCompletionResult>& result) {
  QStringList out;
  if (result)
    for (const auto& item : result->items) out << QString::fromStdU16String(item.label);
  return out;
}

class SQLCompletion : public ModelTest::ModelFixture {
 protected:
  AppModel& prepared() {
    AppModel& m = makeModel();
    Connection a = ModelTest::connection("c1");
    Connection b = ModelTest::connection("c2");
    b.name = a.name;  // two connections named alike
    m.connectionsService().connections.set({a, b});
    layOut({ModelTest::profile("p1")},
           {{"p1", {ModelTest::tab("t1", TabKind::query, "c1"), ModelTest::tab("t2", TabKind::query, "c2"),
                    ModelTest::tab("none", TabKind::notebook, "deleted")}}},
           "p1", {{"p1", "t1"}});
    m.schemaStore().setSchemaByConnection({{"c1", {table("orders", {"id", "total"})}}, {"c2", {table("people", {"id"})}}});
    return m;
  }

  // Asks the service and runs the manual executor until it replied.
  std::optional<WendriftSQL::SQLCompletionResult> ask(QPointer<AppModel> model, const QString& tab, const QString& text,
                                                      bool offerParameters = true) {
    bool replied = false;
    std::optional<WendriftSQL::SQLCompletionResult> answer;
    service.complete(text, text.size(), tab, model, offerParameters, [&](auto result) {
      replied = true;
      answer = std::move(result);
    });
    EXPECT_TRUE(executor.runUntil([&] { return replied; }));
    return answer;
  }

  SQLCompletionRunner runner;
  SQLCompletionService service{runner};
};

}  // namespace

TEST_F(SQLCompletion, TablesOfTheTabsOwnConnection) {
  AppModel& m = prepared();
  EXPECT_TRUE(labels(ask(&m, "t1", "SELECT * FROM ")).contains("orders"));
  // Keyed by id: the other connection of the same name gets its own tables.
  const QStringList other = labels(ask(&m, "t2", "SELECT * FROM "));
  EXPECT_TRUE(other.contains("people"));
  EXPECT_FALSE(other.contains("orders"));
  EXPECT_TRUE(service.cacheKey().startsWith("c2|"));
  // No connection: nothing at all, not even keywords.
  EXPECT_EQ(ask(&m, "none", "SEL"), std::nullopt);
}

TEST_F(SQLCompletion, ParameterMarkers) {
  AppModel& m = prepared();
  m.documentStore().parametersByTab.set(
      {{"none", {parameter("start", ParamType::text), parameter("status", ParamType::singleSelect),
                 parameter("span", ParamType::dateRange)}}});
  const auto result = ask(&m, "none", "SELECT :st");
  EXPECT_EQ(labels(result), (QStringList{"start", "status"}));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->replaceRangeUTF16, (WendriftSQL::SQLRange{8, 10}));
  EXPECT_EQ(labels(ask(&m, "none", "SELECT :sp")), (QStringList{"span_from", "span_to"}));
  EXPECT_EQ(ask(&m, "none", "SELECT :zz"), std::nullopt);
  // Without markers offered, the same text goes to the engine (which has no schema here).
  EXPECT_EQ(ask(&m, "none", "SELECT :st", false), std::nullopt);
}

TEST_F(SQLCompletion, ServerFunctionsAndSnapshotKey) {
  AppModel& m = prepared();
  DatabaseInfo info;
  info.functions = QList<DatabaseInfo::DBFunction>{{"my_func", "x integer", "integer", "f"},
                                                   {"bad_func", "x unresolved_type", "integer", "f"}};
  m.schemaStore().databaseInfoByConnection.set({{"c1", info}});
  const QStringList offered = labels(ask(&m, "t1", "SELECT my"));
  EXPECT_TRUE(offered.contains("my_func"));
  EXPECT_FALSE(labels(ask(&m, "t1", "SELECT bad")).contains("bad_func"));
  EXPECT_EQ(SQLCompletionService::snapshotKey("c1", 2, std::nullopt, std::nullopt), "c1|0|2|-1");
  EXPECT_EQ(SQLCompletionService::snapshotKey("c1", 2, QList<DatabaseInfo::DBFunction>{}, std::nullopt), "c1|0|2|0");
}

// The provider the document views hand their editors: it answers for its tab, and a tab whose
// connection has nothing cached starts that connection's load (once), so the next request has
// tables to offer; after a failed load only showing the tab tries again.
TEST_F(SQLCompletion, TheDocumentProviderAnswersForItsTabAndLoadsAMissingSchema) {
  AppModel& m = prepared();
  std::optional<WendriftSQL::SQLCompletionResult> answer;
  bool replied = false;
  const SQLCompletionService::Provider provider = service.provider(&m, "t1", true);
  provider("SELECT * FROM ord", 17, [&](auto result) {
    replied = true;
    answer = std::move(result);
  });
  ASSERT_TRUE(executor.runUntil([&] { return replied; }));
  EXPECT_TRUE(labels(answer).contains("orders"));
  EXPECT_TRUE(m.schemaStore().schemaLoading->isEmpty());  // cached: nothing loads

  Connection fresh = ModelTest::connection("c3");
  m.connectionsService().connections.set({ModelTest::connection("c1"), fresh});
  m.tabsByProfile.modify([](auto& tabs) { tabs["p1"].append(ModelTest::tab("t3", TabKind::query, "c3")); });
  replied = false;
  service.provider(&m, "t3", true)("SELECT * FROM ", 14, [&](auto result) {
    replied = true;
    answer = std::move(result);
  });
  EXPECT_TRUE(m.schemaStore().schemaLoading->contains("c3"));
  ASSERT_TRUE(executor.runUntil([&] { return replied; }));
  EXPECT_EQ(answer, std::nullopt);
  m.schemaStore().cancelLoad("c3");

  // After a failed load the typing does not ask the server again; showing the tab does.
  m.schemaStore().schemaErrors.modify([](auto& errors) { errors.insert("c3", "The server is not answering."); });
  replied = false;
  service.provider(&m, "t3", true)("SELECT * FROM ", 14, [&](auto) { replied = true; });
  ASSERT_TRUE(executor.runUntil([&] { return replied; }));
  EXPECT_FALSE(m.schemaStore().schemaLoading->contains("c3"));
  SQLCompletionService::prepareSchema(&m, "t3");
  EXPECT_TRUE(m.schemaStore().schemaLoading->contains("c3"));
  m.schemaStore().cancelLoad("c3");
}

TEST_F(SQLCompletion, GoneModelRepliesAtOnce) {
  bool replied = false;
  service.complete("SELECT", 6, "t1", nullptr, true, [&](auto result) {
    replied = true;
    EXPECT_EQ(result, std::nullopt);
  });
  EXPECT_TRUE(replied);
}

TEST(CompletionPanel, PlacementAndBadges) {
  const QRect screen(0, 0, 1000, 800);
  const QSize size(380, 100);
  EXPECT_EQ(CompletionPanelController::placement({100, 200, 2, 18}, size, screen).topLeft(), QPoint(100, 222));
  EXPECT_EQ(CompletionPanelController::placement({100, 700, 2, 18}, size, screen).topLeft(), QPoint(100, 596));
  EXPECT_EQ(CompletionPanelController::placement({900, 200, 2, 18}, size, screen).left(), 1000 - 388);
  EXPECT_EQ(CompletionPanelController::placement({2, 200, 2, 18}, size, screen).left(), 8);
  EXPECT_EQ(CompletionPanelController::listHeight(3), 10 + 66 + 2);
  EXPECT_EQ(CompletionPanelController::listHeight(40), 226);
  EXPECT_EQ(CompletionPanelController::badgeLetter(WendriftSQL::SQLCompletionKind::alias), u'T');
}

// With a compositor the panel's window has an alpha channel for its rounded card; without one
// (an X server alone) the card's corners would show black, so the window is opaque and masked
// to the card.
TEST(CompletionPanel, OpaqueAndMaskedWithoutACompositor) {
  QMainWindow window;
  auto* editor = new SQLEditor({});
  window.setCentralWidget(editor);
  window.resize(600, 400);
  window.show();
  Wendrift::testing::settle();
  const QList<WendriftSQL::SQLCompletionItem> items = {
      {u"orders", u"orders", u"table", WendriftSQL::SQLCompletionKind::table},
      {u"order_lines", u"order_lines", u"table", WendriftSQL::SQLCompletionKind::table}};
  for (const bool composited : {true, false}) {
    SCOPED_TRACE(composited);
    setTranslucentPopupWindowsForTesting(composited);
    CompletionPanelController controller;
    controller.show(items, {0, 0}, editor, QRect(editor->mapToGlobal(QPoint(40, 20)), QSize(2, 18)));
    Wendrift::testing::settle();
    CompletionPanel* panel = controller.panel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->translucent(), composited);
    EXPECT_EQ(panel->testAttribute(Qt::WA_TranslucentBackground), composited);
    const QRegion mask = panel->mask();
    if (composited) {
      EXPECT_TRUE(mask.isEmpty());
      continue;
    }
    const QRect r = panel->rect();
    EXPECT_FALSE(mask.contains(r.topLeft()));
    EXPECT_FALSE(mask.contains(r.bottomRight()));
    EXPECT_TRUE(mask.contains(QPoint(r.center().x(), 0)));
    EXPECT_TRUE(mask.contains(QPoint(0, r.center().y())));
    EXPECT_TRUE(mask.contains(r.center()));
    // Inside the shape the opaque window draws the card's colour right to its edge, never black.
    const QImage image = panel->grab().toImage();
    EXPECT_EQ(image.pixelColor(2, r.center().y()), ThemeHolder::shared().palette.get().modalBg);
  }
  setTranslucentPopupWindowsForTesting(std::nullopt);
}

TEST(CompletionFlow, DebounceStalenessAndAcceptance) {
  WendriftKit::ManualClock clock;
  int calls = 0;
  SQLEditor::CompletionReply pending;
  SQLEditor::Options options;
  options.clock = &clock;
  options.completionsProvider = [&](const QString&, qsizetype, SQLEditor::CompletionReply reply) {
    ++calls;
    pending = std::move(reply);
  };
  QMainWindow window;
  auto* editor = new SQLEditor(options);
  window.setCentralWidget(editor);
  window.resize(600, 400);
  window.show();
  editor->setFocus();
  Wendrift::testing::settle();
  auto result = [](qsizetype from, qsizetype to) {
    WendriftSQL::SQLCompletionResult r;
    // A long name, held on the heap: an accepted item read after the panel let it go shows.
    r.items = {{u"orders_of_the_last_quarter", u"orders_of_the_last_quarter", u"table", WendriftSQL::SQLCompletionKind::table},
               {u"order_lines", u"order_lines", u"table", WendriftSQL::SQLCompletionKind::table}};
    r.replaceRangeUTF16 = {from, to};
    return r;
  };

  QTest::keyClicks(editor, "select * from o");
  clock.advance(std::chrono::milliseconds(300));
  QTest::keyClicks(editor, "r");
  clock.advance(std::chrono::milliseconds(300));
  Wendrift::testing::settle();
  EXPECT_EQ(calls, 0);
  clock.advance(std::chrono::milliseconds(200));
  Wendrift::testing::settle();
  ASSERT_EQ(calls, 1);  // one call, 0.5 s after the last key

  // An answer after a further keystroke is dropped.
  QTest::keyClicks(editor, "d");
  pending(result(14, 17));
  EXPECT_FALSE(editor->completions().isVisible);
  clock.advance(std::chrono::milliseconds(500));
  Wendrift::testing::settle();
  ASSERT_EQ(calls, 2);
  pending(result(14, 17));
  ASSERT_TRUE(editor->completions().isVisible);
  QTest::keyClick(editor, Qt::Key_Down);
  QTest::keyClick(editor, Qt::Key_Down);
  EXPECT_EQ(editor->completions().selected, 1);  // stops at the last item
  EXPECT_EQ(editor->textCursor().position(), 17);

  // A panel open across an outside replacement: the range no longer fits and nothing is inserted.
  editor->setExternalEditTick(1);
  editor->setText("x");
  editor->acceptCompletion(editor->completions().items.value(0));
  EXPECT_EQ(editor->text(), "x");

  editor->setExternalEditTick(2);
  editor->setText("select * from ord");
  editor->moveCursor(QTextCursor::End);
  editor->requestCompletion();
  pending(result(14, 17));
  ASSERT_TRUE(editor->completions().isVisible);
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_EQ(editor->text(), "select * from orders_of_the_last_quarter");
  EXPECT_FALSE(editor->completions().isVisible);
  clock.advance(std::chrono::seconds(1));
  Wendrift::testing::settle();
  EXPECT_EQ(calls, 3);  // the accepted item did not ask again

  QTest::keyClick(editor, Qt::Key_Tab);
  EXPECT_EQ(editor->text(), "select * from orders_of_the_last_quarter  ");

  // The completion key asks at once, without the pause and without typing.
  QTest::keyClick(editor, Qt::Key_Space, Qt::ControlModifier);
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(editor->text(), "select * from orders_of_the_last_quarter  ");
  pending(result(14, 40));
  EXPECT_TRUE(editor->completions().isVisible);

  // Leaving the editor (for the find bar's field) ends its completion: an answer on its way is
  // dropped, and the pause of a key typed just before asks nothing, so no list opens later to
  // take the keys meant for the field.
  auto* field = new QLineEdit(&window);
  field->show();
  QApplication::setActiveWindow(&window);
  editor->setFocus();
  Wendrift::testing::settle();
  QTest::keyClick(editor, Qt::Key_Escape);
  QTest::keyClick(editor, Qt::Key_Space, Qt::ControlModifier);
  EXPECT_EQ(calls, 5);
  field->setFocus();
  Wendrift::testing::settle();
  ASSERT_TRUE(field->hasFocus());
  pending(result(14, 40));
  EXPECT_FALSE(editor->completions().isVisible);
  editor->setFocus();
  QTest::keyClicks(editor, "o");
  field->setFocus();
  Wendrift::testing::settle();
  clock.advance(std::chrono::seconds(1));
  Wendrift::testing::settle();
  EXPECT_EQ(calls, 5);
  EXPECT_FALSE(editor->completions().isVisible);

  // The find key closes an open list first (an open list takes every key, the find field's too).
  editor->setFocus();
  Wendrift::testing::settle();
  QTest::keyClick(editor, Qt::Key_Space, Qt::ControlModifier);
  pending(result(14, 40));
  ASSERT_TRUE(editor->completions().isVisible);
  QTest::keyClick(editor, Qt::Key_F, Qt::ControlModifier);
  EXPECT_FALSE(editor->completions().isVisible);
}
