// The settings page.
//
// Trash: the section opened over 10,000 trashed tabs and its list scrolled to the end (rows
// derived, first paint, the paint at the end), against a QListView of 10,000 plain rows shown
// and scrolled the same way (target: at most 1.5×).
//
// Theme: one palette change in the application's window with the settings tab in front on
// Appearance (it rebuilds and repaints), against the same change with a query tab in front and
// the settings tab behind it (target: at most 2×).
#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include <WendriftKit/Executor.h>

#include "../RatioReporter.h"
#include "../Settle.h"

#include "database/InMemorySecretStore.h"
#include "model/AppModel.h"
#include "model/AppearanceService.h"
#include "settings/views/SettingsView.h"
#include "shell/AppShell.h"
#include "shell/RootView.h"
#include "shell/SaveFailureDialog.h"
#include "shell/RootWindow.h"
#include "shell/SoftwareUpdateController.h"
#include "store/Store.h"
#include "settings/views/TrashSection.h"
#include "ui/theme/Palette.h"
#include "../BenchGuard.h"

using namespace Wendrift;

namespace {

constexpr int kTrashed = 10'000;

std::unique_ptr<AppModel> g_model;

void makeModel() {
  AppModel::Dependencies deps;
  deps.secretStore = std::make_shared<InMemorySecretStore>();
  deps.liveBackend = false;
  g_model = std::make_unique<AppModel>(std::move(deps));
  Profile p;
  p.id = "p";
  p.name = "Sales";
  p.accentHex = 0x7C83FF;
  g_model->profiles.set({p});
  g_model->tabsByProfile.set({{"p", {}}});
  g_model->activeProfileID.set("p");
  QList<TrashedTab> trashed;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  for (int i = 0; i < kTrashed; ++i) {
    TrashedTab t;
    t.tab.id = QStringLiteral("t%1").arg(i);
    t.tab.kind = TabKind::query;
    t.tab.title = QStringLiteral("Monthly revenue by region %1").arg(i);
    t.profileID = "p";
    t.deletedAt = now.addSecs(-(i * 97 % (29 * 86400)));
    trashed.append(t);
  }
  g_model->trashedTabs.set(trashed);
}

void scrollToEnd(QListView& list) {
  list.scrollToBottom();
  Bench::settle();
}

void BM_OpenTrashAndScrollToEnd(benchmark::State& state) {
  for (auto _ : state) {
    SettingsView view(*g_model, {});
    view.resize(900, 700);
    view.selectSection(SettingsLogic::Section::trash);
    view.show();
    Bench::settle();
    auto* trash = qobject_cast<TrashSection*>(view.detailContent());
    scrollToEnd(*trash->list());
    benchmark::DoNotOptimize(trash->rows()->rowCount());
  }
}
WENDRIFT_BENCHMARK(BM_OpenTrashAndScrollToEnd)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_OpenPlainListAndScrollToEnd(benchmark::State& state) {
  QStringList texts;
  for (int i = 0; i < kTrashed; ++i) texts.append(QStringLiteral("Monthly revenue by region %1").arg(i));
  for (auto _ : state) {
    QStringListModel model(texts);
    QListView view;
    view.setModel(&model);
    view.setUniformItemSizes(true);
    view.resize(900, 700);
    view.show();
    Bench::settle();
    scrollToEnd(view);
    benchmark::DoNotOptimize(model.rowCount());
  }
}
WENDRIFT_BENCHMARK(BM_OpenPlainListAndScrollToEnd)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The application's window over a query tab and a settings tab on Appearance, one of them in
// front; alternates two palettes, so that every change is a real one.
void themeChanges(benchmark::State& state, bool shown) {
  RootView::setShowsLaunchSplash(false);
  SoftwareUpdateController updater;
  auto shell = std::make_unique<AppShell>(*g_model, updater);
  RootWindow* window = shell->openWindow();
  Bench::settle();
  g_model->settingsSection.set(QStringLiteral("Appearance"));
  if (shown) {
    g_model->openTab(TabKind::query, QStringLiteral("Query"));
    g_model->openTab(TabKind::settings, QStringLiteral("Settings"));
  } else {
    g_model->openTab(TabKind::settings, QStringLiteral("Settings"));
    g_model->openTab(TabKind::query, QStringLiteral("Query"));
  }
  Bench::settle();
  const bool settingsShown = window->findChild<SettingsView*>() && window->findChild<SettingsView*>()->isVisible();
  if (settingsShown != shown) {
    state.SkipWithError("the settings tab is not where the case wants it");
    return;
  }
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    g_model->service<AppearanceService>().applyTheme(flip ? QStringLiteral("space") : QStringLiteral("snow"));
    Bench::settle();
  }
  shell.reset();
  g_model->tabsByProfile.set({{"p", {}}});
  Bench::settle();
}

void BM_ThemeChangeAppearanceShown(benchmark::State& state) { themeChanges(state, true); }
WENDRIFT_BENCHMARK(BM_ThemeChangeAppearanceShown)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ThemeChangeSettingsHidden(benchmark::State& state) { themeChanges(state, false); }
WENDRIFT_BENCHMARK(BM_ThemeChangeSettingsHidden)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void ratio(const Bench::RatioReporter& reporter, const char* label, const char* a, const char* b, double target) {
  const double x = reporter.secondsOf(a), y = reporter.secondsOf(b);
  if (x <= 0 || y <= 0) return;
  std::printf("  %-52s %6.2f×  (target ≤ %.1f×)\n", label, x / y, target);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("XCTestConfigurationFilePath", "bench");
  QApplication app(argc, argv);
  WendriftKit::ExecutorScope scope(WendriftKit::MainExecutor::shared());
  benchmark::Initialize(&argc, argv);
  makeModel();
  Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nsettings: ratios beside their targets\n");
  ratio(reporter, "trash of 10,000 opened and scrolled / plain list", "BM_OpenTrashAndScrollToEnd/min_time:1.000",
        "BM_OpenPlainListAndScrollToEnd/min_time:1.000", 1.5);
  ratio(reporter, "theme change, Appearance shown / settings hidden", "BM_ThemeChangeAppearanceShown/min_time:1.000",
        "BM_ThemeChangeSettingsHidden/min_time:1.000", 2);
  g_model.reset();
  benchmark::Shutdown();
  return 0;
}
