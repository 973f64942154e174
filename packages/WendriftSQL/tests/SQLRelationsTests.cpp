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
      {"knows nothing of ctes", u"WITH r AS (SELECT 1) SELECT * FROM r", {u"r"}},
      {"join after a list ends it", u"FROM a JOIN b, c", {u"a", u"b"}},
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
      {u"\u00C4RGER", u"\u00E4rger"},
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
  const std::u16string lone = u"SELECT * FROM \xD800t";
  EXPECT_NO_FATAL_FAILURE(SQLRelations::referencedTables(lone));
}

}  // namespace
}  // namespace WendriftSQL
