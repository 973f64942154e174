#include <WendriftSQL/SQLCompletionEngine.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AnalysisTestSupport.h"
#include "LexicalTestSupport.h"

namespace WendriftSQL {
namespace {

using testing::marked;
using testing::u8;
using Kind = SQLCompletionKind;

SQLSchemaTable table(std::u16string name, std::vector<std::u16string> columns,
                     std::vector<SQLSchemaForeignKey> keys = {}) {
  SQLSchemaTable made{std::move(name), {}, std::move(keys)};
  for (auto& column : columns) made.columns.push_back({std::move(column), u"text"});
  return made;
}

std::vector<std::u16string> labels(const SQLCompletionResult& result) {
  std::vector<std::u16string> out;
  for (const auto& item : result.items) out.push_back(item.label);
  return out;
}

std::size_t countKind(const SQLCompletionResult& result, Kind kind) {
  std::size_t count = 0;
  for (const auto& item : result.items) count += item.kind == kind;
  return count;
}

SQLCompletionResult completeAt(SQLCompletionEngine& engine, std::u16string_view withBar, const SQLSchema& schema) {
  const auto [text, cursor] = marked(withBar);
  return engine.complete(text, cursor, schema);
}

TEST(SQLCompletionModel, ItemIdentityAndEquality) {
  const SQLCompletionItem users{u"users", u"users", u"table", Kind::table};
  EXPECT_EQ(users.id(), u"table\x1Fusers\x1Fusers");
  SQLCompletionItem other = users;
  other.detail = u"something else";
  EXPECT_EQ(other.id(), users.id());
  EXPECT_NE(other, users);
  EXPECT_EQ((SQLCompletionItem{u"a", u"b", u"", Kind::joinCondition}.id()), u"joinCondition\x1F" u"a\x1F" u"b");

  const SQLSchema ab{{table(u"a", {}), table(u"b", {})}, {}};
  const SQLSchema ba{{table(u"b", {}), table(u"a", {})}, {}};
  EXPECT_NE(ab, ba);
  EXPECT_EQ(SQLSchema::empty(), (SQLSchema{{}, {}}));
  EXPECT_EQ(&SQLSchema::empty(), &SQLSchema::empty());
}

TEST(SQLCompletionItems, QuotingOfInsertedNames) {
  const std::vector<std::pair<std::u16string_view, std::u16string_view>> identifiers = {
      {u"users", u"users"},        {u"_x$1", u"_x$1"},          {u"Users", u"\"Users\""},
      {u"order", u"\"order\""},    {u"my table", u"\"my table\""}, {u"a\"b", u"\"a\"\"b\""},
      {u"1st", u"\"1st\""},        {u"", u"\"\""},              {u"\u00e9t\u00e9", u"\"\u00e9t\u00e9\""},
  };
  for (const auto& [name, expected] : identifiers) {
    EXPECT_EQ(SQLCompletionEngine::quoteIdentifier(name), expected) << u8(name);
  }
  const std::vector<std::pair<std::u16string_view, std::u16string_view>> tables = {
      {u"public.Users", u"public.\"Users\""},
      {u"Sales.order", u"\"Sales\".\"order\""},
      {u"users", u"users"},
      {u"a..b", u"\"a..b\""},
  };
  for (const auto& [name, expected] : tables) {
    EXPECT_EQ(SQLCompletionEngine::quoteTableName(name), expected) << u8(name);
  }
}

TEST(SQLCompletionItems, ColumnItems) {
  const auto bare = SQLCompletionEngine::columnItem(u"Name", u"text", u"users", std::nullopt, false);
  EXPECT_EQ(bare, (SQLCompletionItem{u"Name", u"\"Name\"", u"users \u00B7 text", Kind::column}));
  const auto aliased = SQLCompletionEngine::columnItem(u"id", u"", u"users", u"u", true);
  EXPECT_EQ(aliased, (SQLCompletionItem{u"id", u"u.id", u"users", Kind::column}));
  const auto byTable = SQLCompletionEngine::columnItem(u"id", u"int", u"public.Users", std::nullopt, true);
  EXPECT_EQ(byTable.insertText, u"public.\"Users\".id");
}

TEST(SQLCompletionItems, FunctionGroupsAndDetails) {
  SQLCompletionEngine engine;
  const std::vector<SQLSchemaFunction> functions = {
      {u"Sum", u"integer", u"bigint"},
      {u"is_ok", u"integer, text", u"boolean"},
      {u"sum", u"numeric", u"numeric"},
      {u"now_ok", u"", u"boolean"},
      {u"SUM", u"real", u"real"},
      {u"side_effect", u"integer", u""},
  };
  const std::vector<SQLCompletionItem> expected = {
      {u"Sum", u"Sum(", u"3 overloads", Kind::function},
      {u"is_ok", u"is_ok(", u"(integer, text) \u2192 boolean", Kind::function},
      {u"now_ok", u"now_ok(", u"() \u2192 boolean", Kind::function},
      {u"side_effect", u"side_effect(", u"function", Kind::function},
  };
  EXPECT_EQ(engine.functionItems(functions), expected);
  EXPECT_EQ(engine.functionItems(functions), expected);  // from the cache

  const std::vector<SQLSchemaFunction> changed = {{u"f", u"", u""}};
  EXPECT_EQ(engine.functionItems(changed), (std::vector<SQLCompletionItem>{{u"f", u"f(", u"function", Kind::function}}));

  const auto& builtins = engine.functionItems({});
  ASSERT_EQ(builtins.size(), 51u);
  EXPECT_EQ(builtins.front(), (SQLCompletionItem{u"count", u"count(", u"function", Kind::function}));
  EXPECT_EQ(builtins.back().label, u"generate_series");
}

TEST(SQLCompletionItems, RankDropsRepeatedIdentities) {
  const std::vector<SQLCompletionItem> items = {
      {u"id", u"id", u"users \u00B7 int", Kind::column},
      {u"id", u"id", u"orders \u00B7 int", Kind::column},
      {u"ID", u"ID ", u"keyword", Kind::keyword},
  };
  const auto ranked = SQLCompletionEngine::rank(items, u"");
  ASSERT_EQ(ranked.size(), 2u);
  EXPECT_EQ(ranked[0].detail, u"users \u00B7 int");
  EXPECT_EQ(ranked[1].kind, Kind::keyword);
  EXPECT_TRUE(SQLCompletionEngine::rank(items, u"x").empty());
}

TEST(SQLCompletionEngine, StatementStartOffersTheVerbs) {
  SQLCompletionEngine engine;
  const auto all = completeAt(engine, u"|", SQLSchema::empty());
  EXPECT_EQ(labels(all), (std::vector<std::u16string>{u"SET", u"COPY", u"DROP", u"SHOW", u"WITH", u"ALTER", u"BEGIN",
                                                      u"GRANT", u"COMMIT", u"CREATE", u"DELETE", u"INSERT", u"REVOKE",
                                                      u"SELECT", u"UPDATE", u"VACUUM", u"ANALYZE", u"EXPLAIN",
                                                      u"ROLLBACK", u"TRUNCATE"}));
  EXPECT_EQ(all.items.front(), (SQLCompletionItem{u"SET", u"SET ", u"keyword", Kind::keyword}));
  EXPECT_EQ(all.replaceRangeUTF16, (SQLRange{0, 0}));

  const auto typed = completeAt(engine, u"SELECT 1;\ns|", SQLSchema::empty());
  EXPECT_EQ(labels(typed), (std::vector<std::u16string>{u"SET", u"SHOW", u"SELECT", u"INSERT"}));
  EXPECT_EQ(typed.replaceRangeUTF16, (SQLRange{10, 11}));
}

TEST(SQLCompletionEngine, TablePositionsOfferTablesOnly) {
  const SQLSchema schema{{table(u"orders", {}), table(u"users", {}), table(u"bus_stops", {}), table(u"us", {}),
                          table(u"Status", {}), table(u"user_roles", {}), table(u"public.Users", {})},
                         {}};
  SQLCompletionEngine engine;
  const auto result = completeAt(engine, u"SELECT * FROM us|", schema);
  EXPECT_EQ(labels(result), (std::vector<std::u16string>{u"us", u"users", u"user_roles", u"Status", u"bus_stops",
                                                         u"public.Users"}));
  EXPECT_EQ(countKind(result, Kind::table), result.items.size());
  EXPECT_EQ(result.items[3].insertText, u"\"Status\"");
  EXPECT_EQ(result.items[5].insertText, u"public.\"Users\"");
  EXPECT_EQ(result.replaceRangeUTF16, (SQLRange{14, 16}));
}

TEST(SQLCompletionEngine, QualifiedColumns) {
  const SQLSchema schema{{SQLSchemaTable{u"users",
                                         {{u"id", u"int4"}, {u"email", u"text"}, {u"name", u"text"}, {u"Flag", u""}},
                                         {}}},
                         {}};
  SQLCompletionEngine engine;
  const auto result = completeAt(engine, u"SELECT u.| FROM users u", schema);
  EXPECT_EQ(result.items, (std::vector<SQLCompletionItem>{
                              {u"id", u"id", u"users \u00B7 int4", Kind::column},
                              {u"Flag", u"\"Flag\"", u"users", Kind::column},
                              {u"name", u"name", u"users \u00B7 text", Kind::column},
                              {u"email", u"email", u"users \u00B7 text", Kind::column},
                          }));
  EXPECT_TRUE(completeAt(engine, u"SELECT x.| FROM users u", schema).items.empty());
  // Without relations a qualifier names a table of the schema directly.
  EXPECT_EQ(labels(completeAt(engine, u"SELECT users.em|", schema)), (std::vector<std::u16string>{u"email"}));
}

TEST(SQLCompletionEngine, ExpressionRanksColumnsAliasesKeywordsThenFunctions) {
  const SQLSchema schema{
      {table(u"users", {u"id", u"name", u"email", u"created_at", u"plan"}),
       table(u"orders", {u"id", u"user_id", u"total", u"paid"})},
      {}};
  SQLCompletionEngine engine;
  const auto result = completeAt(engine, u"SELECT | FROM users u, orders o", schema);
  ASSERT_EQ(result.items.size(), 20u + 43u);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(result.items[i].kind, Kind::column) << i;
    const auto& insert = result.items[i].insertText;
    EXPECT_TRUE(insert.starts_with(u"u.") || insert.starts_with(u"o.")) << u8(insert);
  }
  EXPECT_EQ(result.items[0], (SQLCompletionItem{u"id", u"u.id", u"users \u00B7 text", Kind::column}));
  EXPECT_EQ(result.items[1], (SQLCompletionItem{u"id", u"o.id", u"orders \u00B7 text", Kind::column}));
  EXPECT_EQ(result.items[9], (SQLCompletionItem{u"o", u"o", u"orders", Kind::alias}));
  EXPECT_EQ(result.items[10], (SQLCompletionItem{u"u", u"u", u"users", Kind::alias}));
  for (std::size_t i = 11; i < 11 + 43; ++i) EXPECT_EQ(result.items[i].kind, Kind::keyword) << i;
  std::vector<std::u16string> functions;
  for (std::size_t i = 54; i < result.items.size(); ++i) functions.push_back(result.items[i].label);
  EXPECT_EQ(functions, (std::vector<std::u16string>{u"age", u"avg", u"max", u"min", u"now", u"sum", u"count",
                                                    u"least", u"lower"}));
}

TEST(SQLCompletionEngine, NoRelationsOffersTablesNotColumns) {
  SQLSchema schema;
  for (int i = 0; i < 25; ++i) {
    schema.tables.push_back(table(u"t" + std::u16string(1, static_cast<char16_t>(u'a' + i)), {u"c"}));
  }
  SQLCompletionEngine engine;
  const auto result = completeAt(engine, u"SELECT |", schema);
  EXPECT_EQ(countKind(result, Kind::column), 0u);
  ASSERT_EQ(result.items.size(), 20u + 43u);
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(result.items[i].kind, Kind::alias);
    EXPECT_EQ(result.items[i].detail, u"table");
    EXPECT_EQ(result.items[i].label, schema.tables[i].name);
  }
  // A typed word searches the columns of every table when the statement names none, each
  // qualified by its table.
  const auto typed = completeAt(engine, u"SELECT c|", schema);
  EXPECT_EQ(countKind(typed, Kind::column), 20u);
  EXPECT_EQ(typed.items.front(), (SQLCompletionItem{u"c", u"ta.c", u"ta \u00B7 text", Kind::column}));
}

TEST(SQLCompletionEngine, JoinConditionsComeFirst) {
  const SQLSchemaForeignKey ordersToUsers{u"user_id", u"Users", u"id"};
  const SQLSchemaForeignKey usersToOrders{u"last_order_id", u"orders", u"id"};
  struct Case {
    const char* name;
    std::vector<SQLSchemaTable> tables;
    std::u16string_view sql;
    std::vector<std::u16string> conditions;
  };
  const std::vector<Case> cases = {
      {"key from the target",
       {table(u"users", {u"id"}), table(u"orders", {u"id", u"user_id"}, {ordersToUsers})},
       u"SELECT * FROM users u JOIN orders o ON |",
       {u"o.user_id = u.id"}},
      {"key towards the target",
       {table(u"users", {u"id", u"last_order_id"}, {usersToOrders}), table(u"orders", {u"id"})},
       u"SELECT * FROM users u JOIN orders o ON |",
       {u"o.id = u.last_order_id"}},
      {"no aliases: quoted table names",
       {table(u"Users", {u"id"}), table(u"orders", {u"id", u"user_id"}, {ordersToUsers})},
       u"SELECT * FROM \"Users\" JOIN orders ON |",
       {u"orders.user_id = \"Users\".id"}},
      {"target not in the schema", {table(u"users", {u"id"})}, u"SELECT * FROM users u JOIN orders o ON |", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SQLCompletionEngine engine;
    const auto result = completeAt(engine, c.sql, SQLSchema{c.tables, {}});
    std::vector<std::u16string> conditions;
    for (const auto& item : result.items) {
      if (item.kind != Kind::joinCondition) continue;
      conditions.push_back(item.label);
      EXPECT_EQ(item.insertText, item.label);
      EXPECT_EQ(item.detail, u"foreign key");
    }
    EXPECT_EQ(conditions, c.conditions);
    if (!c.conditions.empty()) {
      EXPECT_EQ(result.items.front().kind, Kind::joinCondition);
    }
  }
}

TEST(SQLCompletionEngine, SchemaCandidatesAreCutKeywordsAreNot) {
  std::vector<std::u16string> columns;
  for (int i = 0; i < 30; ++i) columns.push_back(u"c" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                                                 std::u16string(1, static_cast<char16_t>(u'a' + i / 26)));
  SQLCompletionEngine engine;
  const auto result = completeAt(engine, u"SELECT c| FROM t", SQLSchema{{table(u"t", columns)}, {}});
  EXPECT_EQ(countKind(result, Kind::column), 20u);
  EXPECT_EQ(countKind(result, Kind::function), 0u);
  std::vector<std::u16string> keywords;
  for (const auto& item : result.items) {
    if (item.kind == Kind::keyword) keywords.push_back(item.label);
  }
  EXPECT_EQ(keywords, (std::vector<std::u16string>{u"CASE", u"CROSS JOIN", u"ASC", u"DESC", u"SELECT", u"DISTINCT"}));
}

TEST(SQLCompletionEngine, InsertColumnLists) {
  const SQLSchema schema{{table(u"Events", {u"id", u"kind"})}, {}};
  SQLCompletionEngine engine;
  EXPECT_EQ(labels(completeAt(engine, u"INSERT INTO events (|", schema)), (std::vector<std::u16string>{u"id", u"kind"}));
  EXPECT_EQ(labels(completeAt(engine, u"INSERT INTO events (id, k|", schema)), (std::vector<std::u16string>{u"kind"}));
  EXPECT_TRUE(completeAt(engine, u"INSERT INTO missing (|", schema).items.empty());
}

TEST(SQLCompletionEngine, NothingInsideStringsAndComments) {
  SQLCompletionEngine engine;
  for (std::u16string_view sql : {u"SELECT 'ab|", u"SELECT 1 -- x|", u"SELECT /* |"}) {
    const auto result = completeAt(engine, sql, SQLSchema::empty());
    EXPECT_TRUE(result.items.empty()) << u8(sql);
    EXPECT_TRUE(result.replaceRangeUTF16.isEmpty()) << u8(sql);
  }
}

TEST(SQLCompletionEngine, SurvivesEveryPrefixAndCursor) {
  const SQLSchema schema{{table(u"t", {u"a", u"b"}, {{u"a", u"u", u"x"}}), table(u"u", {u"x"}),
                          table(u"public.W", {u"a"})},
                         {{u"f", u"int", u"int"}, {u"F", u"", u""}}};
  const std::u16string sql =
      u"SELECT t.a, f(b) FROM t JOIN u ON t.a = u.x WHERE a IN (SELECT x FROM u);\n"
      u"INSERT INTO w (a) VALUES (:p, $1, 'it''s'); -- done\nUPDATE \"T\" SET b = $$x$$ /* open";
  SQLCompletionEngine engine;
  for (std::size_t length = 0; length <= sql.size(); ++length) {
    const std::u16string prefix = sql.substr(0, length);
    const auto result = engine.complete(prefix, static_cast<std::ptrdiff_t>(length), schema);
    EXPECT_LE(result.items.size(), 20u + 43u + 4u);
    if (!result.items.empty()) {
      EXPECT_EQ(result.replaceRangeUTF16.end, static_cast<std::ptrdiff_t>(length));
    }
  }
  for (std::ptrdiff_t cursor = 0; cursor <= static_cast<std::ptrdiff_t>(sql.size()); ++cursor) {
    const auto result = engine.complete(sql, cursor, schema);
    if (!result.items.empty()) {
      EXPECT_EQ(result.replaceRangeUTF16.end, cursor);
      EXPECT_LE(result.replaceRangeUTF16.start, cursor);
    }
  }
}

}  // namespace
}  // namespace WendriftSQL
