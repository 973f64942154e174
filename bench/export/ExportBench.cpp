// Exports of a 1,000,000-row table of ten mixed columns (WENDRIFT_BENCH_EXPORT_ROWS), each taking
// turns with its bare twin in the same run: the engine's CSV export beside DuckDB's own COPY … TO of the
// table, the engine's one-sheet workbook beside a bare loop that fetches the same chunks into a
// constant-memory libxlsxwriter workbook. Printed after the runs: the ratios, the workbook's peak
// memory over the engine's, and the time from a cancel to the export's end for each format.
#include <benchmark/benchmark.h>

#include <duckdb.h>
#include <xlsxwriter.h>

#include <QCoreApplication>
#include <QFile>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <WendriftKit/CancellationParts.h>

#include "../AlternatedRounds.h"
#include "../EngineBench.h"
#include "results/AnalysisEngine.h"
#include "../BenchGuard.h"

using namespace Wendrift;

namespace {

std::int64_t exportRows() {
  const char* text = std::getenv("WENDRIFT_BENCH_EXPORT_ROWS");
  return text && *text ? std::max<std::int64_t>(1000, std::atoll(text)) : 1000000;
}

std::filesystem::path benchDir() {
  static const auto dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("wendrift-export-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

QString pathIn(const char* name) { return QString::fromStdString((benchDir() / name).string()); }

QString tableSQL() {
  return QStringLiteral(
        "CREATE TABLE t AS SELECT i AS id, i % 3 = 0 AS flag, i / 7.0 AS ratio, CAST(i * 1.01 AS DECIMAL(12,2)) AS price, "
        "'name ' || i AS name, 'C' || (i % 1000) AS code, CAST(i % 1000 AS FLOAT) / 3 AS score, "
        "CASE WHEN i % 10 = 0 THEN NULL ELSE i % 77 END AS cnt, repeat('n', CAST(i % 40 AS INTEGER)) AS note, "
        "DATE '2020-01-01' + CAST(i % 3000 AS INTEGER) AS day FROM range(%1) r(i)")
      .arg(exportRows());
}

// The engine with the table "t" of mixed columns, made once.
std::shared_ptr<AnalysisEngine>& engine() {
  static std::shared_ptr<AnalysisEngine> e = [] {
    auto opened = AnalysisEngine::open(AnalysisEngine::Options{});
    Bench::onEngine(*opened, [&] { opened->execute(tableSQL()); });
    return opened;
  }();
  return e;
}

// Bare DuckDB with the same table, for the bare workbook loop.
duckdb_connection bareConnection() {
  static duckdb_database db = nullptr;
  static duckdb_connection con = nullptr;
  if (!con) {
    duckdb_open(nullptr, &db);
    duckdb_connect(db, &con);
    duckdb_result result;
    duckdb_query(con, tableSQL().toUtf8().constData(), &result);
    duckdb_destroy_result(&result);
  }
  return con;
}

long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

template <class Work>
double secondsOf(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each pair of runs in turn, after one untimed run of each (the workbooks ours first, the CSV files
// each first in every other round): run back to back, the second of two benchmarks found the
// table's pages warm and the disk cache settled, and the order printed as a ratio.
struct Pair {
  double ours = 0;
  double bare = 0;
  double ratio() const { return bare > 0 ? ours / bare : 0.0; }
};
Pair g_csv;
Pair g_xlsx;
Bench::Ratios g_csvRounds;

void BM_CSV_EngineBesideCopy(benchmark::State& state) {
  auto& e = engine();
  const QString sql = QStringLiteral("COPY (SELECT * FROM t) TO '") + pathIn("bare.csv") + QStringLiteral("' (FORMAT CSV, HEADER);");
  auto ours = [&] { Bench::onEngine(*e, [&] { e->exportCSV("t", pathIn("engine.csv")); }); };
  auto bare = [&] { Bench::onEngine(*e, [&] { e->execute(sql); }); };
  ours();
  bare();
  // Each goes first in every other round: in a fixed order, whatever the second run meets (the
  // first one's hundred megabytes still being written back, a core taken meanwhile) weighs on
  // one side only.
  const auto timed = [&](bool ourExport) { return Bench::spentOn([&] { ourExport ? ours() : bare(); }); };
  bool oursFirst = true;
  for (auto _ : state) {
    const Bench::Spent first = timed(oursFirst);
    const Bench::Spent second = timed(!oursFirst);
    const Bench::Spent& oursSpent = oursFirst ? first : second;
    const Bench::Spent& bareSpent = oursFirst ? second : first;
    g_csv.ours += oursSpent.wall;
    g_csv.bare += bareSpent.wall;
    g_csvRounds.add(oursSpent, bareSpent);
    oursFirst = !oursFirst;
  }
  state.counters["ratio"] = g_csv.ratio();
  state.SetItemsProcessed(state.iterations() * exportRows());
}
WENDRIFT_BENCHMARK(BM_CSV_EngineBesideCopy)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

std::atomic<long> g_peak{0};

// Samples the resident size every millisecond while `work` runs; the peak over the start.
template <class Work>
long peakOver(Work work) {
  const long before = residentBytes();
  std::atomic<bool> done{false};
  g_peak = before;
  std::thread sampler([&] {
    while (!done) {
      g_peak = std::max(g_peak.load(), residentBytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  work();
  done = true;
  sampler.join();
  return g_peak - before;
}

long g_enginePeak = 0;
long g_barePeak = 0;

// The same chunks straight into libxlsxwriter: numbers as doubles, everything else as its text.
void bareWorkbook(duckdb_connection con, const char* file) {
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.use_zip64 = LXW_TRUE;
  lxw_workbook* workbook = workbook_new_opt(file, &options);
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Sheet");
  const char* select =
      "SELECT CAST(id AS DOUBLE), flag, ratio, CAST(price AS DOUBLE), name, code, CAST(score AS DOUBLE), "
      "CAST(cnt AS DOUBLE), note, CAST(day AS VARCHAR) FROM t";
  duckdb_prepared_statement prepared;
  duckdb_prepare(con, select, &prepared);
  duckdb_result result;
  duckdb_execute_prepared_streaming(prepared, &result);
  const bool text[] = {false, false, false, false, true, true, false, false, true, true};
  for (int c = 0; c < 10; ++c) worksheet_write_string(sheet, 0, lxw_col_t(c), duckdb_column_name(&result, idx_t(c)), nullptr);
  lxw_row_t row = 1;
  std::string buffer;
  while (duckdb_data_chunk chunk = duckdb_fetch_chunk(result)) {
    const idx_t size = duckdb_data_chunk_get_size(chunk);
    for (idx_t r = 0; r < size; ++r) {
      for (idx_t c = 0; c < 10; ++c) {
        duckdb_vector vector = duckdb_data_chunk_get_vector(chunk, c);
        uint64_t* validity = duckdb_vector_get_validity(vector);
        if (validity && !duckdb_validity_row_is_valid(validity, r)) continue;
        void* data = duckdb_vector_get_data(vector);
        if (c == 1) {
          worksheet_write_boolean(sheet, row + lxw_row_t(r), lxw_col_t(c), static_cast<bool*>(data)[r], nullptr);
        } else if (text[c]) {
          duckdb_string_t& s = static_cast<duckdb_string_t*>(data)[r];
          buffer.assign(duckdb_string_t_data(&s), duckdb_string_t_length(s));
          worksheet_write_string(sheet, row + lxw_row_t(r), lxw_col_t(c), buffer.c_str(), nullptr);
        } else {
          worksheet_write_number(sheet, row + lxw_row_t(r), lxw_col_t(c), static_cast<double*>(data)[r], nullptr);
        }
      }
    }
    row += lxw_row_t(size);
    duckdb_destroy_data_chunk(&chunk);
  }
  duckdb_destroy_result(&result);
  duckdb_destroy_prepare(&prepared);
  workbook_close(workbook);
}

void BM_XLSX_EngineBesideBareLoop(benchmark::State& state) {
  auto& e = engine();
  const QByteArray file = QFile::encodeName(pathIn("bare.xlsx"));
  duckdb_connection con = bareConnection();
  auto ours = [&] { Bench::onEngine(*e, [&] { e->exportXLSX({{"t", "Sheet"}}, pathIn("engine.xlsx")); }); };
  auto bare = [&] { bareWorkbook(con, file.constData()); };
  g_enginePeak = peakOver(ours);
  g_barePeak = peakOver(bare);
  for (auto _ : state) {
    g_xlsx.ours += secondsOf(ours);
    g_xlsx.bare += secondsOf(bare);
  }
  state.counters["ratio"] = g_xlsx.ratio();
  state.SetItemsProcessed(state.iterations() * exportRows());
}
WENDRIFT_BENCHMARK(BM_XLSX_EngineBesideBareLoop)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Milliseconds from a cancel, `delay` into the export, to the export's end.
double cancelToOutcome(bool csv, std::chrono::milliseconds delay) {
  auto& e = engine();
  std::mutex mutex;
  bool running = false;
  std::atomic<bool> cancelled{false};
  std::chrono::steady_clock::time_point cancelAt;
  auto gate = [&](bool on) {
    const std::lock_guard lock(mutex);
    if (on && cancelled) return false;
    running = on;
    return true;
  };
  std::atomic<bool> ended{false};
  // As the application does: the interrupt at the cancel, and again at every progress tick
  // (150 ms) while the statement still runs.
  std::thread canceller([&] {
    std::this_thread::sleep_for(delay);
    {
      const std::lock_guard lock(mutex);
      cancelled = true;
      cancelAt = std::chrono::steady_clock::now();
      if (running) e->interrupt();
    }
    while (!ended) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      const std::lock_guard lock(mutex);
      if (running) e->interrupt();
    }
  });
  try {
    Bench::onEngine(*e, [&] {
      if (csv) {
        e->exportCSV("t", pathIn("cancel.csv"), gate);
      } else {
        e->exportXLSX({{"t", "Sheet"}}, pathIn("cancel.xlsx"), {}, [&] { return cancelled.load(); }, gate);
      }
    });
  } catch (...) {
  }
  const auto end = std::chrono::steady_clock::now();
  ended = true;
  canceller.join();
  return std::chrono::duration<double, std::milli>(end - cancelAt).count();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("csvVsCopy %.3f (target <= 1.1)\n", g_csv.ratio());
  if (!g_csvRounds.wall.empty()) g_csvRounds.print("csvVsCopy per round", 1.1);
  std::printf("xlsxVsBareLoop %.3f (target <= 1.3)\n", g_xlsx.ratio());
  std::printf("xlsxPeakOverEngine_MiB %.1f (bare loop %.1f; target <= 64)\n", double(g_enginePeak) / 1048576.0,
              double(g_barePeak) / 1048576.0);
  std::printf("cancelToOutcome_ms csv %.1f xlsx %.1f\n", cancelToOutcome(true, std::chrono::milliseconds(150)),
              cancelToOutcome(false, std::chrono::milliseconds(400)));
  engine().reset();
  std::error_code ignored;
  std::filesystem::remove_all(benchDir(), ignored);
  return 0;
}
