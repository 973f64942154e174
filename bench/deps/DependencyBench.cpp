// Baselines of the libraries the engines sit on, so later figures can be read against them.
#include <benchmark/benchmark.h>
#include <duckdb.h>
#include <sqlite3.h>

#include <string>

#include "../BenchGuard.h"

namespace {

void BM_DuckDBAppendIntegers(benchmark::State& state) {
  duckdb_database db;
  duckdb_connection con;
  duckdb_open(nullptr, &db);
  duckdb_connect(db, &con);
  duckdb_query(con, "CREATE TABLE t (i BIGINT)", nullptr);
  const int64_t rows = state.range(0);
  for (auto _ : state) {
    duckdb_appender appender;
    duckdb_appender_create(con, nullptr, "t", &appender);
    for (int64_t i = 0; i < rows; ++i) {
      duckdb_append_int64(appender, i);
      duckdb_appender_end_row(appender);
    }
    duckdb_appender_destroy(&appender);
  }
  state.SetItemsProcessed(state.iterations() * rows);
  duckdb_disconnect(&con);
  duckdb_close(&db);
}
WENDRIFT_BENCHMARK(BM_DuckDBAppendIntegers)->Arg(100000);

void BM_SQLiteInsertInOneTransaction(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t (i INTEGER, s TEXT)", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &stmt, nullptr);
  const int rows = static_cast<int>(state.range(0));
  const std::string text = "row text";
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < rows; ++i) {
      sqlite3_bind_int(stmt, 1, i);
      sqlite3_bind_text(stmt, 2, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * rows);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}
WENDRIFT_BENCHMARK(BM_SQLiteInsertInOneTransaction)->Arg(10000);

}  // namespace
