// The results grid over a large result table. Prints each figure beside its target:
//   page load (request to rows in the grid's model) of pages 0, 50,000 and 99,999 of a
//   10,000,000-row × 5-column table, against the same rowid-range SELECT with VARCHAR casts read
//   bare through DuckDB's C API in the same run (target: at most 1.5 times);
//   the rows a grid holds after 1,000 random page visits, for 1,000,000 and 10,000,000 rows
//   (target: equal within 10 %);
// and, for information, a deep page sorted by a text column, a filtered count and a 2,000-row
// in-memory sort and search. WENDRIFT_BENCH_GRID_ROWS sets the large row count (10,000,000).
#include <duckdb.h>

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>

#include <WendriftKit/Executor.h>

#include "../EngineBench.h"
#include "results/AnalysisEngine.h"
#include "results/ResultsGridModel.h"
#include "results/ResultsGridState.h"
#include "results/ResultsPageSource.h"
#include "../BenchGuard.h"

using namespace Wendrift;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int64_t kPageSize = 100;

using Bench::onEngine;
using Bench::wait;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The median of `runs` timings of `fn`.
template <class F>
double medianMS(int runs, F fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    fn();
    times.push_back(msSince(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

struct Table {
  std::shared_ptr<AnalysisEngine> engine;
  std::int64_t rows = 0;
};

Table makeTable(std::int64_t rows) {
  Table t;
  t.rows = rows;
  t.engine = AnalysisEngine::open({});
  onEngine(*t.engine, [&] {
    t.engine->execute(QStringLiteral("CREATE TABLE g AS SELECT i AS id, 'name ' || i AS name, (i * 7919) % 100003 AS k, "
                                     "i / 3.0 AS d, md5(CAST(i AS VARCHAR)) AS h FROM range(%1) r(i)")
                          .arg(rows));
  });
  return t;
}

ResultsPageSource sourceFor(const Table& t) { return enginePageSource(t.engine, QStringLiteral("g"), t.rows); }

QueryResult resultFor(const Table& t) {
  QueryResult result;
  result.columns = {"id", "name", "k", "d", "h"};
  result.totalRows = t.rows;
  return result;
}

// Request to rows in the model: a page change, the load, and the model taking the page.
double gridPageLoad(WendriftKit::ManualExecutor& main, const Table& t, std::int64_t page) {
  ResultsGridOptions options;
  options.pageSource = sourceFor(t);
  options.base = QList<double>(5, 100);
  auto state = std::make_shared<ResultsGridState>(resultFor(t), options);
  ResultsGridModel model;
  return medianMS(9, [&] {
    state->loader.reset();
    state->setPage(page);
    wait(main, ResultsGridState::loadCurrentPage(state));
    model.setPage(state->result.columns, state->visibleRows().value(), state->pageStart());
  });
}

// The same rows bare: the rowid range with VARCHAR casts, read from the chunks into strings.
double barePageLoad(const Table& t, std::int64_t page) {
  duckdb_connection con = nullptr;
  // A second connection on the engine's own database is what the reader is; the bare read uses
  // a database of its own with the same table, so both sides read the same data the same way.
  static duckdb_database db = nullptr;
  static std::int64_t madeFor = -1;
  if (madeFor != t.rows) {
    if (db) duckdb_close(&db);
    duckdb_open(nullptr, &db);
    duckdb_connect(db, &con);
    const QByteArray create = QStringLiteral("CREATE TABLE g AS SELECT i AS id, 'name ' || i AS name, (i * 7919) % 100003 AS k, "
                                             "i / 3.0 AS d, md5(CAST(i AS VARCHAR)) AS h FROM range(%1) r(i)")
                                  .arg(t.rows)
                                  .toUtf8();
    duckdb_query(con, create.constData(), nullptr);
    duckdb_disconnect(&con);
    madeFor = t.rows;
  }
  duckdb_connect(db, &con);
  const std::int64_t start = page * kPageSize;
  const QByteArray sql = QStringLiteral("SELECT CAST(id AS VARCHAR) AS id, CAST(name AS VARCHAR) AS name, "
                                        "CAST(k AS VARCHAR) AS k, CAST(d AS VARCHAR) AS d, CAST(h AS VARCHAR) AS h "
                                        "FROM g WHERE rowid >= %1 AND rowid < %2 ORDER BY rowid")
                             .arg(start)
                             .arg(start + kPageSize)
                             .toUtf8();
  const double ms = medianMS(9, [&] {
    duckdb_result result;
    duckdb_query(con, sql.constData(), &result);
    QList<QStringList> rows;
    for (;;) {
      duckdb_data_chunk chunk = duckdb_fetch_chunk(result);
      if (!chunk) break;
      const idx_t size = duckdb_data_chunk_get_size(chunk);
      const idx_t columns = duckdb_data_chunk_get_column_count(chunk);
      for (idx_t r = 0; r < size; ++r) rows.append(QStringList());
      for (idx_t c = 0; c < columns; ++c) {
        duckdb_vector vector = duckdb_data_chunk_get_vector(chunk, c);
        auto* data = static_cast<duckdb_string_t*>(duckdb_vector_get_data(vector));
        uint64_t* validity = duckdb_vector_get_validity(vector);
        for (idx_t r = 0; r < size; ++r) {
          QStringList& row = rows[rows.size() - qsizetype(size) + qsizetype(r)];
          if (validity && !duckdb_validity_row_is_valid(validity, r)) {
            row.append(QStringLiteral("NULL"));
          } else {
            row.append(QString::fromUtf8(duckdb_string_t_data(&data[r]), qsizetype(duckdb_string_t_length(data[r]))));
          }
        }
      }
      duckdb_destroy_data_chunk(&chunk);
    }
    duckdb_destroy_result(&result);
  });
  duckdb_disconnect(&con);
  return ms;
}

// The bytes of the rows a grid holds: its page cache (the texts and their lists).
std::int64_t heldBytes(const ResultsGridState& state) {
  std::int64_t bytes = 0;
  for (const QList<QStringList>& page : state.loader.pageCache.get()) {
    for (const QStringList& row : page) {
      bytes += std::int64_t(sizeof(QStringList));
      for (const QString& cell : row) bytes += std::int64_t(sizeof(QString)) + cell.size() * 2;
    }
  }
  return bytes;
}

std::int64_t bytesAfterVisits(WendriftKit::ManualExecutor& main, const Table& t, int visits) {
  ResultsGridOptions options;
  options.pageSource = sourceFor(t);
  options.base = QList<double>(5, 100);
  auto state = std::make_shared<ResultsGridState>(resultFor(t), options);
  ResultsGridModel model;
  std::mt19937_64 random(42);
  for (int i = 0; i < visits; ++i) {
    state->setPage(std::int64_t(random() % std::uint64_t(state->pageCount())));
    wait(main, ResultsGridState::loadCurrentPage(state));
    model.setPage(state->result.columns, state->visibleRows().value_or(QList<QStringList>()), state->pageStart());
  }
  return heldBytes(*state);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope(main);
  const char* text = std::getenv("WENDRIFT_BENCH_GRID_ROWS");
  const std::int64_t bigRows = text && *text ? std::max<std::int64_t>(100000, std::atoll(text)) : 10000000;
  const std::int64_t smallRows = bigRows / 10;
  const QLocale c = QLocale::c();
  std::printf("grid: %s rows × 5 columns, page size %lld\n", qPrintable(c.toString(qlonglong(bigRows))),
              qlonglong(kPageSize));

  const Table big = makeTable(bigRows);
  const std::int64_t lastPage = bigRows / kPageSize - 1;
  bool pagesMet = true;
  for (std::int64_t page : {std::int64_t(0), lastPage / 2 + (lastPage % 2), lastPage}) {
    const double grid = gridPageLoad(main, big, page);
    const double bare = barePageLoad(big, page);
    const double ratio = grid / std::max(bare, 1e-6);
    pagesMet = pagesMet && ratio <= 1.5;
    std::printf("grid page load, page %lld: %.2f ms; bare C API %.2f ms; ratio %.2f (target <= 1.50) %s\n",
                qlonglong(page), grid, bare, ratio, ratio <= 1.5 ? "met" : "MISSED");
  }

  const Table small = makeTable(smallRows);
  const std::int64_t smallBytes = bytesAfterVisits(main, small, 1000);
  const std::int64_t bigBytes = bytesAfterVisits(main, big, 1000);
  const double spread = double(std::abs(bigBytes - smallBytes)) / double(std::max<std::int64_t>(1, smallBytes));
  std::printf("grid memory after 1,000 random page visits: %lld bytes at %s rows, %lld bytes at %s rows; "
              "difference %.1f %% (target <= 10 %%) %s\n",
              qlonglong(smallBytes), qPrintable(c.toString(qlonglong(smallRows))), qlonglong(bigBytes),
              qPrintable(c.toString(qlonglong(bigRows))), spread * 100, spread <= 0.10 ? "met" : "MISSED");

  // For information.
  {
    ResultsGridOptions options;
    options.pageSource = sourceFor(big);
    options.base = QList<double>(5, 100);
    auto state = std::make_shared<ResultsGridState>(resultFor(big), options);
    state->clickHeader(4);
    state->setPage(lastPage / 2);
    const auto start = Clock::now();
    wait(main, ResultsGridState::loadCurrentPage(state));
    std::printf("deep page %lld sorted by a text column (first read): %.1f ms\n", qlonglong(lastPage / 2), msSince(start));
    state->setPage(lastPage / 2 + 1);
    const auto next = Clock::now();
    wait(main, ResultsGridState::loadCurrentPage(state));
    std::printf("the next page in that order: %.1f ms\n", msSince(next));
    const ResultsPageSource source = sourceFor(big);
    const auto counting = Clock::now();
    const auto counted = wait(main, source.count(ColumnFilter{"99", std::nullopt, MatchMode::contains, false}));
    std::printf("filtered count (contains \"99\", every column): %lld rows in %.1f ms\n",
                qlonglong(counted.value_or(-1)), msSince(counting));
  }
  {
    QueryResult memory = resultFor(big);
    memory.totalRows = 2000;
    std::mt19937 random(5);
    for (int i = 0; i < 2000; ++i) {
      memory.rows.append({QString::number(random() % 100000), QStringLiteral("name %1").arg(random() % 5000),
                          QString::number(random() % 97), QString::number(double(random() % 10000) / 7.0),
                          QStringLiteral("%1").arg(random(), 8, 16, QLatin1Char('0'))});
    }
    ResultsGridState state(memory, {});
    const double sortMS = medianMS(5, [&] {
      state.sort = GridSort{1, true};
      state.recomputeProcessed();
    });
    state.sort.reset();
    const double searchMS = medianMS(5, [&] {
      state.appliedSearch = QStringLiteral("ME 4");
      state.recomputeProcessed();
    });
    std::printf("2,000-row in-memory sort by a text column: %.2f ms; search: %.2f ms (%lld rows match)\n", sortMS,
                searchMS, qlonglong(state.processed.size()));
  }
  (void)pagesMet;
  return 0;
}
