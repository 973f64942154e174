#include <WendriftSQL/SQLRelations.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "AnalysisTestSupport.h"
#include "LexicalTestSupport.h"

namespace WendriftSQL {
namespace {

using testing::u8;
using Names = std::set<std::u16string>;

struct RelationsCase {
  const char* name;
  std::u16string_view sql;
  Names expected;
};

TEST(SQLRelations, ReferencedTablesFromTheParse) {
  const std::vector<RelationsCase> cases = {
      {"schema dropped, aliases ignored", u"SELECT * FROM public.orders o JOIN customers c ON o.id = c.id",
       {u"orders", u"customers"}},
      {"quoted keeps case", u"SELECT * FROM \"Orders\"", {u"Orders"}},
      {"unquoted folds", u"SELECT * FROM Orders", {u"orders"}},
      {"insert", u"INSERT INTO audit_log VALUES (1)", {u"audit_log"}},
      {"truncate", u"TRUNCATE audit_log", {u"audit_log"}},
      {"cte name left out", u"WITH recent AS (SELECT * FROM orders) SELECT * FROM recent", {u"orders"}},
      {"cte reading its own name", u"WITH orders AS (SELECT * FROM orders WHERE paid) SELECT * FROM orders",
       {u"orders"}},
      {"nested cte reading the outer name",
       u"WITH a AS (WITH b AS (SELECT * FROM a) SELECT * FROM b) SELECT * FROM a", {u"a"}},
      {"no tables", u"SELECT 1", {}},
      {"empty", u"", {}},
      {"several statements", u"SELECT * FROM a; INSERT INTO b SELECT * FROM c", {u"a", u"b", u"c"}},
      {"update with from", u"UPDATE t SET x = 1 FROM u WHERE u.id = t.id", {u"t", u"u"}},
      {"subquery in from", u"SELECT * FROM (SELECT * FROM inner_t) x", {u"inner_t"}},
      {"half typed", u"SELECT * FROM orders WHERE", {u"orders"}},
      {"dot inside a quoted name", u"SELECT * FROM \"my.table\" t", {u"my.table"}},
      {"doubled quotes inside a quoted name", u"SELECT * FROM \"a\"\"b\" x JOIN s.\"weird \"\"t\"\"\" y ON true",
       {u"a\"b", u"weird \"t\""}},
      {"spaces around the dot", u"SELECT * FROM public . Orders", {u"orders"}},
      {"comments are no tables", u"SELECT * FROM t -- FROM secret\n", {u"t"}},
      {"recursive cte reading itself is still a cte",
       u"WITH RECURSIVE t(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM t WHERE n < 5) SELECT * FROM t", {}},
      {"recursive with: a body sees the ctes after it",
       u"WITH RECURSIVE a AS (SELECT * FROM b), b AS (SELECT 1) SELECT * FROM a", {}},
      {"plain with: a body sees only the ctes before it",
       u"WITH a AS (SELECT * FROM b), b AS (SELECT * FROM a) SELECT * FROM b", {u"b"}},
      {"a qualified name is never a cte", u"WITH t AS (SELECT 1) SELECT * FROM public.t", {u"t"}},
      {"a cte is seen only by its own statement", u"WITH t AS (SELECT 1) SELECT * FROM t; SELECT * FROM t", {u"t"}},
      {"a cte inside a subquery hides nothing outside it",
       u"SELECT * FROM (WITH secret AS (SELECT 1) SELECT * FROM secret) x, secret", {u"secret"}},
      {"written tables are never ctes", u"WITH t AS (SELECT 1) UPDATE t SET x = 1", {u"t"}},
      {"merge writes its target and reads its source", u"MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN DELETE",
       {u"t", u"s"}},
      {"table functions are no tables", u"SELECT * FROM generate_series(1, 3) g JOIN t ON true", {u"t"}},
      {"a quoted reserved word is a table", u"SELECT * FROM \"lateral\", rows", {u"lateral", u"rows"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SQLRelations::referencedTables(c.sql), c.expected) << u8(c.sql);
  }
}

// Statements the grammar misreads (an error node, or a reserved word taken for a name): the
// tokens' reading is added, so no table the statement reads goes missing, and neither reading
// adds what is no table.
TEST(SQLRelations, MisreadStatementsAddTheTokenReading) {
  const std::vector<RelationsCase> cases = {
      {"lateral subquery", u"SELECT * FROM a, LATERAL (SELECT * FROM b LIMIT 1) ss", {u"a", u"b"}},
      {"join lateral subquery", u"SELECT * FROM a JOIN LATERAL (SELECT * FROM b) x ON true", {u"a", u"b"}},
      {"expression star", u"SELECT (f(x)).* FROM tbl", {u"tbl"}},
      {"delete using", u"DELETE FROM r1 USING r2 WHERE r1.id = r2.id", {u"r1", u"r2"}},
      {"delete using a list", u"DELETE FROM r1 USING r2, ONLY r3 AS x WHERE true", {u"r1", u"r2", u"r3"}},
      {"insert default values", u"INSERT INTO t DEFAULT VALUES", {u"t"}},
      {"lateral function", u"SELECT * FROM a, LATERAL f(a.x)", {u"a"}},
      {"rows from", u"SELECT * FROM ROWS FROM (f(1)) WITH ORDINALITY", {}},
      {"values cte", u"WITH t AS (VALUES (1)) SELECT * FROM t", {}},
      {"values cte beside a table", u"WITH t AS (VALUES (1)) SELECT * FROM t, u", {u"u"}},
      {"table statement", u"TABLE secret", {u"secret"}},
      {"table statement in a subquery", u"SELECT * FROM (TABLE secret) s JOIN t ON true", {u"secret", u"t"}},
      {"function syntax with from", u"SELECT extract(year FROM ts), a IS DISTINCT FROM b FROM t, x.y(1)", {u"t"}},
      {"only the misread statement is read again", u"SELECT (f(x)).* FROM a; WITH b AS (SELECT 1) SELECT * FROM b",
       {u"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SQLRelations::referencedTables(c.sql), c.expected) << u8(c.sql);
  }
}

TEST(SQLRelations, FallbackReadsTokens) {
  const std::vector<RelationsCase> cases = {
      {"from list with aliases", u"FROM a, b AS x, \"C\" y JOIN s.d", {u"a", u"b", u"C", u"d"}},
      {"parenthesis adds nothing", u"SELECT * FROM (SELECT 1) x", {}},
      {"update", u"UPDATE t SET x = 1", {u"t"}},
      {"into a qualified name", u"INSERT INTO app.Events VALUES (1)", {u"events"}},
      {"comments skipped", u"SELECT * FROM /* note */ t JOIN -- x\n u ON true", {u"t", u"u"}},
      {"stop word is no name", u"SELECT * FROM where", {}},
      {"ctes in scope are no tables", u"WITH r AS (SELECT 1) SELECT * FROM r", {}},
      {"a recursive cte reads itself", u"WITH RECURSIVE r(n) AS (SELECT 1 FROM r) SELECT * FROM r", {}},
      {"a plain cte reads the table of its name", u"WITH r AS (SELECT * FROM r) SELECT * FROM r, (SELECT 1) s", {u"r"}},
      {"ctes end with their statement", u"WITH r AS (SELECT 1) SELECT * FROM r; SELECT * FROM r", {u"r"}},
      {"ctes end with their parenthesis", u"SELECT * FROM (WITH r AS (SELECT 1) TABLE r) x, r", {u"r"}},
      {"written tables are never ctes", u"WITH r AS (SELECT 1) INSERT INTO r SELECT * FROM r", {u"r"}},
      {"using lists", u"DELETE FROM a USING b, c WHERE true; MERGE INTO d USING e ON true", {u"a", u"b", u"c", u"d", u"e"}},
      {"functions, rows from and lateral", u"FROM f(1) AS x(a, b), LATERAL g(x.a), ROWS FROM (h()) WITH ORDINALITY r, t",
       {u"t"}},
      {"only and inheritance", u"SELECT * FROM ONLY a, b * JOIN ONLY c ON true", {u"a", u"b", u"c"}},
      {"from inside a function call", u"SELECT substring(s FROM 2), trim(BOTH FROM s) FROM t", {u"t"}},
      {"from inside a subquery", u"SELECT (SELECT max(x) FROM u) FROM t WHERE a IS DISTINCT FROM b", {u"t", u"u"}},
      {"table and truncate", u"TABLE a; TRUNCATE TABLE ONLY b, c; CREATE TABLE IF NOT EXISTS d (x int)",
       {u"a", u"b", u"c", u"d"}},
      {"row locks name no table", u"SELECT * FROM t FOR UPDATE OF t NOWAIT", {u"t"}},
      {"a list goes on behind a join", u"FROM a CROSS JOIN b, c", {u"a", u"b", u"c"}},
      {"keyword at the end", u"SELECT * FROM", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SQLRelations::fallbackTables(c.sql), c.expected) << u8(c.sql);
  }
}

TEST(SQLRelations, TableNameNormalisation) {
  const std::vector<std::pair<std::u16string_view, std::u16string_view>> cases = {
      {u"public.Orders", u"orders"},
      {u"orders", u"orders"},
      {u"\"Orders\"", u"Orders"},
      {u"s.\"Orders\"", u"Orders"},
      {u"\"a.b\"", u"a.b"},
      {u"\"say \"\"hi\"\"\"", u"say \"hi\""},
      {u"db..t", u"t"},
      {u"t.", u"t"},
      {u"", u""},
      {u"...", u""},
      {u"\"\"", u""},
      {u"\"open", u"open"},
      {u"\u00C4RGER", u"\u00C4rger"},  // the server folds ASCII letters only
      {u"a\u00A0", u"a\u00A0"},         // a no-break space is part of the name
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(SQLRelations::tableName(input), expected) << u8(input);
  }
}

TEST(SQLRelations, StopWords) {
  EXPECT_EQ(SQLRelations::stopWords().size(), 24u);
  EXPECT_TRUE(SQLRelations::stopWords().contains(u"lateral"));
  EXPECT_FALSE(SQLRelations::stopWords().contains(u"LATERAL"));
}

TEST(SQLRelations, SurvivesEveryPrefixAndDeepNesting) {
  const std::u16string sql =
      u"WITH RECURSIVE t(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM t WHERE n < 5) "
      u"SELECT a.*, $$x;y$$, E'\\'' FROM \"S\".\"T\" a LEFT JOIN b USING (id) /* open";
  for (std::size_t length = 0; length <= sql.size(); ++length) {
    const std::u16string prefix = sql.substr(0, length);
    const Names names = SQLRelations::referencedTables(prefix);
    const Names fallback = SQLRelations::fallbackTables(prefix);
    for (const auto& name : names) EXPECT_FALSE(name.empty()) << u8(prefix);
    for (const auto& name : fallback) EXPECT_FALSE(name.empty()) << u8(prefix);
  }
  std::u16string deep = u"SELECT * FROM t WHERE ";
  deep.append(20000, u'(');
  deep += u"x";
  deep.append(20000, u')');
  EXPECT_EQ(SQLRelations::referencedTables(deep), Names{u"t"});
  // A dotted name longer than the grammar's three parts, as long as a big statement: its last
  // part is the table.
  std::u16string dotted = u"SELECT * FROM a";
  while (dotted.size() < 80 * 1024) dotted += u".a";
  dotted += u".b JOIN c ON true";
  EXPECT_EQ(SQLRelations::referencedTables(dotted), (Names{u"b", u"c"}));
  EXPECT_EQ(SQLRelations::referencedTables(u"SELECT s.t.c.d.e FROM s.t, w.x.y.z"), (Names{u"t", u"z"}));
  // Quoted parts and blanks around the dots as well.
  for (const std::u16string_view part : {u"\"a\".", u"a . "}) {
    std::u16string chain = u"SELECT * FROM ";
    while (chain.size() < 40 * 1024) chain += part;
    chain += u"\"Last\" JOIN c ON true";
    EXPECT_EQ(SQLRelations::referencedTables(chain), (Names{u"Last", u"c"})) << u8(part);
  }
  const std::u16string lone = u"SELECT * FROM \xD800t";
  EXPECT_NO_FATAL_FAILURE(SQLRelations::referencedTables(lone));
}

}  // namespace
}  // namespace WendriftSQL
