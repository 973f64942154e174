#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "database/InMemorySecretStore.h"
#include "model/AppModel.h"
#include "onboarding/MascotViews.h"
#include "onboarding/ZoduArt.h"
#include "onboarding/ZoduEmptyScene.h"
#include "shell/NothingOpenView.h"
#include "store/Store.h"
#include "ui/FrameTicker.h"
#include "../AlternatedRounds.h"
#include "../BenchGuard.h"

namespace {

using namespace Wendrift;

const QSize kSceneSize(1440, 900);
const QSize kHopFrame(240, 220);
const QSize kIndicatorFrame(52, 40);

struct SceneCase {
  const char* name;
  ZoduEmptyScene::Kind kind;
};
const SceneCase kSceneCases[] = {{"desert", ZoduEmptyScene::Kind::desert},
                                 {"ice", ZoduEmptyScene::Kind::ice},
                                 {"space", ZoduEmptyScene::Kind::space},
                                 {"city", ZoduEmptyScene::Kind::city}};

// A frame time that moves on every iteration, as the ticker's would.
double benchFrameTime(int i) { return 1000.0 + i / 60.0; }

// Each kind of frame paints one frame a step, so that a benchmark's loop and a round in turns
// paint the same frames.

// A whole repaint of the scene (a first show, a resize), or of its sky alone.
struct ScenePaint {
  ZoduEmptyScene::Kind kind;
  bool skyOnly;
  QImage image{kSceneSize, QImage::Format_ARGB32_Premultiplied};
  int i = 0;
  void step() {
    QPainter p(&image);
    if (skyOnly) paintZoduSceneSky(p, QSizeF(kSceneSize), kind);
    else paintZoduEmptyScene(p, QSizeF(kSceneSize), kind, benchFrameTime(i++));
  }
};

// The frames the scene widget paints, one a tick of the ticker: what changed a pixel of the
// mascot on each (on every other one near the top of its hop), of what else moves on every other
// or third one (or the next that moves the mascot), into a window's opaque backing image. A frame in which nothing changes a pixel
// paints nothing.
struct SceneTicks {
  explicit SceneTicks(ZoduEmptyScene::Kind sceneKind) : kind(sceneKind) {
    QPainter first(&image);
    scene.paint(first, QSizeF(kSceneSize), kind, benchFrameTime(0), benchFrameTime(0));
  }
  void step() {
    const double t = 1000.0 + ++i * FrameTick::kSceneFrameMs / 1000.0;
    const bool hopDue = ZoduEmptyScene::isHopFrameDue(QSizeF(kSceneSize), 1.0, hopT, t, hopSkipped);
    hopSkipped = !hopDue;
    const double nextMovingT = ZoduEmptyScene::isMovingStepDue(kind, movingT, t, hopDue) ? t : movingT;
    const double nextHopT = hopDue ? t : hopT;
    // The widget asks for the region, and its painter is clipped to that.
    const QRegion dirty = scene.frameRegion(movingT, nextMovingT, hopT, nextHopT);
    movingT = nextMovingT;
    hopT = nextHopT;
    if (dirty.isEmpty()) return;
    QPainter p(&image);
    p.setClipRegion(dirty);
    scene.paint(p, QSizeF(kSceneSize), kind, movingT, hopT, &dirty);
  }

  ZoduEmptyScene::Kind kind;
  QImage image{kSceneSize, QImage::Format_RGB32};
  ZoduScenePainter scene;
  double movingT = benchFrameTime(0), hopT = benchFrameTime(0);
  bool hopSkipped = false;
  int i = 0;
};

// The 34 facet paths as the drawing fills them, without poses or colours of their own.
struct PrebuiltPaths {
  PrebuiltPaths(QSize frame, double artHeight)
      : image(frame, QImage::Format_ARGB32_Premultiplied), scale(artHeight / ZoduArt::kArtBox.height()) {}
  void step() {
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    p.translate(-ZoduArt::kArtBox.topLeft());
    for (const QPainterPath& path : paths) p.fillPath(path, Qt::gray);
  }

  QImage image;
  std::span<const QPainterPath> paths = ZoduArt::allPaths();
  double scale;
};
PrebuiltPaths indicatorPathsBare() { return {kIndicatorFrame, 0.94 * 40}; }
PrebuiltPaths hopPathsBare() { return {kHopFrame, 0.6 * 220}; }

struct IndicatorFrames {
  QImage image{kIndicatorFrame, QImage::Format_ARGB32_Premultiplied};
  int i = 0;
  void step() {
    image.fill(Qt::transparent);
    QPainter p(&image);
    paintZoduTypingIndicator(p, QSizeF(kIndicatorFrame), Qt::gray, benchFrameTime(i++));
  }
};

// As the splash's view draws it: each pose drawn once, at its first frame.
struct HopFrames {
  QImage image{kHopFrame, QImage::Format_ARGB32_Premultiplied};
  ZoduHopPoses poses;
  int i = 0;
  void step() {
    image.fill(Qt::transparent);
    QPainter p(&image);
    paintHopZodu(p, QSizeF(kHopFrame), benchFrameTime(i++), &poses);
  }
};

struct WidgetRender {
  QWidget* widget;
  QImage image{kSceneSize, QImage::Format_ARGB32_Premultiplied};
  void step() { widget->render(&image); }
};

template <class Frames>
void eachIteration(benchmark::State& state, Frames&& frames) {
  for (auto _ : state) frames.step();
}

void BM_IndicatorFrame(benchmark::State& state) { eachIteration(state, IndicatorFrames{}); }
void BM_IndicatorPathsBare(benchmark::State& state) { eachIteration(state, indicatorPathsBare()); }
void BM_HopFrame(benchmark::State& state) { eachIteration(state, HopFrames{}); }
void BM_HopPathsBare(benchmark::State& state) { eachIteration(state, hopPathsBare()); }

// A frame against its bare twin, in turns round after round: the benchmarks above run a second
// each, one after the other, and a change of the machine's load between them moved a ratio past
// its target on a build whose frames had not changed. Each side paints as many frames a round as
// take ours about 20 ms.
template <class Ours, class Twin>
void printInTurns(const std::string& what, Ours&& ours, Twin&& twin, double target) {
  ours.step();
  twin.step();
  const Bench::Spent ten = Bench::spentOn([&] {
    for (int k = 0; k < 10; ++k) ours.step();
  });
  const int frames = std::clamp(int(0.02 / std::max(ten.wall / 10, 1e-7)), 10, 100000);
  const Bench::Ratios ratios = Bench::inTurns(15, frames, [&] { ours.step(); }, [&] { twin.step(); });
  ratios.print(what.c_str(), target);
}

WENDRIFT_BENCHMARK(BM_IndicatorFrame)->Unit(benchmark::kMicrosecond);
WENDRIFT_BENCHMARK(BM_IndicatorPathsBare)->Unit(benchmark::kMicrosecond);
WENDRIFT_BENCHMARK(BM_HopFrame)->Unit(benchmark::kMicrosecond);
WENDRIFT_BENCHMARK(BM_HopPathsBare)->Unit(benchmark::kMicrosecond);

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for `seconds`, counting the paints of `watched`.
struct PaintCount : QObject {
  int paints = 0;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(o, e);
  }
};

// The process's CPU over `seconds` of a running event loop (which sleeps while nothing is due).
double cpuOver(double seconds) {
  const double before = cpuSeconds();
  QEventLoop loop;
  QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
  return cpuSeconds() - before;
}

// Each run's wall and CPU time per iteration: on a loaded machine the CPU times compare fairer.
class OnboardingReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::pair<double, double>> times;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times[run.benchmark_name()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
    ConsoleReporter::ReportRuns(runs);
  }
};

void printRatio(const OnboardingReporter& r, const std::string& run, const std::string& bare) {
  const auto a = r.times.find(run), b = r.times.find(bare);
  if (a == r.times.end() || b == r.times.end()) return;
  const double wall = a->second.first / b->second.first, cpu = a->second.second / b->second.second;
  std::printf("%-26s %7.2fx wall %7.2fx CPU of %s\n", run.c_str(), wall, cpu, bare.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  for (const SceneCase& c : kSceneCases) {
    benchmark::RegisterBenchmark((std::string("BM_Scene/") + c.name).c_str(),
                                 [kind = c.kind](benchmark::State& s) { eachIteration(s, ScenePaint{kind, false}); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("BM_SceneFrame/") + c.name).c_str(),
                                 [kind = c.kind](benchmark::State& s) { eachIteration(s, SceneTicks(kind)); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("BM_SceneSky/") + c.name).c_str(),
                                 [kind = c.kind](benchmark::State& s) { eachIteration(s, ScenePaint{kind, true}); })
        ->Unit(benchmark::kMicrosecond);
  }
  // Where a scene's time goes: its zodu alone at the scene's size (320 points high).
  benchmark::RegisterBenchmark("BM_SceneZoduAlone", [](benchmark::State& st) {
    QImage image(kSceneSize, QImage::Format_ARGB32_Premultiplied);
    const double s = zoduSceneHeight(kSceneSize.height()) / ZoduArt::kArtBox.height();
    int i = 0;
    for (auto _ : st) {
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      p.translate(0.5 * kSceneSize.width(), 0.86 * kSceneSize.height());
      p.scale(s, s);
      p.translate(-ZoduArt::kGroundPoint);
      ZoduArt::drawHop(p, ZoduArt::hopHeight(benchFrameTime(i++)));
    }
  })->Unit(benchmark::kMicrosecond);
  // The empty state over its scene (a model without a store) against the scene alone.
  AppModel::Dependencies deps;
  deps.secretStore = std::make_shared<InMemorySecretStore>();
  deps.liveBackend = false;
  AppModel model(std::move(deps));
  NothingOpenView empty(model);
  empty.resize(kSceneSize);
  empty.setAttribute(Qt::WA_DontShowOnScreen);
  empty.show();
  QApplication::processEvents();
  // A first rendering, then a turn of the loop: the texts make their images on the turn after
  // their first paint, as they do in the window.
  {
    QImage first(kSceneSize, QImage::Format_ARGB32_Premultiplied);
    empty.render(&first);
    QApplication::processEvents();
  }
  benchmark::RegisterBenchmark("BM_EmptyStateWithScene", [&](benchmark::State& s) {
    eachIteration(s, WidgetRender{&empty});
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_EmptyStateSceneAlone", [&](benchmark::State& s) {
    eachIteration(s, WidgetRender{empty.scene()});
  })->Unit(benchmark::kMicrosecond);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  OnboardingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n");
  // Each benchmark's own figures, one after the other, without a target of their own; a whole
  // repaint of the scene (a first show, a resize) is shown beside its sky.
  for (const SceneCase& c : kSceneCases) {
    printRatio(reporter, std::string("BM_SceneFrame/") + c.name, std::string("BM_SceneSky/") + c.name);
    printRatio(reporter, std::string("BM_Scene/") + c.name, std::string("BM_SceneSky/") + c.name);
  }
  printRatio(reporter, "BM_EmptyStateWithScene", "BM_EmptyStateSceneAlone");
  printRatio(reporter, "BM_IndicatorFrame", "BM_IndicatorPathsBare");
  printRatio(reporter, "BM_HopFrame", "BM_HopPathsBare");

  // The targets, judged in turns: a frame of the running scene against its sky alone, the empty
  // state against its scene, the mascot's frames against their paths alone.
  Bench::printLoadAverage("at the frames in turns");
  for (const SceneCase& c : kSceneCases)
    printInTurns(std::string("scene frame ") + c.name + " / its sky", SceneTicks(c.kind), ScenePaint{c.kind, true}, 4);
  printInTurns("empty state with scene / scene alone", WidgetRender{&empty}, WidgetRender{empty.scene()}, 1.3);
  printInTurns("indicator frame / its paths bare", IndicatorFrames{}, indicatorPathsBare(), 1.5);
  printInTurns("hop frame / its paths bare", HopFrames{}, hopPathsBare(), 1.5);
  empty.hide();

  // Ten seconds of a shown indicator, then of the splash's hopping mascot, against ten idle
  // seconds; then hidden, no paints and no tick. With QT_QPA_PLATFORM=xcb under an X server the
  // figures include the window system's share.
  const double seconds = std::getenv("WENDRIFT_BENCH_SECONDS") ? std::atof(std::getenv("WENDRIFT_BENCH_SECONDS")) : 10;
  const double idle = cpuOver(seconds);
  QWidget window;
  window.resize(300, 260);
  auto* indicator = new ZoduTypingIndicator(Qt::gray, 40, &window);
  PaintCount paints;
  indicator->installEventFilter(&paints);
  window.show();
  window.activateWindow();
  QApplication::processEvents();
  const double shown = cpuOver(seconds);
  const int shownPaints = paints.paints;
  indicator->hide();
  auto* hop = new HopZodu(&window);
  hop->setFixedSize(kHopFrame);
  hop->installEventFilter(&paints);
  paints.paints = 0;
  hop->show();
  QApplication::processEvents();
  const double hopping = cpuOver(seconds);
  const int hopPaints = paints.paints;
  hop->hide();
  QApplication::processEvents();
  paints.paints = 0;
  const double hidden = cpuOver(seconds);
  std::printf("indicator shown %.0f s: CPU %.3f s (%d paints); hopping mascot: CPU %.3f s (%d paints); idle: %.3f s; "
              "hidden: %.3f s, %d paints, ticker %s\n",
              seconds, shown, shownPaints, hopping, hopPaints, idle, hidden, paints.paints,
              FrameTicker::shared().isRunning() ? "RUNNING" : "asleep");
  benchmark::Shutdown();
  return 0;
}
