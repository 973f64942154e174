// The run engine beside the bare tools doing the same work in the same run: a run-all of 100 small
// cells beside one psql session running the same statements, one cell streaming a real table of
// ten mixed columns into the tab's DuckDB beside a bare libpq single-row binary read (the floor),
// psql -Atc (the peer) and a binary COPY, taking turns, the peak memory of a large cell at the
// automatic memory setting, and how soon a query tab shows its first rows. Needs the test server
// (bench/run/compare.sh). Row counts: WENDRIFT_BENCH_RUN_ROWS (1,000,000),
// WENDRIFT_BENCH_RUN_BIG_ROWS (10,000,000); WENDRIFT_BENCH_RUN_ENGINE_MEMORY sets the results
// engine's memory limit in bytes (automatic when unset).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QObject>
#include <QProcess>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <WendriftKit/Executor.h>

#include "../database/PostgresBenchSupport.h"
#include "database/InMemorySecretStore.h"
#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "results/service/ResultsService.h"
#include "store/PersistChange.h"
#include "store/Store.h"
#include "../AlternatedRounds.h"
#include "../BenchGuard.h"

using namespace Wendrift;
using namespace BenchSupport;
using namespace std::chrono_literals;

namespace {

// The CPU time of this process's reaped children, in seconds.
double childrenCPUSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string smallCell(int i) {
  return "SELECT n, 'row ' || n AS label, n * " + std::to_string(i) + " AS product FROM generate_series(1, 5) n";
}

// An app model over a fresh local store, with one notebook (or query) tab on the test server.
class Bench {
 public:
  explicit Bench(TabKind kind = TabKind::notebook) {
    std::filesystem::create_directories(m_dir);
    { Store migrated(storePath()); }
    AppModel::Dependencies deps;
    deps.store = std::make_unique<Store>(storePath());
    deps.secretStore = std::make_shared<InMemorySecretStore>();
    deps.liveBackend = false;
    model = std::make_unique<AppModel>(std::move(deps));
    model->analysisStore().setResultsDiskRoot(QString::fromStdString((m_dir / "results").string()));
    // The memory setting (0, the default, is the app's automatic setting): what DuckDB keeps of
    // the rows it wrote stays within the engine's share of it.
    model->resultsService().setDuckdbMemoryLimitBytes(envCount("WENDRIFT_BENCH_RUN_ENGINE_MEMORY", 0));

    const Connection c = serverConnection(QStringLiteral("bench"), QStringLiteral("Bench"));
    Profile p;
    p.id = "p";
    p.name = "P";
    SessionTab t;
    t.id = tabID;
    t.kind = kind;
    t.title = "Bench";
    t.connectionName = c.id;
    model->connectionsService().connections.set({c});
    model->connectionsService().storePassword(QString::fromStdString(env("WENDRIFT_TEST_PG_SCRAM_PASSWORD")),
                                              c.id);
    model->profiles.set({p});
    model->tabsByProfile.set({{"p", {t}}});
    model->activeProfileID.set("p");
    model->activeTabByProfile.set({{"p", tabID}});
    model->persistChange(Persist::Profiles{});
    model->persistChange(Persist::Connections{});
    model->persistChange(Persist::Tabs{"p"});
  }
  ~Bench() {
    auto stop = model->documentStore().runs().stopAllRunsAndWait();
    main.runUntil([&] { return stop.isDone(); }, 5s);
    model.reset();
    main.runUntilIdle();
    AnalysisEngine::waitUntilReleased(QString::fromStdString((m_dir / "results").string()) + "/" + tabID + ".duckdb");
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }

  void setCells(const QStringList& sources, Document::Role role = Document::Role::notebook) {
    QList<NotebookCell> cells;
    for (qsizetype i = 0; i < sources.size(); ++i) {
      NotebookCell c;
      c.id = QStringLiteral("c") + QString::number(i + 1);
      c.ordinal = i + 1;
      c.source = sources[i];
      cells.append(c);
    }
    model->documentStore().documentsByTab.set({{tabID, Document{role, cells}}});
  }

  // Runs every cell and returns the seconds until the run has ended; false when a cell failed.
  bool runAll(double& seconds) {
    DocumentStore& d = model->documentStore();
    const auto start = std::chrono::steady_clock::now();
    d.runs().runAll(tabID);
    main.runUntil([&] { return d.runs().runSessions.size() == 0 && !d.runs().isRunChainBusy(tabID); }, 1h);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const NotebookCell& c : d.cells(tabID)) {
      const CellOutput* out = d.runs().cellOutputs.find(c.id);
      if (!out || out->isError || !out->tableName) return false;
    }
    return true;
  }

  std::int64_t rowsOf(const QString& cellID) {
    const CellOutput* out = model->documentStore().runs().cellOutputs.find(cellID);
    return out && out->result && out->result->totalRows ? *out->result->totalRows : -1;
  }

  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope{main};
  const QString tabID = QUuid::createUuid().toString(QUuid::WithoutBraces);
  std::unique_ptr<AppModel> model;

 private:
  QString storePath() const { return QString::fromStdString((m_dir / "wendrift.sqlite").string()); }
  const std::filesystem::path m_dir =
      std::filesystem::temp_directory_path() / ("wendrift-run-bench-" + QUuid::createUuid().toString(QUuid::Id128).toStdString());
};

void BM_RunAllOfSmallCellsBesidePsql(benchmark::State& state) {
  if (!haveServer()) {
    state.SkipWithError("no server: run bench/run/compare.sh");
    return;
  }
  constexpr int kCells = 100;
  QStringList sources;
  QStringList psqlArguments{"-X", "-q", "-o", "/dev/null", "-d", QString::fromStdString(connInfo(false))};
  for (int i = 0; i < kCells; ++i) {
    sources.append(QString::fromStdString(smallCell(i + 1)));
    psqlArguments << "-c" << sources.last();
  }
  Bench bench;
  bench.setCells(sources);
  double ours = 0;
  double psql = 0;
  double warm = 0;
  double load = 0;
  // Each round's own figures a cell: the wall time beyond psql's, and the CPU time of this
  // process beside the CPU time of psql's (the server's work is alike for both and left out).
  // The CPU time hardly moves with the machine's load, which the wall time carries.
  std::vector<double> overheads;
  std::vector<double> ourCPU;
  std::vector<double> psqlCPU;
  bench.runAll(warm);  // opens the results engine and warms the server's caches
  for (auto _ : state) {
    load += Wendrift::Bench::loadAverage1();
    bool ran = false;
    const Wendrift::Bench::Spent spent = Wendrift::Bench::spentOn([&] {
      double seconds = 0;
      ran = bench.runAll(seconds);
    });
    if (!ran) {
      state.SkipWithError("a cell failed");
      return;
    }
    ours += spent.wall;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PGPASSWORD", QString::fromStdString(env("WENDRIFT_TEST_PG_SCRAM_PASSWORD")));
    process.setProcessEnvironment(environment);
    const double childCPU = childrenCPUSeconds();
    const auto start = std::chrono::steady_clock::now();
    process.start("psql", psqlArguments);
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
      state.SkipWithError("psql failed");
      return;
    }
    const double peer = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    psql += peer;
    overheads.push_back((spent.wall - peer) / kCells * 1000);
    ourCPU.push_back(spent.cpu / kCells * 1000);
    psqlCPU.push_back((childrenCPUSeconds() - childCPU) / kCells * 1000);
  }
  const double runs = double(state.iterations());
  state.counters["run_all_ms"] = ours / runs * 1000;
  state.counters["psql_ms"] = psql / runs * 1000;
  state.counters["overhead_ms_per_cell"] = (ours - psql) / runs / kCells * 1000;
  state.counters["overhead_ms_per_cell_median"] = Wendrift::Bench::median(overheads);
  state.counters["cpu_ms_per_cell"] = Wendrift::Bench::median(ourCPU);
  state.counters["psql_cpu_ms_per_cell"] = Wendrift::Bench::median(psqlCPU);
  state.counters["load"] = load / runs;
  // 1.5 ms on a nearly idle machine (load 4 or less), 3 ms under a load of 20.
  state.counters["target_ms_per_cell"] = load / runs <= 4 ? 1.5 : 3;
}
WENDRIFT_BENCHMARK(BM_RunAllOfSmallCellsBesidePsql)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

void BM_CellIntoResultsBesideBareLibpq(benchmark::State& state) {
  if (!haveServer()) {
    state.SkipWithError("no server: run bench/run/compare.sh");
    return;
  }
  const std::int64_t rows = envCount("WENDRIFT_BENCH_RUN_ROWS", 1000000);
  const std::string info = connInfo();
  PGconn* bare = PQconnectdb(info.c_str());
  const std::string sql = realTable(bare, rows);
  if (sql.empty()) {
    PQfinish(bare);
    state.SkipWithError("the table could not be made");
    return;
  }
  Bench bench;
  bench.setCells({QString::fromStdString(sql)});
  double ours = 0;
  double libpq = 0;
  double psql = 0;
  double copy = 0;
  // The process's CPU time over our cell and over the floor's read: the reader's and the engine's
  // threads together, which a loaded machine's waits for a core leave out.
  double oursCPU = 0;
  double libpqCPU = 0;
  const QStringList psqlArguments{"-X", "-Atc", QString::fromStdString(sql), "-o", "/dev/null", "-d",
                                  QString::fromStdString(connInfo(false))};
  const auto since = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double load = 0;
  // Each round's own figures: the worst ratio to the floor, and the rounds psql was ahead in.
  double worstRatio = 0;
  int behindPsql = 0;
  // Ours, the libpq floor, the psql peer and a binary COPY take turns, so that a change in the
  // machine's load falls on all four.
  for (auto _ : state) {
    load += Wendrift::Bench::loadAverage1();
    double cpu = Wendrift::Bench::processCPUSeconds();
    auto start = std::chrono::steady_clock::now();
    const std::int64_t read = bareRead(bare, sql);
    const double floor = since(start);
    libpq += floor;
    libpqCPU += Wendrift::Bench::processCPUSeconds() - cpu;
    double seconds = 0;
    cpu = Wendrift::Bench::processCPUSeconds();
    const bool ran = bench.runAll(seconds);
    oursCPU += Wendrift::Bench::processCPUSeconds() - cpu;
    if (!ran || bench.rowsOf("c1") != rows || read != rows) {
      state.SkipWithError("row counts differ");
      break;
    }
    ours += seconds;
    worstRatio = std::max(worstRatio, seconds / floor);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PGPASSWORD", QString::fromStdString(env("WENDRIFT_TEST_PG_SCRAM_PASSWORD")));
    process.setProcessEnvironment(environment);
    start = std::chrono::steady_clock::now();
    process.start("psql", psqlArguments);
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
      state.SkipWithError("psql failed");
      break;
    }
    const double peer = since(start);
    psql += peer;
    if (seconds >= peer) ++behindPsql;
    start = std::chrono::steady_clock::now();
    if (bareCopyBinary(bare, sql) != rows) {
      state.SkipWithError("the binary COPY's row count differs");
      break;
    }
    copy += since(start);
  }
  PQfinish(bare);
  const double runs = double(state.iterations());
  state.counters["cell_s"] = ours / runs;
  state.counters["libpq_s"] = libpq / runs;
  state.counters["psql_Atc_s"] = psql / runs;
  state.counters["copy_binary_s"] = copy / runs;
  state.counters["cell_cpu_s"] = oursCPU / runs;
  state.counters["libpq_cpu_s"] = libpqCPU / runs;
  state.counters["ratio"] = ours / libpq;
  state.counters["worst_round_ratio"] = worstRatio;
  state.counters["target_ratio"] = 1.6;
  // The rounds in which psql -Atc finished first (target: none).
  state.counters["rounds_behind_psql"] = behindPsql;
  state.counters["load"] = load / runs;
}
WENDRIFT_BENCHMARK(BM_CellIntoResultsBesideBareLibpq)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

// The real table's SELECT of `rows` rows, made on the bench server; empty, with the benchmark
// skipped, when there is no server or the table could not be made.
std::string realTableOrSkip(benchmark::State& state, std::int64_t rows) {
  if (!haveServer()) {
    state.SkipWithError("no server: run bench/run/compare.sh");
    return {};
  }
  PGconn* maker = PQconnectdb(connInfo().c_str());
  std::string sql = realTable(maker, rows);
  PQfinish(maker);
  if (sql.empty()) state.SkipWithError("the table could not be made");
  return sql;
}

// A query tab shows its first page once the first batch is stored: the seconds until then, and
// until the whole result is, over the same real table.
void BM_QueryTabFirstRows(benchmark::State& state) {
  const std::int64_t rows = envCount("WENDRIFT_BENCH_RUN_ROWS", 1000000);
  const std::string sql = realTableOrSkip(state, rows);
  if (sql.empty()) return;
  Bench bench(TabKind::query);
  bench.setCells({QString::fromStdString(sql)}, Document::Role::query);
  DocumentStore& d = bench.model->documentStore();
  double first = 0;
  double worst = 0;
  double whole = 0;
  for (auto _ : state) {
    std::optional<double> firstRows;
    const auto start = std::chrono::steady_clock::now();
    QObject context;
    d.runs().streamingRows.subscribe(&context, QStringLiteral("c1"), [&] {
      const auto* stored = d.runs().streamingRows.find(QStringLiteral("c1"));
      if (!firstRows && stored && stored->rowsStored > 0) {
        firstRows = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      }
    });
    bench.model->runQuery(bench.tabID);
    bench.main.runUntil([&] { return d.runs().runSessions.size() == 0 && !d.runs().isRunChainBusy(bench.tabID); }, 1h);
    whole += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!firstRows || bench.rowsOf("c1") != rows) {
      state.SkipWithError("the query failed");
      break;
    }
    first += *firstRows;
    worst = std::max(worst, *firstRows);
  }
  const double runs = double(state.iterations());
  state.counters["first_rows_s"] = first / runs;
  state.counters["first_rows_worst_s"] = worst;
  state.counters["target_first_rows_s"] = 0.2;
  state.counters["whole_s"] = whole / runs;
  state.counters["load"] = Wendrift::Bench::loadAverage1();
}
WENDRIFT_BENCHMARK(BM_QueryTabFirstRows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CellPeakMemory(benchmark::State& state) {
  const std::int64_t rows = envCount("WENDRIFT_BENCH_RUN_BIG_ROWS", 10000000);
  const std::string sql = realTableOrSkip(state, rows);
  if (sql.empty()) return;
  Bench bench;
  bench.setCells({QString::fromStdString(smallCell(1))});
  double seconds = 0;
  bench.runAll(seconds);  // the engine and the session's code paths are in memory
  bench.setCells({QString::fromStdString(sql)});
  std::int64_t growth = 0;
  for (auto _ : state) {
    resetPeakResident();
    const std::int64_t before = peakResidentKiB();
    if (!bench.runAll(seconds) || bench.rowsOf("c1") != rows) {
      state.SkipWithError("the cell failed");
      break;
    }
    growth = peakResidentKiB() - before;
  }
  state.counters["rows"] = double(rows);
  state.counters["seconds"] = seconds;
  state.counters["peak_growth_MiB"] = double(growth) / 1024.0;
  state.counters["target_MiB"] = 150;
}
WENDRIFT_BENCHMARK(BM_CellPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The peak growth of one cell whose result is a single value of 100 MB, over the app at rest, at
// the default memory setting (4 GiB an engine) and the automatic one, and what the app still
// holds of it once the run has ended. Each case runs in a process of its own (this program again,
// with --large-value-child), so that no case finds memory an earlier one left to the allocator.
constexpr std::int64_t kLargeValueBytes = 100000000;

struct LargeValueMemory {
  double peakGrowthMiB = -1;
  double heldAfterMiB = -1;
};

LargeValueMemory largeValueMemory() {
  Bench bench;
  bench.setCells({QString::fromStdString(smallCell(1))});
  double seconds = 0;
  bench.runAll(seconds);  // the engine and the session's code paths are in memory
  bench.setCells({QStringLiteral("SELECT repeat('x', %1) AS v").arg(kLargeValueBytes)});
  resetPeakResident();
  const std::int64_t rest = Wendrift::Bench::residentKiB();
  if (!bench.runAll(seconds) || bench.rowsOf("c1") != 1) return {};
  return {double(peakResidentKiB() - rest) / 1024.0, double(Wendrift::Bench::residentKiB() - rest) / 1024.0};
}

// The figure the measuring process printed after `label`; none when it printed none.
std::optional<double> printedFigure(const QString& printed, const QString& label) {
  const qsizetype at = printed.indexOf(label);
  if (at < 0) return std::nullopt;
  bool ok = false;
  const double figure = printed.mid(at + label.size()).section(u'\n', 0, 0).toDouble(&ok);
  return ok ? std::optional(figure) : std::nullopt;
}

void BM_LargeValuePeakMemory(benchmark::State& state) {
  if (!haveServer()) return state.SkipWithError("no server: run bench/run/compare.sh");
  double growth = -1;
  double heldAfter = -1;
  for (auto _ : state) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("WENDRIFT_BENCH_RUN_ENGINE_MEMORY", QString::number(state.range(0) * 1048576LL));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--large-value-child")});
    if (!child.waitForFinished(-1) || child.exitCode() != 0) {
      return state.SkipWithError(("the measuring process failed: " + child.readAllStandardError().toStdString()).c_str());
    }
    const QString printed = QString::fromUtf8(child.readAllStandardOutput());
    const std::optional<double> peak = printedFigure(printed, QStringLiteral("peak growth MiB: "));
    const std::optional<double> held = printedFigure(printed, QStringLiteral("held after MiB: "));
    if (!peak || *peak < 0 || !held) return state.SkipWithError("the measuring process printed no figure");
    growth = *peak;
    heldAfter = *held;
  }
  state.counters["value_MiB"] = double(kLargeValueBytes) / 1048576.0;
  state.counters["peak_growth_MiB"] = growth;
  // What the app keeps once the run has ended: memory given back after the stream shows here.
  state.counters["held_after_MiB"] = heldAfter;
  state.counters["target_MiB"] = 2 * double(kLargeValueBytes) / 1048576.0;
  state.counters["load"] = Wendrift::Bench::loadAverage1();
}
// 4096: the default setting; 0: the automatic one.
WENDRIFT_BENCHMARK(BM_LargeValuePeakMemory)->Arg(4096)->Arg(0)->ArgNames({"memoryMiB"})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc == 2 && std::string(argv[1]) == "--large-value-child") {
    const LargeValueMemory memory = largeValueMemory();
    std::printf("peak growth MiB: %.1f\nheld after MiB: %.1f\n", memory.peakGrowthMiB, memory.heldAfterMiB);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
