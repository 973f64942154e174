#include <duckdb.h>
#include <gtest/gtest.h>

#include <string>

#include "WendriftTest/TestEnvironment.h"

namespace {

class DuckDB : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(duckdb_open(nullptr, &m_db), DuckDBSuccess);
    ASSERT_EQ(duckdb_connect(m_db, &m_con), DuckDBSuccess);
  }
  void TearDown() override {
    duckdb_disconnect(&m_con);
    duckdb_close(&m_db);
  }

  // The first column of the first row as text; fails the test on a query error.
  std::string scalar(const std::string& sql) {
    duckdb_result result;
    if (duckdb_query(m_con, sql.c_str(), &result) != DuckDBSuccess) {
      ADD_FAILURE() << sql << ": " << duckdb_result_error(&result);
      duckdb_destroy_result(&result);
      return {};
    }
    char* text = duckdb_value_varchar(&result, 0, 0);
    std::string out = text ? text : "<null>";
    duckdb_free(text);
    duckdb_destroy_result(&result);
    return out;
  }

  duckdb_database m_db = nullptr;
  duckdb_connection m_con = nullptr;
};

TEST_F(DuckDB, ConvertsTimeZonesWithICU) {
  scalar("SET TimeZone = 'UTC'");
  EXPECT_EQ(scalar("SELECT strftime(timezone('America/New_York', TIMESTAMPTZ '2024-07-01 12:00:00+00'), '%H:%M')"),
            "08:00");
}

TEST_F(DuckDB, EvaluatesJSONFunctions) {
  EXPECT_EQ(scalar(R"(SELECT json_extract_string('{"a": {"b": "deep"}}', '$.a.b'))"), "deep");
}

TEST_F(DuckDB, RoundTripsParquetThroughAFile) {
  auto file = (WendriftTest::makeTempDir("parquet") / "t.parquet").string();
  scalar("CREATE TABLE src AS SELECT i, 'row ' || i AS label FROM range(1000) t(i)");
  scalar("COPY src TO '" + file + "' (FORMAT parquet)");
  EXPECT_EQ(scalar("SELECT count(*) || ':' || max(label) FROM read_parquet('" + file + "')"),
            "1000:row 999");
}

TEST_F(DuckDB, AppendsRowsWithAnAppender) {
  scalar("CREATE TABLE t (id BIGINT, name VARCHAR, score DOUBLE)");
  duckdb_appender appender;
  ASSERT_EQ(duckdb_appender_create(m_con, nullptr, "t", &appender), DuckDBSuccess);
  for (int64_t i = 0; i < 500; ++i) {
    duckdb_append_int64(appender, i);
    if (i % 2 == 0) {
      duckdb_append_varchar(appender, ("n" + std::to_string(i)).c_str());
    } else {
      duckdb_append_null(appender);
    }
    duckdb_append_double(appender, i * 0.5);
    ASSERT_EQ(duckdb_appender_end_row(appender), DuckDBSuccess) << duckdb_appender_error(appender);
  }
  ASSERT_EQ(duckdb_appender_destroy(&appender), DuckDBSuccess);
  EXPECT_EQ(scalar("SELECT count(*) || '/' || count(name) || '/' || sum(score) FROM t"), "500/250/62375.0");
}

}  // namespace
