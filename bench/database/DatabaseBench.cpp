// Statement runs against a bare libpq read of the same rows, peak memory against result size,
// and the cost of one cell's display text and ingest value per type.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include <WendriftKit/Executor.h>

#include "PostgresBenchSupport.h"
#include "database/PostgresDriver.h"
#include "database/PostgresValues.h"
#include "../BenchGuard.h"

namespace {

using namespace Wendrift;
using namespace BenchSupport;

ConnectionConfig serverConfig() {
  ConnectionConfig c;
  c.host = QString::fromLocal8Bit(std::getenv("WENDRIFT_TEST_PG_HOST"));
  c.port = std::atoll(std::getenv("WENDRIFT_TEST_PG_PORT"));
  c.database = QString::fromLocal8Bit(std::getenv("WENDRIFT_TEST_PG_DATABASE"));
  c.user = QString::fromLocal8Bit(std::getenv("WENDRIFT_TEST_PG_SCRAM_USER"));
  c.password = QString::fromLocal8Bit(std::getenv("WENDRIFT_TEST_PG_SCRAM_PASSWORD"));
  c.sslMode = SSLMode::disable;
  return c;
}

class CountingSink : public ResultSink {
 public:
  std::int64_t rows = 0;
  WendriftKit::Task<void> begin(std::vector<DuckColumn>) override { co_return; }
  WendriftKit::Task<void> append(DuckBatch batch) override {
    rows += std::int64_t(batch.size());
    co_return;
  }
  WendriftKit::Task<void> finish() override { co_return; }
  WendriftKit::Task<void> abort() override { co_return; }
};

template <class T>
T wait(WendriftKit::ManualExecutor& executor, const WendriftKit::Task<T>& task) {
  executor.runUntil([&] { return task.isDone(); }, std::chrono::hours(1));
  return task.result();
}

void BM_StatementRunBesideBareLibpq(benchmark::State& state) {
  if (!haveServer()) {
    state.SkipWithError("no server: run bench/database/compare.sh");
    return;
  }
  const std::int64_t rows = envCount("WENDRIFT_BENCH_ROWS", 1000000);
  const std::string sql = tenColumns(rows);
  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope(executor);
  const ConnectionConfig config = serverConfig();
  auto connection = wait(executor, PostgresDriver(config).connect());
  PGconn* bare = PQconnectdb(connInfo().c_str());
  double driverSeconds = 0;
  double bareSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const std::int64_t read = bareRead(bare, sql);
    bareSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    CountingSink sink;
    start = std::chrono::steady_clock::now();
    wait(executor, PostgresDriver::runStatement(connection.get(), QString::fromStdString(sql), {}, 0, false, &sink));
    driverSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (sink.rows != rows || read != rows) state.SkipWithError("row counts differ");
  }
  const double runs = double(state.iterations());
  state.counters["driver_rows_per_s"] = double(rows) * runs / driverSeconds;
  state.counters["libpq_rows_per_s"] = double(rows) * runs / bareSeconds;
  state.counters["ratio"] = driverSeconds / bareSeconds;
  PQfinish(bare);
  wait(executor, connection->close());
}
WENDRIFT_BENCHMARK(BM_StatementRunBesideBareLibpq)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_StatementPeakMemory(benchmark::State& state) {
  if (!haveServer()) {
    state.SkipWithError("no server: run bench/database/compare.sh");
    return;
  }
  const std::int64_t big = envCount("WENDRIFT_BENCH_BIG_ROWS", 10000000);
  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope(executor);
  auto connection = wait(executor, PostgresDriver(serverConfig()).connect());
  std::int64_t small = 0;
  std::int64_t large = 0;
  for (auto _ : state) {
    for (const std::int64_t rows : {big / 10, big}) {
      resetPeakResident();
      const std::int64_t before = peakResidentKiB();
      CountingSink sink;
      wait(executor, PostgresDriver::runStatement(connection.get(), QString::fromStdString(tenColumns(rows)), {}, 0,
                                                  false, &sink));
      (rows == big ? large : small) = peakResidentKiB() - before;
    }
  }
  state.counters["peak_growth_KiB_tenth"] = double(small);
  state.counters["peak_growth_KiB_full"] = double(large);
  wait(executor, connection->close());
}
WENDRIFT_BENCHMARK(BM_StatementPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---- One cell ----

struct CellCase {
  const char* name;
  std::uint32_t type;
  std::string bytes;
  DuckColumnType column;
};

std::string be(std::uint64_t value, int width) {
  std::string out(std::size_t(width), '\0');
  for (int i = width - 1; i >= 0; --i) {
    out[std::size_t(i)] = char(value & 0xFF);
    value >>= 8;
  }
  return out;
}

const std::vector<CellCase>& cellCases() {
  namespace Oid = PostgresValues::Oid;
  static const std::vector<CellCase> cases = {
      {"int4", Oid::int4, be(123456, 4), DuckColumnType::bigint()},
      {"int8", Oid::int8, be(1234567890123ULL, 8), DuckColumnType::bigint()},
      {"float8", Oid::float8, be(0x3FB999999999999AULL, 8), DuckColumnType::doublePrecision()},
      {"text", Oid::text, "some text value", DuckColumnType::varchar()},
      {"timestamptz", Oid::timestamptz, be(762520000250000ULL, 8), DuckColumnType::varchar()},
      {"bool", Oid::boolean, std::string(1, '\1'), DuckColumnType::boolean()},
      {"numeric(12,2)", Oid::numeric, be(2, 2) + be(0, 2) + be(0, 2) + be(2, 2) + be(1234, 2) + be(5600, 2),
       DuckColumnType::decimal(12, 2)},
      {"date", Oid::date, be(8825, 4), DuckColumnType::varchar()},
      {"uuid", Oid::uuid, std::string("\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef", 16),
       DuckColumnType::varchar()},
  };
  return cases;
}

void BM_DisplayText(benchmark::State& state) {
  const CellCase& c = cellCases()[std::size_t(state.range(0))];
  state.SetLabel(c.name);
  const PGCell cell{c.bytes.data(), int(c.bytes.size()), c.type, true};
  for (auto _ : state) benchmark::DoNotOptimize(PostgresValues::displayText(cell));
}
WENDRIFT_BENCHMARK(BM_DisplayText)->DenseRange(0, 8);

void BM_IngestValue(benchmark::State& state) {
  const CellCase& c = cellCases()[std::size_t(state.range(0))];
  state.SetLabel(c.name);
  const PGCell cell{c.bytes.data(), int(c.bytes.size()), c.type, true};
  for (auto _ : state) benchmark::DoNotOptimize(PostgresValues::ingestValue(cell, c.column));
}
WENDRIFT_BENCHMARK(BM_IngestValue)->DenseRange(0, 8);

}  // namespace
