#include <gtest/gtest.h>

#include <future>

#include "ResultsTestSupport.h"
#include "results/AnalysisEngineImpl.h"
#include "results/ResultReader.h"
#include "results/ResultsPageSource.h"

namespace Wendrift {
namespace {

using namespace ResultsTest;

class Reader : public ::testing::Test {
 protected:
  void SetUp() override {
    database = Duck::Database::open(std::nullopt, {});
    Duck::Connection con = Duck::Connection::open(database);
    con.execute("CREATE TABLE t (a INTEGER, b VARCHAR, c VARCHAR)");
    con.execute("INSERT INTO t VALUES (1, NULL, 'x'), (2, '', 'y'), (NULL, '3.5', NULL)");
    con.execute("CREATE TABLE empty_t (a INTEGER, \"b\"\"q\" VARCHAR)");
  }
  Duck::Database database;
};

TEST_F(Reader, ReadsTextNullsScalarsAndProfiles) {
  ResultReader reader(database, false);
  onEngine(reader, [&] {
    EXPECT_EQ(reader.columnNames("SELECT * FROM empty_t LIMIT 0"), (QStringList{"a", "b\"q"}));
    EXPECT_TRUE(reader.rows("SELECT CAST(a AS VARCHAR) FROM empty_t").isEmpty());
    EXPECT_EQ(reader.rows("SELECT CAST(a AS VARCHAR) AS a, b FROM t ORDER BY rowid"),
              (QList<QStringList>{{"1", "NULL"}, {"2", ""}, {"NULL", "3.5"}}));
    EXPECT_EQ(reader.rows("SELECT a, b FROM t ORDER BY rowid LIMIT 1"), (QList<QStringList>{{"1", "NULL"}}))
        << "typed columns are rendered too";
    EXPECT_EQ(reader.scalarInt("SELECT count(*)::BIGINT AS n FROM empty_t"), 0);
    EXPECT_EQ(reader.scalarInt("SELECT a FROM empty_t"), 0);
    EXPECT_EQ(reader.scalarInt("SELECT NULL::BIGINT"), 0);
    EXPECT_EQ(reader.scalarInt("SELECT count(*)::BIGINT FROM t"), 3);

    const auto profile = reader.textNumberTextRows(
        "SELECT b, TRY_CAST(b AS DOUBLE), c FROM t ORDER BY rowid", -1, 1, 2);
    EXPECT_FALSE(profile.first);
    ASSERT_TRUE(profile.numbers && profile.second);
    EXPECT_EQ(*profile.numbers, (std::vector<std::optional<double>>{std::nullopt, std::nullopt, 3.5}));
    EXPECT_EQ(*profile.second, (QStringList{"x", "y", "NULL"}));
    // Read from the vectors over several chunks, NULLs in each column, and each text kept once
    // across both text columns.
    const auto wide = reader.textNumberTextRows(
        "SELECT CASE WHEN i % 7 = 0 THEN NULL ELSE 'k' || (i % 3) END, "
        "CASE WHEN i % 5 = 0 THEN NULL ELSE i * 0.5 END::DOUBLE, 'k' || (i % 2) FROM range(5000) r(i) ORDER BY i",
        0, 1, 2);
    ASSERT_TRUE(wide.first && wide.numbers && wide.second);
    ASSERT_EQ(wide.first->size(), 5000);
    ASSERT_EQ(wide.numbers->size(), 5000u);
    ASSERT_EQ(wide.second->size(), 5000);
    EXPECT_EQ(wide.first->mid(0, 4), (QStringList{"NULL", "k1", "k2", "k0"}));
    EXPECT_EQ(wide.first->at(4999), "k1");
    EXPECT_EQ((*wide.numbers)[0], std::nullopt);
    EXPECT_EQ((*wide.numbers)[4999], 2499.5);
    EXPECT_EQ((*wide.numbers)[4995], std::nullopt);
    EXPECT_EQ(wide.second->at(4999), "k1");
    EXPECT_TRUE(wide.first->at(1).isSharedWith(wide.first->at(4999)));
    EXPECT_TRUE(wide.first->at(1).isSharedWith(wide.second->at(1)));
    EXPECT_THROW(reader.rows("SELECT * FROM missing"), DuckDBError);

    // Keyed rows come in key order without their key, equal keys in the order read, over more
    // than one chunk.
    EXPECT_EQ(reader.rowsInKeyOrder("SELECT * FROM (VALUES (3::BIGINT, 'c', NULL), (1, 'a', 'x'), (3, 'd', 'y'), "
                                    "(2, 'b', 'z')) v(k, s, u)"),
              (QList<QStringList>{{"a", "x"}, {"b", "z"}, {"c", "NULL"}, {"d", "y"}}));
    const QList<QStringList> many = reader.rowsInKeyOrder(
        "SELECT 5000 - i, CAST(i AS VARCHAR) FROM range(5000) r(i) ORDER BY i");
    ASSERT_EQ(many.size(), 5000);
    EXPECT_EQ(many.front(), QStringList{"4999"});
    EXPECT_EQ(many.back(), QStringList{"0"});
    EXPECT_TRUE(reader.rowsInKeyOrder("SELECT rowid, CAST(a AS VARCHAR) FROM empty_t").isEmpty());
  });
}

TEST_F(Reader, CloseIsOrderedWithReads) {
  ResultReader reader(database, false);
  // A read that started before close finishes with the old connection; later ones fail.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  reader.executor().post([released] { released.wait(); });
  auto under = std::make_shared<std::packaged_task<std::int64_t()>>(
      [&] { return reader.scalarInt("SELECT count(*)::BIGINT FROM range(2000000) r(i) WHERE i % 3 = 0"); });
  auto underResult = under->get_future();
  reader.executor().post([under] { (*under)(); });
  reader.executor().post([&] { reader.close(); });
  release.set_value();
  EXPECT_EQ(underResult.get(), 666667);
  onEngine(reader, [&] {
    EXPECT_THROW(reader.columnNames("SELECT 1"), ResultReader::Closed);
    EXPECT_THROW(reader.rows("SELECT 1"), ResultReader::Closed);
    EXPECT_THROW(reader.scalarInt("SELECT 1"), ResultReader::Closed);
    EXPECT_THROW(reader.textNumberTextRows("SELECT 1", 0, -1, -1), ResultReader::Closed);
    reader.close();
  });
}

// A kept statement reads the tables as they are now, is planned again when the table it read was
// dropped and made anew, and survives the eviction of other texts and a move of its connection.
TEST(KeptStatements, FollowTheTablesTheyRead) {
  Duck::Database db = Duck::Database::open(std::nullopt, {});
  Duck::Connection con = Duck::Connection::open(db);
  const QString counted = QStringLiteral("SELECT CAST(count(*) AS VARCHAR) FROM k WHERE a >= $1");
  auto count = [&](const Duck::Connection& on, std::int64_t from) {
    return on.queryKept(counted, {from}).textRows().at(0).at(0).value_or(QString());
  };
  con.execute("CREATE TABLE k (a BIGINT)");
  con.execute("INSERT INTO k VALUES (1), (2), (3)");
  EXPECT_EQ(count(con, 2), "2");
  con.execute("INSERT INTO k VALUES (4)");
  EXPECT_EQ(count(con, 2), "3");
  EXPECT_EQ(count(con, 0), "4");
  con.execute("DROP TABLE k");
  EXPECT_THROW(count(con, 0), DuckDBError);
  con.execute("CREATE TABLE k (b VARCHAR, a INTEGER)");
  con.execute("INSERT INTO k VALUES ('x', 7)");
  EXPECT_EQ(count(con, 7), "1");
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(con.queryKept(QStringLiteral("SELECT CAST($1 + %1 AS VARCHAR)").arg(i), {std::int64_t(1)}).textRows().at(0).at(0),
              QString::number(i + 1));
  }
  EXPECT_EQ(count(con, 8), "0");
  const Duck::Connection moved = std::move(con);
  EXPECT_EQ(count(moved, 0), "1");
}


// The catalog lookup of main's names: a view under one is neither a table nor free, a temporary
// table or another schema's leaves main's name free, and the open transaction's own tables
// count, made or dropped.
TEST(TableLookup, TellsTablesFreeNamesAndTheRest) {
  using Lookup = Duck::Connection::TableLookup;
  Duck::Database db = Duck::Database::open(std::nullopt, {});
  Duck::Connection con = Duck::Connection::open(db);
  con.execute("CREATE TABLE t (a INT)");
  con.execute("CREATE VIEW v AS SELECT 1 AS a");
  con.execute("CREATE TEMP TABLE temp_only (a INT)");
  con.execute("CREATE SCHEMA other");
  con.execute("CREATE TABLE other.elsewhere (a INT)");
  const QString catalog = con.query("SELECT CAST(current_database() AS VARCHAR)").textRows().at(0).at(0).value();
  const auto look = [&](const QString& name) { return con.lookUpTable(catalog, QStringLiteral("main"), name); };
  con.execute("BEGIN TRANSACTION");
  con.execute("CREATE TABLE made_here (a INT)");
  con.execute("DROP TABLE t");
  const std::vector<std::pair<QString, Lookup>> cases{
      {"t", Lookup::none},           {"made_here", Lookup::table}, {"v", Lookup::other},
      {"nothing", Lookup::none},     {"temp_only", Lookup::none},  {"elsewhere", Lookup::none},
      {QString::fromUtf8("t\0x", 3), Lookup::other}};
  for (const auto& [name, expected] : cases) EXPECT_EQ(look(name), expected) << name.toStdString();
  // A lookup that found nothing leaves the transaction usable.
  EXPECT_NO_THROW(con.execute("COMMIT"));
  EXPECT_EQ(look("made_here"), Lookup::table);
  EXPECT_EQ(look("t"), Lookup::none);
}
// With the flag set, a reader exists only when external access is really off for it.
TEST(ReaderAccess, RestrictionMustHold) {
  {
    // Locked after restricting: the reader's own switch is refused, but access is off.
    Duck::Database db = Duck::Database::open(std::nullopt, {});
    Duck::Connection con = Duck::Connection::open(db);
    con.execute("SET enable_external_access = false;");
    con.execute("SET lock_configuration = true;");
    ResultReader reader(db, true);
    EXPECT_EQ(onEngine(reader, [&] { return reader.scalarInt("SELECT 7"); }), 7);
  }
  {
    // Locked before restricting: access stays on, so no reader.
    Duck::Database db = Duck::Database::open(std::nullopt, {});
    Duck::Connection con = Duck::Connection::open(db);
    con.execute("SET lock_configuration = true;");
    EXPECT_THROW(ResultReader(db, true), DuckDBError);
    ResultReader open(db, false);
  }
  {
    Duck::Database db = Duck::Database::open(std::nullopt, {});
    ResultReader reader(db, true);
    Duck::Connection con = Duck::Connection::open(db);
    EXPECT_THROW(con.execute("SET enable_external_access = true;"), DuckDBError);
  }
}

class PageSource : public OnManualMain {
 protected:
  void SetUp() override {
    engine = openEngine();
    onEngine(*engine, [&] {
      engine->execute("CREATE TABLE p (id INTEGER, w VARCHAR, v VARCHAR)");
      engine->execute(
          "INSERT INTO p VALUES (1, 'abc', 'x'), (2, 'cab', 'abc'), (3, 'ABC', NULL), (4, '', 'q'), (5, 'NULL', 'z')");
    });
    source = enginePageSource(engine, "p", 5);
  }
  QList<int> ids(std::optional<QList<QStringList>> rows) {
    QList<int> out;
    if (rows) {
      for (const QStringList& row : *rows) out.append(row.value(0).toInt());
    }
    return out;
  }
  std::shared_ptr<AnalysisEngine> engine;
  ResultsPageSource source;
};

TEST_F(PageSource, ModesColumnsWindowsAndFailures) {
  using F = ColumnFilter;
  struct Case {
    const char* name;
    F filter;
    QList<int> expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"empty query", F{"", std::nullopt, MatchMode::contains, false}, {1, 2, 3, 4, 5}},
           {"prefix", F{"ab", "w", MatchMode::prefix, true}, {1}},
           {"suffix", F{"ab", "w", MatchMode::suffix, true}, {2}},
           {"contains", F{"ab", "w", MatchMode::contains, true}, {1, 2}},
           {"any case", F{"ABC", "w", MatchMode::contains, false}, {1, 3}},
           {"one column", F{"abc", "v", MatchMode::contains, false}, {2}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(await(source.fetch(0, 10, std::nullopt, c.filter))), c.expected);
    EXPECT_EQ(await(source.count(c.filter)), c.expected.size());
  }
  const auto rows = await(source.fetch(2, 2, std::nullopt, std::nullopt));
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (QList<QStringList>{{"3", "ABC", "NULL"}, {"4", "", "q"}})) << "NULL against the empty text";
  EXPECT_EQ(ids(await(source.fetch(0, 10, ColumnSort{"gone", false}, std::nullopt))), (QList<int>{1, 2, 3, 4, 5}));
  const auto past = await(source.fetch(5, 10, std::nullopt, std::nullopt));
  ASSERT_TRUE(past);
  EXPECT_TRUE(past->isEmpty()) << "past the end is empty, not none";

  onEngine(*engine, [&] { engine->execute("DROP TABLE p"); });
  EXPECT_FALSE(await(source.fetch(0, 10, std::nullopt, std::nullopt)));
  EXPECT_FALSE(await(source.count(F{"a", std::nullopt, MatchMode::contains, false})));
  await(engine->close());
  EXPECT_FALSE(await(source.fetch(0, 1, ColumnSort{"id", true}, std::nullopt)));
}

}  // namespace
}  // namespace Wendrift
