// A notebook of 1,000 cells (SQL of 3 to 30 lines, a third with 10 × 8 results, Markdown and
// chart cells between) offscreen at 1380 × 884, beside its baselines in the same run:
// - opening to the first paint, against a plain QScrollArea holding all 1,000 cell views built
//   up front;
// - wheel steps of 120 from top to bottom and back, one per 60 Hz frame, event to painted frame
//   (median and 99th percentile), against the same steps over the baseline;
// - a letter typed in the last of 1,000 cells to its repaint, against a lone cell editor holding
//   the same text, in turns (a letter typed at 50 cells is printed);
// - an insertion and a deletion at cell 500 (of 999 cells, the limit being 1,000), against
//   building one cell view alone, taken in turns with them; a reorder is printed.
// Everything runs under the app's own style (thin overlay scroll bars), as the window does.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QKeyEvent>
#include <QPointer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include "database/InMemorySecretStore.h"
#include "documents/DocumentStore.h"
#include "documents/notebook/NotebookCellView.h"
#include "documents/notebook/NotebookTableView.h"
#include "documents/notebook/NotebookView.h"
#include "editor/NotebookSQLEditor.h"
#include "model/AppModel.h"
#include "store/Store.h"
#include "ui/KitTiming.h"
#include "ui/OverlayScrollStyle.h"
#include "../BenchGuard.h"

using namespace Wendrift;

namespace {

constexpr int kBenchWidth = 1380;
constexpr int kBenchHeight = 884;
// Letters typed in cell 1,000 and in the lone editor, in turns: so many blocks of so many letters
// each (the ratio is taken block by block, so that a change of load between blocks cancels).
constexpr int kLetterBlocks = 40;
constexpr int kLettersPerBlock = 20;

struct Bed {
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope{main};
  WendriftKit::ManualClock clock;
  std::unique_ptr<AppModel> model;

  Bed() {
    KitTiming::setClock(&clock);
    AppModel::Dependencies deps;
    deps.secretStore = std::make_shared<InMemorySecretStore>();
    deps.liveBackend = false;
    deps.clock = &clock;
    model = std::make_unique<AppModel>(std::move(deps));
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
  }
  ~Bed() {
    model.reset();
    clock.advance(std::chrono::hours(1));
    main.runUntilIdle();
    KitTiming::setClock(nullptr);
  }
  void settle() {
    clock.advance(std::chrono::milliseconds(200));
    main.runUntilIdle();
    QApplication::processEvents();
  }
};

QueryResult benchRows() {
  QueryResult result;
  for (int c = 0; c < 8; ++c) result.columns << QStringLiteral("column_%1").arg(c);
  for (int r = 0; r < 10; ++r) {
    QStringList row;
    for (int c = 0; c < 8; ++c) row << QString::number(r * 31 + c * 7);
    result.rows << row;
  }
  result.totalRows = 10;
  return result;
}

void fill(AppModel& model, int count) {
  QList<NotebookCell> cells;
  auto& store = model.documentStore();
  for (int i = 0; i < count; ++i) {
    NotebookCell cell;
    cell.id = QStringLiteral("cell-%1").arg(i);
    cell.ordinal = i + 1;
    if (i % 7 == 3) {
      cell.kind = NotebookCellKind::markdown;
      cell.source = QStringLiteral("## Note %1\n\nSome *notes* about the query above, with a [link](https://example.org).").arg(i);
    } else if (i % 11 == 5) {
      cell.kind = NotebookCellKind::chart;
      cell.source = QStringLiteral("{}");
    } else {
      QStringList lines{QStringLiteral("select id, name, amount")};
      const int extra = 2 + (i * 13) % 28;
      for (int k = 0; k < extra; ++k) lines << QStringLiteral("  , column_%1 * %2 as c%1").arg(k).arg(i);
      lines << QStringLiteral("from orders where id > %1").arg(i);
      cell.source = lines.mid(0, std::min<qsizetype>(lines.size(), 30)).join(u'\n');
      if (i % 3 == 0) {
        CellOutput output;
        output.executionCount = i + 1;
        output.statements = {StatementResult{1, benchRows(), {}, 0.01, false, {}, "SELECT"}};
        store.runs().cellOutputs.set(cell.id, output);
      }
    }
    cells << cell;
  }
  store.documentsByTab.modify([&](auto& documents) { documents.insert("n", Document{Document::Role::notebook, cells}); });
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
double percentile(std::vector<double> v, int p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * static_cast<size_t>(p) / 100)];
}

long residentKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  return 0;
}

// Wheel steps over `area` until its bar stops moving, then back; each step's event to its
// painted frame, in milliseconds.
// Counts the paints of cell views, for a profiler's run.
struct PaintCounter : QObject {
  int paints = 0;
  bool on = false;
  QMap<QByteArray, int> byClass;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (on && event->type() == QEvent::Paint) {
      byClass[watched->metaObject()->className()] += 1;
      if (auto* cell = qobject_cast<NotebookCellView*>(watched)) {
        ++paints;
        if (qEnvironmentVariableIsSet("NOTEBOOK_BENCH_TRACE") && cell->window()) {
          const QRect r = static_cast<QPaintEvent*>(event)->rect();
          std::printf("    paint %s at %d: %d,%d %dx%d\n", qPrintable(cell->cell().id),
                      cell->mapTo(cell->window(), QPoint()).y(), r.x(), r.y(), r.width(), r.height());
        }
      }
    }
    return false;
  }
};

std::vector<double> wheelSteps(QAbstractScrollArea& area, Bed& bed) {
  std::vector<double> times;
  PaintCounter counter;
  const bool counting = qEnvironmentVariableIsSet("NOTEBOOK_BENCH_COUNT_PAINTS");
  if (counting) qApp->installEventFilter(&counter);
  for (int direction : {-120, 120}) {
    for (int guard = 0; guard < 100000; ++guard) {
      const int before = area.verticalScrollBar()->value();
      const QPointF at(area.viewport()->width() / 2.0, area.viewport()->height() / 2.0);
      QWheelEvent wheel(at, area.viewport()->mapToGlobal(at), QPoint(), QPoint(0, direction), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QElapsedTimer timer;
      timer.start();
      QCoreApplication::sendEvent(area.viewport(), &wheel);
      counter.on = true;
      area.viewport()->repaint();
      counter.on = false;
      times.push_back(timer.nsecsElapsed() / 1e6);
      bed.main.runUntilIdle();
      QApplication::processEvents();
      if (area.verticalScrollBar()->value() == before) break;
    }
  }
  if (counting) {
    std::printf("cell view paints per step: %.2f\n", counter.paints / double(std::max<size_t>(1, times.size())));
    for (auto it = counter.byClass.cbegin(); it != counter.byClass.cend(); ++it)
      std::printf("  %s %.2f\n", it.key().constData(), it.value() / double(std::max<size_t>(1, times.size())));
  }
  return times;
}

void typeLetter(QWidget* target) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  QCoreApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  QCoreApplication::sendEvent(target, &release);
}

void report(const char* what, double ratio, double target) {
  std::printf("%-64s %8.3fx  (target <= %gx)  %s\n", what, ratio, target, ratio <= target ? "ok" : "MISSED");
}

// The last SQL cell's card, scrolled to and built with its neighbours; none without an editor.
NotebookCellView* lastSQLCard(Bed& bed, NotebookView& view) {
  NotebookTableView* table = view.table();
  QString last;
  for (const NotebookCell& cell : bed.model->documentStore().cells("n"))
    if (cell.kind == NotebookCellKind::sql) last = cell.id;
  table->scrollRowToVisible(table->rowIndex(last));
  bed.settle();
  // The rows within a screen of the new place are built one per idle turn: done before the
  // first letter, so that no letter's time holds a neighbour's build.
  table->buildPendingRows();
  bed.settle();
  NotebookCellView* card = view.cellView(last);
  return card && card->sqlEditor() ? card : nullptr;
}

// A key sent to `editor` and what it leaves to do, to the repainted editor; in milliseconds.
double sendKey(Bed& bed, SQLEditor* editor, Qt::Key key) {
  QElapsedTimer timer;
  timer.start();
  if (key == Qt::Key_A) {
    typeLetter(editor);
  } else {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(editor, &press);
  }
  bed.main.runUntilIdle();
  QApplication::processEvents();
  editor->viewport()->repaint();
  return timer.nsecsElapsed() / 1e6;
}

double typeInLastCell(Bed& bed, NotebookView& view, int letters = 40) {
  NotebookCellView* card = lastSQLCard(bed, view);
  if (!card) return 0;
  SQLEditor* editor = card->sqlEditor()->editor();
  editor->setFocus();
  std::vector<double> times;
  for (int i = 0; i < letters; ++i) times.push_back(sendKey(bed, editor, Qt::Key_A));
  return median(times);
}

// Letters typed in turns into the last cell of `view` and into a lone cell editor holding the
// same text at the same size, in blocks of `block` letters each, so that the load of the machine
// falls alike on both. Each letter is timed from its key to its repainted line and taken back by an
// untimed Backspace, so every letter meets the same line. Per block: the median of each and their
// ratio; the figure is the median of the blocks' ratios, with its spread.
struct LetterPairs {
  std::vector<double> notebook, lone, ratios;
};
// For a profiler: one of the two alone, in the same blocks.
enum class Typed { both, notebook, lone };

LetterPairs typeInTurns(Bed& bed, NotebookView& view, int blocks, int block, Typed only = Typed::both) {
  LetterPairs out;
  NotebookCellView* card = lastSQLCard(bed, view);
  if (!card) return out;
  SQLEditor* typed = card->sqlEditor()->editor();
  NotebookSQLEditor lone(typed->toPlainText(), {});
  lone.resize(card->sqlEditor()->size());
  lone.show();
  bed.settle();
  const auto focus = [&](SQLEditor* editor) {
    editor->window()->activateWindow();
    QApplication::setActiveWindow(editor->window());
    editor->setFocus();
    QTextCursor cursor = editor->textCursor();
    cursor.movePosition(QTextCursor::End);
    editor->setTextCursor(cursor);
    bed.settle();
    editor->viewport()->repaint();
  };
  const auto letters = [&](SQLEditor* editor) {
    std::vector<double> times;
    for (int i = 0; i < block; ++i) {
      times.push_back(sendKey(bed, editor, Qt::Key_A));
      (void)sendKey(bed, editor, Qt::Key_Backspace);
    }
    return times;
  };
  for (int b = 0; b < blocks; ++b) {
    // Which goes first alternates, so that neither always follows the other's focus change.
    double inNotebook = 0, alone = 0;
    for (const bool notebookTurn : {b % 2 == 0, b % 2 != 0}) {
      if (only == (notebookTurn ? Typed::lone : Typed::notebook)) continue;
      SQLEditor* editor = notebookTurn ? typed : lone.editor();
      focus(editor);
      const std::vector<double> times = letters(editor);
      std::vector<double>& all = notebookTurn ? out.notebook : out.lone;
      all.insert(all.end(), times.begin(), times.end());
      (notebookTurn ? inNotebook : alone) = median(times);
    }
    if (alone > 0) out.ratios.push_back(inNotebook / alone);
  }
  return out;
}

// The baseline of an insertion: one cell view built alone in a window of its own and painted, in
// milliseconds. The events its window leaves behind are handled after the timing.
double oneCellView(Bed& bed, const NotebookCell& cell) {
  double ms = 0;
  {
    QElapsedTimer timer;
    timer.start();
    QWidget holder;
    auto* layout = new QVBoxLayout(&holder);
    layout->addWidget(new NotebookCellView(*bed.model, "n", cell, Qt::blue, nullptr));
    holder.resize(900, 400);
    holder.show();
    holder.repaint();
    ms = timer.nsecsElapsed() / 1e6;
  }
  bed.main.runUntilIdle();
  QApplication::processEvents();
  return ms;
}

// Medians in milliseconds of insertions at cell 500, their deletions and the one-cell baseline
// built between them; negative when an insertion did not land.
struct InsertFigures {
  double insert = -1, erase = -1, oneCell = -1;
};

// Insertions of an SQL cell before cell 500 and deletions of it, each to the repainted view, each
// step followed by the one-cell baseline: taken in turns, a change of the machine's load between
// the phases of a run reaches both sides alike. A notebook holds at most 1,000 cells, so the last
// one goes first (untimed): each insertion is made, none is refused at the limit.
InsertFigures insertAndDelete(Bed& bed, NotebookView& view, int rounds) {
  auto& store = bed.model->documentStore();
  if (store.cells("n").size() >= DocumentStore::kCellLimit) store.deleteCell(store.cells("n").last().id, "n");
  const QString at500 = store.cells("n")[500].id;
  view.table()->scrollRowToVisible(500);
  bed.settle();
  const qsizetype before = store.cells("n").size();
  // The cell at the top of the screen stays where it is through every insertion and deletion
  // above it (the scroll position moves by what changes above, the screen does not).
  // (Its view is held from here: asking the view for it between the steps would build the
  // view's id index, which the next step then frees inside its timing.)
  const QPointer<NotebookCellView> card = view.cellView(at500);
  const auto screenTop = [&] { return card ? card->mapTo(&view, QPoint()).y() : -1; };
  const int top = screenTop();
  const NotebookCell baselineCell = store.cells("n").first();
  std::vector<double> inserts, deletes, oneCells;
  PaintCounter counter;
  const bool counting = qEnvironmentVariableIsSet("NOTEBOOK_BENCH_COUNT_PAINTS");
  if (counting) {
    qApp->installEventFilter(&counter);
    counter.on = true;
  }
  for (int i = 0; i < rounds; ++i) {
    QElapsedTimer timer;
    timer.start();
    if (qEnvironmentVariableIsSet("NOTEBOOK_BENCH_TRACE"))
      std::printf("  insert (top %lld, builds %d)\n", static_cast<long long>(view.table()->scrollOffset()),
                  view.table()->stats().builds);
    const NotebookCell added = store.insertCell(NotebookCellKind::sql, "n", std::nullopt, at500);
    bed.main.runUntilIdle();
    QApplication::processEvents();
    view.repaint();
    inserts.push_back(timer.nsecsElapsed() / 1e6);
    if (store.cells("n").size() != before + 1) return {};
    if (screenTop() != top) {
      std::printf("the cell at the top moved on screen from %d to %d\n", top, screenTop());
      return {};
    }
    oneCells.push_back(oneCellView(bed, baselineCell));
    if (qEnvironmentVariableIsSet("NOTEBOOK_BENCH_TRACE"))
      std::printf("  delete (top %lld, builds %d)\n", static_cast<long long>(view.table()->scrollOffset()),
                  view.table()->stats().builds);
    timer.restart();
    store.deleteCell(added.id, "n");
    bed.main.runUntilIdle();
    QApplication::processEvents();
    view.repaint();
    deletes.push_back(timer.nsecsElapsed() / 1e6);
    if (store.cells("n").size() != before || screenTop() != top) {
      std::printf("the deletion did not land, or the cell at the top moved on screen (%d to %d)\n", top, screenTop());
      return {};
    }
    oneCells.push_back(oneCellView(bed, baselineCell));
  }
  if (counting) {
    std::printf("paints per insert and delete:\n");
    for (auto it = counter.byClass.cbegin(); it != counter.byClass.cend(); ++it)
      std::printf("  %s %.2f\n", it.key().constData(), it.value() / double(std::max(1, rounds)));
  }
  return {median(inserts), median(deletes), median(oneCells)};
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  installOverlayScrollers();
  std::printf("== notebook: 1,000 cells at %d x %d ==\n", kBenchWidth, kBenchHeight);
  // For a profiler: `typing`, `wheel` or `insert` runs only that part of the notebook view
  // (`typed-insert`: the insertions after typing in the last cell, as in the whole run;
  // `letters-notebook` and `letters-lone`: one side of the letters typed in turns),
  // `baseline` only the baseline, printing its figure; `editing` the typing, insertion and
  // deletion figures of the whole run and their lone pieces, without the plain scroll area and
  // the wheel steps.
  const QByteArray only = argc > 1 ? QByteArray(argv[1]) : QByteArray();
  const bool editingOnly = only == "editing";
  if (!only.isEmpty() && only != "baseline" && !editingOnly) {
    Bed bed;
    fill(*bed.model, 1000);
    NotebookView view(*bed.model, "n");
    view.resize(kBenchWidth, kBenchHeight);
    view.show();
    bed.settle();
    if (only == "typed-insert") typeInLastCell(bed, view, 40);
    if (only == "typing") std::printf("typing: %.3f ms\n", typeInLastCell(bed, view, 400));
    // A letter and its Backspace, as in the whole run, in cell 1,000 or in the lone editor only.
    if (only == "letters-notebook" || only == "letters-lone") {
      const LetterPairs letters = typeInTurns(bed, view, kLetterBlocks, kLettersPerBlock,
                                              only == "letters-lone" ? Typed::lone : Typed::notebook);
      std::printf("letters: median %.3f ms\n", median(only == "letters-lone" ? letters.lone : letters.notebook));
    }
    if (qEnvironmentVariableIsSet("NOTEBOOK_BENCH_COUNT_PAINTS")) {
      QWidget* vp = view.table()->viewport();
      const QRect vr(vp->mapTo(&view, QPoint()), vp->size());
      for (QWidget* w : view.findChildren<QWidget*>()) {
        if (!w->isVisible() || w == vp || vp->isAncestorOf(w) || w->isAncestorOf(vp)) continue;
        const QRect r(w->mapTo(&view, QPoint()), w->size());
        if (r.intersects(vr)) std::printf("overlaps: %s %s %d,%d %dx%d\n", w->metaObject()->className(), qPrintable(w->objectName()), r.x(), r.y(), r.width(), r.height());
      }
    }
    if (only == "wheel") std::printf("wheel: median %.3f ms\n", median(wheelSteps(*view.table(), bed)));
    if (only == "insert" || only == "typed-insert") {
      const InsertFigures figures = insertAndDelete(bed, view, 200);
      std::printf("insert: median %.3f ms, delete: median %.3f ms, one cell view %.3f ms\n", figures.insert,
                  figures.erase, figures.oneCell);
    }
    return 0;
  }

  // ---- Baseline: every cell view built up front in a plain scroll area ----
  double baselineOpen = 0;
  std::vector<double> baselineWheel;
  long baselineMemory = 0;
  if (only.isEmpty() || only == "baseline") {
    Bed bed;
    fill(*bed.model, 1000);
    const long before = residentKiB();
    QElapsedTimer timer;
    timer.start();
    QScrollArea area;
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    for (const NotebookCell& cell : bed.model->documentStore().cells("n"))
      layout->addWidget(new NotebookCellView(*bed.model, "n", cell, Qt::blue, nullptr));
    area.setWidget(column);
    area.setWidgetResizable(true);
    area.resize(kBenchWidth, kBenchHeight);
    area.show();
    area.viewport()->repaint();
    baselineOpen = timer.nsecsElapsed() / 1e6;
    baselineMemory = residentKiB() - before;
    baselineWheel = wheelSteps(area, bed);
    if (!only.isEmpty()) {
      std::printf("baseline wheel: median %.3f ms\n", median(baselineWheel));
      return 0;
    }
  }

  // ---- The notebook view ----
  double open = 0;
  std::vector<double> wheel;
  long memory = 0;
  LetterPairs letters;
  InsertFigures at500Figures;
  double reorder = 0;
  {
    Bed bed;
    fill(*bed.model, 1000);
    const long before = residentKiB();
    QElapsedTimer timer;
    timer.start();
    NotebookView view(*bed.model, "n");
    view.resize(kBenchWidth, kBenchHeight);
    view.show();
    QApplication::processEvents();
    view.repaint();
    open = timer.nsecsElapsed() / 1e6;
    bed.settle();
    memory = residentKiB() - before;
    if (!editingOnly) wheel = wheelSteps(*view.table(), bed);
    letters = typeInTurns(bed, view, kLetterBlocks, kLettersPerBlock);
    if (letters.ratios.empty()) {
      std::printf("the last cell has no editor to type into\n");
      return 1;
    }

    at500Figures = insertAndDelete(bed, view, 40);
    if (at500Figures.insert < 0) {
      std::printf("an insertion at cell 500 did not land or moved what is on screen\n");
      return 1;
    }
    auto& store = bed.model->documentStore();
    const QString at500 = store.cells("n")[500].id;
    timer.restart();
    store.moveCell(at500, 10, "n");
    bed.main.runUntilIdle();
    QApplication::processEvents();
    view.repaint();
    reorder = timer.nsecsElapsed() / 1e6;
  }

  // ---- Lone pieces ----
  double oneCell = 0, typing50 = 0;
  {
    Bed bed;
    fill(*bed.model, 50);
    NotebookView view(*bed.model, "n");
    view.resize(kBenchWidth, kBenchHeight);
    view.show();
    bed.settle();
    typing50 = typeInLastCell(bed, view);

    std::vector<double> builds;
    const NotebookCell cell = bed.model->documentStore().cells("n")[0];
    for (int i = 0; i < 20; ++i) builds.push_back(oneCellView(bed, cell));
    oneCell = median(builds);
  }

  // The document store's own share of a keystroke: the same edit of the last cell with no view.
  double storeEdit = 0;
  {
    Bed bed;
    fill(*bed.model, 1000);
    auto& store = bed.model->documentStore();
    const NotebookCell last = store.cells("n").last();
    QString text = last.source;
    std::vector<double> times;
    for (int i = 0; i < 40; ++i) {
      text += u'a';
      QElapsedTimer timer;
      timer.start();
      store.updateCellSource(last.id, text, "n", false);
      bed.main.runUntilIdle();
      QApplication::processEvents();
      times.push_back(timer.nsecsElapsed() / 1e6);
    }
    storeEdit = median(times);
  }

  if (!editingOnly) {
    std::printf("\nopen: %.1f ms (baseline %.1f ms); memory: %ld KiB (baseline %ld KiB)\n", open, baselineOpen, memory,
                baselineMemory);
    std::printf("wheel: median %.3f ms, p99 %.3f ms over %zu steps (baseline %.3f / %.3f ms over %zu)\n", median(wheel),
                percentile(wheel, 99), wheel.size(), median(baselineWheel), percentile(baselineWheel, 99),
                baselineWheel.size());
  }
  std::printf("typing: %.3f ms at 50 cells; the store's edit alone %.3f ms\n", typing50, storeEdit);
  std::printf("letters in turns (%zu + %zu): cell 1,000 median %.3f ms (p10 %.3f, p90 %.3f), lone editor %.3f ms "
              "(p10 %.3f, p90 %.3f)\n",
              letters.notebook.size(), letters.lone.size(), median(letters.notebook), percentile(letters.notebook, 10),
              percentile(letters.notebook, 90), median(letters.lone), percentile(letters.lone, 10),
              percentile(letters.lone, 90));
  std::printf("  ratio over %zu blocks: median %.3f, p10 %.3f, p90 %.3f, min %.3f, max %.3f\n", letters.ratios.size(),
              median(letters.ratios), percentile(letters.ratios, 10), percentile(letters.ratios, 90),
              percentile(letters.ratios, 0), percentile(letters.ratios, 100));
  std::printf("insert at 500: %.3f ms, delete at 500: %.3f ms, one cell view between them %.3f ms (alone, in a "
              "notebook of 50: %.3f ms); a reorder %.3f ms\n\n",
              at500Figures.insert, at500Figures.erase, at500Figures.oneCell, oneCell, reorder);
  if (!editingOnly) {
    report("open to first paint / baseline", open / baselineOpen, 0.25);
    report("wheel step median / baseline", median(wheel) / median(baselineWheel), 1.25);
    report("wheel step p99 / baseline", percentile(wheel, 99) / percentile(baselineWheel, 99), 2);
  }
  report("letter typed in cell 1,000 / lone editor (median of blocks)", median(letters.ratios), 1.3);
  report("insert at cell 500 / one cell view, in turns", at500Figures.insert / at500Figures.oneCell, 2);
  report("delete at cell 500 / one cell view, in turns", at500Figures.erase / at500Figures.oneCell, 2);
  return 0;
}
