#include <gtest/gtest.h>

#include <random>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QScrollBar>
#include <QAbstractButton>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QListView>
#include <QTemporaryFile>
#include <QTextBlock>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>
#include <WendriftTest/Screenshots.h>

#include "assistant/NotebookLayoutRules.h"
#include "documents/DocumentStore.h"
#include "documents/notebook/DwellGate.h"
#include "documents/tests/EditorPaintLog.h"
#include "documents/notebook/InsertCellBar.h"
#include "documents/notebook/ResultsLoadingPlaceholder.h"
#include "documents/views/MarkdownCellView.h"
#include "documents/notebook/NotebookBottomBar.h"
#include "documents/notebook/NotebookCellView.h"
#include "documents/notebook/NotebookRules.h"
#include "documents/notebook/NotebookTableView.h"
#include "documents/views/NotebookTextEditor.h"
#include "documents/notebook/NotebookView.h"
#include "editor/NotebookSQLEditor.h"
#include "model/AppModel.h"
#include "query/views/QueryViewParts.h"
#include "query/views/StatementResultPicker.h"
#include "results/views/ResultsGrid.h"
#include "shell/windows/WindowState.h"
#include "shell/windows/WindowsService.h"
#include "ui/BottomToolbox.h"
#include "ui/SymbolButton.h"
#include "store/tests/ModelOverStore.h"
#include "ui/ClipNoticeState.h"
#include "ui/ClockedFade.h"
#include "ui/KitAnimations.h"
#include "ui/KitTiming.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;
namespace R = NotebookRules;

NotebookCell nbCell(const QString& id, std::int64_t ordinal, const QString& source,
                    NotebookCellKind kind = NotebookCellKind::sql, CellDisplayMode mode = CellDisplayMode::visible) {
  return NotebookCell{id, kind, source, ordinal, mode};
}

QueryResult rows(int count, int columns = 2) {
  QueryResult result;
  for (int c = 0; c < columns; ++c) result.columns << QStringLiteral("c%1").arg(c);
  for (int r = 0; r < count; ++r) {
    QStringList row;
    for (int c = 0; c < columns; ++c) row << QString::number(r * c);
    result.rows << row;
  }
  result.totalRows = count;
  return result;
}

// A run's output of one SELECT with `count` rows.
CellOutput selectOutput(int count) {
  CellOutput output;
  output.executionCount = 1;
  output.statements = {StatementResult{1, rows(count), {}, 0.01, false, {}, "SELECT"}};
  return output;
}

TEST(NotebookRules, RowVersionsChangeForKindModeTickAndEditingOnly) {
  const NotebookCell sql = nbCell("a", 1, "select 1");
  const quint64 base = R::rowVersion(sql, 0, false);
  NotebookCell typed = sql;
  typed.source = "select 12";
  EXPECT_EQ(R::rowVersion(typed, 0, false), base);  // typing rebuilds nothing
  NotebookCell hidden = sql;
  hidden.displayMode = CellDisplayMode::hidden;
  EXPECT_NE(R::rowVersion(hidden, 0, false), base);
  EXPECT_NE(R::rowVersion(sql, 1, false), base);
  EXPECT_NE(R::rowVersion(sql, 0, true), base);
  NotebookCell chart = nbCell("c", 2, "{}", NotebookCellKind::chart);
  NotebookCell chart2 = chart;
  chart2.source = "{\"table\":\"t\"}";
  EXPECT_EQ(R::rowVersion(chart, 0, false), R::rowVersion(chart2, 0, false));  // the chart follows its spec
  NotebookCell markdown = nbCell("m", 3, "# a", NotebookCellKind::markdown);
  NotebookCell markdown2 = markdown;
  markdown2.source = "# b";
  EXPECT_EQ(R::rowVersion(markdown, 0, false), R::rowVersion(markdown2, 0, false));
}

TEST(NotebookRules, RowSeedsAddUpTheRowsParts) {
  const double L = 17;
  const double base3 = std::max(3 * L + 16, 60.0);
  CellOutput tenRows;
  tenRows.statements = {StatementResult{1, rows(10), {}, {}, false, {}, "SELECT"}};
  CellOutput failed;
  failed.isError = true;
  failed.message = "boom";
  CellOutput twoMessages;
  twoMessages.statements = {StatementResult{1, {}, QString("one"), {}, false, {}, "SET"},
                            StatementResult{2, {}, QString("a\nb"), {}, false, {}, "SET"}};
  CellOutput running = tenRows;
  running.running = true;
  struct Case {
    const char* name;
    NotebookCell cell;
    std::optional<CellOutput> output;
    bool hydrating;
    double expected;
  };
  const NotebookCell three = nbCell("a", 1, "a\nb\nc");
  const NotebookCell hiddenSQL = nbCell("a", 1, "x", NotebookCellKind::sql, CellDisplayMode::hidden);
  const std::vector<Case> cases = {
      {"hidden without output", hiddenSQL, std::nullopt, false, 68},
      {"hidden, succeeded", hiddenSQL, tenRows, false, 68},
      {"hidden, failed: header and message", hiddenSQL, failed, false, 70 + 1 + 38},
      {"three lines, ten rows", three, tenRows, false, base3 + 71 + 1 + 73 + 348},
      {"three lines, no output, hydrating", three, std::nullopt, true, base3 + 71 + 170},
      {"three lines, no output", three, std::nullopt, false, base3 + 71},
      {"running output adds nothing", three, running, false, base3 + 71},
      {"two message statements", three, twoMessages, false, base3 + 71 + 1 + (26 + 38) + 1 + (26 + 56)},
      {"results only: no editor", nbCell("a", 1, "x", NotebookCellKind::sql, CellDisplayMode::resultsOnly), tenRows,
       false, 70 + 1 + 421},
      {"query only hides a good result", nbCell("a", 1, "a\nb\nc", NotebookCellKind::sql, CellDisplayMode::queryOnly),
       tenRows, false, base3 + 71},
      {"chart in any shown mode", nbCell("c", 1, "{}", NotebookCellKind::chart, CellDisplayMode::resultsOnly),
       std::nullopt, false, 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    R::SeedInput input;
    input.output = c.output ? &*c.output : nullptr;
    input.lineCount = c.cell.source.count(u'\n') + 1;
    input.lineHeight = L;
    input.hydrating = c.hydrating;
    EXPECT_DOUBLE_EQ(R::rowSeed(c.cell, input), c.expected);
  }
  // A Markdown cell uses its measured height while the source keeps its UTF-8 length.
  R::SeedInput md;
  md.lineCount = 1;
  md.markdownLineHeight = 16;
  md.displayHeight = std::make_pair(qsizetype(3), 120.0);
  EXPECT_DOUBLE_EQ(R::rowSeed(nbCell("m", 1, "# é", NotebookCellKind::markdown), md), 60 + 95);  // 4 bytes
  EXPECT_DOUBLE_EQ(R::rowSeed(nbCell("m", 1, "# e", NotebookCellKind::markdown), md), 215);
  md.editing = true;
  EXPECT_DOUBLE_EQ(R::rowSeed(nbCell("m", 1, "# e", NotebookCellKind::markdown), md), 155);
}

TEST(NotebookRules, DropDestinationsModesLabelsAndRunControl) {
  // Cells A, B, C at rows 0…2, the add bar at row 3.
  EXPECT_EQ(R::dropDestination(0, 2, 3), 1);   // A above C: B, A, C
  EXPECT_EQ(R::dropDestination(0, 3, 3), 2);   // A above the add bar: B, C, A
  EXPECT_EQ(R::dropDestination(2, 0, 3), 0);   // C above A
  EXPECT_EQ(R::dropDestination(0, -1, 3), std::nullopt);  // clamped to 0: A stays
  EXPECT_EQ(R::dropDestination(1, 99, 3), 2);  // clamped to the add bar
  EXPECT_EQ(R::dropDestination(1, 1, 3), std::nullopt);  // onto itself
  EXPECT_EQ(R::dropDestination(1, 2, 3), std::nullopt);  // onto its successor
  EXPECT_EQ(R::dropDestination(3, 0, 3), std::nullopt);  // the add bar is no cell

  CellDisplayMode mode = CellDisplayMode::visible;
  QStringList seen;
  for (int i = 0; i < 4; ++i) seen << R::modeName(mode = R::nextMode(mode, NotebookCellKind::sql));
  EXPECT_EQ(seen, QStringList({"Hidden", "Results only", "Query only", "Visible"}));
  EXPECT_EQ(R::nextMode(R::effectiveMode(CellDisplayMode::resultsOnly, NotebookCellKind::markdown),
                        NotebookCellKind::markdown),
            CellDisplayMode::hidden);
  EXPECT_EQ(R::cellLabel(nbCell("x", 3, "", NotebookCellKind::chart)), "CHART [3]");

  using K = NotebookCellView::RunControl::Kind;
  struct Case {
    bool stopping, running, exporting, tabRun;
    K kind;
    const char* help;
    bool enabled;
  };
  for (const Case& c : std::vector<Case>{
           {true, true, true, true, K::stopping, "Stopping\u2026", false},
           {false, true, true, true, K::stop, "Stop", true},
           {false, false, true, true, K::run, "Runs are paused while an export is in progress", false},
           {false, false, false, true, K::run, "A cell is already running \u2014 stop it or wait", false},
           {false, false, false, false, K::run, "Run cell", true}}) {
    SCOPED_TRACE(c.help);
    EXPECT_EQ(NotebookCellView::runControl(c.stopping, c.running, c.exporting, c.tabRun),
              (NotebookCellView::RunControl{c.kind, QString::fromUtf8(c.help), c.enabled}));
  }
}

TEST(NotebookRules, ColumnWidthAndChangedCell) {
  EXPECT_EQ(notebookColumnWidth(0, 1200), 940);
  EXPECT_EQ(notebookColumnWidth(3, 0), 940);
  EXPECT_DOUBLE_EQ(notebookColumnWidth(3, 1200), 1080);
  EXPECT_DOUBLE_EQ(notebookColumnWidth(9, 1000), 990);
  const auto a = nbCell("a", 1, "1"), b = nbCell("b", 2, "2"), c = nbCell("c", 3, "3");
  EXPECT_EQ(changedCellID({a, c}, {a, b, c}), "b");   // undo of a deletion: the restored cell
  EXPECT_EQ(changedCellID({a, b, c}, {a, b}), "b");   // the last went: the new last
  EXPECT_EQ(changedCellID({a, b, c}, {b, c}), "b");   // the first went: the cell now there
  NotebookCell edited = b;
  edited.source = "22";
  EXPECT_EQ(changedCellID({a, b}, {a, edited}), "b");
  EXPECT_EQ(changedCellID({a, b}, {b, a}), "b");
  EXPECT_EQ(changedCellID({a, b}, {a, b}), std::nullopt);
  EXPECT_EQ(changedCellID({a}, {}), std::nullopt);
}

TEST(NotebookTextEditor, EditsAtTheLengthLimitAreCutOnACodePointBoundary) {
  const qsizetype limit = 1'000'000;
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // two code units
  struct Case {
    const char* name;
    qsizetype length, replaced;
    QString replacement;
    NotebookTextEditor::LimitCut expected;
  };
  const std::vector<Case> cases = {
      {"fits", 999'999, 0, "a", {true, {}, false}},
      {"one letter at the limit: dropped silently", limit, 0, "a", {false, {}, false}},
      {"ten over a selection of five", limit, 5, "0123456789", {false, "01234", true}},
      {"a paste with no room", limit, 0, "ab", {false, {}, true}},
      {"an emoji at 999,999 keeps no half pair", 999'999, 0, emoji, {false, {}, true}},
      {"text then an emoji across the limit", 999'997, 0, "ab" + emoji, {false, "ab", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NotebookTextEditor::cutToLimit(c.length, c.replaced, c.replacement, limit), c.expected);
  }
}

TEST(NotebookMarkdown, RendersWithoutRawHTMLOrImagesAndOpensOnlyWebAndMailLinks) {
  QTemporaryFile local;
  ASSERT_TRUE(local.open());
  local.write("secret");
  local.flush();
  const QString source = "![the plan](" + local.fileName() + ") and <img src=\"" + local.fileName() +
                         "\"> [site](https://example.org)";
  const QString html = markdownHTML(source);
  EXPECT_FALSE(html.contains("<img")) << html.toStdString();
  EXPECT_TRUE(html.contains("the plan"));
  NotebookMarkdownDisplay display;
  display.setMarkdown(source, Qt::blue);
  EXPECT_FALSE(display.loadResource(QTextDocument::ImageResource, QUrl::fromLocalFile(local.fileName())).isValid());
  EXPECT_FALSE(display.toHtml().contains("secret"));
  for (const auto& [url, opens] : std::vector<std::pair<QString, bool>>{{"https://a.org", true},
                                                                        {"http://a.org", true},
                                                                        {"mailto:a@b.org", true},
                                                                        {"file:///etc/passwd", false},
                                                                        {"javascript:alert(1)", false},
                                                                        {"x-app://open", false}}) {
    SCOPED_TRACE(url.toStdString());
    EXPECT_EQ(markdownLinkOpens(QUrl(url)), opens);
  }
}

// The kit's delays on a manual clock.
class NotebookKit : public ::testing::Test {
 protected:
  void SetUp() override { KitTiming::setClock(&clock); }
  void TearDown() override {
    clock.advance(std::chrono::hours(1));
    executor.runUntilIdle();
    KitTiming::setClock(nullptr);
  }
  void advance(std::chrono::milliseconds step) {
    clock.advance(step);
    executor.runUntilIdle();
  }
  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope{executor};
  WendriftKit::ManualClock clock;
};

TEST_F(NotebookKit, TheGateOpensAfterAHundredMillisecondsOnScreenAndTheBarAfterNinety) {
  int built = 0;
  QWidget window;
  auto* gate = new DwellGate(120, "tablecells", [&] {
    ++built;
    return new QWidget;
  }, &window);
  window.show();
  advance(99ms);
  EXPECT_FALSE(gate->isOpen());
  gate->hide();  // off screen before its time: a fresh wait when shown again
  advance(10ms);
  gate->show();
  advance(99ms);
  EXPECT_EQ(built, 0);
  advance(1ms);
  EXPECT_TRUE(gate->isOpen());
  EXPECT_EQ(built, 1);

  std::optional<NotebookCellKind> inserted;
  InsertCellBar bar([&](NotebookCellKind kind) { inserted = kind; });
  bar.resize(600, InsertCellBar::kHeight);
  bar.show();
  bar.setHovering(true);
  advance(89ms);
  EXPECT_FALSE(bar.isRevealed());
  advance(1ms);
  EXPECT_TRUE(bar.isRevealed());
  // The pill fades in over 120 ms, eased out: past half way at the middle of it.
  QWidget* pill = bar.findChild<InsertPill*>();
  ASSERT_TRUE(pill);
  EXPECT_TRUE(pill->isVisible());
  for (int frame = 0; frame < 4; ++frame) advance(16ms);
  EXPECT_TRUE(bar.fade()->isMoving());
  EXPECT_GT(bar.fade()->visibility(), 0.5);
  EXPECT_LT(bar.fade()->visibility(), 1.0);
  EXPECT_TRUE(pill->graphicsEffect());
  for (int frame = 0; frame < 5; ++frame) advance(16ms);
  EXPECT_FALSE(bar.fade()->isMoving());
  EXPECT_EQ(bar.fade()->visibility(), 1.0);
  EXPECT_FALSE(pill->graphicsEffect());  // no effect once still: the pill paints as it is
  bar.findChild<QAbstractButton*>("insert-markdown")->click();
  EXPECT_EQ(inserted, NotebookCellKind::markdown);
  bar.setHovering(false);
  EXPECT_FALSE(bar.isRevealed());
  // Leaving starts the fade out at once; the pill is hidden at its end.
  advance(16ms);
  EXPECT_TRUE(pill->isVisible());
  EXPECT_LT(bar.fade()->visibility(), 1.0);
  for (int frame = 0; frame < 8; ++frame) advance(16ms);
  EXPECT_FALSE(pill->isVisible());
  EXPECT_EQ(bar.fade()->visibility(), 0.0);
  bar.setHovering(true);  // crossing the strip shows nothing
  advance(50ms);
  bar.setHovering(false);
  advance(100ms);
  EXPECT_FALSE(bar.isRevealed());
}

TEST_F(NotebookKit, TheInsertPillSpansItsRowWithAFadingLineAndNamesItsSegments) {
  InsertPill pill([](NotebookCellKind) {});
  pill.resize(600, InsertPill::kHeight);
  pill.show();
  QApplication::processEvents();
  QStringList tips;
  for (const char* name : {"insert-sql", "insert-markdown", "insert-chart"}) {
    auto* segment = pill.findChild<SymbolButton*>(name);
    ASSERT_TRUE(segment) << name;
    EXPECT_EQ(segment->size(), QSize(26, 22));
    tips << segment->toolTip();
  }
  EXPECT_EQ(tips, (QStringList{"SQL", "Text", "Chart"}));
  const QRectF capsule = pill.capsuleRect();
  EXPECT_NEAR(capsule.center().x(), 300, 1);
  // The line: clear at the ends, the border colour through the middle third.
  const Palette& p = ThemeHolder::shared().palette.get();
  QImage image(pill.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  pill.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  const int mid = InsertPill::kHeight / 2;
  EXPECT_EQ(image.pixelColor(1, mid).alpha(), 0);
  const int flat = int(capsule.left()) - 20;
  ASSERT_GT(flat, 200);
  const QColor drawn = image.pixelColor(flat, mid);
  EXPECT_NEAR(drawn.red(), p.border.red(), 2);
  EXPECT_NEAR(drawn.green(), p.border.green(), 2);
  EXPECT_NEAR(drawn.blue(), p.border.blue(), 2);
  EXPECT_NEAR(drawn.alpha(), p.border.alpha(), 2);
  // A hovered segment fills behind its symbol.
  auto* sql = pill.findChild<SymbolButton*>("insert-sql");
  const QColor plain = sql->grab().toImage().pixelColor(2, 11);
  sql->setAttribute(Qt::WA_UnderMouse, true);
  const QColor hovered = sql->grab().toImage().pixelColor(2, 11);
  sql->setAttribute(Qt::WA_UnderMouse, false);
  EXPECT_NE(hovered, plain);
}

TEST_F(NotebookKit, TheTextEditorCutsAtTheLimitAndKeepsAFocusTakenOnPurpose) {
  int truncated = 0;
  int exits = 0;
  QString written;
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* find = new QLineEdit;
  layout->addWidget(find);
  NotebookTextEditor::Options options;
  options.onTruncate = [&] { ++truncated; };
  options.onExit = [&] { ++exits; };
  options.onTextChange = [&](const QString& text) { written = text; };
  auto* editor = new NotebookTextEditor(QString(999'999, u'x'), options);
  layout->addWidget(editor);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  editor->insertAt(999'999, 0, emoji + "tail");
  EXPECT_EQ(editor->document()->characterCount() - 1, 999'999);  // no half pair reached the text
  EXPECT_EQ(truncated, 1);
  editor->insertAt(999'999, 0, "a");
  EXPECT_EQ(editor->toPlainText().right(1), "a");
  editor->setFocus();
  QTest::keyClick(editor, Qt::Key_B);  // at the limit a letter is dropped silently
  EXPECT_EQ(editor->toPlainText().size(), 1'000'000);
  EXPECT_EQ(truncated, 1);
  editor->insertAt(0, 5, "0123456789");
  EXPECT_TRUE(editor->toPlainText().startsWith("01234x"));
  EXPECT_EQ(truncated, 2);
  EXPECT_EQ(written.size(), 1'000'000);

  // A field that takes the focus keeps it, and what is typed goes there.
  find->setFocus();
  QApplication::processEvents();
  QTest::keyClicks(find, "abc");
  QApplication::processEvents();
  EXPECT_TRUE(find->hasFocus());
  EXPECT_EQ(find->text(), "abc");
  // A focus that went to no widget comes back to the editor.
  editor->setFocus();
  QApplication::processEvents();
  editor->clearFocus();
  QApplication::processEvents();
  EXPECT_TRUE(editor->hasFocus());
  QTest::keyClick(editor, Qt::Key_Escape);
  EXPECT_EQ(exits, 1);
  editor->clearFocus();
  QApplication::processEvents();
  EXPECT_FALSE(editor->hasFocus());  // after Escape nothing is reclaimed
}

// The caret shows in the accent colour while the editor has the focus, and not without it.
TEST_F(NotebookKit, TheTextEditorsCaretIsDrawnInTheAccentColour) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* field = new QLineEdit;
  layout->addWidget(field);
  auto* editor = new NotebookTextEditor(QStringLiteral("# Notes"), {});
  layout->addWidget(editor);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  field->setFocus();
  const QRgb accent = ThemeHolder::shared().highlightColor(&Palette::accent).rgb();
  const auto accentPixels = [&] {
    const QImage image = editor->viewport()->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y).rgb() == accent;
    return count;
  };
  EXPECT_EQ(accentPixels(), 0);
  editor->setFocus();
  EXPECT_GT(accentPixels(), 0);
}

// The editor is as tall as its lines: typing line after line at the end never scrolls the first
// line out of sight, and with a line wider than the editor its scroller takes no line's room.
TEST_F(NotebookKit, TheTextEditorShowsEveryLineWhileTypingAtTheEnd) {
  for (const QString& first : {QStringLiteral("# Heading"), QStringLiteral("# Heading ") + QString(300, u'w')}) {
    SCOPED_TRACE(first.size());
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    double reported = 0;
    NotebookTextEditor::Options options;
    options.onHeightChange = [&](double h) { reported = h; };
    auto* editor = new NotebookTextEditor(first, options);
    layout->addWidget(editor);
    layout->addStretch(1);
    window.resize(500, 700);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    for (int line = 0; line < 12; ++line) {
      QTest::keyClick(editor, Qt::Key_Return);
      QTest::keyClicks(editor, "line");
      QApplication::processEvents();
    }
    EXPECT_EQ(editor->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(editor->viewport()->rect().contains(editor->cursorRect()));
    EXPECT_EQ(std::ceil(reported), editor->height());
  }
}

TEST(NotebookRules, HeaderHoverTintAndNavigatorButtonFills) {
  using R2 = std::tuple<bool, bool, bool, QColor>;
  for (const auto& [hovering, active, light, fill] :
       {R2{true, true, true, QColor(0, 0, 0, 38)}, R2{true, true, false, QColor(255, 255, 255, 26)},
        R2{true, false, true, QColor(Qt::transparent)}, R2{false, true, true, QColor(Qt::transparent)},
        R2{false, false, false, QColor(Qt::transparent)}}) {
    SCOPED_TRACE(testing::Message() << hovering << active << light);
    EXPECT_EQ(R::headerHoverFill(hovering, active, light), fill);
  }
  const QColor accent(10, 132, 255);
  const QColor border(200, 200, 200);
  QColor pressed = accent;
  pressed.setAlphaF(0.12f);
  QColor hovered = border;
  hovered.setAlphaF(0.5f);
  EXPECT_EQ(R::navButtonFill(true, false, accent, border), pressed);  // pressed without a hover first
  EXPECT_EQ(R::navButtonFill(true, true, accent, border), pressed);
  EXPECT_EQ(R::navButtonFill(false, true, accent, border), hovered);
  EXPECT_EQ(R::navButtonFill(false, false, accent, border).alpha(), 0);
}

TEST(NotebookMonitors, UndoKeysRouteUnlessTheFocusedFieldCanUndoAndOnlyInTheirWindow) {
  for (bool alwaysRoute : {false, true}) {
    SCOPED_TRACE(alwaysRoute);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit;
    layout->addWidget(field);
    int undos = 0, redos = 0;
    new NotebookUndoKeyMonitor(&window, [&] { ++undos; }, [&] { ++redos; }, alwaysRoute);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);  // nothing typed: the document undoes
    EXPECT_EQ(undos, 1);
    QTest::keyClicks(field, "ab");
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(undos, alwaysRoute ? 2 : 1);
    EXPECT_EQ(field->text(), alwaysRoute ? "ab" : "");
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(redos, alwaysRoute ? 1 : 0);  // the field redoes its own undo first
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier);  // another modifier passes
    EXPECT_EQ(undos, alwaysRoute ? 2 : 1);

    QWidget other;
    auto* otherField = new QLineEdit(&other);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    otherField->setFocus();
    const int before = undos;
    QTest::keyClick(otherField, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(undos, before);  // a second window's key is not this monitor's
  }
}

class NotebookViews : public StoreTest::ModelOverStore {
 protected:
  void SetUp() override {
    KitTiming::setClock(&clock);
    makeModel(nullptr);
    Profile profile;
    profile.id = "p";
    profile.name = "P";
    model->profiles.set({profile});
    SessionTab tab;
    tab.id = "n";
    tab.kind = TabKind::notebook;
    tab.title = "n";
    model->tabsByProfile.set({{"p", {tab}}});
    model->activeProfileID.set("p");
    store().clockOverride = &clock;
  }
  void TearDown() override {
    KitTiming::setClock(nullptr);
    ModelOverStore::TearDown();
  }
  DocumentStore& store() { return model->documentStore(); }
  void setCells(QList<NotebookCell> cells) {
    store().documentsByTab.modify(
        [&](auto& documents) { documents.insert("n", Document{Document::Role::notebook, std::move(cells)}); });
  }
  void settle() {
    for (int i = 0; i < 3; ++i) {
      clock.advance(200ms);
      main.runUntil([] { return false; }, std::chrono::milliseconds(20));
      QApplication::processEvents();
    }
  }
  // The bottom bar open on its results.
  void openResultsBar() {
    store().runs().setConsoleOpen(true, "n");
    model->tabViewStateService().setBottomSection("results", "n");
  }
  QStringList ids() {
    QStringList out;
    for (const auto& c : store().cells("n")) out << c.id;
    return out;
  }
};

TEST_F(NotebookViews, TheTableBuildsVisibleRowsAndMovesCellsByDropsFromItselfOnly) {
  QList<NotebookCell> cells;
  for (int i = 0; i < 200; ++i) cells << nbCell(QStringLiteral("c%1").arg(i), i + 1, "select " + QString::number(i));
  setCells(cells);
  NotebookView view(*model, "n");
  view.resize(1000, 800);
  view.show();
  settle();
  NotebookTableView* table = view.table();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->rowCount(), 201);
  EXPECT_LT(table->stats().builds, 20);
  ASSERT_TRUE(view.cellView("c0"));
  EXPECT_FALSE(view.cellView("c150"));

  // Typing in a cell rebuilds no row.
  table->buildPendingRows();
  const int builds = table->stats().builds;
  SQLEditor* editor = view.cellView("c0")->sqlEditor()->editor();
  editor->setFocus();
  QTest::keyClicks(editor, "9");
  settle();
  EXPECT_EQ(table->stats().builds, builds);
  EXPECT_TRUE(store().cells("n").first().source.contains("9"));

  // An append builds one row.
  view.insertCell(NotebookCellKind::sql, std::nullopt);
  settle();
  EXPECT_EQ(table->rowCount(), 202);
  table->scrollRowToVisible(201);
  settle();

  // Drops: from this table they move through the store (an undo step), from nowhere or another
  // table they do nothing.
  setCells({nbCell("a", 1, "1"), nbCell("b", 2, "2"), nbCell("c", 3, "3")});
  settle();
  std::unique_ptr<QMimeData> data(table->dragData(0));
  EXPECT_EQ(data->data(QStringLiteral("com.wendrift.notebook.cell")), QByteArray("a"));
  NotebookTableView other;
  EXPECT_FALSE(table->acceptDrop(data.get(), nullptr, 2));
  EXPECT_FALSE(table->acceptDrop(data.get(), &other, 2));
  EXPECT_EQ(ids(), QStringList({"a", "b", "c"}));
  EXPECT_FALSE(table->dragData(3));  // the add bar is not dragged
  EXPECT_TRUE(table->acceptDrop(data.get(), table, 2));
  EXPECT_EQ(ids(), QStringList({"b", "a", "c"}));
  settle();
  EXPECT_EQ(table->rowIndex("a"), 1);
  view.undo();
  EXPECT_EQ(ids(), QStringList({"a", "b", "c"}));
}

// A scroll to a cell and the navigator's moves glide on the kit's clock (0.2 s and 0.22 s), end
// on the row even when the rows passed were measured on the way, give way to the user's wheel,
// and jump while the window is not shown.
TEST_F(NotebookViews, ScrollsToACellAndNavigationGlideAndGiveWayToTheWheel) {
  QList<NotebookCell> cells;
  for (int i = 0; i < 60; ++i) cells << nbCell(QStringLiteral("c%1").arg(i), i + 1, "select " + QString::number(i));
  setCells(cells);
  NotebookView view(*model, "n");
  view.resize(1000, 600);
  view.show();
  settle();
  NotebookTableView* table = view.table();
  ASSERT_TRUE(table);
  const auto step = [&](std::chrono::milliseconds by) {
    clock.advance(by);
    main.runUntil([] { return false; }, std::chrono::milliseconds(5));
  };
  const auto shown = [&](int row) {
    const qint64 top = table->topInset() + table->rowTop(row);
    return top >= table->scrollOffset() && top + table->rowHeight(row) <= table->scrollOffset() + table->viewport()->height();
  };

  struct Case {
    const char* name;
    std::function<void()> request;
    std::chrono::milliseconds duration;
    std::function<bool()> arrived;
  };
  const Case cases[] = {
      {"scroll to a cell", [&] { table->scrollRowToVisible(40); }, 200ms, [&] { return shown(40); }},
      {"to the top", [&] { table->navigate(NotebookNavDirection::top); }, 220ms,
       [&] { return table->scrollOffset() == 0; }},
      {"to the bottom", [&] { table->navigate(NotebookNavDirection::bottom); }, 220ms,
       [&] { return table->scrollOffset() == table->verticalScrollBar()->maximum(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qint64 from = table->scrollOffset();
    c.request();
    EXPECT_EQ(table->scrollOffset(), from);  // no frame has stepped yet
    EXPECT_NE(table->scrollDestination(), from);
    step(c.duration / 2);
    EXPECT_NE(table->scrollOffset(), from);
    EXPECT_FALSE(c.arrived());
    for (int i = 0; i < 40 && table->scrollOffset() != table->scrollDestination(); ++i) step(16ms);
    step(c.duration);
    EXPECT_TRUE(c.arrived());
  }

  // The next cell from where a running glide is going, not from where it stands.
  table->navigate(NotebookNavDirection::top);
  for (int i = 0; i < 30; ++i) step(16ms);
  table->navigate(NotebookNavDirection::nextCell);
  table->navigate(NotebookNavDirection::nextCell);
  for (int i = 0; i < 30; ++i) step(16ms);
  EXPECT_EQ(table->scrollOffset(), table->topInset() + table->rowTop(2));

  // Asked again and again for the bottom while it glides there (as a key held down asks), it
  // still arrives in its time.
  table->navigate(NotebookNavDirection::top);
  for (int i = 0; i < 30; ++i) step(16ms);
  for (int i = 0; i < 30 && table->scrollOffset() != table->verticalScrollBar()->maximum(); ++i) {
    table->navigate(NotebookNavDirection::bottom);
    step(16ms);
  }
  EXPECT_EQ(table->scrollOffset(), table->verticalScrollBar()->maximum());

  // A wheel turn during a glide ends it where it stands.
  table->scrollRowToVisible(50);
  step(100ms);
  QWheelEvent wheel(QPointF(50, 50), table->viewport()->mapToGlobal(QPointF(50, 50)), {}, QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(table->viewport(), &wheel);
  const qint64 stopped = table->scrollOffset();
  for (int i = 0; i < 30; ++i) step(16ms);
  EXPECT_EQ(table->scrollOffset(), stopped);
  EXPECT_FALSE(shown(50));

  // Hidden, it jumps.
  view.hide();
  table->scrollRowToVisible(10);
  EXPECT_TRUE(shown(10));
}

TEST_F(NotebookViews, CardsFollowTheirModeAndOutputAndTheBarShowsTheLastResult) {
  setCells({nbCell("a", 1, "select 1"), nbCell("h", 2, "select 2", NotebookCellKind::sql, CellDisplayMode::hidden),
            nbCell("m", 3, "# Notes\n\nsome *text*", NotebookCellKind::markdown)});
  const CellOutput ok = selectOutput(3);
  store().runs().cellOutputs.set("a", ok);
  CellOutput failed;
  failed.isError = true;
  failed.message = "relation \"nope\" does not exist";
  store().runs().cellOutputs.set("h", failed);
  openResultsBar();
  NotebookView view(*model, "n");
  view.resize(1100, 900);
  view.show();
  settle();
  NotebookCellView* a = view.cellView("a");
  NotebookCellView* h = view.cellView("h");
  ASSERT_TRUE(a && h);
  ASSERT_TRUE(a->outputView());
  EXPECT_FALSE(h->isCollapsed());  // its failure keeps it open
  EXPECT_FALSE(h->sqlEditor());
  EXPECT_EQ(h->label()->text(), "CELL [2]");
  ASSERT_TRUE(view.cellView("m")->markdownView());
  EXPECT_TRUE(view.cellView("m")->markdownView()->renderedHTML().contains("<em>text</em>"));
  EXPECT_EQ(view.bottomBar()->picker()->items().size(), 1);
  EXPECT_TRUE(view.bottomBar()->grid()->isVisibleTo(view.bottomBar()));

  // A new output of the cell reaches the picker and the grid; a cell added elsewhere leaves both.
  CellOutput two = ok;
  two.statements = {StatementResult{1, rows(2), {}, 0.01, false, {}, "SELECT"},
                    StatementResult{2, rows(5), {}, 0.01, false, {}, "SELECT"}};
  store().runs().cellOutputs.set("a", two);
  settle();
  const auto labels = [&] {
    QStringList out;
    for (const auto& item : view.bottomBar()->picker()->items()) out << item.label;
    return out;
  };
  EXPECT_EQ(labels(), QStringList({QString::fromUtf8("Cell 1 \u00b7 Query 1"), QString::fromUtf8("Cell 1 \u00b7 Query 2")}));
  EXPECT_EQ(view.bottomBar()->grid()->state().result.rows.size(), 5);
  (void)store().insertCell(NotebookCellKind::sql, "n", std::nullopt, QStringLiteral("m"));
  settle();
  EXPECT_EQ(labels().size(), 2);
  EXPECT_EQ(view.bottomBar()->grid()->state().result.rows.size(), 5);
  store().runs().cellOutputs.set("a", ok);
  settle();
  EXPECT_EQ(labels(), QStringList({"Cell 1"}));
  EXPECT_EQ(view.bottomBar()->grid()->state().result.rows.size(), 3);

  // A mode click changes the stored mode and rebuilds only that row.
  a->modeButton()->click();
  settle();
  EXPECT_EQ(store().displayMode("a", "n"), CellDisplayMode::hidden);
  ASSERT_TRUE(view.cellView("a"));
  EXPECT_TRUE(view.cellView("a")->isCollapsed());
  // The collapsed row's badge lies on a fainter capsule than the one in a full header.
  const bool light = ThemeHolder::shared().palette->isLight;
  const auto badgeFill = [](QLabel* badge) {
    const QString style = badge->styleSheet();
    const qsizetype at = style.indexOf(QStringLiteral("background: #"));
    return at < 0 ? 0 : style.mid(at + 13, 2).toInt(nullptr, 16);
  };
  EXPECT_EQ(badgeFill(view.cellView("a")->modeBadge()), light ? qRound(0.075 * 255) : qRound(0.05 * 255));
  EXPECT_EQ(badgeFill(view.cellView("h")->modeBadge()), light ? qRound(0.09 * 255) : qRound(0.06 * 255));
  WendriftTest::saveScreenshot(view, "notebook-cards");

  // The cell menu: SQL cells clear their results, every cell deletes; each item has its symbol.
  const auto menuOf = [](NotebookCellView* cell) {
    QMenu menu;
    cell->fillCellMenu(menu);
    QStringList out;
    for (QAction* action : menu.actions())
      out << (action->isSeparator() ? QString()
                                    : action->text() + " [" + action->property("symbol").toString() + "]" +
                                          (action->icon().isNull() ? " no icon" : ""));
    return out;
  };
  EXPECT_EQ(menuOf(view.cellView("h")),
            (QStringList{"Clear results [arrow.counterclockwise]", "", "Delete cell [trash]"}));
  EXPECT_EQ(menuOf(view.cellView("m")), QStringList{"Delete cell [trash]"});

  // While the tab's saved results come back, a cell with no output shows the 169-point skeleton.
  store().runs().cellOutputs.remove("h");
  store().setCellDisplayMode("h", CellDisplayMode::resultsOnly, "n");
  model->resultsService().hydratingTabs.set({QStringLiteral("n")});
  settle();
  ASSERT_TRUE(view.cellView("h"));
  auto* skeleton = view.cellView("h")->findChild<ResultsLoadingPlaceholder*>();
  ASSERT_TRUE(skeleton);
  EXPECT_EQ(skeleton->height(), 169);
  model->resultsService().hydratingTabs.set({});
  settle();
  EXPECT_FALSE(view.cellView("h")->findChild<ResultsLoadingPlaceholder*>());
}

// The skeleton's sweep: an ease-out cubic over 1.4 s that starts again, carrying a band of
// 35 % of the bar (at least 40 points) from just outside the left edge to the right edge.
TEST(NotebookRules, TheLoadingSkeletonSweepsOncePerPeriodEasingOut) {
  using P = ResultsLoadingPlaceholder;
  EXPECT_DOUBLE_EQ(P::sweepProgress(0), 0);
  EXPECT_DOUBLE_EQ(P::sweepProgress(0.7), 0.875);
  EXPECT_NEAR(P::sweepProgress(1.4 + 0.7), 0.875, 1e-9);
  EXPECT_NEAR(P::sweepProgress(1.4 - 1e-9), 1, 1e-6);
  EXPECT_DOUBLE_EQ(P::band(200, 10, 0).left(), -70);
  EXPECT_DOUBLE_EQ(P::band(200, 10, 0).width(), 70);
  EXPECT_NEAR(P::band(200, 10, 1.4 - 1e-9).left(), 200, 1e-3);
  EXPECT_DOUBLE_EQ(P::band(60, 12, 0).width(), 40);  // a narrow bar keeps a 40-point band
  EXPECT_EQ(P::band(60, 12, 0).height(), 12);
}

// A cell inserted and deleted far below the screen changes nothing the user sees: the toolbar,
// the title, the bottom bar and the rows on screen are not painted again (each was, once per
// change, with nothing changed in it). A cell with a result that leaves takes its result from the
// bar.
TEST_F(NotebookViews, AnInsertAndDeleteOffScreenRepaintNothingOnScreen) {
  // A focused field's caret blinks on the wall clock; on a loaded machine a round outlasts a blink.
  const int flashTime = QApplication::cursorFlashTime();
  QApplication::setCursorFlashTime(0);
  const auto restoreFlash = qScopeGuard([&] { QApplication::setCursorFlashTime(flashTime); });
  QList<NotebookCell> cells;
  for (int i = 0; i < 120; ++i) cells << nbCell(QStringLiteral("c%1").arg(i), i + 1, "select " + QString::number(i));
  setCells(cells);
  store().runs().cellOutputs.set("c2", selectOutput(3));
  store().runs().cellOutputs.set("c90", selectOutput(3));
  openResultsBar();
  NotebookView view(*model, "n");
  view.resize(1100, 900);
  view.show();
  settle();
  ASSERT_EQ(view.bottomBar()->picker()->items().size(), 2);
  const auto round = [&] {
    const NotebookCell added = store().insertCell(NotebookCellKind::sql, "n", std::nullopt, QStringLiteral("c60"));
    settle();
    store().deleteCell(added.id, "n");
    settle();
  };
  round();  // the first step enables undo, which is drawn

  struct PaintLog : QObject {
    QStringList painted;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Paint && !qobject_cast<QScrollBar*>(watched)) {
        painted << QString::fromLatin1(watched->metaObject()->className()) + QLatin1Char(' ') + watched->objectName();
      }
      return false;
    }
  } log;
  qApp->installEventFilter(&log);
  round();
  round();
  qApp->removeEventFilter(&log);
  // (The scroll bar is left out: its thumb may move by a pixel.)
  EXPECT_TRUE(log.painted.isEmpty()) << log.painted.join(u", ").toStdString();

  store().deleteCell("c90", "n");
  settle();
  EXPECT_EQ(view.bottomBar()->picker()->items().size(), 1);
}

// A letter typed in a cell, and its Backspace, repaint the typed line and the ruler beside it:
// nothing else on screen changes, so nothing else is painted. Chart, Markdown and result cards
// stand next to the typed cell; the typed cell's editor reaches its card's rounded corners.
TEST_F(NotebookViews, ALetterTypedInACellRepaintsItsLineAlone) {
  const int flashTime = QApplication::cursorFlashTime();
  QApplication::setCursorFlashTime(0);
  const auto restoreFlash = qScopeGuard([&] { QApplication::setCursorFlashTime(flashTime); });
  setCells({nbCell("a", 1, "select 1\nfrom t"), nbCell("c", 2, "{}", NotebookCellKind::chart),
            nbCell("m", 3, "# Notes\n\nsome *text*", NotebookCellKind::markdown), nbCell("b", 4, "select 2"),
            nbCell("t", 5, "select 3\nfrom t\nwhere x > 1")});
  store().runs().cellOutputs.set("b", selectOutput(3));
  openResultsBar();
  NotebookView view(*model, "n");
  view.resize(1100, 2000);
  view.show();
  settle();
  for (const char* id : {"c", "m", "b", "t"}) {
    ASSERT_TRUE(view.cellView(id)) << id;
    ASSERT_FALSE(view.cellView(id)->visibleRegion().isEmpty()) << id << " is off screen";
  }
  SQLEditor* editor = view.cellView("t")->sqlEditor()->editor();
  editor->setFocus();
  QTextCursor cursor(editor->document()->findBlockByNumber(1));
  cursor.movePosition(QTextCursor::EndOfBlock);
  editor->setTextCursor(cursor);
  // The first letter makes the notebook edited, which the toolbar shows.
  QTest::keyClick(editor, Qt::Key_X);
  settle();

  {
    DocumentTest::EditorPaintLog log(editor);
    for (const Qt::Key key : {Qt::Key_Y, Qt::Key_Backspace, Qt::Key_Z}) {
      QTest::keyClick(editor, key);
      settle();
    }
    EXPECT_TRUE(log.others.isEmpty()) << log.others.join(u", ").toStdString();
    EXPECT_GT(log.tallest, 0);
    EXPECT_LE(log.tallest, 2 * QFontMetrics(editor->font()).height());
  }
  EXPECT_EQ(store().cellSource("t", "n"), "select 3\nfrom txz\nwhere x > 1");
}

// Closed, the bar shows its header along the bottom of the notebook: a click on a tab opens it
// on that section. A wrapper that centred the header in the bar's full height left a blank strip.
TEST_F(NotebookViews, TheClosedBarShowsItsTabsAndATabClickOpensIt) {
  setCells({nbCell("a", 1, "select 1")});
  NotebookView view(*model, "n");
  view.resize(1100, 900);
  view.show();
  settle();
  BottomToolbox* toolbox = view.bottomBar()->toolbox();
  ASSERT_FALSE(toolbox->tabButtons().isEmpty());
  for (SymbolButton* button : toolbox->tabButtons()) {
    const QRect shown(button->mapTo(&view, QPoint(0, 0)), button->size());
    EXPECT_TRUE(view.rect().contains(shown)) << shown.y() << " in a view " << view.height() << " high";
    EXPECT_FALSE(button->visibleRegion().isEmpty());
  }
  SymbolButton* results = toolbox->tabButtons().at(1);
  QTest::mouseClick(results, Qt::LeftButton, {}, results->rect().center());
  settle();
  finishAnimations(&view);
  QApplication::processEvents();
  EXPECT_TRUE(store().runs().notebookConsoleOpenByTab->value("n", false));
  EXPECT_EQ(model->tabViewStateService().bottomSectionByTab.value("n"), "results");
  EXPECT_TRUE(view.bottomBar()->resultsText().contains("Run a cell"));
  EXPECT_FALSE(view.bottomBar()->toolbox()->content()->visibleRegion().isEmpty());
}

// The visibility panel lists every cell with the pills of its kind; a long preview ends in an
// ellipsis before the pills, a pill sets that cell's mode and a header button every cell's.
TEST_F(NotebookViews, TheVisibilityPanelCutsLongPreviewsAndSetsModes) {
  const QString longText = "# Report\n\n" + QString(400, u'w') + " tail";
  setCells({nbCell("a", 1, "select 1\nfrom t"), nbCell("m", 2, longText, NotebookCellKind::markdown),
            nbCell("e", 3, "  \n ")});
  CellVisibilityPanel panel(*model, "n");
  panel.resize(700, 300);
  panel.show();
  settle();
  const auto previewOf = [&](const QString& id) {
    QWidget* row = panel.findChild<QWidget*>(id);
    return row ? row->findChild<CellPreviewLabel*>() : nullptr;
  };
  ASSERT_TRUE(previewOf("a") && previewOf("m") && previewOf("e"));
  EXPECT_EQ(previewOf("a")->text(), "select 1 from t");
  EXPECT_EQ(previewOf("e")->text(), "empty");
  CellPreviewLabel* cut = previewOf("m");
  EXPECT_TRUE(cut->text().endsWith(QChar(0x2026))) << cut->text().right(8).toStdString();
  EXPECT_LE(cut->fontMetrics().horizontalAdvance(cut->text()), cut->width());
  QWidget* markdownRow = panel.findChild<QWidget*>("m");
  EXPECT_EQ(markdownRow->findChildren<SymbolButton*>().size(), 2);  // visible and hidden only
  EXPECT_EQ(panel.findChild<QWidget*>("a")->findChildren<SymbolButton*>().size(), 4);

  markdownRow->findChild<SymbolButton*>("mode-hidden")->click();
  settle();
  EXPECT_EQ(store().displayMode("m", "n"), CellDisplayMode::hidden);
  // The header's results-only button: SQL cells take it, the others become visible.
  SymbolButton* allResults = nullptr;
  for (SymbolButton* button : panel.findChildren<SymbolButton*>("mode-resultsOnly"))
    if (!button->parentWidget()->objectName().size()) allResults = button;
  ASSERT_TRUE(allResults);
  EXPECT_EQ(allResults->toolTip(), QStringLiteral("All cells: Results only"));
  // A row's pills sit together in one selector; the header's buttons each stand alone.
  for (SymbolButton* pill : panel.findChild<QWidget*>("a")->findChildren<SymbolButton*>())
    EXPECT_EQ(pill->parentWidget()->objectName(), QStringLiteral("ModePillSelector"));
  allResults->click();
  settle();
  EXPECT_EQ(store().displayMode("a", "n"), CellDisplayMode::resultsOnly);
  EXPECT_EQ(store().displayMode("m", "n"), CellDisplayMode::visible);
  WendriftTest::saveScreenshot(panel, "notebook-visibility-panel");
}

// The pointer reaches the navigator's edge zone over the rows, not over a bare viewport: a move
// there is delivered to the widget under it and must still bring the navigator in.
TEST_F(NotebookViews, TheNavigatorComesInWhenThePointerNearsTheEdgeOverTheCells) {
  QList<NotebookCell> cells;
  for (int i = 0; i < 12; ++i) cells << nbCell(QStringLiteral("c%1").arg(i), i + 1, "select 1\nfrom t\nwhere x");
  setCells(cells);
  NotebookView view(*model, "n");
  view.resize(1000, 800);
  view.show();
  QApplication::setActiveWindow(&view);
  settle();
  QWidget* viewport = view.table()->viewport();
  const QPoint inViewport(viewport->width() - 40, viewport->height() / 2);
  const QPoint at = viewport->mapTo(&view, inViewport);
  QWidget* under = view.childAt(at);
  ASSERT_TRUE(under);
  EXPECT_NE(under, viewport);  // a row covers the zone
  QTest::mouseMove(under, under->mapFrom(&view, at));
  EXPECT_TRUE(view.navigatorFade()->shown());
  const QPoint middle = viewport->mapTo(&view, QPoint(viewport->width() / 2, viewport->height() / 2));
  QWidget* card = view.childAt(middle);
  ASSERT_TRUE(card);
  QTest::mouseMove(card, card->mapFrom(&view, middle));
  EXPECT_FALSE(view.navigatorFade()->shown());
}

// Lines typed in a Markdown cell past the notebook's bottom edge scroll the notebook with the
// caret, so the user never types blind.
TEST_F(NotebookViews, TypingInAMarkdownCellKeepsItsCaretOnScreen) {
  setCells({nbCell("m", 1, "# Notes", NotebookCellKind::markdown), nbCell("a", 2, "select 1")});
  store().setEditing("m", true);
  NotebookView view(*model, "n");
  view.resize(1000, 600);
  view.show();
  QApplication::setActiveWindow(&view);
  settle();
  ASSERT_TRUE(view.cellView("m") && view.cellView("m")->markdownView());
  NotebookTextEditor* editor = view.cellView("m")->markdownView()->editor();
  ASSERT_TRUE(editor);
  editor->setFocus();
  editor->moveCursor(QTextCursor::End);
  for (int line = 0; line < 40; ++line) {
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, "line");
  }
  settle();
  QWidget* viewport = view.table()->viewport();
  const QRect caret(editor->viewport()->mapTo(viewport, editor->cursorRect().topLeft()), editor->cursorRect().size());
  EXPECT_TRUE(viewport->rect().contains(caret)) << caret.y() << " in a viewport " << viewport->height() << " high";
  EXPECT_GT(view.table()->scrollOffset(), 0);
}

// A cell added by any command (the pill after the last cell, the shortcut in a cell's editor, the
// assistant's accepted batch) comes into view and takes what is typed next; the cell above keeps
// its text.
TEST_F(NotebookViews, ACellAddedByAnyCommandIsShownAndTakesTheKeys) {
  enum class Way { pill, shortcut, store };
  struct Case {
    const char* name;
    Way way;
    NotebookCellKind kind;
    const char* segment;
  };
  for (const Case& c : {Case{"sql pill", Way::pill, NotebookCellKind::sql, "insert-sql"},
                        Case{"markdown pill", Way::pill, NotebookCellKind::markdown, "insert-markdown"},
                        Case{"shortcut", Way::shortcut, NotebookCellKind::sql, nullptr},
                        Case{"assistant", Way::store, NotebookCellKind::sql, nullptr}}) {
    SCOPED_TRACE(c.name);
    QList<NotebookCell> cells;
    for (int i = 0; i < 12; ++i) cells << nbCell(QStringLiteral("c%1").arg(i), i + 1, "select 1\nselect 2\nselect 3");
    setCells(cells);
    NotebookView view(*model, "n");
    view.resize(1000, 600);
    view.show();
    QApplication::setActiveWindow(&view);
    settle();
    NotebookTableView* table = view.table();
    if (c.way == Way::pill) {
      table->navigate(NotebookNavDirection::bottom);
      settle();
      QWidget* bar = table->rowWidget(table->rowCount() - 1);
      ASSERT_TRUE(bar);
      auto* button = bar->findChild<QWidget*>(QString::fromLatin1(c.segment));
      ASSERT_TRUE(button);
      QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    } else if (c.way == Way::shortcut) {
      table->navigate(NotebookNavDirection::bottom);
      settle();
      ASSERT_TRUE(view.cellView("c11") && view.cellView("c11")->sqlEditor());
      SQLEditor* above = view.cellView("c11")->sqlEditor()->editor();
      above->setFocus();
      above->selectAll();
      QTest::keyClick(above, Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier);
    } else {
      // The assistant's accepted batch: its cells written to the store, the last one revealed.
      store().revealAddedCell(store().insertCell(c.kind, "n", QStringLiteral("c11")).id, "n");
    }
    settle();
    const NotebookCell added = store().cells("n").last();
    ASSERT_EQ(added.kind, c.kind);
    ASSERT_NE(added.id, "c11");
    ASSERT_TRUE(QApplication::focusWidget());
    QTest::keyClicks(QApplication::focusWidget(), "typed");
    settle();
    EXPECT_EQ(store().cells("n").last().source, "typed");
    EXPECT_EQ(store().cells("n")[11].source, "select 1\nselect 2\nselect 3");
    QWidget* row = table->rowWidget(table->rowIndex(added.id));
    ASSERT_TRUE(row);
    const QRect shown(row->mapTo(table->viewport(), QPoint(0, 0)), row->size());
    EXPECT_TRUE(table->viewport()->rect().intersects(shown)) << shown.y();
    EXPECT_GE(shown.top(), 0);
  }
}

// The view remakes only the rows an edit touched; after any run of edits its rows must be the ones
// a view opened afresh on the same notebook makes. Both stay hidden: a shown Markdown card
// measures itself, which a later seed may read.
TEST_F(NotebookViews, RowsMadeEditByEditMatchRowsMadeAfresh) {
  QList<NotebookCell> cells;
  for (int i = 0; i < 40; ++i) {
    const NotebookCellKind kind = i % 5 == 2 ? NotebookCellKind::markdown : i % 9 == 4 ? NotebookCellKind::chart
                                                                                       : NotebookCellKind::sql;
    cells << nbCell(QStringLiteral("c%1").arg(i), i + 1, kind == NotebookCellKind::chart ? "{}" : "select 1\nselect 2", kind);
  }
  setCells(cells);
  NotebookView view(*model, "n");
  settle();
  std::mt19937 random(66);
  const auto pick = [&](qsizetype count) { return static_cast<qsizetype>(random() % std::max<qsizetype>(1, count)); };
  const CellDisplayMode modes[] = {CellDisplayMode::visible, CellDisplayMode::hidden, CellDisplayMode::resultsOnly,
                                   CellDisplayMode::queryOnly};
  for (int step = 0; step < 160; ++step) {
    const QList<NotebookCell> now = store().cells("n");
    const NotebookCell& cell = now[pick(now.size())];
    const int op = static_cast<int>(random() % 12);
    SCOPED_TRACE(QStringLiteral("step %1, change %2 of %3").arg(step).arg(op).arg(cell.id).toStdString());
    switch (op) {
      case 0: {
        const NotebookCellKind kinds[] = {NotebookCellKind::sql, NotebookCellKind::markdown, NotebookCellKind::chart};
        (void)store().insertCell(kinds[pick(3)], "n", std::nullopt, cell.id);
        break;
      }
      case 1:
        if (now.size() > 5) store().deleteCell(cell.id, "n");
        break;
      case 2: store().moveCell(cell.id, pick(now.size()), "n"); break;
      case 3: store().setCellDisplayMode(cell.id, modes[pick(4)], "n"); break;
      case 4: {
        CellOutput output;
        output.statements = {StatementResult{1, rows(static_cast<int>(pick(14))), {}, 0.01, false, {}, "SELECT"}};
        if (pick(4) == 0) output = CellOutput{};
        if (pick(5) == 0)
          store().runs().cellOutputs.remove(cell.id);
        else
          store().runs().cellOutputs.set(cell.id, output);
        break;
      }
      case 5: store().setEditing(cell.id, !store().editingCells->contains(cell.id)); break;
      case 6: store().updateCellSource(cell.id, cell.source + QString("\nline").repeated(static_cast<int>(pick(3))) + "x", "n", false); break;
      case 7:  // a whole new list, as an undo sets it
        if (now.size() > 5) store().setCells(now.mid(1, now.size() - 2), "n");
        break;
      case 8:
        if (pick(2) == 0) {
          store().formatCellSQL("n", cell.id);
        } else {
          store().setAllDisplayModes(modes[pick(4)], "n");
        }
        break;
      case 9:
        if (pick(2) == 0) {
          (void)model->undoDocument("n");
        } else {
          (void)model->redoDocument("n");
        }
        break;
      case 10:  // a change made past the store's operations: its kind and text, in place
        store().documentsByTab.modify("n", [&](QHash<QString, Document>& documents) {
          NotebookCell& changed = documents["n"].cells[pick(now.size())];
          changed.kind = changed.kind == NotebookCellKind::markdown ? NotebookCellKind::sql : NotebookCellKind::markdown;
          changed.source += "y";
        });
        break;
      case 11: {  // a letter in a cell and, before the rows look again, a change of the list
        store().updateCellSource(cell.id, cell.source + "z", "n", false);
        const QList<NotebookCell> after = store().cells("n");
        if (pick(2) == 0) {
          store().moveCell(after[pick(after.size())].id, pick(after.size()), "n");
        } else {
          (void)store().insertCell(NotebookCellKind::markdown, "n", std::nullopt, after[pick(after.size())].id);
        }
        const NotebookCell typed = store().cells("n")[pick(after.size())];
        store().updateCellSource(typed.id, typed.source + "w", "n", false);
        break;
      }
    }
    settle();
    NotebookView fresh(*model, "n");
    const NotebookTableView::Value& got = view.table()->value();
    const NotebookTableView::Value& want = fresh.table()->value();
    ASSERT_EQ(got.cellIDs, want.cellIDs);
    ASSERT_EQ(got.rowVersions, want.rowVersions);
    ASSERT_EQ(got.rowSeeds, want.rowSeeds);
    ASSERT_EQ(view.table()->rowCount(), got.cellIDs.size() + 1);
  }
}

// Two open notebooks share the store's line counts: neither view may drop the other's, or each
// refresh of one makes the other count again, turn after turn, with nobody typing.
TEST_F(NotebookViews, TwoOpenNotebooksComeToRest) {
  SessionTab second;
  second.id = "m";
  second.kind = TabKind::notebook;
  second.title = "m";
  model->tabsByProfile.modify([&](auto& tabs) { tabs["p"].append(second); });
  setCells({nbCell("a", 1, "select 1\nselect 2"), nbCell("b", 2, "select 3")});
  store().documentsByTab.modify([&](auto& documents) {
    documents.insert("m", Document{Document::Role::notebook, {nbCell("x", 1, "select 4"), nbCell("y", 2, "one\ntwo\nthree"),
                                                              nbCell("z", 3, "select 5")}});
  });
  NotebookView first(*model, "n");
  NotebookView other(*model, "m");
  first.resize(900, 600);
  first.show();
  int turns = 0;
  while (turns < 200 && main.runOne()) ++turns;
  ASSERT_LT(turns, 200) << "the views keep refreshing each other";
  settle();
  EXPECT_EQ(store().cellLineCountByCell->value("a"), 2);
  EXPECT_EQ(store().cellLineCountByCell->value("y"), 3);
  // A cell deleted in one notebook loses its count; the other notebook's stay.
  store().deleteCell("b", "n");
  settle();
  while (main.runOne()) {
  }
  EXPECT_FALSE(store().cellLineCountByCell->contains("b"));
  for (const char* kept : {"a", "x", "y", "z"}) EXPECT_TRUE(store().cellLineCountByCell->contains(kept)) << kept;
}

// A notebook open in two windows: what is typed in the owning window's cells shows in the other
// window's cells as it is typed, and neither window makes its rows again for it.
TEST_F(NotebookViews, ASecondWindowFollowsWhatIsTypedInTheOwningWindow) {
  WindowState windowA;
  WindowState windowB;
  model->windowsService().registerWindow(windowA);
  model->windowsService().registerWindow(windowB);
  const auto unregister = qScopeGuard([&] {
    model->windowsService().unregisterWindow(windowA);
    model->windowsService().unregisterWindow(windowB);
  });
  ASSERT_TRUE(model->windowsService().takeDocumentOwnership("n", windowA));
  setCells({nbCell("a", 1, "select 1"), nbCell("m", 2, "# Notes", NotebookCellKind::markdown)});
  store().setEditing("m", true);
  NotebookView owner(*model, "n", &windowA);
  NotebookView follower(*model, "n", &windowB);
  for (NotebookView* view : {&owner, &follower}) {
    view->resize(900, 600);
    view->show();
  }
  QApplication::setActiveWindow(&owner);
  settle();
  ASSERT_TRUE(follower.cellView("a") && follower.cellView("m") && follower.cellView("m")->markdownView()->editor());
  NotebookCellView* const ownerCards[] = {owner.cellView("a"), owner.cellView("m")};
  NotebookCellView* const followerCards[] = {follower.cellView("a"), follower.cellView("m")};

  SQLEditor* sql = owner.cellView("a")->sqlEditor()->editor();
  sql->setFocus();
  sql->moveCursor(QTextCursor::End);
  QTest::keyClicks(sql, "0 as x");
  settle();
  EXPECT_EQ(store().cellSource("a", "n"), "select 10 as x");
  EXPECT_EQ(follower.cellView("a")->sqlEditor()->editor()->text(), "select 10 as x");

  NotebookTextEditor* notes = owner.cellView("m")->markdownView()->editor();
  notes->setFocus();
  notes->moveCursor(QTextCursor::End);
  QTest::keyClicks(notes, " and more");
  settle();
  EXPECT_EQ(store().cellSource("m", "n"), "# Notes and more");
  EXPECT_EQ(follower.cellView("m")->markdownView()->editor()->toPlainText(), "# Notes and more");

  EXPECT_EQ(owner.cellView("a"), ownerCards[0]);
  EXPECT_EQ(owner.cellView("m"), ownerCards[1]);
  EXPECT_EQ(follower.cellView("a"), followerCards[0]);
  EXPECT_EQ(follower.cellView("m"), followerCards[1]);
}

// A density picked in the settings narrows or widens the open notebook's column at once.
TEST_F(NotebookViews, ANewDensityResizesTheColumnOfAnOpenNotebook) {
  setCells({nbCell("a", 1, "select 1")});
  NotebookView view(*model, "n");
  view.resize(1200, 700);
  view.show();
  settle();
  const auto cardWidth = [&] {
    NotebookCellView* card = view.cellView("a");
    return card ? card->width() : -1;
  };
  const int viewport = view.table()->viewport()->width();
  for (const auto& [level, share] : {std::pair{1, 0.7}, std::pair{4, 0.99}, std::pair{2, 0.8}}) {
    SCOPED_TRACE(level);
    model->settingsService().notebookDensity.set(level);
    settle();
    EXPECT_NEAR(cardWidth(), share * viewport - 40, 2);
  }
}

// A theme change keeps the rows, and a Markdown card's links take the new accent with it.
TEST_F(NotebookViews, MarkdownLinksFollowTheAccentOfANewTheme) {
  setCells({nbCell("m", 1, "see [docs](https://example.com)", NotebookCellKind::markdown)});
  NotebookView view(*model, "n");
  view.resize(1000, 600);
  view.show();
  settle();
  for (const QString& id : {QStringLiteral("space"), QStringLiteral("warm")}) {
    SCOPED_TRACE(id.toStdString());
    ThemeHolder::shared().applyPalette(Palette::forID(id));
    settle();
    ASSERT_TRUE(view.cellView("m") && view.cellView("m")->markdownView());
    EXPECT_EQ(view.cellView("m")->markdownView()->accent(), ThemeHolder::shared().highlightColor(&Palette::accent));
  }
  ThemeHolder::shared().applyPalette(Palette::defaultPalette());
}

// The navigator comes in from the trailing edge with a fade over 140 ms on the kit's clock when
// the pointer nears that edge, and goes back out when it leaves; switched off, it never shows.
// A header control under the pointer in the active window is tinted.
TEST_F(NotebookViews, TheNavigatorSlidesInAndOutAndHeaderControlsTintOnHover) {
  setCells({nbCell("a", 1, "select 1"), nbCell("b", 2, "select 2")});
  NotebookView view(*model, "n");
  view.resize(1000, 800);
  view.show();
  QApplication::setActiveWindow(&view);
  settle();
  NotebookNavigator* navigator = view.navigator();
  QWidget* viewport = view.table()->viewport();
  auto frames = [&](int count) {
    for (int i = 0; i < count; ++i) {
      clock.advance(16ms);
      main.runUntilIdle();
    }
  };
  auto pointerAt = [&](QPoint at) {
    QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
  };
  ASSERT_FALSE(navigator->isVisible());
  const int restRight = navigator->parentWidget()->width() - 14 + NotebookNavigator::kShadowRoom;

  pointerAt(QPoint(viewport->width() - 70, viewport->height() / 2));
  EXPECT_TRUE(view.navigatorFade()->shown());
  EXPECT_TRUE(navigator->isVisible());
  frames(4);
  EXPECT_TRUE(view.navigatorFade()->isMoving());
  EXPECT_GT(navigator->geometry().right() + 1, restRight);  // still on its way in
  EXPECT_LT(navigator->geometry().left(), navigator->parentWidget()->width());
  frames(6);
  EXPECT_FALSE(view.navigatorFade()->isMoving());
  EXPECT_EQ(navigator->geometry().right() + 1, restRight);
  EXPECT_FALSE(navigator->graphicsEffect());
  WendriftTest::saveScreenshot(view, "notebook-navigator");
  // A held button's accent tint stands 3 points in from its left and right edges.
  auto* top = navigator->findChild<SymbolButton*>(QStringLiteral("nav-arrow.up.to.line"));
  ASSERT_TRUE(top);
  const QColor restEdge = top->grab().toImage().pixelColor(1, 13);
  top->setDown(true);
  const QImage held = top->grab().toImage();
  top->setDown(false);
  EXPECT_EQ(held.pixelColor(1, 13), restEdge) << "no tint in the 3-point margin";
  EXPECT_NE(held.pixelColor(5, 13), top->grab().toImage().pixelColor(5, 13)) << "the tint inside it";

  pointerAt(QPoint(viewport->width() / 2, viewport->height() / 2));
  EXPECT_FALSE(view.navigatorFade()->shown());
  frames(2);
  EXPECT_TRUE(navigator->isVisible());
  EXPECT_GT(navigator->geometry().right() + 1, restRight);
  frames(10);
  EXPECT_FALSE(navigator->isVisible());

  model->settingsService().notebookNavigatorEnabled.set(false);
  settle();
  pointerAt(QPoint(viewport->width() - 70, viewport->height() / 2));
  frames(10);
  EXPECT_FALSE(navigator->isVisible());

  // The tint of a header control under the pointer, above its symbol.
  SymbolButton* mode = view.cellView("a")->modeButton();
  ASSERT_TRUE(mode);
  const QColor plain = mode->grab().toImage().pixelColor(11, 2);
  mode->setAttribute(Qt::WA_UnderMouse, true);
  const QColor hovered = mode->grab().toImage().pixelColor(11, 2);
  mode->setAttribute(Qt::WA_UnderMouse, false);
  if (mode->isActiveWindow()) {
    const bool light = ThemeHolder::shared().palette->isLight;
    EXPECT_NE(hovered, plain);
    if (light) EXPECT_LT(hovered.lightness(), plain.lightness());
    else EXPECT_GT(hovered.lightness(), plain.lightness());
  } else {
    EXPECT_EQ(hovered, plain);  // an inactive window draws no tint
  }
}

TEST_F(NotebookViews, TheConsoleListsAHundredThousandEntriesAndCopiesRowsAsText) {
  QList<ConsoleEntry> entries;
  entries.reserve(100'000);
  for (int i = 0; i < 100'000; ++i)
    entries.append(ConsoleEntry{QString::number(i), 1, i + 1, {}, "SELECT", QStringLiteral("%1 rows").arg(i), 0.25,
                                i == 5, false});
  store().runs().notebookConsole.set({{"n", entries}});
  store().runs().unseenConsoleErrors.set({"n"});
  MessagesConsole console(*model, "n");
  console.resize(600, 300);
  console.show();
  QApplication::processEvents();
  EXPECT_FALSE(console.showsPlaceholder());
  EXPECT_EQ(console.list()->model()->rowCount(), 100'000);
  EXPECT_FALSE(store().runs().unseenConsoleErrors->contains("n"));  // shown: the badge goes
  console.list()->selectionModel()->select(console.list()->model()->index(5, 0), QItemSelectionModel::Select);
  console.list()->selectionModel()->select(console.list()->model()->index(7, 0), QItemSelectionModel::Select);
  EXPECT_EQ(console.selectedText(), "[1.6] SELECT 5 rows 250 ms\n[1.8] SELECT 7 rows 250 ms");
  entries.append(ConsoleEntry{"x", 2, 1, {}, "", "done", std::nullopt, false, false});
  store().runs().notebookConsole.set({{"n", entries}});
  QApplication::processEvents();
  EXPECT_EQ(console.list()->model()->rowCount(), 100'001);
  store().runs().notebookConsole.set({});
  QApplication::processEvents();
  EXPECT_TRUE(console.showsPlaceholder());
}

}  // namespace
}  // namespace Wendrift
