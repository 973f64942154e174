// Screenshots: a 1 MB script in each palette with line numbers and run buttons, the ruler while a
// statement runs, the completion panel under the caret and the find bar counting.
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <WendriftTest/Screenshots.h>

#include "editor/CompletionPanelController.h"
#include "editor/EditorFindBar.h"
#include "editor/find/EditorFindController.h"
#include "editor/LineNumberRuler.h"
#include "editor/SQLEditor.h"
#include "ui/theme/ThemeHolder.h"
#include "EditorTestSupport.h"

using namespace Wendrift;
using namespace Wendrift::testing;

namespace {

QString megabyteScript() {
  const QString statement = QStringLiteral(
      "-- order totals per customer\n"
      "SELECT c.id, lower(c.name) AS name, count(*) AS orders, sum(o.total) AS spent\n"
      "FROM customers c JOIN orders o ON o.customer_id = c.id\n"
      "WHERE o.placed_at > '2024-01-01' AND o.status <> 'void' /* kept */\n"
      "GROUP BY c.id, c.name ORDER BY spent DESC LIMIT 50;\n\n");
  QString script;
  while (script.size() < (1 << 20)) script += statement;
  return script;
}

// The window with the popup drawn where it stands on screen.
void saveComposite(QMainWindow& window, QWidget* popup, const QString& name) {
  QPixmap shot = window.grab();
  if (popup && popup->isVisible()) {
    QPainter painter(&shot);
    painter.drawPixmap(popup->mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0)), popup->grab());
  }
  QLabel label;
  label.setPixmap(shot);
  label.resize(shot.size());
  EXPECT_TRUE(WendriftTest::saveScreenshot(label, name));
}

}  // namespace

TEST(EditorScreenshots, ScriptInEveryPalette) {
  const QString script = megabyteScript();
  for (const Palette& palette : Palette::all()) {
    ThemeHolder::shared().applyPalette(palette);
    WendriftKit::ManualClock clock;
    EditorFindController find(clock);
    SQLEditor::Options options;
    options.showsLineNumbers = true;
    options.statementLines = true;
    options.alwaysVisibleScroller = true;
    options.clock = &clock;
    options.completionsProvider = [](const QString&, qsizetype caret, SQLEditor::CompletionReply reply) {
      WendriftSQL::SQLCompletionResult result;
      result.items = {{u"orders", u"orders", u"table", WendriftSQL::SQLCompletionKind::table},
                      {u"order_lines", u"order_lines", u"table", WendriftSQL::SQLCompletionKind::table},
                      {u"ORDER BY", u"ORDER BY", u"keyword", WendriftSQL::SQLCompletionKind::keyword},
                      {u"o.total", u"o.total", u"numeric", WendriftSQL::SQLCompletionKind::column},
                      {u"lower", u"lower(", u"text → text", WendriftSQL::SQLCompletionKind::function},
                      {u"o.customer_id = c.id", u"o.customer_id = c.id", u"join", WendriftSQL::SQLCompletionKind::joinCondition},
                      {u"status", u"status", u"select", WendriftSQL::SQLCompletionKind::parameter}};
      result.replaceRangeUTF16 = {caret - 3, caret};
      reply(result);
    };
    QMainWindow window;
    auto* editor = new SQLEditor(options);
    window.setCentralWidget(editor);
    window.resize(900, 560);
    window.show();
    load(editor, script);
    editor->setFind(&find);
    settle();
    ASSERT_EQ(editor->ruler()->width(), 64);

    auto* bar = new EditorFindBar(&find, editor);
    find.query.set("orders");
    find.show();
    bar->adjustSize();
    bar->move(editor->width() - bar->width() - 14 - editor->verticalScrollBar()->width(), 10);
    bar->show();

    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(static_cast<int>(editor->text().indexOf("FROM customers") + 8));
    editor->setTextCursor(cursor);
    editor->requestCompletion();
    settle();
    ASSERT_TRUE(editor->completions().isVisible);
    saveComposite(window, editor->completions().panel(), "editor-" + palette.id);
    EXPECT_GT(find.total.get(), 100);

    editor->completions().hide();
    find.close();
    bar->hide();
    QTextCursor selection = editor->textCursor();
    selection.setPosition(static_cast<int>(editor->text().indexOf("SELECT")));
    selection.setPosition(static_cast<int>(editor->text().indexOf(" AS name")), QTextCursor::KeepAnchor);
    editor->setTextCursor(selection);
    editor->setRunState(2, true);
    settle();
    saveComposite(window, nullptr, "editor-ruler-running-" + palette.id);
    editor->setFind(nullptr);
  }
  ThemeHolder::shared().applyPalette(Palette::defaultPalette());
}
