#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

#include <WendriftKit/Executor.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iterator>

#include "StoreBenchFixture.h"
#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "results/DuckDB.h"
#include "shell/AppLaunchHooks.h"
#include "shell/GlobalSearchPalette.h"
#include "shell/RootWindow.h"
#include "store/LoadedState.h"
#include "store/Store.h"
#include "../BenchGuard.h"

using namespace Wendrift;

namespace {

std::filesystem::path benchDir() {
  static const auto dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("wendrift-shell-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

double threadCPUms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The child's start-up phases, in ms of wall time since its main began: the application object,
// the model, the first window shown (0 where a mode has no such phase).
QElapsedTimer g_childClock;
double g_phaseApp = 0, g_phaseModel = 0, g_phaseWindow = 0;
double childMs() { return double(g_childClock.nsecsElapsed()) / 1e6; }

// The system-wide monotonic clock in ms: the parent and the child read the same one, so the
// time before the child's main and after its first paint can be told apart from the rest.
double monotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
double g_childMainAt = 0;

// Prints "painted <main-thread CPU ms> <app> <model> <window> <paint> <main began> <painted at>"
// at the window's first paint (the last two on the monotonic clock), then ends the process.
class FirstPaint : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !m_done) {
      m_done = true;
      QMetaObject::invokeMethod(
          qApp, [] {
            std::printf("painted %.1f %.1f %.1f %.1f %.1f %.3f %.3f\n", threadCPUms(), g_phaseApp, g_phaseModel,
                        g_phaseWindow, childMs(), g_childMainAt, monotonicMs());
            std::fflush(stdout);
            std::_Exit(0);
          },
          Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool m_done = false;
};

// The launch load alone in a fresh process, as the application's model opens and loads the
// default store: prints "loaded <ms>".
int runLoadChild() {
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope(main);
  QElapsedTimer timer;
  timer.start();
  auto store = Store::openDefault();
  auto loaded = store->load(true);
  std::printf("loaded %.1f %lld\n", double(timer.nsecsElapsed()) / 1e6, qlonglong(loaded.tabsByProfile.size()));
  std::fflush(stdout);
  std::_Exit(0);
}

int runChild(const QString& mode, int argc, char** argv) {
  g_childMainAt = monotonicMs();
  g_childClock.start();
  if (mode == u"load") return runLoadChild();
  FirstPaint paint;
  if (mode == u"bare") {
    QApplication app(argc, argv);
    g_phaseApp = childMs();
    QApplication::setQuitOnLastWindowClosed(false);
    auto* window = new QWidget;
    window->resize(RootWindow::kDefaultSize);
    window->installEventFilter(&paint);
    window->show();
    g_phaseWindow = childMs();
    return QApplication::exec();
  }
  // The application's own start-up (without the single-instance check, as under a test run).
  LaunchObserver observer;
  observer.applicationMade = [] { g_phaseApp = childMs(); };
  observer.modelMade = [] { g_phaseModel = childMs(); };
  observer.firstWindowShown = [&paint](QWidget& window) {
    window.installEventFilter(&paint);
    g_phaseWindow = childMs();
  };
  return runApplication(argc, argv, observer);
}

struct LaunchFigures {
  double cpu = 0, app = 0, model = 0, window = 0, paint = 0;
  // Before the child's main (exec, the dynamic loader, static initialisers) and from its first
  // paint until the parent saw it end (not part of the launch).
  double beforeMain = 0, afterPaint = 0;
};

QProcessEnvironment childEnvironment(const QString& dataHome) {
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
  if (!env.contains(QStringLiteral("QT_QPA_PLATFORM"))) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  // No keyring on a bench machine: the in-memory secret store, as under tests.
  env.insert(QStringLiteral("XCTestConfigurationFilePath"), QStringLiteral("bench"));
  return env;
}

// The launch load of a fresh process over the data folder, in ms.
double coldLoad(const QString& dataHome) {
  QProcess child;
  child.setProcessEnvironment(childEnvironment(dataHome));
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child=load")});
  child.waitForFinished(120000);
  const QByteArray out = child.readAllStandardOutput();
  if (!out.startsWith("loaded ")) return -1;
  return out.mid(7).trimmed().split(' ').value(0).toDouble();
}

// One launch of this program as `mode` over the data folder; the wall time from the start of
// the process to its first paint (the child's own stamp on the shared monotonic clock; the
// process's end after it is no part of the launch).
double launch(const QString& mode, const QString& dataHome, LaunchFigures* figures) {
  QProcess child;
  child.setProcessEnvironment(childEnvironment(dataHome));
  const double startedAt = monotonicMs();
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child=") + mode});
  child.waitForFinished(120000);
  const double endedAt = monotonicMs();
  const QByteArray out = child.readAllStandardOutput();
  if (!out.startsWith("painted ")) {
    std::fprintf(stderr, "child %s failed: %s\n", qPrintable(mode), child.readAllStandardError().constData());
    return -1;
  }
  LaunchFigures own;
  if (!figures) figures = &own;
  const QList<QByteArray> fields = out.mid(8).trimmed().split(' ');
  double mainAt = 0, paintedAt = 0;
  double* into[] = {&figures->cpu, &figures->app, &figures->model, &figures->window, &figures->paint, &mainAt, &paintedAt};
  for (qsizetype i = 0; i < fields.size() && i < qsizetype(std::size(into)); ++i) *into[i] = fields[i].toDouble();
  figures->beforeMain = mainAt - startedAt;
  figures->afterPaint = endedAt - paintedAt;
  return paintedAt - startedAt;
}

QString emptyDataHome() {
  const auto dir = benchDir() / "empty";
  std::filesystem::create_directories(dir);
  return QString::fromStdString(dir.string());
}

// A data folder whose store is filled to a shape, with results files for its first tabs (each
// a table of 10,000 rows), made once. A launch writes to its store (the activity log's prune, the
// orphan clean-up) and may set results files aside, so each one starts from the same files.
class FilledHome {
 public:
  FilledHome(const std::string& name, const StoreBench::StoreShape& shape, int resultsFiles)
      : m_home(benchDir() / name), m_pristine(benchDir() / "pristine" / name) {
    std::filesystem::create_directories(m_pristine / "engines");
    StoreBench::fillLargeStore(QString::fromStdString((m_pristine / "wendrift.sqlite").string()), shape);
    for (int i = 0; i < resultsFiles; ++i) {
      const QString file = QString::fromStdString((m_pristine / "engines").string()) + QStringLiteral("/t%1.duckdb").arg(i);
      try {
        const Duck::Database db = Duck::Database::open(file, {});
        Duck::Connection::open(db).execute(QStringLiteral(
            "CREATE TABLE r1 AS SELECT i AS id, 'row ' || i AS label, i * 0.5 AS amount FROM range(10000) t(i)"));
      } catch (const Wendrift::DuckDBError& error) {
        std::fprintf(stderr, "cannot make %s: %s\n", qPrintable(file), qPrintable(error.message()));
        std::abort();
      }
    }
    reset();
  }
  QString path() const { return QString::fromStdString(m_home.string()); }
  void reset() const {
    const auto folder = m_home / "Wendrift";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::copy(m_pristine, folder, std::filesystem::copy_options::recursive);
  }

 private:
  std::filesystem::path m_home, m_pristine;
};

// 128 profiles and 10,000 tabs, no results files.
const FilledHome& largeHome() {
  static const FilledHome home("large", {}, 0);
  return home;
}

// What a user's day leaves: 200 tabs in 4 profiles, 20 of them with a results file.
const FilledHome& dailyHome() {
  static const FilledHome home("daily", {4, 200, 2000}, 20);
  return home;
}

// Baselines launched in turn with the measured launch, so both see the same machine load.
struct Baselines {
  bool bare = false;                    // a bare window's launch
  const FilledHome* coldLoad = nullptr;  // the launch load in a fresh process over this folder
};

// `filled`, when given, is put back before each launch.
void launchBench(benchmark::State& state, const QString& mode, const QString& home, const Baselines& baselines = {},
                 const FilledHome* filled = nullptr) {
  LaunchFigures sum;
  double bareSum = 0, loadSum = 0, launchSum = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (baselines.bare) bareSum += launch(QStringLiteral("bare"), emptyDataHome(), nullptr);
    if (baselines.coldLoad) {
      baselines.coldLoad->reset();
      loadSum += coldLoad(baselines.coldLoad->path());
    }
    if (filled) filled->reset();
    state.ResumeTiming();
    LaunchFigures one;
    const double ms = launch(mode, home, &one);
    if (ms < 0) {
      state.SkipWithError("the child did not paint");
      return;
    }
    launchSum += ms;
    sum.cpu += one.cpu;
    sum.app += one.app;
    sum.model += one.model;
    sum.window += one.window;
    sum.paint += one.paint;
    sum.beforeMain += one.beforeMain;
    sum.afterPaint += one.afterPaint;
    state.SetIterationTime(ms / 1e3);
  }
  const double n = double(state.iterations());
  state.counters["mainThreadCPU_ms"] = sum.cpu / n;
  // Where the time goes, in the child's own wall time: the application object made, the model
  // made, the window shown, the first paint.
  state.counters["app_ms"] = sum.app / n;
  if (sum.model > 0) state.counters["model_ms"] = sum.model / n;
  state.counters["window_ms"] = sum.window / n;
  state.counters["paint_ms"] = sum.paint / n;
  state.counters["beforeMain_ms"] = sum.beforeMain / n;
  state.counters["afterPaint_ms"] = sum.afterPaint / n;
  if (baselines.bare) {
    state.counters["bare_ms"] = bareSum / n;
    state.counters["vsBare"] = launchSum / bareSum;
  }
  if (baselines.coldLoad) {
    state.counters["coldLoad_ms"] = loadSum / n;
    // What the shell and the model add to a bare window's launch and the launch load.
    if (baselines.bare) state.counters["beyondBareAndLoad_ms"] = (launchSum - bareSum - loadSum) / n;
  }
}

void LaunchBareWindow(benchmark::State& state) { launchBench(state, QStringLiteral("bare"), emptyDataHome()); }
WENDRIFT_BENCHMARK(LaunchBareWindow)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

void LaunchEmptyStore(benchmark::State& state) {
  const QString home = emptyDataHome();
  launch(QStringLiteral("app"), home, nullptr);  // the first launch makes the store
  launchBench(state, QStringLiteral("app"), home, Baselines{true, {}});
}
WENDRIFT_BENCHMARK(LaunchEmptyStore)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

// The store's launch load alone over the large store, for the launch below.
void LaunchLoadAlone(benchmark::State& state) {
  const QString path = largeHome().path() + QStringLiteral("/Wendrift/wendrift.sqlite");
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope(main);
  for (auto _ : state) {
    Store store(path);
    auto loaded = store.load(true);
    benchmark::DoNotOptimize(loaded.tabsByProfile.size());
  }
}
WENDRIFT_BENCHMARK(LaunchLoadAlone)->Unit(benchmark::kMillisecond)->Iterations(5);

void LaunchLargeStore(benchmark::State& state) {
  launchBench(state, QStringLiteral("app"), largeHome().path(), Baselines{true, &largeHome()}, &largeHome());
}
WENDRIFT_BENCHMARK(LaunchLargeStore)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

void LaunchDailyStore(benchmark::State& state) {
  launchBench(state, QStringLiteral("app"), dailyHome().path(), Baselines{true, nullptr}, &dailyHome());
}
WENDRIFT_BENCHMARK(LaunchDailyStore)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

// A model of 128 profiles and 10,000 document tabs (every other one a query tab with a cell).
struct SearchModel {
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope{main};
  std::unique_ptr<AppModel> model;
  QStringList titles;
  SearchModel() {
    AppModel::Dependencies deps;
    deps.liveBackend = false;
    model = std::make_unique<AppModel>(std::move(deps));
    QList<Profile> profiles;
    QHash<QString, QList<SessionTab>> tabs;
    QHash<QString, Document> documents;
    const char* words[] = {"Revenue", "Été", "churn", "Cohorts", "Funnel", "retention", "Straße", "orders"};
    for (int p = 0; p < 128; ++p) {
      Profile profile;
      profile.id = QStringLiteral("p%1").arg(p);
      profile.name = QStringLiteral("Profile %1").arg(p);
      profiles.append(profile);
    }
    for (int i = 0; i < 10000; ++i) {
      SessionTab tab;
      tab.id = QStringLiteral("t%1").arg(i);
      tab.kind = i % 2 ? TabKind::query : TabKind::notebook;
      tab.title = QStringLiteral("%1 %2 by week %3").arg(QString::fromUtf8(words[i % 8]), QString::fromUtf8(words[(i / 8) % 8])).arg(i);
      titles.append(tab.title);
      tabs[profiles[i % 128].id].append(tab);
      if (tab.kind == TabKind::query) {
        Document document;
        document.cells.append(NotebookCell{QStringLiteral("c%1").arg(i)});
        documents.insert(tab.id, document);
      }
    }
    model->profiles.set(profiles);
    model->tabsByProfile.set(tabs);
    model->activeProfileID.set(profiles[0].id);
    model->documentStore().documentsByTab.set(documents);
  }
};

SearchModel& searchModel() {
  static SearchModel model;
  return model;
}

const QStringList kKeystrokes = {QStringLiteral("r"), QStringLiteral("re"), QStringLiteral("rev"), QStringLiteral("reve"),
                                 QStringLiteral("été"), QStringLiteral("week 99")};

void SearchPerKeystroke(benchmark::State& state) {
  auto& search = searchModel();
  qsizetype hits = 0;
  for (auto _ : state) {
    for (const auto& query : kKeystrokes) hits += globalSearchHits(*search.model, query).size();
  }
  benchmark::DoNotOptimize(hits);
  state.counters["per_keystroke_ms"] =
      benchmark::Counter(double(kKeystrokes.size()) * double(state.iterations()) / 1e3,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
WENDRIFT_BENCHMARK(SearchPerKeystroke)->Unit(benchmark::kMillisecond);

// The baseline: a plain case-insensitive contains over the same 10,000 titles.
void ContainsCaseInsensitivePerKeystroke(benchmark::State& state) {
  auto& search = searchModel();
  qsizetype hits = 0;
  for (auto _ : state) {
    for (const auto& query : kKeystrokes) {
      for (const auto& title : search.titles) hits += title.contains(query, Qt::CaseInsensitive);
    }
  }
  benchmark::DoNotOptimize(hits);
  state.counters["per_keystroke_ms"] =
      benchmark::Counter(double(kKeystrokes.size()) * double(state.iterations()) / 1e3,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
WENDRIFT_BENCHMARK(ContainsCaseInsensitivePerKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg.startsWith(QLatin1String("--child="))) return runChild(arg.mid(8), argc, argv);
  }
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  searchModel().model.reset();
  std::error_code ignored;
  std::filesystem::remove_all(benchDir(), ignored);
  return 0;
}
