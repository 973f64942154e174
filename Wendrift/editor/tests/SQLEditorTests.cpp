// The editor widget: text fidelity, limits at the insertion points, keys, colouring, shared undo
// and the binding's rules.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include <WendriftKit/UndoManager.h>
#include "ui/KeyBindings.h"
#include "editor/LineNumberRuler.h"
#include "editor/NotebookOuterScrollView.h"
#include "editor/NotebookSQLEditor.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"
#include "editor/SQLEditor.h"
#include "editor/SQLSyntaxColorizer.h"
#include "EditorTestSupport.h"

using namespace Wendrift;
using namespace Wendrift::testing;

namespace {

struct Shown {
  explicit Shown(SQLEditor::Options options = {}) : editor(new SQLEditor(std::move(options))) {
    window.setCentralWidget(editor);
    window.resize(640, 420);
    window.show();
    window.activateWindow();
    editor->setFocus();
    settle();
  }
  QMainWindow window;
  SQLEditor* editor;
};

void paste(SQLEditor* editor, const QString& text) {
  QApplication::clipboard()->setText(text);
  editor->paste();
}

QString lines(int count) {
  QStringList list;
  for (int k = 0; k < count; ++k) list << QStringLiteral("select %1;").arg(k);
  return list.join(u'\n');
}

}  // namespace

TEST(SQLEditor, TextRoundTripsExactly) {
  Shown shown;
  SQLEditor* editor = shown.editor;
  const QString odd = QStringLiteral("a") + QChar(0xA0) + u'b' + QChar(0x2028) + QStringLiteral("c\t\td") +
                      QString::fromUtf16(u"😀\n\nx");
  editor->clearFocus();
  editor->setText(odd);
  EXPECT_EQ(editor->text(), odd);
  QString seen;
  QObject::connect(editor, &SQLEditor::textEdited, editor, [&](const QString& t) { seen = t; });
  editor->setFocus();
  editor->moveCursor(QTextCursor::End);
  paste(editor, "\r\ny\rz");
  EXPECT_EQ(editor->text(), odd + "\ny\nz");
  EXPECT_EQ(seen, editor->text());
  // An outside value is compared after the same normalisation: CR LF is already what is shown.
  editor->clearFocus();
  QString withCR = editor->text();
  withCR.replace(u'\n', QStringLiteral("\r\n"));
  editor->setText(withCR);
  EXPECT_EQ(editor->text(), odd + "\ny\nz");
}

TEST(SQLEditor, LimitsAtEveryInsertionPoint) {
  QStringList messages;
  SQLEditor::Options options;
  options.onLimitExceeded = [&](const QString& m) { messages << m; };
  Shown shown(options);
  SQLEditor* editor = shown.editor;
  editor->clearFocus();
  editor->setText(lines(9999));
  editor->setFocus();
  EXPECT_EQ(editor->cachedLineCount(), 9999);
  editor->moveCursor(QTextCursor::End);
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_EQ(editor->document()->blockCount(), 9999);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0], "Line limit reached — an editor can have at most 9,999 lines.");
  QTest::keyClicks(editor, "x");
  EXPECT_TRUE(editor->text().endsWith("x"));
  paste(editor, "a\nb");
  EXPECT_EQ(messages.size(), 2);
  // Deleting a line and typing Return again works.
  QTest::keyClick(editor, Qt::Key_Up);
  QTest::keyClick(editor, Qt::Key_End);
  QTest::keyClick(editor, Qt::Key_Backspace, Qt::ControlModifier);
  QTest::keyClick(editor, Qt::Key_Home);
  QTest::keyClick(editor, Qt::Key_Backspace);
  EXPECT_EQ(editor->cachedLineCount(), 9998);
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_EQ(editor->cachedLineCount(), 9999);
  EXPECT_EQ(messages.size(), 2);
}

TEST(SQLEditor, TruncatedPasteAndEditingDown) {
  QStringList messages;
  SQLEditor::Options options;
  options.maxLength = 4096;
  options.truncatesAtLimit = true;
  options.onLimitExceeded = [&](const QString& m) { messages << m; };
  Shown shown(options);
  SQLEditor* editor = shown.editor;
  editor->clearFocus();
  editor->setText(QString(4000, u'a'));
  editor->setFocus();
  editor->moveCursor(QTextCursor::End);
  paste(editor, QString(95, u'p') + QString::fromUtf16(u"😀") + QString(103, u'p'));
  EXPECT_EQ(editor->text().size(), 4095);  // the pair at 96–97 is not split
  EXPECT_EQ(messages.value(0), "Size limit reached — an editor can have at most 4,096 characters.");
  QTest::keyClicks(editor, "z");
  EXPECT_EQ(editor->text().size(), 4096);
  paste(editor, QString(200, u'p'));
  EXPECT_EQ(editor->text().size(), 4096);  // at the limit nothing goes in
  EXPECT_EQ(messages.size(), 2);
  // Ten for ten at the limit.
  QTextCursor cursor = editor->textCursor();
  cursor.setPosition(0);
  cursor.setPosition(10, QTextCursor::KeepAnchor);
  editor->setTextCursor(cursor);
  paste(editor, QString(10, u'q'));
  EXPECT_TRUE(editor->text().startsWith(QString(10, u'q')));

  // A text over the limit from outside shows whole and can be edited down.
  editor->clearFocus();
  editor->setText(QString(5000, u'b'));
  EXPECT_EQ(editor->text().size(), 5000);
  editor->setFocus();
  editor->moveCursor(QTextCursor::End);
  QTest::keyClick(editor, Qt::Key_Backspace);
  EXPECT_EQ(editor->text().size(), 4999);
  QTest::keyClicks(editor, "c");
  EXPECT_EQ(editor->text().size(), 4999);
}

// The editor's keys are those the settings page lists: each listed sequence does its command.
TEST(SQLEditor, TheListedEditorKeysDoTheirCommands) {
  int runs = 0;
  int cells = 0;
  Shown shown;
  SQLEditor* editor = shown.editor;
  editor->setOnRun([&] { ++runs; });
  editor->setOnAddCellBelow([&] { ++cells; });
  QTest::keyClicks(editor, "select 1");
  QTest::keySequence(editor, KeyBindings::keys(KeyBindings::Command::runFocused));
  EXPECT_EQ(runs, 1);
  QTest::keySequence(editor, KeyBindings::keys(KeyBindings::Command::addCellBelow));
  EXPECT_EQ(cells, 1);
  QTest::keySequence(editor, KeyBindings::keys(KeyBindings::Command::toggleLineComment));
  EXPECT_EQ(editor->text(), "-- select 1");
}

TEST(SQLEditor, KeysRunAddCellCommentAndTab) {
  int runs = 0;
  int cells = 0;
  Shown shown;
  SQLEditor* editor = shown.editor;
  editor->setOnRun([&] { ++runs; });
  QTest::keyClicks(editor, "  select 1");
  QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
  QTest::keyClick(editor, Qt::Key_Enter, Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier);
  QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier);  // no cell callback: runs
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(editor->text(), "  select 1");
  editor->setOnAddCellBelow([&] { ++cells; });
  QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(cells, 1);
  QTest::keyClick(editor, Qt::Key_Slash, Qt::ControlModifier);
  EXPECT_EQ(editor->text(), "  -- select 1");
  QTest::keyClick(editor, Qt::Key_Slash, Qt::ControlModifier);
  EXPECT_EQ(editor->text(), "  select 1");
  editor->moveCursor(QTextCursor::End);
  QTest::keyClick(editor, Qt::Key_Tab);
  EXPECT_EQ(editor->text(), "  select 1  ");
  QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(editor->text(), "  select 1  \n");  // a line feed, never a soft line separator
  editor->setText("");
  editor->clearFocus();
  editor->setText("");
  editor->selectAll();
  editor->toggleLineComments();
  EXPECT_EQ(editor->text(), "");
}

TEST(SQLEditor, ColoursEqualWholeTextHighlights) {
  Shown shown;
  SQLEditor* editor = shown.editor;
  QString corpus;
  for (const QString& name : QDir(WENDRIFT_SQL_CORPUS_DIR).entryList({"*.sql"}, QDir::Files, QDir::Name)) {
    QFile file(QDir(WENDRIFT_SQL_CORPUS_DIR).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    corpus += QString::fromUtf8(file.readAll());
  }
  editor->clearFocus();
  editor->setText(corpus);
  // The visible blocks are right before the slices have run.
  const int lastVisible = editor->lastVisibleBlockNumber();
  ASSERT_GT(lastVisible, 5);
  EXPECT_EQ(blockColours(*editor, 0, lastVisible), expectedColours(*editor, 0, lastVisible));
  settle();
  ASSERT_TRUE(editor->colorizer().isIdle());
  EXPECT_EQ(blockColours(*editor), expectedColours(*editor));

  editor->setFocus();
  std::mt19937 random(22);
  const QString inserts[] = {"/*", "'", "$a$", "\"", "\n"};
  for (int round = 0; round < 25; ++round) {
    const QString insert = inserts[random() % std::size(inserts)];
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(static_cast<int>(random() % (editor->text().size() + 1)));
    editor->setTextCursor(cursor);
    if (insert == "\n")
      QTest::keyClick(editor, Qt::Key_Return);
    else
      QTest::keyClicks(editor, insert);
    const int visible = editor->lastVisibleBlockNumber();
    const int first = editor->document()->findBlock(cursor.position()).blockNumber();
    ASSERT_EQ(blockColours(*editor, first, std::min(visible, first)),
              expectedColours(*editor, first, std::min(visible, first)));
    if (round % 2 == 1)
      for (int k = 0; k < insert.size(); ++k) QTest::keyClick(editor, Qt::Key_Backspace);
    settle();
    ASSERT_TRUE(editor->colorizer().isIdle());
    ASSERT_EQ(blockColours(*editor), expectedColours(*editor)) << "round " << round;
  }
}

// Lines below the screen are coloured without being laid out; they must show those colours, and
// newer ones after a recolouring, once scrolled to.
TEST(SQLEditor, LinesColouredOffScreenShowTheirColours) {
  Shown shown;
  SQLEditor* editor = shown.editor;
  editor->clearFocus();
  editor->setText(lines(3000));
  settle();
  ASSERT_TRUE(editor->colorizer().isIdle());
  auto pixelsOf = [&](WendriftSQL::SQLSyntaxRole role) {
    const QColor colour = SQLSyntaxColorizer::color(role);
    const QImage image = editor->viewport()->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                std::abs(pixel.blue() - colour.blue()) < 24)
          ++count;
      }
    return count;
  };
  auto showLine = [&](int line) {
    editor->verticalScrollBar()->setValue(line);
    settle();
  };
  showLine(2000);
  ASSERT_EQ(editor->visibleLines().value(0).number, 2001);
  EXPECT_GT(pixelsOf(WendriftSQL::SQLSyntaxRole::keyword), 20);

  // "/*" on line 1 turns every line below into a comment, while most of them are not laid out.
  showLine(0);
  editor->setFocus();
  editor->moveCursor(QTextCursor::Start);
  QTest::keyClicks(editor, "/*");
  settle();
  ASSERT_TRUE(editor->colorizer().isIdle());
  showLine(2500);
  EXPECT_EQ(pixelsOf(WendriftSQL::SQLSyntaxRole::keyword), 0);
  EXPECT_GT(pixelsOf(WendriftSQL::SQLSyntaxRole::comment), 20);
  showLine(2000);
  EXPECT_EQ(pixelsOf(WendriftSQL::SQLSyntaxRole::keyword), 0);
  EXPECT_GT(pixelsOf(WendriftSQL::SQLSyntaxRole::comment), 20);
}

// Setting a line's colours reports the whole line as changed; a letter typed in a coloured line
// must still repaint that line, not the whole view, and "/*" must repaint what it recolours.
TEST(SQLEditor, TypingRepaintsItsLineAlone) {
  SQLEditor::Options options;
  options.showsLineNumbers = true;
  options.statementLines = true;
  Shown shown(options);
  SQLEditor* editor = shown.editor;
  editor->clearFocus();
  editor->setText(lines(200));
  editor->setFocus();
  settle();
  struct PaintRects : QObject {
    QList<QRect> rects;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) rects.append(static_cast<QPaintEvent*>(event)->rect());
      return false;
    }
  } painted;
  editor->viewport()->installEventFilter(&painted);
  // Before the "3" of "select 3;": the letter moves the number's colour, so the line's colours
  // are set again on each key.
  QTextCursor cursor(editor->document()->findBlockByNumber(3));
  cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 7);
  editor->setTextCursor(cursor);
  settle();
  const int lineHeight = QFontMetrics(editor->font()).height();
  for (const auto& [key, text] : {std::pair{Qt::Key_X, QStringLiteral("x")}, {Qt::Key_Backspace, QString()}}) {
    painted.rects.clear();
    QTest::keyClick(editor, key, Qt::NoModifier);
    editor->repaint();
    ASSERT_FALSE(painted.rects.isEmpty());
    for (const QRect& rect : painted.rects) EXPECT_LE(rect.height(), 2 * lineHeight) << text.toStdString();
  }
  EXPECT_EQ(editor->document()->findBlockByNumber(3).text(), QStringLiteral("select 3;"));
  // A comment opened on line 1 recolours every visible line below: they are repainted.
  cursor.setPosition(0);
  editor->setTextCursor(cursor);
  settle();
  painted.rects.clear();
  QTest::keyClicks(editor, QStringLiteral("/*"));
  editor->repaint();
  int tallest = 0;
  for (const QRect& rect : painted.rects) tallest = std::max(tallest, rect.height());
  EXPECT_GE(tallest, editor->viewport()->height() / 2);
  editor->viewport()->removeEventFilter(&painted);
}

// A line longer than the colorizer's limit is coloured over what is shown and a margin, and
// there exactly as the whole text is: a quote opened far before the shown part, or taken away
// there, turns what is shown into a string and back, and the line below follows.
TEST(SQLEditor, LongLineIsColouredOverWhatIsShown) {
  Shown shown;
  SQLEditor* editor = shown.editor;
  editor->clearFocus();
  QString line = QStringLiteral("SELECT '") + QString(30'000, u'x') + QStringLiteral("' AS s");
  while (line.size() < 90'000) line += QStringLiteral(", lower(name) AS n, 42");
  editor->setText(line + QStringLiteral("\nselect 1 -- end"));
  editor->setFocus();
  settle();
  const QTextBlock block = editor->document()->firstBlock();
  const int unitWidth = QFontMetrics(editor->font()).horizontalAdvance(QLatin1Char('x'));
  auto check = [&](const std::string& when) {
    SCOPED_TRACE(when);
    editor->repaint();
    settle();
    const auto window = editor->colorizer().window(block);
    ASSERT_TRUE(window);
    const int rowY = editor->visibleLines().value(0).top + 2;
    const int left = editor->positionAtPoint(QPoint(0, rowY)) - block.position();
    const int right = editor->positionAtPoint(QPoint(editor->viewport()->width(), rowY)) - block.position();
    EXPECT_LE(window->first, left);
    EXPECT_GE(window->second, right);
    EXPECT_LE(window->second - window->first, right - left + 2 * SQLSyntaxColorizer::kWindowMargin + 2);
    std::vector<Coloured> expected;
    for (const Coloured& c : expectedColours(*editor, 0, 0)) {
      const qsizetype from = std::max<qsizetype>(c.start, window->first);
      const qsizetype until = std::min<qsizetype>(c.end, window->second);
      if (from < until) expected.push_back({from, until, c.colour});
    }
    EXPECT_EQ(blockColours(*editor, 0, 0), expected);
    EXPECT_EQ(blockColours(*editor, 1, 1), expectedColours(*editor, 1, 1));
  };
  check("at the start");
  for (const int column : {20'000, 45'000}) {
    editor->horizontalScrollBar()->setValue(column * unitWidth);
    check("scrolled to " + std::to_string(column));
  }
  QTextCursor caret(editor->document());
  caret.setPosition(45'010);
  editor->setTextCursor(caret);
  QTest::keyClicks(editor, "y");
  check("typed in the shown part");
  const int shownAt = editor->horizontalScrollBar()->value();
  // Edits at the start of the line, where the view does not go.
  QTextCursor opening(editor->document());
  opening.setPosition(7);
  opening.setPosition(8, QTextCursor::KeepAnchor);
  opening.removeSelectedText();
  ASSERT_EQ(editor->horizontalScrollBar()->value(), shownAt);
  check("the opening quote taken away");
  EXPECT_EQ(editor->document()->lastBlock().layout()->formats().size(), 1);
  opening.insertText(QStringLiteral("'"));
  check("the opening quote back");
  editor->moveCursor(QTextCursor::StartOfLine);
  check("the caret at the start of the line");
}

// A caret at a line's end stays in sight as the line grows past the pane's right edge, at once
// and not only after the next key: the view's scroll range must have taken the line's new width
// before the caret is revealed, and a ruler widened by run buttons must not push it out. A paste
// that makes a long line (alone and after a short line), typing on at its end, and a burst of
// letters at the end of a short line, each event sent without a turn of the event loop between.
TEST(SQLEditor, ACaretAtAGrowingLineEndStaysInSight) {
  QString line = QStringLiteral("SELECT ");
  while (line.size() < 999'000) line += QStringLiteral("'v%1' AS c%1, ").arg(line.size());
  line += QStringLiteral("1 AS z");
  const std::vector<std::pair<std::string, QString>> pastes{{"one long line", line},
                                                            {"a short line, then a long one", "select 1;\n" + line}};
  SQLEditor::Options queryTab;
  queryTab.showsLineNumbers = true;
  queryTab.statementLines = true;
  for (const auto& [name, pasted] : pastes) {
    SCOPED_TRACE(name);
    Shown shown(queryTab);
    SQLEditor* editor = shown.editor;
    auto expectCaretInSight = [&](const std::string& when) {
      const QRect caret = editor->positionRect(editor->textCursor().position());
      EXPECT_GE(caret.left(), 0) << when;
      EXPECT_LE(caret.right(), editor->viewport()->width()) << when;
    };
    paste(editor, pasted);
    expectCaretInSight("after the paste");
    for (const QChar letter : QStringLiteral("abc")) {
      QTest::keyClick(editor, letter.toLatin1());
      expectCaretInSight("typed " + std::string(1, letter.toLatin1()));
    }
    settle();
    expectCaretInSight("settled");
    // The start lines come after a pause in typing, and their run buttons widen the ruler.
    editor->applyStatementLines({1});
    expectCaretInSight("with the run buttons");
  }
  Shown shown(queryTab);
  SQLEditor* editor = shown.editor;
  QTest::keyClicks(editor, "select 1, ");
  settle();
  for (int k = 0; k < 200; ++k) {
    QTest::keyClick(editor, char('a' + k % 26));
    const QRect caret = editor->positionRect(editor->textCursor().position());
    ASSERT_LE(caret.right(), editor->viewport()->width()) << "letter " << k;
  }
  editor->applyStatementLines({1});
  EXPECT_LE(editor->positionRect(editor->textCursor().position()).right(), editor->viewport()->width())
      << "with the run buttons";
}

// A long line is drawn from a layout of its shown part alone and, when it draws piece by piece,
// is never laid out whole: the shown row must be what the whole line's own layout draws there
// (glyphs, colours, selection, find marks, caret), and the caret, clicks and keys must land where
// that layout puts them, wherever the view stands along the line and after editing far out in it.
TEST(SQLEditor, LongLineShowsWhatItsWholeLayoutDraws) {
  const int flashTime = QApplication::cursorFlashTime();
  QApplication::setCursorFlashTime(0);
  const auto restoreFlash = qScopeGuard([&] { QApplication::setCursorFlashTime(flashTime); });
  Shown shown;
  SQLEditor* editor = shown.editor;
  editor->clearFocus();
  QString line = QStringLiteral("SELECT ");
  while (line.size() < 950'000) line += QStringLiteral("lower(c.name_%1) AS n, 'v', 42, ").arg(line.size() % 997);
  line += u'1';
  editor->setText(line + QStringLiteral("\nselect 2; -- below"));
  editor->setFocus();
  settle();
  const QTextBlock block = editor->document()->firstBlock();
  QTextDocument* document = editor->document();
  const qreal margin = document->documentMargin();
  // The line laid out whole as the plain-text view lays out a line, with the line's colours.
  auto wholeLayout = [&] {
    auto whole = std::make_unique<QTextLayout>(block.text(), document->defaultFont(), editor->viewport());
    whole->setTextOption(document->defaultTextOption());
    whole->setFormats(block.layout()->formats());
    whole->beginLayout();
    QTextLine wholeLine = whole->createLine();
    wholeLine.setLeadingIncluded(true);
    wholeLine.setLineWidth(1'000'000'000);
    wholeLine.setPosition(QPointF(margin, 0));
    whole->endLayout();
    return whole;
  };
  // Pixels of the long line's row that differ between the view and the whole line's layout
  // drawn with the editor's selections and caret.
  auto differingPixels = [&] {
    editor->viewport()->repaint();
    settle();
    const QImage view = editor->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage expected(view.size(), QImage::Format_RGB32);
    expected.fill(editor->palette().base().color());
    const QList<SQLEditor::VisibleLine> visible = editor->visibleLines();
    EXPECT_FALSE(visible.isEmpty());
    if (visible.isEmpty()) return -1;
    const QPointF offset(-editor->horizontalScrollBar()->value(), visible[0].top);
    QList<QTextLayout::FormatRange> selections;
    auto select = [&](const QTextCursor& cursor, const QTextCharFormat& format) {
      const int start = cursor.selectionStart() - block.position();
      const int end = cursor.selectionEnd() - block.position();
      if (end > start && start < block.length()) selections.append({start, end - start, format});
    };
    for (const QTextEdit::ExtraSelection& extra : editor->extraSelections()) select(extra.cursor, extra.format);
    QTextCharFormat highlight;
    highlight.setBackground(editor->palette().brush(QPalette::Highlight));
    highlight.setForeground(editor->palette().brush(QPalette::HighlightedText));
    select(editor->textCursor(), highlight);
    const auto whole = wholeLayout();
    QPainter painter(&expected);
    painter.setPen(editor->palette().text().color());
    whole->draw(&painter, offset, selections);
    const int caret = editor->textCursor().position() - block.position();
    if (caret < block.length()) whole->drawCursor(&painter, offset, caret, editor->cursorWidth());
    painter.end();
    int differing = 0;
    const int top = std::max(0, static_cast<int>(visible[0].top));
    const int bottom = std::min(view.height(), static_cast<int>(visible[0].top + visible[0].height));
    for (int y = top; y < bottom; ++y)
      for (int x = 0; x < view.width(); ++x) differing += view.pixel(x, y) != expected.pixel(x, y);
    return differing;
  };
  auto caretAt = [&](int position, QTextCursor::MoveMode mode = QTextCursor::MoveAnchor) {
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(position, mode);
    editor->setTextCursor(cursor);
    editor->revealCaret();
    settle();
  };
  auto neverLaidOutWhole = [&] { return block.layout()->lineCount() == 0; };
  caretAt(10);
  EXPECT_EQ(differingPixels(), 0) << "at the start";
  EXPECT_TRUE(neverLaidOutWhole());

  // The caret's place is the whole line's, at the ends of the measured pieces and far out.
  {
    const auto whole = wholeLayout();
    const int scrolled = editor->horizontalScrollBar()->value();
    for (const int position : {0, 1, 4'095, 4'096, 4'097, 8'192, 500'001, int(line.size()) - 1, int(line.size())}) {
      SCOPED_TRACE(position);
      EXPECT_EQ(editor->positionRect(position).left(),
                QRectF(whole->lineAt(0).cursorToX(position) - scrolled, 0, 1, 1).toRect().left());
    }
  }

  // Far out: the view follows the caret, which stands on the glyphs drawn there, and a click
  // lands where the whole line's layout has the pointer.
  caretAt(900'000);
  const QRect caretRect = editor->positionRect(900'000);
  EXPECT_GT(editor->horizontalScrollBar()->value(), 0);
  EXPECT_TRUE(editor->viewport()->rect().contains(caretRect)) << caretRect.x() << " " << caretRect.y();
  EXPECT_EQ(editor->caretLineRect().top(), caretRect.top());
  EXPECT_EQ(differingPixels(), 0) << "at column 900,000";
  {
    const auto whole = wholeLayout();
    const int scrolled = editor->horizontalScrollBar()->value();
    for (const int dx : {-23, 4, 61}) {
      const QPoint point(caretRect.center().x() + dx, caretRect.center().y());
      QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, point);
      EXPECT_EQ(editor->textCursor().position(), whole->lineAt(0).xToCursor(point.x() + scrolled)) << dx;
    }
    // A drag selects from the press to the release.
    const QPoint from(caretRect.center().x() - 40, caretRect.center().y());
    const QPoint to(caretRect.center().x() + 40, caretRect.center().y());
    QTest::mousePress(editor->viewport(), Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), editor->viewport()->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor->viewport(), &move);
    QTest::mouseRelease(editor->viewport(), Qt::LeftButton, {}, to);
    EXPECT_EQ(editor->textCursor().anchor(), whole->lineAt(0).xToCursor(from.x() + scrolled));
    EXPECT_EQ(editor->textCursor().position(), whole->lineAt(0).xToCursor(to.x() + scrolled));
    EXPECT_EQ(differingPixels(), 0) << "with a dragged selection";
  }

  editor->applyFindHighlights({{899'990, 5}, {900'004, 6}}, TextRange{900'004, 6});
  EXPECT_EQ(differingPixels(), 0) << "with find marks";
  editor->clearFindHighlights();

  // Keys move and select along the line as they do on a short line of the same text.
  caretAt(900'000);
  for (int k = 0; k < 15; ++k) QTest::keyClick(editor, Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(editor->textCursor().selectedText(), line.mid(899'985, 15));
  EXPECT_EQ(differingPixels(), 0) << "with a selection";
  editor->copy();
  EXPECT_EQ(QApplication::clipboard()->text(), line.mid(899'985, 15));
  {
    QTextDocument shortLine(line.mid(899'800, 400));
    QTextCursor expected(&shortLine);
    expected.setPosition(200);
    caretAt(900'000);
    for (const auto& [key, modifiers, move] :
         std::vector<std::tuple<Qt::Key, Qt::KeyboardModifiers, QTextCursor::MoveOperation>>{
             {Qt::Key_Right, Qt::NoModifier, QTextCursor::NextCharacter},
             {Qt::Key_Right, Qt::ControlModifier, QTextCursor::NextWord},
             {Qt::Key_Right, Qt::ControlModifier, QTextCursor::NextWord},
             {Qt::Key_Left, Qt::ControlModifier, QTextCursor::PreviousWord},
             {Qt::Key_Left, Qt::NoModifier, QTextCursor::PreviousCharacter}}) {
      QTest::keyClick(editor, key, modifiers);
      expected.movePosition(move);
      EXPECT_EQ(editor->textCursor().position(), 899'800 + expected.position()) << key << " " << modifiers.toInt();
    }
  }
  const int beforeEnd = editor->textCursor().position();
  QTest::keyClick(editor, Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(editor->textCursor().selectedText(), line.mid(beforeEnd));
  EXPECT_EQ(differingPixels(), 0) << "selected to the end";
  QTest::keyClick(editor, Qt::Key_Home);
  EXPECT_EQ(editor->textCursor().position(), 0);
  EXPECT_EQ(editor->horizontalScrollBar()->value(), 0);

  // Down to the short line below and up again at the same place.
  caretAt(900'000);
  QTest::keyClick(editor, Qt::Key_Down);
  EXPECT_EQ(editor->textCursor().blockNumber(), 1);
  caretAt(int(line.size()) + 1 + 4);
  const int shortX = editor->positionRect(line.size() + 1 + 4).left();
  QTest::keyClick(editor, Qt::Key_Up);
  {
    const auto whole = wholeLayout();
    EXPECT_EQ(editor->textCursor().position(),
              whole->lineAt(0).xToCursor(shortX + editor->horizontalScrollBar()->value()));
  }

  // Typing, deleting and undo far out in the line.
  caretAt(900'000);
  QTest::keyClicks(editor, "xyz");
  EXPECT_EQ(editor->text().mid(899'998, 7), line.mid(899'998, 2) + QStringLiteral("xyz") + line.mid(900'000, 2));
  EXPECT_EQ(differingPixels(), 0) << "after typing";
  QTest::keyClick(editor, Qt::Key_Backspace);
  QTest::keyClick(editor, Qt::Key_Left);
  QTest::keyClick(editor, Qt::Key_Delete);
  EXPECT_EQ(editor->text().mid(899'998, 5), line.mid(899'998, 2) + QStringLiteral("x") + line.mid(900'000, 2));
  EXPECT_EQ(editor->textCursor().position(), 900'001);
  EXPECT_EQ(differingPixels(), 0) << "after deleting";
  QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
  QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
  QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(editor->text().left(line.size()), line);
  EXPECT_EQ(differingPixels(), 0) << "after undo";
  EXPECT_TRUE(neverLaidOutWhole());

  // A tab in the shown part: its stop depends on where the line starts, so the line is laid out
  // whole again and drawn as before.
  caretAt(900'000);
  QTest::keyClick(editor, Qt::Key_Tab);
  editor->replaceRange(900'001, 0, QStringLiteral("\t"));
  EXPECT_EQ(differingPixels(), 0) << "with a tab";

  editor->horizontalScrollBar()->setValue(editor->horizontalScrollBar()->maximum());
  caretAt(int(line.size()), QTextCursor::KeepAnchor);
  EXPECT_EQ(differingPixels(), 0) << "at the end, selected from column 900,000";
}

// Keys on lines the editor measures and moves along itself do what a plain text view does with
// the same text: Up and Down keep the caret's column over shorter lines, Ctrl+Backspace and
// Ctrl+Delete take the word before or after the caret, Enter cuts the line, and the caret's place
// on each half is the plain view's. Letters and deletions, which the editor makes itself on such
// a line, leave the same text, caret and undo history.
TEST(SQLEditor, KeysOnMeasuredLinesDoWhatAPlainViewDoes) {
  auto longLine = [](int seed) {
    static const QStringList words{"alpha", "beta", "gamma", "delta", "select", "from", "where", "x"};
    QString line;
    for (int k = seed; line.size() < 12'000; ++k) line += words[k % words.size()] + QStringLiteral(" ");
    return line;
  };
  const QString text = longLine(0) + "\nab\n" + longLine(3) + "\n\n" + longLine(5);
  struct Case {
    std::string name;
    int start;
    std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
  };
  const Qt::KeyboardModifiers none = Qt::NoModifier;
  const std::vector<Case> cases{
      {"down and up over a short and an empty line", 5'003,
       {{Qt::Key_Down, none}, {Qt::Key_Down, none}, {Qt::Key_Down, none}, {Qt::Key_Down, none},
        {Qt::Key_Up, none}, {Qt::Key_Up, none}, {Qt::Key_Up, none}, {Qt::Key_Up, none}}},
      {"a move along the line sets a new column", 5'003,
       {{Qt::Key_Down, none}, {Qt::Key_Left, none}, {Qt::Key_Down, none}, {Qt::Key_Right, none}, {Qt::Key_Up, none}}},
      {"words deleted mid-word and at a word's start", 7'002,
       {{Qt::Key_Backspace, Qt::ControlModifier}, {Qt::Key_Backspace, Qt::ControlModifier},
        {Qt::Key_Delete, Qt::ControlModifier}, {Qt::Key_Delete, Qt::ControlModifier}}},
      {"enter far out, then up and down", 6'001,
       {{Qt::Key_Return, none}, {Qt::Key_End, none}, {Qt::Key_Up, none}, {Qt::Key_Down, none}, {Qt::Key_Down, none}}},
      {"a letter typed after moving down sets a new column", 5'003,
       {{Qt::Key_Down, none}, {Qt::Key_Down, none}, {Qt::Key_Q, none}, {Qt::Key_Q, Qt::ShiftModifier},
        {Qt::Key_Up, none}, {Qt::Key_Down, none}, {Qt::Key_Down, none}}},
      {"letters and deletions undone and redone", 7'002,
       {{Qt::Key_X, none}, {Qt::Key_Y, none}, {Qt::Key_Backspace, none}, {Qt::Key_Delete, none},
        {Qt::Key_Backspace, Qt::ControlModifier}, {Qt::Key_Z, Qt::ControlModifier}, {Qt::Key_Z, Qt::ControlModifier},
        {Qt::Key_Z, Qt::ControlModifier}, {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier}, {Qt::Key_W, none}}},
  };
  // Each case with the document's own history and with a shared one (as a query tab's editor
  // has), but undo, whose steps the shared history cuts its own way.
  for (const auto& [c, shared] : [&] {
         std::vector<std::pair<Case, bool>> runs;
         for (const Case& c : cases) {
           runs.push_back({c, false});
           if (c.name.find("undone") == std::string::npos) runs.push_back({c, true});
         }
         return runs;
       }()) {
    SCOPED_TRACE(c.name + (shared ? " (shared history)" : ""));
    WendriftKit::UndoManager history;
    Shown shown;
    SQLEditor* editor = shown.editor;
    if (shared) editor->setSharedUndoManager(&history);
    load(editor, text);
    auto* plain = new QPlainTextEdit;
    plain->setLineWrapMode(QPlainTextEdit::NoWrap);
    plain->setFrameShape(QFrame::NoFrame);
    plain->setFont(editor->font());
    plain->document()->setDocumentMargin(editor->document()->documentMargin());
    plain->setPlainText(text);
    QMainWindow plainWindow;
    plainWindow.setCentralWidget(plain);
    plainWindow.resize(shown.window.size());
    plainWindow.show();
    settle();
    for (QPlainTextEdit* view : {static_cast<QPlainTextEdit*>(editor), plain}) {
      QTextCursor cursor = view->textCursor();
      cursor.setPosition(c.start);
      view->setTextCursor(cursor);
    }
    for (std::size_t k = 0; k < c.keys.size(); ++k) {
      const auto [key, modifiers] = c.keys[k];
      QTest::keyClick(editor, key, modifiers);
      QTest::keyClick(plain, key, modifiers);
      ASSERT_EQ(editor->text(), plain->toPlainText()) << "key " << k;
      ASSERT_EQ(editor->textCursor().position(), plain->textCursor().position()) << "key " << k;
    }
    // The caret's place along each line the keys left, in the line's own coordinates.
    settle();
    for (QTextBlock block = editor->document()->begin(); block.isValid(); block = block.next()) {
      for (const int at : {0, 4'095, 4'097, 6'000, 9'000, block.length() - 1}) {
        if (at >= block.length()) continue;
        const int position = block.position() + at;
        QTextCursor place(plain->document());
        place.setPosition(position);
        EXPECT_EQ(editor->positionRect(position).left() + editor->horizontalScrollBar()->value(),
                  plain->cursorRect(place).left() + plain->horizontalScrollBar()->value())
            << "line " << block.blockNumber() << " at " << at;
      }
    }
  }
}

TEST(SQLEditor, SharedHistory) {
  WendriftKit::UndoManager history;
  Shown shown;
  SQLEditor* editor = shown.editor;
  editor->setSharedUndoManager(&history);
  QTest::keyClicks(editor, "select");
  settle();
  QTest::keyClicks(editor, " 1");
  settle();
  EXPECT_TRUE(history.canUndo());
  history.undo();
  EXPECT_EQ(editor->text(), "");  // typing at one place is one step
  history.redo();
  EXPECT_EQ(editor->text(), "select 1");

  // A formatter's outside replacement registers nothing; undo still finds its own text.
  QTest::keyClick(editor, Qt::Key_Home);
  QTest::keyClicks(editor, "x");
  settle();
  editor->setExternalEditTick(1);
  editor->setText("xSELECT 1");
  EXPECT_EQ(editor->text(), "xSELECT 1");
  history.undo();  // the "x" typed before the replacement is still at 0
  EXPECT_EQ(editor->text(), "SELECT 1");
  history.undo();  // the typing step's text is gone: the step does nothing
  EXPECT_EQ(editor->text(), "SELECT 1");
}

// A change written from outside (a kept suggestion) leaves the caret where the user goes on: after
// the change, or where it stood when that was past the change; the next letters land there.
TEST(SQLEditor, AKeptChangeLeavesTheCaretWhereTheUserGoesOn) {
  struct Case {
    const char* name;
    QString before;
    int caret;
    QString after;
    int expected;
  };
  for (const Case& c : {Case{"caret inside the change", "SELECT 1", 8, "SELECT id, name FROM t", 22},
                        Case{"caret before the change", "SELECT 1", 0, "SELECT 1 LIMIT 5", 16},
                        Case{"caret past the change", "SELECT 1;\nSELECT 2;", 19, "SELECT 10;\nSELECT 2;", 20}}) {
    SCOPED_TRACE(c.name);
    Shown shown;
    SQLEditor* editor = shown.editor;
    editor->setExternalEditTick(1);
    editor->setText(c.before);
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(c.caret);
    editor->setTextCursor(cursor);
    editor->setExternalEditTick(2);
    editor->setText(c.after);
    ASSERT_EQ(editor->text(), c.after);
    EXPECT_EQ(editor->textCursor().position(), c.expected);
    QTest::keyClicks(editor, "x");
    EXPECT_EQ(editor->text(), QString(c.after).insert(c.expected, u'x'));
  }
}

TEST(SQLEditor, DestroyedEditorLeavesHistoryHarmless) {
  WendriftKit::UndoManager history;
  {
    Shown shown;
    shown.editor->setSharedUndoManager(&history);
    QTest::keyClicks(shown.editor, "abc");
    settle();
  }
  EXPECT_FALSE(history.canUndo());
  history.undo();
  history.redo();
}

TEST(SQLEditor, OutsideReplacementOverLimitShowsAndSurvivesTyping) {
  WendriftKit::UndoManager history;
  QStringList messages;
  SQLEditor::Options options;
  options.maxLength = 20;
  options.onLimitExceeded = [&](const QString& m) { messages << m; };
  Shown shown(options);
  SQLEditor* editor = shown.editor;
  editor->setSharedUndoManager(&history);
  editor->setExternalEditTick(1);
  const QString big = "select * from a_long_table_name";
  editor->setText(big);
  EXPECT_EQ(editor->text(), big);
  editor->moveCursor(QTextCursor::End);
  QTest::keyClick(editor, Qt::Key_Backspace);
  EXPECT_EQ(editor->text(), big.chopped(1));
  QTest::keyClicks(editor, "e");  // still over the limit: refused, the text stays
  EXPECT_EQ(editor->text(), big.chopped(1));
  EXPECT_EQ(messages.size(), 1);
}

TEST(SQLEditor, OneTabInTwoWindows) {
  Shown first;
  Shown second;
  for (SQLEditor* editor : {first.editor, second.editor}) {
    editor->setExternalEditTick(1);
    editor->setText("select 1");
  }
  second.window.activateWindow();
  second.editor->setFocus();
  settle();
  ASSERT_TRUE(second.editor->hasFocus());
  second.editor->moveCursor(QTextCursor::End);
  QTest::keyClicks(second.editor, "0");
  // The other window's editor follows, although it is its window's focus widget.
  ASSERT_EQ(first.window.focusWidget(), first.editor);
  first.editor->setText(second.editor->text());
  EXPECT_EQ(first.editor->text().toStdString(), "select 10");
  // The focused one ignores a lagging value.
  second.editor->setText("select 1");
  EXPECT_EQ(second.editor->text().toStdString(), "select 10");
}

TEST(SQLEditor, StatementLinesAfterTypingOnTheClock) {
  WendriftKit::ManualClock clock;
  SQLEditor::Options options;
  options.showsLineNumbers = true;
  options.statementLines = true;
  options.clock = &clock;
  Shown shown(options);
  SQLEditor* editor = shown.editor;
  editor->clearFocus();
  editor->setText("select 1;\nselect 2;");
  EXPECT_EQ(editor->statementLines(), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(editor->ruler()->width(), 64);
  editor->setFocus();
  editor->moveCursor(QTextCursor::End);
  QTest::keyClick(editor, Qt::Key_Return);
  QTest::keyClicks(editor, "select 3;");
  settle();
  EXPECT_EQ(editor->statementLines().size(), 2u);
  clock.advance(std::chrono::milliseconds(150));
  // The lines are counted on the pool and handed back to the main executor.
  WendriftKit::MainExecutor::shared().runUntil([&] { return editor->statementLines().size() == 3; },
                                               std::chrono::seconds(10));
  EXPECT_EQ(editor->statementLines(), (std::vector<std::int64_t>{1, 2, 3}));

  // The buttons drawn are the ones a click finds.
  int ran = 0;
  int stopped = 0;
  editor->setOnRunStatement([&](int statement) { ran = statement; });
  editor->setOnStopStatement([&] { ++stopped; });
  editor->ruler()->repaint();
  ASSERT_EQ(editor->ruler()->buttonRects().size(), 3);
  const QPoint second = editor->ruler()->buttonRects()[1].rect.center().toPoint();
  QTest::mouseClick(editor->ruler(), Qt::LeftButton, {}, second);
  EXPECT_EQ(ran, 2);
  editor->setRunState(2, true);
  QTest::mouseClick(editor->ruler(), Qt::LeftButton, {}, editor->ruler()->buttonRects()[0].rect.center().toPoint());
  EXPECT_EQ(ran, 2);  // dimmed: swallowed
  QTest::mouseClick(editor->ruler(), Qt::LeftButton, {}, second);
  EXPECT_EQ(stopped, 1);
  // The buttons are the symbols at 11 points: the running one "stop.fill", the dimmed ones
  // "play.fill" at 0.3.
  {
    LineNumberRuler* ruler = editor->ruler();
    const QImage drawn = ruler->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const Palette& palette = ThemeHolder::shared().palette.get();
    QImage expected(drawn.size(), QImage::Format_ARGB32);
    expected.fill(palette.panelBg);
    QPainter painter(&expected);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor dimmed = palette.textMuted2;
    dimmed.setAlphaF(0.3f);
    const auto& buttons = ruler->buttonRects();
    paintSymbol(painter, buttons[0].rect, QStringLiteral("play.fill"), symbolSide(11), dimmed);
    paintSymbol(painter, buttons[1].rect, QStringLiteral("stop.fill"), symbolSide(11), palette.textMuted2);
    painter.end();
    for (int b = 0; b < 2; ++b) {
      const QRect box = buttons[b].rect.toAlignedRect();
      int differing = 0;
      for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) differing += drawn.pixel(x, y) != expected.pixel(x, y);
      EXPECT_EQ(differing, 0) << "button " << b;
    }
  }

  // Assistive tools see each button by what it does, and pressing one acts as a click.
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(editor->ruler());
  ASSERT_NE(node, nullptr);
  auto names = [&] {
    QStringList out;
    for (int i = 0; i < node->childCount(); ++i) out << node->child(i)->text(QAccessible::Name);
    return out;
  };
  EXPECT_EQ(names(), (QStringList{"Run statement", "Stop", "Run statement"}));
  EXPECT_EQ(node->child(1)->role(), QAccessible::Button);
  node->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(stopped, 2);
  editor->setRunState(std::nullopt, false);
  editor->ruler()->repaint();
  EXPECT_EQ(names(), (QStringList{"Run statement", "Run statement", "Run statement"}));
  node->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(ran, 3);
}

TEST(NotebookSQLEditor, HeightFollowsTheText) {
  const double line = QFontMetricsF(ThemeHolder::shared().monoNSFont(13)).lineSpacing();
  EXPECT_EQ(NotebookSQLEditor::initialHeight("select 1"), 60);
  QStringList twenty;
  for (int k = 0; k < 20; ++k) twenty << "x";
  EXPECT_DOUBLE_EQ(NotebookSQLEditor::initialHeight(twenty.join('\n')), 20 * line + 16);

  NotebookOuterScrollView outer;
  NotebookSQLEditor* cell = nullptr;
  outer.setRowFactory([&](int row) -> QWidget* {
    if (row == 0) {
      auto* spacer = new QWidget;
      spacer->setFixedHeight(900);
      return spacer;
    }
    return cell = new NotebookSQLEditor(twenty.join('\n'), {});
  });
  outer.setRowCount(2);
  outer.resize(500, 400);
  outer.show();
  outer.setScrollOffset(700);
  settle();
  ASSERT_TRUE(cell);
  EXPECT_DOUBLE_EQ(cell->cellHeight(), 2 * 8 + 20 * line);
  load(cell->editor(), "one line");
  EXPECT_EQ(cell->cellHeight(), 60);  // never below 60
  load(cell->editor(), twenty.join('\n') + "\nmore");
  EXPECT_DOUBLE_EQ(cell->cellHeight(), 2 * 8 + 21 * line);

  // Vertical wheel motion over the cell scrolls the notebook.
  settle();
  outer.setScrollOffset(700);
  const int before = outer.verticalScrollBar()->value();
  QWheelEvent wheel(QPointF(10, 10), cell->editor()->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -240),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(cell->editor()->viewport(), &wheel);
  EXPECT_GT(outer.verticalScrollBar()->value(), before);
}
