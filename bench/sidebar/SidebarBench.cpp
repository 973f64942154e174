// Two profiles of 10,000 documents each.
//
// The switch: the application's own window (AppShell::openWindow, its default size, the router
// showing the active document) switches between the two profiles until the window has painted
// what the switch made dirty, with the sidebar shown against the same window with the sidebar
// toggled off the way its own toggle does it (RootView::toggleSidebar). Both sides change the
// active document in the document area the same way; the difference is the sidebar.
//
// The reorder: one document moved (the first to the middle and back) in a window holding the
// sidebar alone, its model notices and the paint included, against the bare AppModel::moveTab;
// its figure is taken in alternated rounds of 100 moves a side, by wall and by CPU time.
//
// "Until painted" is the window's own paint: the posted events and timers run until none is left,
// among them the UpdateRequest with which the backing store paints the dirty region; nothing
// forces a repaint of pixels no change touched. Each case checks once before timing that a
// change did lead to a paint and that nothing was left pending after it.
//
// Earlier versions forced window.repaint() of the whole window every iteration and compared the
// switch against an empty QWidget in a 260 × 800 window: both shown cases then measured a full
// repaint of unchanged pixels, and the hidden side measured nothing the application does. The
// summary prints both ratios beside their allowances (1.5× and 2×), and the full forced repaint
// of the unchanged sidebar window for reference.
#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QListView>
#include <QMainWindow>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <WendriftKit/Executor.h>

#include "../AlternatedRounds.h"
#include "../MeanReporter.h"
#include "../Settle.h"

#include "database/InMemorySecretStore.h"
#include "model/AppModel.h"
#include "shell/AppShell.h"
#include "shell/RootView.h"
#include "shell/SaveFailureDialog.h"
#include "shell/RootWindow.h"
#include "shell/SoftwareUpdateController.h"
#include "shell/windows/WindowState.h"
#include "records/Profile.h"
#include "sidebar/SidebarView.h"
#include "store/Store.h"
#include "../BenchGuard.h"

using namespace Wendrift;

namespace {

using Bench::settle;

constexpr int kDocuments = 10'000;

std::unique_ptr<AppModel> makeModel() {
  AppModel::Dependencies deps;
  deps.secretStore = std::make_shared<InMemorySecretStore>();
  deps.liveBackend = false;
  auto model = std::make_unique<AppModel>(std::move(deps));
  QList<Profile> profiles;
  QHash<QString, QList<SessionTab>> tabs;
  QHash<QString, QString> active;
  for (const char* id : {"a", "b"}) {
    Profile profile;
    profile.id = QString::fromLatin1(id);
    profile.name = profile.id.toUpper();
    profiles.append(profile);
    QList<SessionTab>& list = tabs[profile.id];
    list.reserve(kDocuments);
    for (int i = 0; i < kDocuments; ++i) {
      SessionTab tab;
      tab.id = profile.id + QString::number(i);
      tab.kind = TabKind::notebook;
      tab.title = QStringLiteral("Notebook %1").arg(i);
      list.append(tab);
    }
    active.insert(profile.id, list.first().id);
  }
  model->profiles.set(profiles);
  model->tabsByProfile.set(tabs);
  model->activeTabByProfile.set(active);
  model->activeProfileID.set("a");
  // Profiles set after the launch leave the first run's overlay up, and over it the window paints
  // neither the sidebar nor the documents: the switches would measure a covered window.
  model->onboardingActive.set(false);
  return model;
}

// Counts the paints a change leads to: the window's update requests (its backing-store paints)
// and the paint events of one widget in it.
class PaintCount : public QObject {
 public:
  PaintCount(QWidget* window, QWidget* widget) : m_window(window), m_widget(widget) {
    window->installEventFilter(this);
    if (widget) widget->installEventFilter(this);
  }
  ~PaintCount() override {
    m_window->removeEventFilter(this);
    if (m_widget) m_widget->removeEventFilter(this);
  }
  int windowPaints = 0;
  int widgetPaints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_window && event->type() == QEvent::UpdateRequest) ++windowPaints;
    if (watched == m_widget && event->type() == QEvent::Paint) ++widgetPaints;
    return false;
  }

 private:
  QWidget* m_window;
  QWidget* m_widget;
};

// The change, then the paint it leads to; once, before timing, checked to have painted (the
// widget too when given) and to have left nothing pending.
template <typename Change>
bool checkPaints(benchmark::State& state, QWidget* window, QWidget* widget, Change change) {
  {
    PaintCount count(window, widget);
    change();
    settle();
    if (count.windowPaints == 0 || (widget && count.widgetPaints == 0)) {
      state.SkipWithError("the change painted nothing");
      return false;
    }
  }
  PaintCount after(window, widget);
  settle();
  if (after.windowPaints != 0) {
    state.SkipWithError("a paint was still pending after settling");
    return false;
  }
  return true;
}

// The application's window over the two profiles, its sidebar shown or toggled off.
struct AppWindow {
  std::unique_ptr<AppModel> model = makeModel();
  SoftwareUpdateController updater;
  std::unique_ptr<AppShell> shell;
  RootWindow* window = nullptr;
  explicit AppWindow(bool sidebar) {
    RootView::setShowsLaunchSplash(false);
    shell = std::make_unique<AppShell>(*model, updater);
    window = shell->openWindow();
    settle();
    window->rootView()->toggleSidebar(!sidebar);
    settle();
  }
  QWidget* list() const {
    auto* view = window->findChild<SidebarView*>();
    return view && view->isVisible() ? view->list()->viewport() : nullptr;
  }
};

void switches(benchmark::State& state, bool sidebar) {
  AppWindow w(sidebar);
  bool toB = true;
  const auto change = [&] {
    w.model->switchProfile(toB ? QStringLiteral("b") : QStringLiteral("a"));
    toB = !toB;
  };
  if (!checkPaints(state, w.window, w.list(), change)) return;
  for (auto _ : state) {
    change();
    settle();
  }
}

void BM_SwitchSidebarHidden(benchmark::State& state) { switches(state, false); }
void BM_SwitchSidebarShown(benchmark::State& state) { switches(state, true); }

// The sidebar alone in a window of its width.
struct SidebarWindow {
  std::unique_ptr<AppModel> model = makeModel();
  WindowState state;
  QMainWindow window;
  SidebarView* sidebar = new SidebarView(*model, state);
  SidebarWindow() {
    window.setCentralWidget(sidebar);
    window.resize(260, 800);
    window.show();
    settle();
  }
};

// The first document to the middle and back, one move a step.
struct Reorder {
  AppModel& model;
  bool down = true;
  void step() {
    if (down) {
      model.moveTab(QStringLiteral("a0"), QStringLiteral("a5000"), false);
    } else {
      model.moveTab(QStringLiteral("a0"), QStringLiteral("a1"), true);
    }
    down = !down;
  }
};

void BM_ReorderBareMoveTab(benchmark::State& state) {
  const std::unique_ptr<AppModel> model = makeModel();
  Reorder reorder{*model};
  for (auto _ : state) reorder.step();
}

void BM_ReorderSidebarShown(benchmark::State& state) {
  SidebarWindow w;
  Reorder reorder{*w.model};
  const auto change = [&] { reorder.step(); };
  if (!checkPaints(state, &w.window, w.sidebar->list()->viewport(), change)) return;
  for (auto _ : state) {
    change();
    settle();
  }
}

// The reorder as the summary's figure: 100 shown moves, each to its paint, then 100 bare moves
// on a model of its own, round after round. Each side runs in its own steady state (a bare move
// taken right after each shown one would find its caches emptied by the paint and flatter the
// ratio; the two runs above, one after the other, meet different loads).
void printAlternatedReorder() {
  constexpr int kRounds = 15;
  constexpr int kMoves = 100;
  SidebarWindow w;
  const std::unique_ptr<AppModel> bareModel = makeModel();
  Reorder shown{*w.model};
  Reorder bare{*bareModel};
  const auto shownMoves = [&] {
    for (int move = 0; move < kMoves; ++move) {
      shown.step();
      settle();
    }
  };
  const auto bareMoves = [&] {
    for (int move = 0; move < kMoves; ++move) bare.step();
  };
  shownMoves();
  bareMoves();
  Bench::Ratios ratios;
  double shownMs = 0;
  double bareMs = 0;
  for (int round = 0; round < kRounds; ++round) {
    const Bench::Spent ours = Bench::spentOn(shownMoves);
    const Bench::Spent twin = Bench::spentOn(bareMoves);
    ratios.add(ours, twin);
    shownMs += ours.wall * 1e3 / kMoves / kRounds;
    bareMs += twin.wall * 1e3 / kMoves / kRounds;
  }
  Bench::printLoadAverage("at the alternated reorder");
  std::printf("reorder, mean of the rounds: sidebar shown %.3f ms, bare moveTab %.3f ms\n", shownMs, bareMs);
  ratios.print("reorder, sidebar shown vs bare moveTab", 2.0);
}

// A forced repaint of every pixel of the unchanged sidebar window: what the earlier versions
// added to each shown iteration. For reference only; no change pays it.
void BM_ForcedRepaintSidebarAlone(benchmark::State& state) {
  SidebarWindow w;
  for (auto _ : state) {
    w.window.repaint();
  }
}

WENDRIFT_BENCHMARK(BM_SwitchSidebarHidden)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
WENDRIFT_BENCHMARK(BM_SwitchSidebarShown)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
WENDRIFT_BENCHMARK(BM_ReorderBareMoveTab)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
WENDRIFT_BENCHMARK(BM_ReorderSidebarShown)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
WENDRIFT_BENCHMARK(BM_ForcedRepaintSidebarAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// Both ratios beside their allowances, of the mean real time and, as the machine may be shared,
// of the main thread's CPU time too.
class Summary : public MeanReporter {
 public:
  void ratio(const char* what, const std::string& shown, const std::string& base, double allowance) const {
    const double a = value(shown);
    const double b = value(base);
    if (a < 0 || b <= 0) return;
    std::printf("%s: %.3f ms vs %.3f ms = %.2fx (allowance %.1fx): %s; CPU %.3f ms vs %.3f ms = %.2fx\n", what, a, b,
                a / b, allowance, a / b <= allowance ? "within" : "OVER", cpuValue(shown), cpuValue(base), cpuValue(shown) / cpuValue(base));
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n");
    ratio("profile switch, sidebar shown vs hidden", "BM_SwitchSidebarShown", "BM_SwitchSidebarHidden", 1.5);
    ratio("reorder, sidebar shown vs bare moveTab, the runs above one after the other", "BM_ReorderSidebarShown",
          "BM_ReorderBareMoveTab", 2.0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  WendriftKit::ExecutorScope scope(WendriftKit::MainExecutor::shared());
  benchmark::Initialize(&argc, argv);
  Summary reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  try {
    printAlternatedReorder();
  } catch (const std::exception& error) {
    std::printf("the alternated reorder failed: %s\n", error.what());
  }
  benchmark::Shutdown();
  return 0;
}
