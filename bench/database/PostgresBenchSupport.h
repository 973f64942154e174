#pragma once
// What the benchmarks that read from the test server share: the server's presence and how to
// reach it, row counts from the environment, the ten mixed columns, the bare libpq read and the
// peak memory probe.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "records/Connection.h"

#include "../BenchGuard.h"
#include "../PeakMemory.h"

namespace BenchSupport {

inline std::int64_t envCount(const char* name, std::int64_t fallback) {
  const char* text = std::getenv(name);
  return text ? std::atoll(text) : fallback;
}

inline bool haveServer() { return std::getenv("WENDRIFT_TEST_PG_PORT") != nullptr; }

inline std::string env(const char* name) {
  const char* text = std::getenv(name);
  return text ? text : "";
}

// libpq's way to the test server, without TLS, as the role that owns the test database; without
// the password where a child process takes it from the environment.
inline std::string connInfo(bool withPassword = true) {
  return "host=" + env("WENDRIFT_TEST_PG_HOST") + " port=" + env("WENDRIFT_TEST_PG_PORT") +
         " dbname=" + env("WENDRIFT_TEST_PG_DATABASE") + " user=" + env("WENDRIFT_TEST_PG_SCRAM_USER") +
         (withPassword ? " password=" + env("WENDRIFT_TEST_PG_SCRAM_PASSWORD") : std::string()) +
         " sslmode=disable";
}

// The app's record of the same connection; its password, env("WENDRIFT_TEST_PG_SCRAM_PASSWORD"),
// is the caller's to save.
inline Wendrift::Connection serverConnection(const QString& id, const QString& name) {
  Wendrift::Connection c;
  c.id = id;
  c.name = name;
  c.host = QString::fromStdString(env("WENDRIFT_TEST_PG_HOST"));
  c.port = QString::fromStdString(env("WENDRIFT_TEST_PG_PORT"));
  c.database = QString::fromStdString(env("WENDRIFT_TEST_PG_DATABASE"));
  c.user = QString::fromStdString(env("WENDRIFT_TEST_PG_SCRAM_USER"));
  c.sslMode = Wendrift::SSLMode::disable;
  return c;
}

// Ten columns of mixed types over `rows` rows of generate_series; `named` gives each column a
// name of its own (a results table needs them).
inline std::string tenColumns(std::int64_t rows, bool named = false) {
  auto as = [named](const char* name) { return named ? std::string(" AS ") + name : std::string(); };
  return "SELECT g::int" + as("i") + ", g::bigint" + as("b") + ", g::float8" + as("f") + ", 'text ' || g" + as("t") +
         ", timestamptz '2024-01-01' + g * interval '1 second'" + as("ts") + ", g % 2 = 0" + as("even") +
         ", (g / 100.0)::numeric(12,2)" + as("n") + ", 'second text ' || g" + as("t2") +
         ", date '2024-01-01' + (g % 1000)::int" + as("d") + ", md5(g::text)::uuid" + as("u") +
         " FROM generate_series(1, " + std::to_string(rows) + ") g";
}

// A real table of the ten columns over `rows` rows, made once on the server (kept while its row
// count holds), and the statement reading it whole. Reading a table is what a user's query does;
// a generate_series statement makes the server's own row production the bottleneck and hides the
// client's cost. An empty statement when the table can't be made.
inline std::string realTable(PGconn* conn, std::int64_t rows) {
  const std::string name = "bench_ten_columns_" + std::to_string(rows);
  const std::string count = "SELECT count(*) FROM " + name;
  PGresult* have = PQexec(conn, count.c_str());
  const bool ready = PQresultStatus(have) == PGRES_TUPLES_OK && std::atoll(PQgetvalue(have, 0, 0)) == rows;
  PQclear(have);
  if (!ready) {
    // VACUUM apart: it can't run inside the implicit transaction of a multi-statement string.
    const std::string steps[] = {"DROP TABLE IF EXISTS " + name,
                                 "CREATE TABLE " + name + " AS " + tenColumns(rows, true),
                                 "VACUUM ANALYZE " + name};
    for (const std::string& step : steps) {
      PGresult* made = PQexec(conn, step.c_str());
      const bool ok = PQresultStatus(made) == PGRES_COMMAND_OK;
      PQclear(made);
      if (!ok) return {};
    }
  }
  return "SELECT * FROM " + name;
}

// libpq alone: single-row mode, binary results, every value's bytes touched.
inline std::int64_t bareRead(PGconn* conn, const std::string& sql) {
  PQsendQueryParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1);
  PQsetSingleRowMode(conn);
  std::int64_t rows = 0;
  unsigned checksum = 0;
  while (PGresult* result = PQgetResult(conn)) {
    if (PQresultStatus(result) == PGRES_SINGLE_TUPLE) {
      ++rows;
      for (int c = 0; c < PQnfields(result); ++c) {
        const char* value = PQgetvalue(result, 0, c);
        for (int i = 0, n = PQgetlength(result, 0, c); i < n; ++i) checksum += static_cast<unsigned char>(value[i]);
      }
    }
    PQclear(result);
  }
  benchmark::DoNotOptimize(checksum);
  return rows;
}

// COPY of the statement's rows in binary, every byte of them touched: the server's fastest way
// out. The server sends one message per row and one trailer.
inline std::int64_t bareCopyBinary(PGconn* conn, const std::string& sql) {
  const std::string copy = "COPY (" + sql + ") TO STDOUT (FORMAT binary)";
  PGresult* started = PQexec(conn, copy.c_str());
  const bool ok = PQresultStatus(started) == PGRES_COPY_OUT;
  PQclear(started);
  if (!ok) return -1;
  std::int64_t messages = 0;
  unsigned checksum = 0;
  char* buffer = nullptr;
  int length = 0;
  while ((length = PQgetCopyData(conn, &buffer, 0)) > 0) {
    ++messages;
    for (int i = 0; i < length; ++i) checksum += static_cast<unsigned char>(buffer[i]);
    PQfreemem(buffer);
  }
  while (PGresult* result = PQgetResult(conn)) PQclear(result);
  benchmark::DoNotOptimize(checksum);
  return messages - 1;
}

using Wendrift::Bench::peakResidentKiB;
using Wendrift::Bench::resetPeakResident;

}  // namespace BenchSupport
