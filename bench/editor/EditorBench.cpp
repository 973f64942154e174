// The SQL editor beside a plain QPlainTextEdit on a 1 MB script of 9,000 lines, offscreen:
// a letter typed in a statement until the view has repainted, and opening the script (load,
// visible colours, ruler, line count, start lines) against the plain widget's setPlainText.
// Printed for reference: "/*" typed on line 1 (recolouring the rest), and a keystroke in one
// line of 999,000 units (bench_doc sets it beside a plain view and the query view). The summary
// at the end sets the figures beside their targets. Enter, Ctrl+Backspace and Ctrl+Delete in that
// line are printed beside it.
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTextBlock>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <WendriftKit/Executor.h>

#include "../MeanReporter.h"
#include "editor/LineNumberRuler.h"
#include "editor/SQLEditor.h"
#include "editor/SQLSyntaxColorizer.h"
#include "ui/theme/ThemeHolder.h"
#include "../BenchGuard.h"

using namespace Wendrift;

namespace {

// 9,000 lines, 1 MB: statements of six lines with long select lists.
QString script(int variant = 0) {
  QString text;
  text.reserve(1 << 20);
  int line = 0;
  while (line < 9000) {
    text += QStringLiteral("-- report %1 variant %2\n").arg(line).arg(variant);
    text += QStringLiteral("SELECT c.id, lower(c.name) AS name, count(*) AS orders, sum(o.total) AS spent, "
                           "avg(o.total) AS average, max(o.placed_at) AS last_order, min(o.placed_at) AS first_order\n");
    text += QStringLiteral("FROM customers c JOIN orders o ON o.customer_id = c.id JOIN regions r ON r.id = c.region_id\n");
    text += QStringLiteral("WHERE o.placed_at > '2024-01-01' AND o.status <> 'void' AND r.name IN ('north', 'south') /* kept */\n");
    text += QStringLiteral("GROUP BY c.id, c.name ORDER BY spent DESC, last_order DESC LIMIT 50;\n");
    text += QStringLiteral("\n");
    line += 6;
  }
  return text;
}

SQLEditor::Options editorOptions() {
  SQLEditor::Options options;
  options.showsLineNumbers = true;
  options.statementLines = true;
  options.alwaysVisibleScroller = true;
  return options;
}

// Freed memory stays with the process: by default the allocator hands large blocks back to the
// system, and an opening then pays for faulting pages in again by what the teardown before it
// (of the other kind of view) happened to free. So both kinds are timed on the same warm heap.
void keepFreedMemory() {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, 64 << 20);
}

void drainMain() {
  while (WendriftKit::MainExecutor::shared().drain() > 0) {
  }
}

// After a text is set: Qt shows the scroll bars through a queued call, so every configuration
// is timed with the bars its text gives it.
void settleText() {
  QCoreApplication::processEvents();
  drainMain();
}

struct Window {
  explicit Window(QPlainTextEdit* view) : view(view) {
    window.setCentralWidget(view);
    window.resize(1000, 700);
    window.show();
    view->setFocus();
    QCoreApplication::processEvents();
  }
  QMainWindow window;
  QPlainTextEdit* view;
};

void typeAndRepaint(QWidget* target, QWidget* whole, int key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(target, &press);
  whole->repaint();
}

// Types a letter into the select list of a statement on screen and repaints, then deletes it.
void keystroke(benchmark::State& state, QPlainTextEdit* view, QWidget* whole) {
  QTextCursor cursor(view->document()->findBlockByNumber(7));
  cursor.movePosition(QTextCursor::EndOfBlock);
  cursor.movePosition(QTextCursor::Left, QTextCursor::MoveAnchor, 20);
  view->setTextCursor(cursor);
  whole->repaint();
  bool typing = true;
  for (auto _ : state) {
    if (typing)
      typeAndRepaint(view, whole, Qt::Key_X, QStringLiteral("x"));
    else
      typeAndRepaint(view, whole, Qt::Key_Backspace, QString());
    typing = !typing;
  }
  drainMain();
}

void BM_KeystrokePlain(benchmark::State& state) {
  auto* view = new QPlainTextEdit;
  view->setLineWrapMode(QPlainTextEdit::NoWrap);
  view->setFont(QFont(QStringLiteral("JetBrains Mono"), 10));
  Window window(view);
  view->setPlainText(script());
  settleText();
  keystroke(state, view, view);
}

void BM_KeystrokeEditor(benchmark::State& state) {
  auto* editor = new SQLEditor(editorOptions());
  Window window(editor);
  editor->setExternalEditTick(1);
  editor->setText(script());
  settleText();
  keystroke(state, editor, editor);
}

// Repainting alone, without an edit, for reading the keystroke figures.
void BM_RepaintEditor(benchmark::State& state) {
  auto* editor = new SQLEditor(editorOptions());
  Window window(editor);
  editor->setExternalEditTick(1);
  editor->setText(script());
  settleText();
  if (!editor->colorizer().isIdle()) state.SkipWithError("colouring still pending");
  for (auto _ : state) editor->repaint();
  if (!editor->colorizer().isIdle()) state.SkipWithError("colouring pending after painting");
}

// The same without statement lines: the ruler draws numbers only, no run buttons.
void BM_RepaintEditorWithoutRunButtons(benchmark::State& state) {
  SQLEditor::Options options = editorOptions();
  options.statementLines = false;
  auto* editor = new SQLEditor(options);
  Window window(editor);
  editor->setExternalEditTick(1);
  editor->setText(script());
  settleText();
  for (auto _ : state) editor->repaint();
}

void BM_RepaintPlain(benchmark::State& state) {
  auto* view = new QPlainTextEdit;
  view->setLineWrapMode(QPlainTextEdit::NoWrap);
  view->setFont(ThemeHolder::shared().monoNSFont(13));
  Window window(view);
  view->setPlainText(script());
  settleText();
  for (auto _ : state) view->repaint();
}

void BM_OpenPlain(benchmark::State& state) {
  int variant = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const QString text = script(++variant);
    auto* view = new QPlainTextEdit;
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    Window window(view);
    state.ResumeTiming();
    view->setPlainText(text);
    state.PauseTiming();
    delete view;
    state.ResumeTiming();
  }
}

void BM_OpenEditor(benchmark::State& state) {
  int variant = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const QString text = script(++variant);
    auto* editor = new SQLEditor(editorOptions());
    Window window(editor);
    state.ResumeTiming();
    editor->setExternalEditTick(1);
    editor->setText(text);  // load, visible colours, ruler, line count, start lines
    state.PauseTiming();
    if (editor->statementLines().empty()) state.SkipWithError("no start lines");
    delete editor;
    drainMain();
    state.ResumeTiming();
  }
}

// "/*" typed on line 1 reopens every line below: the visible ones are coloured at once.
void BM_OpenCommentOnLineOne(benchmark::State& state) {
  auto* editor = new SQLEditor(editorOptions());
  Window window(editor);
  editor->setExternalEditTick(1);
  editor->setText(script());
  settleText();
  for (auto _ : state) {
    editor->moveCursor(QTextCursor::Start);
    typeAndRepaint(editor, editor, Qt::Key_Slash, QStringLiteral("/"));
    typeAndRepaint(editor, editor, Qt::Key_Asterisk, QStringLiteral("*"));
    state.PauseTiming();
    typeAndRepaint(editor, editor, Qt::Key_Backspace, QString());
    typeAndRepaint(editor, editor, Qt::Key_Backspace, QString());
    drainMain();
    state.ResumeTiming();
  }
}

// The same, until every line below is coloured again (the slices included).
void BM_OpenCommentOnLineOneUntilIdle(benchmark::State& state) {
  auto* editor = new SQLEditor(editorOptions());
  Window window(editor);
  editor->setExternalEditTick(1);
  editor->setText(script());
  settleText();
  for (auto _ : state) {
    editor->moveCursor(QTextCursor::Start);
    typeAndRepaint(editor, editor, Qt::Key_Slash, QStringLiteral("/"));
    typeAndRepaint(editor, editor, Qt::Key_Asterisk, QStringLiteral("*"));
    drainMain();
    state.PauseTiming();
    typeAndRepaint(editor, editor, Qt::Key_Backspace, QString());
    typeAndRepaint(editor, editor, Qt::Key_Backspace, QString());
    drainMain();
    state.ResumeTiming();
  }
}

// One line of 999,000 units, and an editor showing it with its caret at `caret`.
QString longLine() {
  QString line = QStringLiteral("SELECT ");
  while (line.size() < 999'000) line += QStringLiteral("column_name, ");
  return line;
}

void showLongLine(SQLEditor* editor, const QString& line, int caret) {
  editor->setExternalEditTick(1);
  editor->setText(line);
  drainMain();
  QTextCursor cursor = editor->textCursor();
  cursor.setPosition(caret);
  editor->setTextCursor(cursor);
}

void BM_KeystrokeInLongLine(benchmark::State& state) {
  auto* editor = new SQLEditor(editorOptions());
  Window window(editor);
  showLongLine(editor, longLine(), 500'000);
  bool typing = true;
  for (auto _ : state) {
    if (typing)
      typeAndRepaint(editor, editor, Qt::Key_X, QStringLiteral("x"));
    else
      typeAndRepaint(editor, editor, Qt::Key_Backspace, QString());
    typing = !typing;
  }
}

// Other keys in the middle of that line until the view has repainted: Enter, Ctrl+Backspace and
// Ctrl+Delete, each taken back (untimed) by the key after it.
void BM_EditKeysInLongLine(benchmark::State& state) {
  struct Pair {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    Qt::Key back;
    Qt::KeyboardModifiers backModifiers;
  };
  static const Pair pairs[] = {{"Enter", Qt::Key_Return, Qt::NoModifier, Qt::Key_Backspace, Qt::NoModifier},
                               {"Ctrl+Backspace", Qt::Key_Backspace, Qt::ControlModifier, Qt::Key_Z, Qt::ControlModifier},
                               {"Ctrl+Delete", Qt::Key_Delete, Qt::ControlModifier, Qt::Key_Z, Qt::ControlModifier}};
  const Pair& pair = pairs[state.range(0)];
  state.SetLabel(pair.name);
  auto* editor = new SQLEditor(editorOptions());
  Window window(editor);
  const QString line = longLine();
  showLongLine(editor, line, 500'003);
  editor->repaint();
  for (auto _ : state) {
    QKeyEvent press(QEvent::KeyPress, pair.key, pair.modifiers);
    QCoreApplication::sendEvent(editor, &press);
    editor->repaint();
    state.PauseTiming();
    QKeyEvent back(QEvent::KeyPress, pair.back, pair.backModifiers);
    QCoreApplication::sendEvent(editor, &back);
    editor->repaint();
    state.ResumeTiming();
  }
  if (editor->text() != line) state.SkipWithError("the keys did not take the line back");
}

WENDRIFT_BENCHMARK(BM_KeystrokePlain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
WENDRIFT_BENCHMARK(BM_KeystrokeEditor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
WENDRIFT_BENCHMARK(BM_RepaintPlain)->Unit(benchmark::kMillisecond)->UseRealTime();
WENDRIFT_BENCHMARK(BM_RepaintEditor)->Unit(benchmark::kMillisecond)->UseRealTime();
WENDRIFT_BENCHMARK(BM_RepaintEditorWithoutRunButtons)->Unit(benchmark::kMillisecond)->UseRealTime();
WENDRIFT_BENCHMARK(BM_OpenPlain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
WENDRIFT_BENCHMARK(BM_OpenEditor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
WENDRIFT_BENCHMARK(BM_OpenCommentOnLineOne)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
WENDRIFT_BENCHMARK(BM_OpenCommentOnLineOneUntilIdle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
WENDRIFT_BENCHMARK(BM_KeystrokeInLongLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
WENDRIFT_BENCHMARK(BM_EditKeysInLongLine)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Opening measured in pairs: a plain widget's setPlainText, then the editor's opening of the same
// kind of script, one after the other, `pairs` times. The machine's load drifts between two
// separate benchmark runs; inside a pair it hardly does, so the median of the pairs' ratios is
// the steady figure (the medians of each side are printed beside it).
struct OpeningFigures {
  double plain = 0, editor = 0, ratio = 0, lowestRatio = 0, highestRatio = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

OpeningFigures pairedOpening(int pairs) {
  using Clock = std::chrono::steady_clock;
  const auto milliseconds = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::vector<double> plain, editor, ratios;
  for (int pair = 0; pair < pairs; ++pair) {
    const QString plainText = script(1000 + 2 * pair);
    const QString editorText = script(1001 + 2 * pair);
    double plainTime = 0, editorTime = 0;
    {
      auto* view = new QPlainTextEdit;
      view->setLineWrapMode(QPlainTextEdit::NoWrap);
      Window window(view);
        const auto start = Clock::now();
      view->setPlainText(plainText);
      plainTime = milliseconds(Clock::now() - start);
    }
    {
      auto* view = new SQLEditor(editorOptions());
      Window window(view);
        const auto start = Clock::now();
      view->setExternalEditTick(1);
      view->setText(editorText);
      editorTime = milliseconds(Clock::now() - start);
      if (view->statementLines().empty()) std::printf("  (no start lines after opening)\n");
    }
    drainMain();
    plain.push_back(plainTime);
    editor.push_back(editorTime);
    ratios.push_back(editorTime / plainTime);
  }
  return {median(plain), median(editor), median(ratios), *std::min_element(ratios.begin(), ratios.end()),
          *std::max_element(ratios.begin(), ratios.end())};
}

// Keystrokes measured in rounds: 40 in the plain view, then 40 in the editor, both shown at once
// with the same script, `rounds` times; the median of the rounds' differences is the steady
// figure on a loaded machine, as for the opening.
struct KeystrokeFigures {
  double plain = 0, beyond = 0, lowest = 0, highest = 0;
};

KeystrokeFigures pairedKeystrokes(int rounds) {
  using Clock = std::chrono::steady_clock;
  auto* plainView = new QPlainTextEdit;
  plainView->setLineWrapMode(QPlainTextEdit::NoWrap);
  plainView->setFont(QFont(QStringLiteral("JetBrains Mono"), 10));
  Window plain(plainView);
  plainView->setPlainText(script());
  settleText();
  auto* editorView = new SQLEditor(editorOptions());
  Window editor(editorView);
  editorView->setExternalEditTick(1);
  editorView->setText(script());
  settleText();
  auto place = [](QPlainTextEdit* view) {
    QTextCursor cursor(view->document()->findBlockByNumber(7));
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.movePosition(QTextCursor::Left, QTextCursor::MoveAnchor, 20);
    view->setTextCursor(cursor);
    view->repaint();
  };
  place(plainView);
  place(editorView);
  auto batch = [](QPlainTextEdit* view) {
    view->activateWindow();
    view->setFocus();
    const auto start = Clock::now();
    for (int k = 0; k < 40; ++k) {
      if (k % 2 == 0)
        typeAndRepaint(view, view, Qt::Key_X, QStringLiteral("x"));
      else
        typeAndRepaint(view, view, Qt::Key_Backspace, QString());
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / 40;
  };
  std::vector<double> plainTimes, differences;
  for (int round = 0; round < rounds; ++round) {
    const double plainTime = batch(plainView);
    const double editorTime = batch(editorView);
    drainMain();
    plainTimes.push_back(plainTime);
    differences.push_back(editorTime - plainTime);
  }
  return {median(plainTimes), median(differences), *std::min_element(differences.begin(), differences.end()),
          *std::max_element(differences.begin(), differences.end())};
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  keepFreedMemory();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  // Every benchmark here reports milliseconds.
  MeanReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto value = [&](const char* name) { return reporter.value(name); };
  const double plainKey = value("BM_KeystrokePlain");
  const double editorKey = value("BM_KeystrokeEditor");
  const double plainOpen = value("BM_OpenPlain");
  const double editorOpen = value("BM_OpenEditor");
  std::printf("\nSQL editor, 1 MB script of 9,000 lines:\n");
  if (plainKey >= 0 && editorKey >= 0)
    std::printf("  keystroke to repaint, separate runs: %.3f ms beyond the plain view's %.3f ms (target: at most 2 ms beyond) %s\n",
                editorKey - plainKey, plainKey, editorKey - plainKey <= 2.0 ? "met" : "MISSED");
  if (plainOpen > 0 && editorOpen >= 0)
    std::printf("  opening, separate runs: %.1f ms against the plain view's setPlainText of %.1f ms (%.2f x)\n", editorOpen,
                plainOpen, editorOpen / plainOpen);
  const KeystrokeFigures keystrokes = pairedKeystrokes(25);
  std::printf("  keystroke to repaint, 25 rounds: %.3f ms beyond the plain view's %.3f ms (rounds %.3f to %.3f ms; "
              "target: at most 2 ms beyond) %s\n",
              keystrokes.beyond, keystrokes.plain, keystrokes.lowest, keystrokes.highest,
              keystrokes.beyond <= 2.0 ? "met" : "MISSED");
  const OpeningFigures opening = pairedOpening(15);
  std::printf("  opening, 15 pairs: %.1f ms, %.2f x the plain view's setPlainText of %.1f ms (pairs %.2f to %.2f x; "
              "target: at most 1.5 x) %s\n",
              opening.editor, opening.ratio, opening.plain, opening.lowestRatio, opening.highestRatio,
              opening.ratio <= 1.5 ? "met" : "MISSED");
  if (const double v = value("BM_OpenCommentOnLineOne"); v >= 0)
    std::printf("  \"/*\" typed on line 1: %.2f ms to repaint", v);
  if (const double v = value("BM_OpenCommentOnLineOneUntilIdle"); v >= 0)
    std::printf(", %.1f ms until every line is coloured again\n", v);
  if (const double v = value("BM_KeystrokeInLongLine"); v >= 0)
    std::printf("  keystroke in a 999,000-unit line: %.2f ms\n", v);
  const char* editKeys[] = {"Enter", "Ctrl+Backspace", "Ctrl+Delete"};
  for (int k = 0; k < 3; ++k)
    if (const double v = reporter.value("BM_EditKeysInLongLine/" + std::to_string(k)); v >= 0)
      std::printf("  %s in a 999,000-unit line: %.2f ms\n", editKeys[k], v);
  benchmark::Shutdown();
  return 0;
}
