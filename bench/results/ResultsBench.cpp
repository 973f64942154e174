// The results engine beside bare DuckDB. Row counts come from the environment so that a short
// run is possible: WENDRIFT_BENCH_APPEND_ROWS (1,000,000), WENDRIFT_BENCH_PAGE_ROWS (10,000,000),
// WENDRIFT_BENCH_INGEST_ROWS (10,000,000).
#include <benchmark/benchmark.h>

#include <duckdb.h>

#include <QCoreApplication>
#include <QProcess>
#include <QDir>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include "../EngineBench.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "../BenchGuard.h"
#include "../PeakMemory.h"

using namespace Wendrift;

namespace {

std::int64_t rowsFromEnvironment(const char* name, std::int64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::max<std::int64_t>(1000, std::atoll(text)) : fallback;
}

const std::int64_t kAppendRows = rowsFromEnvironment("WENDRIFT_BENCH_APPEND_ROWS", 1000000);
const std::int64_t kPageRows = rowsFromEnvironment("WENDRIFT_BENCH_PAGE_ROWS", 10000000);
const std::int64_t kIngestRows = rowsFromEnvironment("WENDRIFT_BENCH_INGEST_ROWS", 10000000);

std::filesystem::path benchDir() {
  static const auto dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("wendrift-results-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

using Bench::onEngine;
using Bench::wait;

std::shared_ptr<AnalysisEngine> openEngine(std::optional<QString> file = std::nullopt, std::int64_t memory = 0) {
  AnalysisEngine::Options options;
  options.filePath = std::move(file);
  options.memoryLimitBytes = memory;
  return AnalysisEngine::open(options);
}

// ---- Append ----

const std::vector<DuckColumn>& mixedColumns() {
  static const std::vector<DuckColumn> columns{
      {"id", DuckColumnType::bigint()},          {"flag", DuckColumnType::boolean()},
      {"ratio", DuckColumnType::doublePrecision()}, {"price", DuckColumnType::decimal(12, 2)},
      {"name", DuckColumnType::varchar()},       {"code", DuckColumnType::varchar()},
      {"score", DuckColumnType::floatReal()},    {"count", DuckColumnType::bigint()},
      {"note", DuckColumnType::varchar()},       {"big", DuckColumnType::decimal(38, 10)}};
  return columns;
}

// The same values for both sides, in batches of 2048 rows.
const std::vector<std::vector<DuckRow>>& mixedRows() {
  static const std::vector<std::vector<DuckRow>> batches = [] {
    std::vector<std::vector<DuckRow>> out;
    std::vector<DuckRow> batch;
    for (std::int64_t i = 0; i < kAppendRows; ++i) {
      batch.push_back({DuckValue::integer(i), DuckValue::boolean(i % 3 == 0), DuckValue::doublePrecision(double(i) / 7),
                       DuckValue::decimal(DuckDecimal{i * 101, 2}), DuckValue::text(QStringLiteral("name %1").arg(i)),
                       DuckValue::text(QStringLiteral("C%1").arg(i % 1000)), DuckValue::real(float(i % 1000) / 3),
                       i % 10 == 0 ? DuckValue::integer(std::nullopt) : DuckValue::integer(i % 77),
                       DuckValue::text(i % 5 == 0 ? std::nullopt : std::optional(QStringLiteral("a longer note of row %1").arg(i))),
                       DuckValue::decimal(DuckDecimal{__int128(i) * 1000000007, 10})});
      if (batch.size() == 2048) out.push_back(std::move(batch)), batch.clear();
    }
    if (!batch.empty()) out.push_back(std::move(batch));
    return out;
  }();
  return batches;
}

// The engine's side takes them as batches of row values.
const std::vector<DuckBatch>& mixedBatches() {
  static const std::vector<DuckBatch> batches = [] {
    std::vector<DuckBatch> out;
    for (const std::vector<DuckRow>& rows : mixedRows()) {
      DuckBatch batch;
      for (const DuckRow& row : rows) batch.push_back(row);
      out.push_back(std::move(batch));
    }
    return out;
  }();
  return batches;
}

void AppendThroughTheEngine(benchmark::State& state) {
  const auto& batches = mixedBatches();
  for (auto _ : state) {
    auto engine = openEngine();
    onEngine(*engine, [&] {
      engine->beginIngest(mixedColumns(), "t");
      for (const DuckBatch& batch : batches) engine->appendRows(batch, "t");
      engine->finishIngest("t");
    });
  }
  state.counters["rows"] = double(kAppendRows);
}
WENDRIFT_BENCHMARK(AppendThroughTheEngine)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Baseline: one duckdb_append_* call per value on a bare appender.
void AppendBareDuckDB(benchmark::State& state) {
  const auto& batches = mixedRows();
  for (auto _ : state) {
    duckdb_database db;
    duckdb_open(nullptr, &db);
    duckdb_connection con;
    duckdb_connect(db, &con);
    duckdb_query(con, "SET threads = 4", nullptr);
    duckdb_query(con,
                 "CREATE TABLE t (id BIGINT, flag BOOLEAN, ratio DOUBLE, price DECIMAL(12,2), name VARCHAR, code VARCHAR, "
                 "score FLOAT, count BIGINT, note VARCHAR, big DECIMAL(38,10))",
                 nullptr);
    duckdb_appender appender;
    duckdb_appender_create(con, nullptr, "t", &appender);
    for (const std::vector<DuckRow>& batch : batches) {
      for (const DuckRow& row : batch) {
        for (const DuckValue& value : row) {
          std::visit(
              [&](const auto& p) {
                using P = std::decay_t<decltype(p)>;
                if (!p.value) {
                  duckdb_append_null(appender);
                } else if constexpr (std::is_same_v<P, DuckValue::Bool>) {
                  duckdb_append_bool(appender, *p.value);
                } else if constexpr (std::is_same_v<P, DuckValue::Int>) {
                  duckdb_append_int64(appender, *p.value);
                } else if constexpr (std::is_same_v<P, DuckValue::Float>) {
                  duckdb_append_float(appender, *p.value);
                } else if constexpr (std::is_same_v<P, DuckValue::Double>) {
                  duckdb_append_double(appender, *p.value);
                } else if constexpr (std::is_same_v<P, DuckValue::Decimal>) {
                  duckdb_hugeint h;
                  h.lower = uint64_t(static_cast<unsigned __int128>(p.value->unscaled));
                  h.upper = int64_t(p.value->unscaled >> 64);
                  duckdb_append_hugeint(appender, h);
                } else {
                  const QByteArray utf8 = p.value->toUtf8();
                  duckdb_append_varchar_length(appender, utf8.constData(), idx_t(utf8.size()));
                }
              },
              value.payload);
        }
        duckdb_appender_end_row(appender);
      }
    }
    duckdb_appender_destroy(&appender);
    duckdb_disconnect(&con);
    duckdb_close(&db);
  }
  state.counters["rows"] = double(kAppendRows);
}
WENDRIFT_BENCHMARK(AppendBareDuckDB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// ---- Pages ----

struct PagingFixture {
  std::shared_ptr<AnalysisEngine> engine;
  duckdb_database db = nullptr;
  duckdb_connection raw = nullptr;
};

PagingFixture& paging() {
  static PagingFixture fixture = [] {
    PagingFixture f;
    const QString file = QString::fromStdString((benchDir() / "pages.duckdb").string());
    const QString create = QStringLiteral("CREATE TABLE t AS SELECT i AS id, (i * 7919) % 100003 AS k, "
                                          "'name ' || i AS s, i / 3.0 AS d FROM range(%1) r(i)")
                               .arg(kPageRows);
    f.engine = openEngine(file);
    onEngine(*f.engine, [&] {
      f.engine->execute(create);
      f.engine->execute("CHECKPOINT");
    });
    // The raw side: the same table in a bare database of its own, with as many threads.
    const QString rawFile = QString::fromStdString((benchDir() / "raw.duckdb").string());
    duckdb_open(rawFile.toUtf8().constData(), &f.db);
    duckdb_connect(f.db, &f.raw);
    duckdb_query(f.raw, "SET threads = 4", nullptr);
    duckdb_query(f.raw, create.toUtf8().constData(), nullptr);
    duckdb_query(f.raw, "CHECKPOINT", nullptr);
    return f;
  }();
  return fixture;
}

void runPage(benchmark::State& state, std::int64_t offset, std::optional<ColumnSort> sort,
             std::optional<ColumnFilter> filter) {
  auto& f = paging();
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope(main);
  for (auto _ : state) {
    auto rows = wait(main, f.engine->fetchPage("t", offset, 100, sort, filter));
    benchmark::DoNotOptimize(rows);
  }
}

void RowidPageFirst(benchmark::State& state) { runPage(state, 0, std::nullopt, std::nullopt); }
void RowidPageLast(benchmark::State& state) { runPage(state, kPageRows - 100, std::nullopt, std::nullopt); }
void SortedPageFirst(benchmark::State& state) { runPage(state, 0, ColumnSort{"k", true}, std::nullopt); }
void FilteredPageMiddle(benchmark::State& state) {
  runPage(state, 1000, std::nullopt, ColumnFilter{"99", QString("s"), MatchMode::suffix, true});
}
// A later page of an order already computed: the first deep page (timed on its own below)
// sorts the table and keeps the order; the pages after it are row id ranges of that copy.
void SortedPageLast(benchmark::State& state) {
  auto& f = paging();
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope(main);
  wait(main, f.engine->fetchPage("t", kPageRows / 2, 100, ColumnSort{"k", true}, std::nullopt));
  runPage(state, kPageRows - 100, ColumnSort{"k", true}, std::nullopt);
}
WENDRIFT_BENCHMARK(RowidPageFirst)->Unit(benchmark::kMillisecond)->Iterations(20);
WENDRIFT_BENCHMARK(RowidPageLast)->Unit(benchmark::kMillisecond)->Iterations(20);
WENDRIFT_BENCHMARK(SortedPageFirst)->Unit(benchmark::kMillisecond)->Iterations(20);
WENDRIFT_BENCHMARK(SortedPageLast)->Unit(benchmark::kMillisecond)->Iterations(20);
WENDRIFT_BENCHMARK(FilteredPageMiddle)->Unit(benchmark::kMillisecond)->Iterations(20);

// The first sorted page of a new order. Early pages are never served from a kept order, so
// this is DuckDB's top-N each time; the two orders alternate, and neither is one that a deep
// page above has kept.
void SortedPageCold(benchmark::State& state) {
  auto& f = paging();
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope(main);
  bool ascending = false;
  for (auto _ : state) {
    ascending = !ascending;
    const QString column = ascending ? QStringLiteral("d") : QStringLiteral("k");
    auto rows = wait(main, f.engine->fetchPage("t", 0, 100, ColumnSort{column, ascending}, std::nullopt));
    benchmark::DoNotOptimize(rows);
  }
}
WENDRIFT_BENCHMARK(SortedPageCold)->Unit(benchmark::kMillisecond)->Iterations(4);

// The first deep page of a new order: the whole sort and its kept copy, once per order (for
// information, beside the raw deep OFFSET below).
void SortedPageDeepFirst(benchmark::State& state) {
  auto& f = paging();
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope(main);
  const QStringList columns{"id", "s", "d"};
  int next = 0;
  for (auto _ : state) {
    auto rows = wait(main, f.engine->fetchPage("t", kPageRows / 2, 100, ColumnSort{columns[next++ % 3], false}, std::nullopt));
    benchmark::DoNotOptimize(rows);
  }
}
WENDRIFT_BENCHMARK(SortedPageDeepFirst)->Unit(benchmark::kMillisecond)->Iterations(2);

// Baselines: the same rows selected directly on the typed columns.
void rawPage(benchmark::State& state, const QString& sql) {
  auto& f = paging();
  const QByteArray text = sql.toUtf8();
  for (auto _ : state) {
    duckdb_result result;
    if (duckdb_query(f.raw, text.constData(), &result) != DuckDBSuccess) state.SkipWithError(duckdb_result_error(&result));
    benchmark::DoNotOptimize(duckdb_row_count(&result));
    duckdb_destroy_result(&result);
  }
}
void RawRowidPageLast(benchmark::State& state) {
  rawPage(state, QStringLiteral("SELECT * FROM t WHERE rowid >= %1 AND rowid < %2").arg(kPageRows - 100).arg(kPageRows));
}
void RawSortedPageFirst(benchmark::State& state) {
  rawPage(state, QStringLiteral("SELECT * FROM t ORDER BY k, rowid LIMIT 100 OFFSET 0"));
}
void RawSortedPageLast(benchmark::State& state) {
  rawPage(state, QStringLiteral("SELECT * FROM t ORDER BY k, rowid LIMIT 100 OFFSET %1").arg(kPageRows - 100));
}
void RawFilteredPageMiddle(benchmark::State& state) {
  rawPage(state, QStringLiteral("SELECT * FROM t WHERE s LIKE '%99' ORDER BY rowid LIMIT 100 OFFSET 1000"));
}
WENDRIFT_BENCHMARK(RawRowidPageLast)->Unit(benchmark::kMillisecond)->Iterations(20);
WENDRIFT_BENCHMARK(RawSortedPageFirst)->Unit(benchmark::kMillisecond)->Iterations(4);
WENDRIFT_BENCHMARK(RawSortedPageLast)->Unit(benchmark::kMillisecond)->Iterations(4);
WENDRIFT_BENCHMARK(RawFilteredPageMiddle)->Unit(benchmark::kMillisecond)->Iterations(4);

// The last rowid page and its raw select taken in turns, so that both see the same load: the
// medians of each side and their ratio.
void RowidPageLastPaired(benchmark::State& state) {
  auto& f = paging();
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope(main);
  const QByteArray raw =
      QStringLiteral("SELECT * FROM t WHERE rowid >= %1 AND rowid < %2").arg(kPageRows - 100).arg(kPageRows).toUtf8();
  using Clock = std::chrono::steady_clock;
  std::vector<double> engineMS, rawMS;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto rows = wait(main, f.engine->fetchPage("t", kPageRows - 100, 100, std::nullopt, std::nullopt));
    benchmark::DoNotOptimize(rows);
    const auto middle = Clock::now();
    duckdb_result result;
    duckdb_query(f.raw, raw.constData(), &result);
    benchmark::DoNotOptimize(duckdb_row_count(&result));
    duckdb_destroy_result(&result);
    const auto end = Clock::now();
    engineMS.push_back(std::chrono::duration<double, std::milli>(middle - start).count());
    rawMS.push_back(std::chrono::duration<double, std::milli>(end - middle).count());
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["engine_ms"] = median(engineMS);
  state.counters["raw_ms"] = median(rawMS);
  state.counters["ratio"] = median(engineMS) / median(rawMS);
}
WENDRIFT_BENCHMARK(RowidPageLastPaired)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

// ---- Memory ----

void MemoryPollOfTwentyEngines(benchmark::State& state) {
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope(main);
  WendriftKit::ManualClock clock;
  AnalysisStore store(clock);
  std::vector<std::shared_ptr<AnalysisEngine>> engines;
  for (int i = 0; i < 20; ++i) {
    auto engine = wait(main, store.aiEngineForTab(QStringLiteral("tab %1").arg(i)));
    onEngine(*engine, [&] { engine->execute("CREATE TABLE t AS SELECT * FROM range(100000) r(i)"); });
    engines.push_back(engine);
  }
  const bool whileIngesting = state.range(0) != 0;
  std::future<void> ingest;
  if (whileIngesting) {
    auto busy = engines.front();
    ingest = std::async(std::launch::async, [busy] {
      onEngine(*busy, [&] { busy->execute("CREATE TABLE big AS SELECT i, md5(CAST(i AS VARCHAR)) FROM range(20000000) r(i)"); });
    });
  }
  for (auto _ : state) {
    auto memory = wait(main, store.memoryBytesByTab());
    benchmark::DoNotOptimize(memory);
  }
  if (ingest.valid()) ingest.wait();
}
WENDRIFT_BENCHMARK(MemoryPollOfTwentyEngines)->Arg(0)->Arg(1)->ArgNames({"whileIngesting"})->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// Peak memory ingesting a large result into a results file under a memory ceiling: 256 MiB,
// the default setting's 4 GiB per engine, and the automatic setting's pool. The growth of the
// peak over the memory at rest must stay within the streaming pool plus 64 MiB at every
// ceiling: a ceiling is what a query may use, not what an ingest fills. Each case runs in a
// process of its own (this program again, with --ingest-peak-child), so no case finds the
// memory an earlier one left to the allocator.
double ingestPeakGrowthMiB(std::int64_t ceiling) {
  const QString file = QString::fromStdString((benchDir() / "ingest.duckdb").string());
  std::filesystem::remove(file.toStdString());
  Wendrift::Bench::resetPeakResident();
  const std::int64_t before = Wendrift::Bench::residentKiB();
  auto engine = openEngine(file, ceiling);
  onEngine(*engine, [&] {
    engine->beginIngest({{"id", DuckColumnType::bigint()}, {"s", DuckColumnType::varchar()}, {"d", DuckColumnType::doublePrecision()}}, "t");
    DuckBatch batch;
    for (std::int64_t i = 0; i < kIngestRows; ++i) {
      batch.push_back({DuckValue::integer(i), DuckValue::text(QStringLiteral("value %1").arg(i)), DuckValue::doublePrecision(double(i))});
      if (batch.size() == 2048) {
        engine->appendRows(batch, "t");
        batch.clear();
      }
    }
    engine->appendRows(batch, "t");
    engine->finishIngest("t");
  });
  return double(Wendrift::Bench::peakResidentKiB() - before) / 1024.0;
}

void IngestPeakMemory(benchmark::State& state) {
  const std::int64_t ceilingMiB = state.range(0);
  double growth = -1;
  for (auto _ : state) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--ingest-peak-child=%1").arg(ceilingMiB)});
    if (!child.waitForFinished(-1) || child.exitCode() != 0) {
      state.SkipWithError(("the measuring process failed: " + child.readAllStandardError().toStdString()).c_str());
      return;
    }
    bool ok = false;
    const QString printed = QString::fromUtf8(child.readAllStandardOutput());
    const qsizetype at = printed.indexOf(QStringLiteral("peak growth MiB: "));
    if (at >= 0) growth = printed.mid(at + 17).section(u'\n', 0, 0).toDouble(&ok);
    if (!ok) return state.SkipWithError("the measuring process printed no figure");
  }
  state.counters["rows"] = double(kIngestRows);
  state.counters["peakRSSGrowth_MiB"] = growth;
  state.counters["targetGrowth_MiB"] =
      double(std::min<std::int64_t>(ceilingMiB * 1048576LL, AnalysisEngine::kStreamingPoolBytes) / 1048576 + 64);
}
WENDRIFT_BENCHMARK(IngestPeakMemory)
    ->Arg(256)
    ->Arg(4096)
    ->Arg(AnalysisEngine::kStreamingPoolBytes / 1048576)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString childFlag = QStringLiteral("--ingest-peak-child=");
  if (argc == 2 && QString::fromLocal8Bit(argv[1]).startsWith(childFlag)) {
    const std::int64_t ceiling = QString::fromLocal8Bit(argv[1]).mid(childFlag.size()).toLongLong() * 1048576LL;
    std::printf("peak growth MiB: %.1f\n", ingestPeakGrowthMiB(ceiling));
    std::error_code ignored;
    std::filesystem::remove_all(benchDir(), ignored);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(benchDir(), ignored);
  return 0;
}
