#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <string>
#include <vector>

#include <WendriftTest/ServerSession.h>

#include "documents/DocumentStore.h"
#include "documents/run/BoundStatement.h"
#include "parameters/tests/ParameterTestSupport.h"

namespace Wendrift {
namespace {

using ParameterTest::param;

QDateTime utc(int y, int mo, int d, int h, int mi = 0, int s = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

struct Fixture {
  DocumentStore store;
  void set(QList<DocumentParameter> parameters, QHash<QString, QStringList> live = {}) {
    store.parametersByTab.set({{"t", std::move(parameters)}});
    store.liveParameterValuesByTab.set({{"t", std::move(live)}});
  }
};

TEST(ParameterBindings, ResolvesDateRangesInTheirZone) {
  Fixture f;
  const QString sql = "SELECT * FROM e WHERE ts BETWEEN :period_from AND :period_to AND :period IS NULL";
  auto range = param("period", ParamType::dateRange, "Europe/Paris");
  f.set({range}, {{"period", {"now-1d/d", "now/d"}}});
  const QDateTime now = utc(2024, 5, 15, 12);
  BoundStatement bound = f.store.parameterBindings(sql, "t", now);
  EXPECT_EQ(bound.sql,
            "SELECT * FROM e WHERE ts BETWEEN ($1::timestamp AT TIME ZONE 'Europe/Paris') AND "
            "($2::timestamp AT TIME ZONE 'Europe/Paris') AND :period IS NULL");
  EXPECT_EQ(bound.values, (QList<SQLValue>{SQLValue::text("2024-05-14 00:00:00"),
                                           SQLValue::text("2024-05-15 23:59:59.999999")}));

  range.config.dateBindMode = ParamConfig::DateBindMode::wallClock;
  f.set({range}, {{"period", {" 2024-01-02 03:04:05 ", "now"}}});
  bound = f.store.parameterBindings(sql, "t", now);
  EXPECT_EQ(bound.sql, "SELECT * FROM e WHERE ts BETWEEN $1::timestamp AND $2::timestamp AND :period IS NULL");
  EXPECT_EQ(bound.values,
            (QList<SQLValue>{SQLValue::text("2024-01-02 03:04:05"), SQLValue::text("2024-05-15 14:00:00")}));

  // No value at all: the last six hours; an empty stored list means the same for a range.
  for (const auto& live : {QHash<QString, QStringList>{}, QHash<QString, QStringList>{{"period", {}}}}) {
    f.set({param("period", ParamType::dateRange, "UTC")}, live);
    EXPECT_EQ(f.store.parameterBindings(sql, "t", now).values,
              (QList<SQLValue>{SQLValue::text("2024-05-15 06:00:00"), SQLValue::text("2024-05-15 12:00:00")}));
  }
}

TEST(ParameterBindings, LiveValuesBeforeDefaults) {
  Fixture f;
  auto region = param("region", ParamType::singleSelect);
  region.defaultValue = {"eu"};
  auto ids = param("ids", ParamType::multiSelect);
  ids.defaultValue = {"1"};
  f.set({region, ids}, {{"ids", {}}});
  const BoundStatement bound = f.store.parameterBindings("SELECT :region, :ids", "t", utc(2024, 1, 1, 0));
  EXPECT_EQ(bound.sql, "SELECT $1, $2");
  EXPECT_EQ(bound.values, (QList<SQLValue>{SQLValue::text("eu"), SQLValue::null()}));

  f.set({});
  EXPECT_EQ(f.store.parameterBindings("SELECT :region", "t"), (BoundStatement{"SELECT :region", {}}));
}

// ---- On the test server ----

// Runs the statement with its values as typed binds, as the run engine sends them; the rows as
// texts ("NULL" for null), one line per row, cells joined by "|".
std::vector<std::string> run(PGconn* conn, const BoundStatement& bound) {
  std::vector<std::string> texts;
  std::vector<Oid> types;
  for (const SQLValue& value : bound.values) {
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, QString>) {
            texts.push_back(v.toStdString());
            types.push_back(25);
          } else if constexpr (std::is_same_v<V, std::int64_t>) {
            texts.push_back(std::to_string(v));
            types.push_back(20);
          } else if constexpr (std::is_same_v<V, double>) {
            texts.push_back(QString::number(v, 'g', 17).toStdString());
            types.push_back(701);
          } else if constexpr (std::is_same_v<V, bool>) {
            texts.push_back(v ? "t" : "f");
            types.push_back(16);
          } else {
            texts.push_back({});
            types.push_back(0);
          }
        },
        value.value);
  }
  std::vector<const char*> pointers;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    pointers.push_back(std::holds_alternative<SQLValue::Null>(bound.values[qsizetype(i)].value) ? nullptr
                                                                                                 : texts[i].c_str());
  }
  const std::string sql = bound.sql.toStdString();
  PGresult* result = PQexecParams(conn, sql.c_str(), int(pointers.size()), types.data(), pointers.data(), nullptr,
                                  nullptr, 0);
  std::vector<std::string> rows;
  if (PQresultStatus(result) != PGRES_TUPLES_OK) {
    rows.push_back(std::string("error: ") + PQerrorMessage(conn));
  } else {
    for (int r = 0; r < PQntuples(result); ++r) {
      std::string row;
      for (int c = 0; c < PQnfields(result); ++c) {
        if (c) row += "|";
        row += PQgetisnull(result, r, c) ? "NULL" : PQgetvalue(result, r, c);
      }
      rows.push_back(row);
    }
  }
  PQclear(result);
  return rows;
}

using Rows = std::vector<std::string>;

TEST(ParameterBindingsOnServer, ValuesNeverBecomeSQL) {
  WENDRIFT_REQUIRE_POSTGRES(server);
  WendriftTest::ServerSession conn(server, "verify-full", server.caFile);
  conn.exec("CREATE TEMP TABLE t (name text)");
  conn.exec("INSERT INTO t VALUES ('a'), ('b'), ('''); DROP TABLE t; --')");
  Fixture f;
  f.set({param("names", ParamType::multiSelect), param("none", ParamType::text)},
        {{"names", {"'); DROP TABLE t; --", "b", "zz"}}, {"none", {}}});
  const BoundStatement bound =
      f.store.parameterBindings("SELECT name FROM t WHERE name IN (:names) ORDER BY name", "t", utc(2024, 1, 1, 0));
  EXPECT_EQ(bound.sql, "SELECT name FROM t WHERE name IN ($1, $2, $3) ORDER BY name");
  EXPECT_EQ(run(conn.get(), bound), (Rows{"'); DROP TABLE t; --", "b"}));
  EXPECT_EQ(run(conn.get(), {"SELECT count(*) FROM t", {}}), Rows{"3"});
  EXPECT_EQ(run(conn.get(), f.store.parameterBindings("SELECT coalesce(:none, 'was null')", "t")), Rows{"was null"});
  // Markers inside literals, quoted names and comments reach the server untouched.
  EXPECT_EQ(run(conn.get(), f.store.parameterBindings(
                                "SELECT ':names' AS \":names\", $q$:names$q$ -- :names\n", "t")),
            Rows{":names|:names"});
}

TEST(ParameterBindingsOnServer, DateBoundsSelectTheRightRows) {
  WENDRIFT_REQUIRE_POSTGRES(server);
  WendriftTest::ServerSession conn(server, "verify-full", server.caFile);
  conn.exec("SET TIME ZONE 'UTC'");
  conn.exec("CREATE TEMP TABLE e (id int, ts timestamptz, wall timestamp)");
  // Paris is two hours ahead in May: its 14 May starts at 13 May 22:00 UTC.
  conn.exec(
      "INSERT INTO e VALUES (1, '2024-05-13 21:59:59.5+00', '2024-05-13 23:59:59.5'),"
      " (2, '2024-05-13 22:00:00+00', '2024-05-14 00:00:00'),"
      " (3, '2024-05-15 21:59:59.5+00', '2024-05-15 23:59:59.5'),"
      " (4, '2024-05-15 22:00:00+00', '2024-05-16 00:00:00'),"
      " (5, '2024-05-15 23:59:59.5+00', '2024-05-16 01:59:59.5')");
  Fixture f;
  auto period = param("period", ParamType::dateRange, "Europe/Paris");
  const QDateTime now = utc(2024, 5, 15, 12);
  f.set({period}, {{"period", {"now-1d/d", "now/d"}}});
  EXPECT_EQ(run(conn.get(), f.store.parameterBindings(
                                "SELECT id FROM e WHERE ts BETWEEN :period_from AND :period_to ORDER BY id", "t", now)),
            (Rows{"2", "3"}));
  period.config.dateBindMode = ParamConfig::DateBindMode::wallClock;
  f.set({period}, {{"period", {"now-1d/d", "now/d"}}});
  EXPECT_EQ(run(conn.get(),
                f.store.parameterBindings(
                    "SELECT id FROM e WHERE wall BETWEEN :period_from AND :period_to ORDER BY id", "t", now)),
            (Rows{"2", "3"}));
  // "Today" in UTC holds a row half a second before its midnight.
  f.set({param("period", ParamType::dateRange, "UTC")}, {{"period", {"now/d", "now/d"}}});
  EXPECT_EQ(run(conn.get(), f.store.parameterBindings(
                                "SELECT id FROM e WHERE ts BETWEEN :period_from AND :period_to ORDER BY id", "t",
                                utc(2024, 5, 15, 9))),
            (Rows{"3", "4", "5"}));
  // An offset id of Qt's is no zone: the bound is read in UTC, not five hours west of it.
  f.set({param("at", ParamType::datetime, "UTC+05:00")}, {{"at", {"2024-01-01 00:00:00"}}});
  EXPECT_EQ(run(conn.get(), f.store.parameterBindings("SELECT :at AT TIME ZONE 'UTC'", "t")),
            Rows{"2024-01-01 00:00:00"});
}

}  // namespace
}  // namespace Wendrift
