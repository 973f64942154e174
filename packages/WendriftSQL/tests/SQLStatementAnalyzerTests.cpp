#include <WendriftSQL/SQLRelations.h>
#include <WendriftSQL/SQLStatementAnalyzer.h>
#include <WendriftSQL/SQLStatementScanner.h>
#include <gtest/gtest.h>
#include <tree_sitter_sql.h>

#include <optional>
#include <string>
#include <vector>

#include "AnalysisTestSupport.h"
#include "LexicalTestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
#define WENDRIFT_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WENDRIFT_LEAK_CHECKS 1
#endif
#endif
#if WENDRIFT_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#else
#include <malloc.h>
#endif

namespace WendriftSQL {
namespace {

using testing::marked;
using testing::u8;
using Context = SQLCompletionContext;
using Relations = std::vector<SQLRelation>;

SQLRelation rel(std::u16string table, std::optional<std::u16string> alias = std::nullopt) {
  return {std::move(table), std::move(alias)};
}

std::vector<SQLToken> codeTokens(std::u16string_view text) {
  std::vector<SQLToken> code;
  for (SQLToken& token : SQLStatementScanner::tokenize(text)) {
    if (token.kind != SQLToken::Kind::comment) code.push_back(std::move(token));
  }
  return code;
}

struct AnalysisCase {
  const char* name;
  std::u16string_view sql;  // a bar marks the cursor
  Context context;
  Relations relations;
  std::optional<SQLRelation> joinTarget;
  std::optional<std::u16string> qualifier;
  std::u16string word;
};

TEST(SQLStatementAnalyzer, AnalysesTheStatementAtTheCursor) {
  const std::vector<AnalysisCase> cases = {
      {"join condition", u"SELECT * FROM users u JOIN orders o ON |", Context::expression(true),
       {rel(u"users", u"u"), rel(u"orders", u"o")}, rel(u"orders", u"o"), std::nullopt, u""},
      {"qualifier before the word", u"SELECT u.| FROM users u", Context::expression(false), {rel(u"users", u"u")},
       rel(u"users", u"u"), u"u", u""},
      {"qualifier with a typed word", u"SELECT u.na| FROM users u", Context::expression(false),
       {rel(u"users", u"u")}, rel(u"users", u"u"), u"u", u"na"},
      {"quoted qualifier", u"SELECT \"U\".| FROM users \"U\"", Context::expression(false), {rel(u"users", u"u")},
       rel(u"users", u"u"), u"u", u""},
      {"schema dropped and folded", u"SELECT * FROM public.Users|", Context::tableRef(), {rel(u"users")},
       rel(u"users"), u"public", u"Users"},
      {"quoted name keeps case", u"SELECT * FROM \"Users\" WHERE |", Context::expression(false), {rel(u"Users")},
       rel(u"Users"), std::nullopt, u""},
      {"doubled quotes inside a quoted name", u"SELECT * FROM \"a\"\"b\" WHERE |", Context::expression(false),
       {rel(u"a\"b")}, rel(u"a\"b"), std::nullopt, u""},
      {"word before the cursor only", u"SELECT us|ers", Context::expression(false), {}, std::nullopt, std::nullopt,
       u"us"},
      {"insert column list", u"INSERT INTO t (|", Context::insertColumns(u"t"), {rel(u"t")}, rel(u"t"),
       std::nullopt, u""},
      {"insert into a qualified table", u"INSERT INTO s.t (a, |", Context::insertColumns(u"t"), {rel(u"t")},
       rel(u"t"), std::nullopt, u""},
      {"table position", u"SELECT * FROM |", Context::tableRef(), {}, std::nullopt, std::nullopt, u""},
      {"statement start", u"|", Context::statementStart(), {}, std::nullopt, std::nullopt, u""},
      {"second statement", u"SELECT 1; SELECT * FROM t WHERE |", Context::expression(false), {rel(u"t")}, rel(u"t"),
       std::nullopt, u""},
      {"after a semicolon", u"SELECT * FROM t;|", Context::statementStart(), {}, std::nullopt, std::nullopt, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [text, cursor] = marked(c.sql);
    SQLStatementAnalyzer analyzer;
    const SQLStatementAnalysis analysis = analyzer.analyze(text, cursor);
    EXPECT_EQ(analysis.context, c.context) << u8(text);
    EXPECT_EQ(analysis.relations, c.relations) << u8(text);
    EXPECT_EQ(analysis.joinTarget, c.joinTarget) << u8(text);
    EXPECT_EQ(analysis.qualifier, c.qualifier) << u8(text);
    EXPECT_EQ(analysis.word, c.word) << u8(text);
    const auto wordLength = static_cast<std::ptrdiff_t>(c.word.size());
    EXPECT_EQ(analysis.wordRange, (SQLRange{cursor - wordLength, cursor})) << u8(text);
  }
}

TEST(SQLStatementAnalyzer, NothingInsideCommentsAndStrings) {
  for (std::u16string_view sql : {u"SELECT 'abc|", u"SELECT 'a|bc' FROM t", u"SELECT 1 -- note|",
                                  u"SELECT /* x| */ 1", u"SELECT $$ body|", u"SELECT E'\\'|"}) {
    const auto [text, cursor] = marked(sql);
    SQLStatementAnalyzer analyzer;
    EXPECT_EQ(analyzer.analyze(text, cursor), SQLStatementAnalysis{.context = Context::none()}) << u8(text);
  }
  // Right behind a closed string or comment the cursor is outside it.
  for (std::u16string_view sql : {u"SELECT 'abc'|", u"SELECT /* x */|"}) {
    const auto [text, cursor] = marked(sql);
    SQLStatementAnalyzer analyzer;
    EXPECT_FALSE(analyzer.analyze(text, cursor).context.is<Context::None>()) << u8(text);
  }
}

TEST(SQLStatementAnalyzer, ClampsTheCursor) {
  SQLStatementAnalyzer analyzer;
  const std::u16string text = u"SELECT * FROM t";
  EXPECT_EQ(analyzer.analyze(text, 1000).wordRange, (SQLRange{14, 15}));
  EXPECT_EQ(analyzer.analyze(text, -5).context, Context::statementStart());
  EXPECT_EQ(analyzer.analyze(u"", 3).context, Context::statementStart());
}

TEST(SQLStatementAnalyzer, ReusesAndIncrementallyUpdatesItsParse) {
  SQLStatementAnalyzer analyzer;
  const std::u16string first = u"SELECT 1;\nSELECT * FROM users u WHERE u.";
  analyzer.analyze(first, static_cast<std::ptrdiff_t>(first.size()));
  analyzer.analyze(first, static_cast<std::ptrdiff_t>(first.size()));
  EXPECT_EQ(analyzer.parseCounts().fromScratch, 1);
  EXPECT_EQ(analyzer.parseCounts().reused, 1);

  const std::u16string typed = first + u"i";
  const SQLStatementAnalysis analysis = analyzer.analyze(typed, static_cast<std::ptrdiff_t>(typed.size()));
  EXPECT_EQ(analyzer.parseCounts().incremental, 1);
  EXPECT_EQ(analysis.relations, Relations{rel(u"users", u"u")});
  EXPECT_EQ(analysis.qualifier, u"u");

  // An edit in the middle, re-parsed incrementally, reads like a fresh parse.
  const std::u16string edited = u"SELECT 1;\nSELECT * FROM users u JOIN orders o ON u.i";
  const SQLStatementAnalysis incremental = analyzer.analyze(edited, static_cast<std::ptrdiff_t>(edited.size()));
  EXPECT_EQ(analyzer.parseCounts().incremental, 2);
  SQLStatementAnalyzer fresh;
  EXPECT_EQ(incremental, fresh.analyze(edited, static_cast<std::ptrdiff_t>(edited.size())));

  // Another statement starts at another offset and is parsed from scratch.
  analyzer.analyze(edited, 3);
  EXPECT_EQ(analyzer.parseCounts().fromScratch, 2);
}

TEST(SQLStatementAnalyzer, TokenScan) {
  struct Case {
    std::u16string_view sql;
    Relations relations;
    std::optional<SQLRelation> joinTarget;
    std::optional<std::u16string> insertTable;
  };
  const std::vector<Case> cases = {
      {u"SELECT * FROM a, b", {rel(u"a"), rel(u"b")}, std::nullopt, std::nullopt},
      {u"SELECT * FROM a JOIN b", {rel(u"a"), rel(u"b")}, rel(u"b"), std::nullopt},
      {u"SELECT * FROM left", {}, std::nullopt, std::nullopt},
      {u"SELECT * FROM s.T AS \"X\" JOIN u y JOIN v", {rel(u"t", u"x"), rel(u"u", u"y"), rel(u"v")}, rel(u"v"),
       std::nullopt},
      {u"SELECT * FROM a LEFT JOIN b ON true", {rel(u"a"), rel(u"b")}, rel(u"b"), std::nullopt},
      {u"SELECT * FROM a, where", {rel(u"a")}, std::nullopt, std::nullopt},
      {u"INSERT INTO app.\"Log\" (a) VALUES (1)", {rel(u"Log")}, std::nullopt, u"Log"},
      {u"UPDATE t x SET a = 1", {rel(u"t", u"x")}, std::nullopt, std::nullopt},
      {u"SELECT * FROM a.b.c", {rel(u"b")}, std::nullopt, std::nullopt},
      {u"FROM", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const SQLStatementAnalyzer::TokenScan scan = SQLStatementAnalyzer::scanRelations(codeTokens(c.sql));
    EXPECT_EQ(scan.relations, c.relations) << u8(c.sql);
    EXPECT_EQ(scan.joinTarget, c.joinTarget) << u8(c.sql);
    EXPECT_EQ(scan.insertTable, c.insertTable) << u8(c.sql);
  }
}

TEST(SQLStatementAnalyzer, InputEditAndPoints) {
  const TSInputEdit insert = SQLStatementAnalyzer::inputEdit(u"SELECT a\nFROM t", u"SELECT ab\nFROM t");
  EXPECT_EQ(insert.start_byte, 16u);
  EXPECT_EQ(insert.old_end_byte, 16u);
  EXPECT_EQ(insert.new_end_byte, 18u);
  EXPECT_EQ(insert.start_point.row, 0u);
  EXPECT_EQ(insert.start_point.column, 16u);
  EXPECT_EQ(insert.new_end_point.column, 18u);

  // Repeated units: the shared suffix never reaches into the shared prefix.
  const TSInputEdit repeat = SQLStatementAnalyzer::inputEdit(u"aa", u"aaa");
  EXPECT_EQ(repeat.start_byte, 4u);
  EXPECT_EQ(repeat.old_end_byte, 4u);
  EXPECT_EQ(repeat.new_end_byte, 6u);

  const TSInputEdit removal = SQLStatementAnalyzer::inputEdit(u"x\nyz\nw", u"x\nw");
  EXPECT_EQ(removal.start_byte, 4u);
  EXPECT_EQ(removal.old_end_byte, 10u);
  EXPECT_EQ(removal.new_end_byte, 4u);
  EXPECT_EQ(removal.old_end_point.row, 2u);
  EXPECT_EQ(removal.old_end_point.column, 0u);

  EXPECT_EQ(SQLStatementAnalyzer::point(u"ab\ncd", 4).row, 1u);
  EXPECT_EQ(SQLStatementAnalyzer::point(u"ab\ncd", 4).column, 2u);
  EXPECT_EQ(SQLStatementAnalyzer::point(u"ab", 99).column, 4u);
}

TEST(SQLStatementAnalyzer, SurvivesEveryPrefixAndEveryCursor) {
  const std::u16string sql =
      u"WITH r AS (SELECT id FROM \"T\" WHERE x IN (SELECT y FROM u)) SELECT r.id, count(*) FROM r "
      u"JOIN v ON v.id = r.id; INSERT INTO w (a, b) VALUES ($1, 'x'); UPDATE q SET c = E'\\'' /* open";
  SQLStatementAnalyzer analyzer;
  for (std::size_t length = 0; length <= sql.size(); ++length) {
    const std::u16string prefix = sql.substr(0, length);
    const SQLStatementAnalysis end = analyzer.analyze(prefix, static_cast<std::ptrdiff_t>(length));
    EXPECT_LE(end.wordRange.start, end.wordRange.end);
    EXPECT_LE(end.wordRange.end, static_cast<std::ptrdiff_t>(length));
  }
  for (std::ptrdiff_t cursor = 0; cursor <= static_cast<std::ptrdiff_t>(sql.size()); ++cursor) {
    const SQLStatementAnalysis analysis = analyzer.analyze(sql, cursor);
    if (!analysis.context.is<Context::None>()) {
      EXPECT_EQ(analysis.wordRange.end, cursor);
    }
  }
}

// Typing a function body: every analysis of a text with a dollar quote still open restores the
// grammar's scanner state, which must give back the tag it held.
TEST(SQLStatementAnalyzer, AnOpenDollarQuoteLeaksNothingWhileTyped) {
  const std::u16string text = u"CREATE FUNCTION f() RETURNS int AS $body$ SELECT 1; SELECT $x$ y $x$; $body$ LANGUAGE sql";
  const auto typeAll = [&] {
    SQLStatementAnalyzer analyzer;
    for (int round = 0; round < 16; ++round) {
      for (std::size_t typed = 1; typed <= text.size(); ++typed) {
        const std::u16string_view prefix(text.data(), typed);
        (void)analyzer.analyze(prefix, static_cast<std::ptrdiff_t>(typed));
        (void)SQLRelations::referencedTables(prefix);
      }
    }
  };
#if WENDRIFT_LEAK_CHECKS
  typeAll();
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#else
  // Without LeakSanitizer the allocator's own count of bytes in use shows it: once the analyzer is
  // gone, what typing allocated is back, but for the few kilobytes the allocator keeps in its
  // per-thread caches (two rounds warm what stays allocated for good). A lost tag per restore
  // came to some 300 KiB here.
  typeAll();
  typeAll();
  const std::size_t before = mallinfo2().uordblks;
  typeAll();
  const std::size_t after = mallinfo2().uordblks;
  EXPECT_LE(after, before + 64 * 1024) << after - before << " bytes more in use";
#endif
}

TEST(SQLStatementAnalyzer, DeepStatements) {
  SQLStatementAnalyzer analyzer;
  for (std::u16string_view piece : {u"(", u"NOT ", u"(SELECT ", u"CASE WHEN ", u"f(", u"ARRAY["}) {
    std::u16string deep = u"SELECT * FROM t WHERE ";
    for (int i = 0; i < 5000; ++i) deep += piece;
    const SQLStatementAnalysis analysis = analyzer.analyze(deep, static_cast<std::ptrdiff_t>(deep.size()));
    EXPECT_EQ(analysis.relations.front(), rel(u"t")) << u8(piece);
    EXPECT_EQ(analysis.context, Context::expression(false)) << u8(piece);
  }
}

// Classification from tokens: the tokens before the cursor decide.
TEST(SQLCompletionContext, ClassifyTokens) {
  struct Case {
    std::u16string_view before;
    Context expected;
  };
  const std::vector<Case> cases = {
      {u"", Context::statementStart()},
      {u"SELECT 1;", Context::statementStart()},
      {u"SELECT * FROM", Context::tableRef()},
      {u"SELECT * FROM a,", Context::tableRef()},
      {u"SELECT * FROM a", Context::expression(false)},
      {u"SELECT * FROM a JOIN b ON", Context::expression(true)},
      {u"SELECT * FROM a JOIN b ON a.x = b.y AND", Context::expression(false)},
      {u"SELECT * FROM a JOIN", Context::tableRef()},
      {u"INSERT INTO t (", Context::insertColumns(u"")},
      {u"INSERT INTO s.t (a,", Context::insertColumns(u"")},
      {u"INSERT INTO \"T\" (", Context::insertColumns(u"")},
      {u"INSERT INTO t VALUES (", Context::expression(false)},
      {u"(", Context::expression(false)},
      {u"SELECT * FROM a WHERE x IN (SELECT", Context::expression(false)},
      {u"SELECT * FROM a WHERE f(x, y) =", Context::expression(false)},
      {u"TRUNCATE", Context::tableRef()},
      {u"DELETE", Context::expression(false)},
      {u"foo bar", Context::statementStart()},
      {u"SELECT f(a))", Context::statementStart()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SQLStatementAnalyzer::classifyTokens(codeTokens(c.before), std::nullopt), c.expected)
        << u8(c.before);
  }
  EXPECT_EQ(SQLStatementAnalyzer::classifyTokens(codeTokens(u"SELECT * FROM"), u"t"), Context::expression(false));
}

// Classification from the tree, with the tree's answers as the cases give them.
TEST(SQLCompletionContext, ClassifyTree) {
  struct Case {
    std::u16string_view sql;  // a bar marks the cursor
    std::optional<SQLStatementAnalyzer::Classification> expected;
  };
  using Classification = SQLStatementAnalyzer::Classification;
  const std::vector<Case> cases = {
      {u"   |", Classification{Context::statementStart(), std::nullopt}},
      {u"SELECT * FROM |", Classification{Context::tableRef(), std::nullopt}},
      {u"SELECT * FROM t JOIN u ON |", Classification{Context::expression(true), std::nullopt}},
      {u"SELECT * FROM t JOIN |u ON x", Classification{Context::tableRef(), std::nullopt}},
      {u"SELECT t.| FROM t", Classification{Context::expression(false), u"t"}},
      {u"SELECT * FROM t WHERE a = |", Classification{Context::expression(false), std::nullopt}},
      {u"INSERT INTO t (|", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto [text, cursor] = marked(c.sql);
    auto parser = ts_parser_new();
    ASSERT_TRUE(ts_parser_set_language(parser, tree_sitter_sql()));
    TSTree* tree = ts_parser_parse_string_encoding(parser, nullptr, reinterpret_cast<const char*>(text.data()),
                                                   static_cast<uint32_t>(text.size() * 2), TSInputEncodingUTF16);
    EXPECT_EQ(SQLStatementAnalyzer::classify(ts_tree_root_node(tree), text, cursor), c.expected) << u8(text);
    ts_tree_delete(tree);
    ts_parser_delete(parser);
  }
}

TEST(SQLCompletionContext, WordSets) {
  EXPECT_EQ(SQLStatementAnalyzer::relationKeywords().size(), 5u);
  EXPECT_EQ(SQLStatementAnalyzer::clauseKeywords().size(), 27u);
  EXPECT_EQ(SQLStatementAnalyzer::statementVerbs.size(), 7u);
  EXPECT_EQ(SQLStatementAnalyzer::nonAliasWords().size(), 10u);
}

}  // namespace
}  // namespace WendriftSQL
