// Two profiles of 10,000 documents each. A switch between them until the window has repainted,
// with the sidebar shown against the same window without it; a reorder of one document (its
// notices and the repaint included) against the bare AppModel::moveTab. The summary prints both
// ratios beside their allowances (1.5× and 2×), and a repaint of the unchanged window, the part of
// both that no list work can remove.
#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <WendriftKit/Executor.h>

#include "../MeanReporter.h"

#include "database/InMemorySecretStore.h"
#include "model/AppModel.h"
#include "shell/WindowState.h"
#include "sidebar/Profile.h"
#include "sidebar/SidebarView.h"
#include "store/Store.h"

using namespace Wendrift;

namespace {

constexpr int kDocuments = 10'000;

void drainMain() {
  for (int i = 0; i < 4; ++i) {
    while (WendriftKit::MainExecutor::shared().drain() > 0) {
    }
    QCoreApplication::processEvents();
  }
}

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
  return model;
}

struct Window {
  std::unique_ptr<AppModel> model = makeModel();
  WindowState state;
  QMainWindow window;
  explicit Window(bool sidebar) {
    auto* content = sidebar ? static_cast<QWidget*>(new SidebarView(*model, state)) : new QWidget;
    window.setCentralWidget(content);
    window.resize(260, 800);
    window.show();
    drainMain();
    window.repaint();
  }
};

void switches(benchmark::State& state, bool sidebar) {
  Window w(sidebar);
  bool toB = true;
  for (auto _ : state) {
    w.model->switchProfile(toB ? QStringLiteral("b") : QStringLiteral("a"));
    drainMain();
    w.window.repaint();
    toB = !toB;
  }
}

void BM_SwitchSidebarHidden(benchmark::State& state) { switches(state, false); }
void BM_SwitchSidebarShown(benchmark::State& state) { switches(state, true); }

// The first document to the middle and back, one move an iteration.
void reorders(benchmark::State& state, bool sidebar) {
  std::optional<Window> w;
  std::unique_ptr<AppModel> bare;
  AppModel* model = nullptr;
  if (sidebar) {
    w.emplace(true);
    model = w->model.get();
  } else {
    bare = makeModel();
    model = bare.get();
  }
  bool down = true;
  for (auto _ : state) {
    if (down) {
      model->moveTab(QStringLiteral("a0"), QStringLiteral("a5000"), false);
    } else {
      model->moveTab(QStringLiteral("a0"), QStringLiteral("a1"), true);
    }
    if (sidebar) {
      drainMain();
      w->window.repaint();
    }
    down = !down;
  }
}

// What a repaint of the window costs with nothing changed: the floor under both shown cases.
void BM_RepaintSidebarAlone(benchmark::State& state) {
  Window w(true);
  for (auto _ : state) {
    drainMain();
    w.window.repaint();
  }
}

void BM_ReorderBareMoveTab(benchmark::State& state) { reorders(state, false); }
void BM_ReorderSidebarShown(benchmark::State& state) { reorders(state, true); }

BENCHMARK(BM_SwitchSidebarHidden)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_SwitchSidebarShown)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_RepaintSidebarAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ReorderBareMoveTab)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ReorderSidebarShown)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

class Summary : public MeanReporter {
 public:
  void ratio(const char* what, const std::string& shown, const std::string& base, double allowance) const {
    const double a = value(shown);
    const double b = value(base);
    if (a < 0 || b <= 0) return;
    std::printf("%s: %.3f ms vs %.3f ms = %.2fx (allowance %.1fx): %s\n", what, a, b, a / b, allowance,
                a / b <= allowance ? "within" : "OVER");
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n");
    ratio("profile switch, sidebar shown vs hidden", "BM_SwitchSidebarShown", "BM_SwitchSidebarHidden", 1.5);
    ratio("reorder, sidebar shown vs bare moveTab", "BM_ReorderSidebarShown", "BM_ReorderBareMoveTab", 2.0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  WendriftKit::ExecutorScope scope(WendriftKit::MainExecutor::shared());
  benchmark::Initialize(&argc, argv);
  Summary reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
