// A notebook of 1,000 cells (SQL of 3 to 30 lines, a third with 10 × 8 results, Markdown and
// chart cells between) offscreen at 1380 × 884, beside its baselines in the same run:
// - opening to the first paint, against a plain QScrollArea holding all 1,000 cell views built
//   up front;
// - wheel steps of 120 from top to bottom and back, one per 60 Hz frame, event to painted frame
//   (median and 99th percentile), against the same steps over the baseline;
// - a letter typed in the last cell to its repaint, against a lone cell editor, at 50 and 1,000
//   cells;
// - an insertion and a deletion at cell 500 (of 999 cells, the limit being 1,000), against
//   building that one cell view alone; a reorder is printed.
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

using namespace Wendrift;

namespace {

constexpr int kBenchWidth = 1380;
constexpr int kBenchHeight = 884;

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
        store.cellOutputs.set(cell.id, output);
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
double percentile99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 99 / 100)];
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

// The text and size of the editor typed into, for the lone editor to match.
struct TypedEditor {
  QString text;
  QSize size;
};

double typeInLastCell(Bed& bed, NotebookView& view, int letters = 40, TypedEditor* typed = nullptr) {
  NotebookTableView* table = view.table();
  QString last;
  for (const NotebookCell& cell : bed.model->documentStore().cells("n"))
    if (cell.kind == NotebookCellKind::sql) last = cell.id;
  table->scrollRowToVisible(table->rowIndex(last));
  bed.settle();
  NotebookCellView* card = view.cellView(last);
  if (!card || !card->sqlEditor()) return 0;
  SQLEditor* editor = card->sqlEditor()->editor();
  if (typed) *typed = TypedEditor{editor->toPlainText(), card->sqlEditor()->size()};
  editor->setFocus();
  std::vector<double> times;
  for (int i = 0; i < letters; ++i) {
    QElapsedTimer timer;
    timer.start();
    typeLetter(editor);
    bed.main.runUntilIdle();
    QApplication::processEvents();
    editor->viewport()->repaint();
    times.push_back(timer.nsecsElapsed() / 1e6);
  }
  return median(times);
}

// Insertions of an SQL cell before cell 500 and deletions of it, each to the repainted view; medians
// in milliseconds. A notebook holds at most 1,000 cells, so the last one goes first (untimed):
// each insertion is made, none is refused at the limit. Negative when an insertion did not land.
std::pair<double, double> insertAndDelete(Bed& bed, NotebookView& view, int rounds) {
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
  std::vector<double> inserts, deletes;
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
    if (store.cells("n").size() != before + 1) return {-1, -1};
    if (screenTop() != top) {
      std::printf("the cell at the top moved on screen from %d to %d\n", top, screenTop());
      return {-1, -1};
    }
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
      return {-1, -1};
    }
  }
  if (counting) {
    std::printf("paints per insert and delete:\n");
    for (auto it = counter.byClass.cbegin(); it != counter.byClass.cend(); ++it)
      std::printf("  %s %.2f\n", it.key().constData(), it.value() / double(std::max(1, rounds)));
  }
  return {median(inserts), median(deletes)};
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  installOverlayScrollers();
  std::printf("== notebook: 1,000 cells at %d x %d ==\n", kBenchWidth, kBenchHeight);
  // For a profiler: `typing`, `wheel` or `insert` runs only that part of the notebook view
  // (`typed-insert`: the insertions after typing in the last cell, as in the whole run),
  // `baseline` only the baseline, printing its figure.
  const QByteArray only = argc > 1 ? QByteArray(argv[1]) : QByteArray();
  if (!only.isEmpty() && only != "baseline") {
    Bed bed;
    fill(*bed.model, 1000);
    NotebookView view(*bed.model, "n");
    view.resize(kBenchWidth, kBenchHeight);
    view.show();
    bed.settle();
    if (only == "typed-insert") typeInLastCell(bed, view, 40);
    if (only == "typing") std::printf("typing: %.3f ms\n", typeInLastCell(bed, view, 400));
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
      const auto [inserted, deleted] = insertAndDelete(bed, view, 200);
      std::printf("insert: median %.3f ms, delete: median %.3f ms\n", inserted, deleted);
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
  double typing1000 = 0;
  TypedEditor typed;
  double insertAt500 = 0, deleteAt500 = 0, reorder = 0;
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
    wheel = wheelSteps(*view.table(), bed);
    typing1000 = typeInLastCell(bed, view, 40, &typed);

    std::tie(insertAt500, deleteAt500) = insertAndDelete(bed, view, 40);
    if (insertAt500 < 0) {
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
  double lone = 0, oneCell = 0, typing50 = 0;
  {
    Bed bed;
    fill(*bed.model, 50);
    NotebookView view(*bed.model, "n");
    view.resize(kBenchWidth, kBenchHeight);
    view.show();
    bed.settle();
    typing50 = typeInLastCell(bed, view);

    // The same text at the same size as the cell typed into.
    NotebookSQLEditor editor(typed.text, {});
    editor.resize(typed.size);
    editor.show();
    editor.editor()->setFocus();
    std::vector<double> times;
    for (int i = 0; i < 40; ++i) {
      QElapsedTimer timer;
      timer.start();
      typeLetter(editor.editor());
      bed.main.runUntilIdle();
      QApplication::processEvents();
      editor.editor()->viewport()->repaint();
      times.push_back(timer.nsecsElapsed() / 1e6);
    }
    lone = median(times);

    std::vector<double> builds;
    const NotebookCell cell = bed.model->documentStore().cells("n")[0];
    for (int i = 0; i < 20; ++i) {
      QElapsedTimer timer;
      timer.start();
      QWidget holder;
      auto* layout = new QVBoxLayout(&holder);
      layout->addWidget(new NotebookCellView(*bed.model, "n", cell, Qt::blue, nullptr));
      holder.resize(900, 400);
      holder.show();
      holder.repaint();
      builds.push_back(timer.nsecsElapsed() / 1e6);
    }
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

  std::printf("\nopen: %.1f ms (baseline %.1f ms); memory: %ld KiB (baseline %ld KiB)\n", open, baselineOpen, memory,
              baselineMemory);
  std::printf("wheel: median %.3f ms, p99 %.3f ms over %zu steps (baseline %.3f / %.3f ms over %zu)\n", median(wheel),
              percentile99(wheel), wheel.size(), median(baselineWheel), percentile99(baselineWheel), baselineWheel.size());
  std::printf("typing: %.3f ms at 50 cells, %.3f ms at 1,000 cells, lone editor %.3f ms; the store's edit alone %.3f ms\n",
              typing50, typing1000, lone, storeEdit);
  std::printf("insert at 500: %.3f ms, delete at 500: %.3f ms, one cell view alone %.3f ms; a reorder %.3f ms\n\n",
              insertAt500, deleteAt500, oneCell, reorder);
  report("open to first paint / baseline", open / baselineOpen, 0.25);
  report("wheel step median / baseline", median(wheel) / median(baselineWheel), 1.25);
  report("wheel step p99 / baseline", percentile99(wheel) / percentile99(baselineWheel), 2);
  report("letter typed in cell 1,000 / lone editor", typing1000 / lone, 1.3);
  report("insert at cell 500 / one cell view", insertAt500 / oneCell, 2);
  report("delete at cell 500 / one cell view", deleteAt500 / oneCell, 2);
  return 0;
}
