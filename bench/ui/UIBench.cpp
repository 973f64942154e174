#include <benchmark/benchmark.h>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>

#include <cstdlib>
#include <memory>

#include "ui/PanelResizeState.h"
#include "ui/ResizeFreezeModifier.h"
#include "../BenchGuard.h"

namespace {

using Wendrift::PanelResizeState;
using Wendrift::ResizeFreezeModifier;
using Wendrift::ResizePane;

constexpr int kSteps = 100;

// A pane of `children` labels in a grid layout, laid out once at its starting width.
std::unique_ptr<ResizeFreezeModifier> makePane(int children) {
  auto* content = new QWidget;
  if (children > 0) {
    auto* grid = new QGridLayout(content);
    for (int i = 0; i < children; ++i) grid->addWidget(new QLabel(QStringLiteral("cell %1").arg(i)), i / 20, i % 20);
  }
  auto pane = std::make_unique<ResizeFreezeModifier>(ResizePane::query, content);
  pane->setAttribute(Qt::WA_DontShowOnScreen);
  pane->resize(1200, 800);
  pane->show();
  // Everything the first show queued (polish, layout, paint requests of every child) is done
  // before the steps are timed.
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  return pane;
}

// 100 resize steps of a live resize, each followed by the posted events (layout requests) the
// event loop would deliver next.
void resizeSteps(benchmark::State& state, int children, bool frozen) {
  auto pane = makePane(children);
  PanelResizeState& resize = PanelResizeState::shared();
  if (frozen) resize.beginLiveResize();
  int width = 1200;
  auto steps = [&] {
    for (int i = 0; i < kSteps; ++i) {
      width = width >= 1400 ? 1000 : width + 3;
      pane->resize(width, 800);
      QCoreApplication::sendPostedEvents();
    }
  };
  // One untimed round first: the first paint of a pane fills process-wide caches (glyphs,
  // backing store), which would otherwise land on whichever variant runs first.
  steps();
  for (auto _ : state) steps();
  if (frozen) resize.endLiveResize();
  state.counters["children"] = children;
  state.counters["steps"] = kSteps;
}

void BM_FrozenPane2000Children(benchmark::State& state) { resizeSteps(state, 2000, true); }
void BM_FrozenEmptyPane(benchmark::State& state) { resizeSteps(state, 0, true); }
void BM_UnfrozenPane2000Children(benchmark::State& state) { resizeSteps(state, 2000, false); }

WENDRIFT_BENCHMARK(BM_FrozenPane2000Children)->Unit(benchmark::kMicrosecond);
WENDRIFT_BENCHMARK(BM_FrozenEmptyPane)->Unit(benchmark::kMicrosecond);
WENDRIFT_BENCHMARK(BM_UnfrozenPane2000Children)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
