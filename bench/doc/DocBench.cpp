// A letter typed into a 1 MB query tab of 9,000 lines until the whole view has repainted: the
// query view (toolbar counts, edited flag, bottom panel, scaffold) against the bare SQL editor at
// the size of the view's editor,
// both in the same run, each keystroke followed by the main thread's pending work. The summary
// prints the difference beside its 2 ms allowance, and how many subscriber calls one keystroke in
// the 1 MB tab makes while 20 other query tabs have their views open (each change should reach
// only the typed tab's views). Then a key in the middle of a 999,000-unit statement on one line:
// a plain QPlainTextEdit, the bare editor and the query view, all holding that line at once, in
// rounds, beside the 16 ms target and the machine's load.
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTextBlock>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <WendriftKit/Executor.h>
#include <WendriftKit/Observable.h>

#include "../MeanReporter.h"
#include "DocBenchSupport.h"

#include "database/InMemorySecretStore.h"
#include "documents/DocumentStore.h"
#include "editor/SQLEditor.h"
#include "model/AppModel.h"
#include "query/views/QueryView.h"
#include "records/Profile.h"
#include "store/Store.h"
#include "ui/OverlayScrollStyle.h"
#include "ui/theme/ThemeHolder.h"
#include "../BenchGuard.h"

using namespace Wendrift;

namespace {

AppModel::Dependencies offlineDependencies() {
  AppModel::Dependencies deps;
  deps.secretStore = std::make_shared<InMemorySecretStore>();
  deps.liveBackend = false;
  return deps;
}

struct QueryTabSeed {
  QString id;
  QString title;
  QString sql;
};

// Gives the model one active profile "p" whose query tabs each hold one sql cell.
void seedQueryTabs(AppModel& model, const QList<QueryTabSeed>& seeds) {
  Profile profile;
  profile.id = "p";
  profile.name = "P";
  model.profiles.set({profile});
  model.activeProfileID.set("p");
  QList<SessionTab> tabs;
  for (const auto& seed : seeds) {
    SessionTab tab;
    tab.id = seed.id;
    tab.kind = TabKind::query;
    tab.title = seed.title;
    tabs.append(tab);
  }
  model.tabsByProfile.set({{"p", tabs}});
  model.documentStore().documentsByTab.modify([&](auto& documents) {
    for (const auto& seed : seeds) {
      documents.insert(seed.id, Document{Document::Role::query,
                                         {NotebookCell{seed.id + QStringLiteral("-c1"), NotebookCellKind::sql,
                                                       seed.sql, 1, CellDisplayMode::visible}}});
    }
  });
}

void drainMain() {
  for (int i = 0; i < 4; ++i) {
    while (WendriftKit::MainExecutor::shared().drain() > 0) {
    }
    QCoreApplication::processEvents();
  }
}

void keystrokes(benchmark::State& state, SQLEditor* editor, QWidget* whole) {
  QTextCursor cursor(editor->document()->findBlockByNumber(7));
  cursor.movePosition(QTextCursor::EndOfBlock);
  cursor.movePosition(QTextCursor::Left, QTextCursor::MoveAnchor, 20);
  editor->setTextCursor(cursor);
  editor->setFocus();
  whole->repaint();
  drainMain();
  bool typing = true;
  for (auto _ : state) {
    QKeyEvent press(QEvent::KeyPress, typing ? Qt::Key_X : Qt::Key_Backspace, Qt::NoModifier,
                    typing ? QStringLiteral("x") : QString());
    QCoreApplication::sendEvent(editor, &press);
    drainMain();
    whole->repaint();
    typing = !typing;
  }
}


// The size the query view gives its editor, for the bare editor to show as many lines; none
// before BM_KeystrokeQueryView ran.
QSize g_queryEditorSize;

void BM_KeystrokeBareEditor(benchmark::State& state) {
  auto* editor = new SQLEditor(DocBench::queryEditorOptions());
  QMainWindow window;
  window.setCentralWidget(editor);
  window.resize(g_queryEditorSize.isValid() ? g_queryEditorSize : QSize(1000, 700));
  window.show();
  editor->setExternalEditTick(1);
  editor->setText(DocBench::script());
  drainMain();
  keystrokes(state, editor, editor);
}

void BM_KeystrokeQueryView(benchmark::State& state) {
  AppModel model(offlineDependencies());
  seedQueryTabs(model, {{"q", "Report", DocBench::script()}});
  auto* view = new QueryView(model, "q", nullptr);
  QMainWindow window;
  window.setCentralWidget(view);
  window.resize(1000, 700);
  window.show();
  drainMain();
  if (!view->editor()) {
    state.SkipWithError("the query view did not build its editor");
    return;
  }
  g_queryEditorSize = view->editor()->size();
  keystrokes(state, view->editor(), view);
}

// Subscriber calls per keystroke of the last BM_KeystrokeAmongTabs run; -1 before it ran.
double g_callsPerKeystroke = -1;

void BM_KeystrokeAmongTabs(benchmark::State& state) {
  constexpr int kOtherTabs = 20;
  AppModel model(offlineDependencies());
  QList<QueryTabSeed> seeds{{"q", "q", DocBench::script()}};
  for (int i = 0; i < kOtherTabs; ++i) {
    const QString id = QStringLiteral("other%1").arg(i);
    seeds.append({id, id, QStringLiteral("SELECT 1;\nSELECT 2;\n")});
  }
  QStringList ids;
  for (const auto& seed : seeds) ids.append(seed.id);
  seedQueryTabs(model, seeds);
  // The tab switcher keeps the views of open tabs; the typed tab's is the one shown.
  auto* stack = new QStackedWidget;
  QueryView* typed = nullptr;
  for (const auto& id : ids) {
    auto* view = new QueryView(model, id, nullptr);
    stack->addWidget(view);
    if (id == QStringLiteral("q")) typed = view;
  }
  stack->setCurrentWidget(typed);
  QMainWindow window;
  window.setCentralWidget(stack);
  window.resize(1000, 700);
  window.show();
  drainMain();
  if (!typed->editor()) {
    state.SkipWithError("the query view did not build its editor");
    return;
  }
  const std::uint64_t before = WendriftKit::detail::handlerCallCount();
  keystrokes(state, typed->editor(), typed);
  const std::uint64_t calls = WendriftKit::detail::handlerCallCount() - before;
  g_callsPerKeystroke = state.iterations() > 0 ? double(calls) / double(state.iterations()) : -1;
  state.counters["calls_per_key"] = g_callsPerKeystroke;
}

// The query view first: the bare editor takes the size of its editor.
WENDRIFT_BENCHMARK(BM_KeystrokeQueryView)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
WENDRIFT_BENCHMARK(BM_KeystrokeBareEditor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
WENDRIFT_BENCHMARK(BM_KeystrokeAmongTabs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

class Summary : public MeanReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double bare = value("BM_KeystrokeBareEditor");
    const double view = value("BM_KeystrokeQueryView");
    if (g_callsPerKeystroke >= 0) {
      std::printf("\nsubscriber calls per keystroke, 1 MB tab with 20 other query tabs open: %.1f\n",
                  g_callsPerKeystroke);
    }
    if (bare < 0 || view < 0) return;
    const double difference = view - bare;
    std::printf("\nkeystroke, whole query view vs bare editor: %+.3f ms (allowance 2 ms): %s\n", difference,
                difference <= 2.0 ? "within" : "OVER");
    std::printf("run click to the first grid page: printed by query_tab_end_to_end_tests (test server)\n");
  }
};

double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Each key in the middle of the line, its repaint and the main thread's pending work, per key.
struct LongLineFigures {
  double plain = 0, editor = 0, view = 0, highestView = 0;
};

LongLineFigures pairedLongLine(int rounds, int keysPerRound) {
  using Clock = std::chrono::steady_clock;
  const QString line = DocBench::longLine();
  AppModel model(offlineDependencies());
  seedQueryTabs(model, {{"q", "Long", line}});
  auto* view = new QueryView(model, "q", nullptr);
  QMainWindow viewWindow;
  viewWindow.setCentralWidget(view);
  viewWindow.resize(1000, 700);
  viewWindow.show();
  drainMain();
  if (!view->editor()) return {};
  const QSize editorSize = view->editor()->size();
  auto* plain = new QPlainTextEdit;
  plain->setLineWrapMode(QPlainTextEdit::NoWrap);
  plain->setFont(ThemeHolder::shared().monoNSFont(13));
  plain->setPlainText(line);
  QMainWindow plainWindow;
  plainWindow.setCentralWidget(plain);
  plainWindow.resize(editorSize);
  plainWindow.show();
  auto* editor = new SQLEditor(DocBench::queryEditorOptions());
  editor->setExternalEditTick(1);
  editor->setText(line);
  QMainWindow editorWindow;
  editorWindow.setCentralWidget(editor);
  editorWindow.resize(editorSize);
  editorWindow.show();
  drainMain();
  auto batch = [&](QPlainTextEdit* target, QWidget* whole) {
    target->activateWindow();
    target->setFocus();
    QTextCursor cursor = target->textCursor();
    cursor.setPosition(500'000);
    target->setTextCursor(cursor);
    target->ensureCursorVisible();
    drainMain();
    whole->repaint();
    const auto start = Clock::now();
    for (int k = 0; k < keysPerRound; ++k) {
      const bool typing = k % 2 == 0;
      QKeyEvent press(QEvent::KeyPress, typing ? Qt::Key_X : Qt::Key_Backspace, Qt::NoModifier,
                      typing ? QStringLiteral("x") : QString());
      QCoreApplication::sendEvent(target, &press);
      drainMain();
      whole->repaint();
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / keysPerRound;
  };
  std::vector<double> plainTimes, editorTimes, viewTimes;
  // The plain view takes seconds a key: a profile of the app's own views may leave it out.
  const bool withPlain = qEnvironmentVariable("WENDRIFT_BENCH_LONG_LINE_PLAIN") != QStringLiteral("0");
  for (int round = 0; round < rounds; ++round) {
    if (withPlain) plainTimes.push_back(batch(plain, plain));
    editorTimes.push_back(batch(editor, editor));
    viewTimes.push_back(batch(view->editor(), view));
  }
  if (view->editor()->text().size() != line.size()) std::printf("  (the query view's text changed length)\n");
  return {plainTimes.empty() ? -1 : medianOf(plainTimes), medianOf(editorTimes), medianOf(viewTimes),
          *std::max_element(viewTimes.begin(), viewTimes.end())};
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The app's own style (thin overlay scroll bars), as the window runs under.
  installOverlayScrollers();
  WendriftKit::ExecutorScope scope(WendriftKit::MainExecutor::shared());
  benchmark::Initialize(&argc, argv);
  Summary reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double loadBefore = Bench::loadAverage1();
  const char* roundsName = "WENDRIFT_BENCH_LONG_LINE_ROUNDS";
  const int rounds = qEnvironmentVariableIsSet(roundsName) ? std::max(1, qEnvironmentVariableIntValue(roundsName)) : 9;
  const LongLineFigures longLine = pairedLongLine(rounds, 10);
  std::printf("\nkey in a 999,000-unit line, %d rounds of 10 keys, medians: plain QPlainTextEdit %.2f ms, bare "
              "editor %.2f ms, query view %.2f ms (slowest round %.2f ms; target: at most 16 ms) %s; load %.2f to %.2f\n",
              rounds, longLine.plain, longLine.editor, longLine.view, longLine.highestView,
              longLine.view <= 16.0 ? "met" : "MISSED", loadBefore, Bench::loadAverage1());
  benchmark::Shutdown();
  return 0;
}
