// Properties of relation extraction, statement analysis and completion over the shipped corpus
// of PostgreSQL scripts: every statement, every prefix and every cursor.
#include <WendriftSQL/SQLCharacters.h>
#include <WendriftSQL/SQLCompletionEngine.h>
#include <WendriftSQL/SQLRelations.h>
#include <WendriftSQL/SQLStatementScanner.h>
#include <WendriftSQL/SQLStatements.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "LexicalTestSupport.h"

namespace WendriftSQL {
namespace {

using testing::u8;

std::vector<std::u16string> corpusScripts() {
  std::vector<std::u16string> scripts;
  for (const auto& entry : std::filesystem::directory_iterator(testing::dataPath("lexical-corpus"))) {
    if (entry.path().extension() == ".sql") scripts.push_back(testing::u16(testing::readFile(entry.path().string())));
  }
  return scripts;
}

// A schema holding every table the corpus references, so that relations resolve.
SQLSchema corpusSchema(const std::vector<std::u16string>& scripts) {
  std::set<std::u16string> names;
  for (const auto& script : scripts) {
    for (const auto& statement : SQLStatements::split(script)) names.merge(SQLRelations::referencedTables(statement));
  }
  SQLSchema schema;
  std::u16string previous;
  for (const auto& name : names) {
    SQLSchemaTable table{name, {{u"id", u"bigint"}, {u"name", u"text"}, {u"customer_id", u"bigint"}}, {}};
    if (!previous.empty()) table.foreignKeys.push_back({u"customer_id", previous, u"id"});
    previous = name;
    schema.tables.push_back(std::move(table));
  }
  schema.functions = {{u"date_trunc", u"text, timestamp", u"timestamp"}, {u"Lower", u"text", u"text"}};
  return schema;
}

TEST(SQLAnalysisCorpus, RelationsComeFromTheStatementText) {
  const auto scripts = corpusScripts();
  ASSERT_FALSE(scripts.empty());
  std::size_t found = 0;
  for (const auto& script : scripts) {
    for (const auto& statement : SQLStatements::split(script)) {
      const std::u16string lowered = SQLCharacters::lowered(statement);
      for (const auto& name : SQLRelations::referencedTables(statement)) {
        ++found;
        EXPECT_FALSE(name.empty()) << u8(statement);
        // As written: quoted names have their inner quotes doubled.
        std::u16string written;
        for (char16_t unit : SQLCharacters::lowered(name)) written.append(unit == u'"' ? 2 : 1, unit);
        EXPECT_NE(lowered.find(written), std::u16string::npos) << u8(name) << " in " << u8(statement);
      }
    }
  }
  EXPECT_GT(found, 10u);
}

// The names a statement defines as CTEs, read from its tokens ("name [(…)] AS [[NOT]
// MATERIALIZED] ("), and the text of each of its subqueries (inside a "(" that opens SELECT,
// WITH, VALUES or TABLE).
struct StatementParts {
  std::set<std::u16string> cteNames;
  std::vector<std::u16string_view> subqueries;
};

StatementParts partsOf(std::u16string_view statement) {
  using Kind = SQLToken::Kind;
  std::vector<SQLToken> tokens;
  for (SQLToken& token : SQLStatementScanner::tokenize(statement)) {
    if (token.kind != Kind::comment) tokens.push_back(std::move(token));
  }
  const auto is = [&](std::size_t k, std::u16string_view word) {
    return k < tokens.size() && tokens[k].kind == Kind::identifier && tokens[k].lowered == word;
  };
  const auto closing = [&](std::size_t open) {
    std::size_t depth = 0;
    for (std::size_t k = open; k < tokens.size(); ++k) {
      depth += tokens[k].kind == Kind::lparen ? 1 : 0;
      if (tokens[k].kind == Kind::rparen && --depth == 0) return k;
    }
    return tokens.size();
  };
  StatementParts parts;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const SQLToken& token = tokens[k];
    if (token.kind == Kind::identifier || token.kind == Kind::quotedIdentifier) {
      std::size_t next = k + 1;
      if (next < tokens.size() && tokens[next].kind == Kind::lparen) next = closing(next) + 1;
      if (is(next, u"as")) {
        next += is(next + 1, u"not") ? 2 : 1;
        if (is(next, u"materialized")) ++next;
        if (next < tokens.size() && tokens[next].kind == Kind::lparen)
          parts.cteNames.insert(token.kind == Kind::identifier ? token.lowered : token.text);
      }
    }
    if (token.kind == Kind::lparen && (is(k + 1, u"select") || is(k + 1, u"with") || is(k + 1, u"values") || is(k + 1, u"table"))) {
      const std::size_t close = closing(k);
      if (close == tokens.size()) continue;
      const auto from = static_cast<std::size_t>(token.range.end);
      parts.subqueries.push_back(statement.substr(from, static_cast<std::size_t>(tokens[close].range.start) - from));
    }
  }
  return parts;
}

// A statement reads every table any of its subqueries reads, unless the statement's own CTEs
// give the name another meaning.
TEST(SQLAnalysisCorpus, RelationsHoldThoseOfEverySubquery) {
  std::size_t subqueries = 0;
  for (const auto& script : corpusScripts()) {
    for (const auto& statement : SQLStatements::split(script)) {
      const std::set<std::u16string> whole = SQLRelations::referencedTables(statement);
      const StatementParts parts = partsOf(statement);
      for (const std::u16string_view subquery : parts.subqueries) {
        ++subqueries;
        for (const auto& name : SQLRelations::referencedTables(subquery)) {
          if (parts.cteNames.contains(name)) continue;
          EXPECT_TRUE(whole.contains(name)) << u8(name) << " of «" << u8(subquery) << "» missing in «" << u8(statement) << "»";
        }
      }
    }
  }
  EXPECT_GT(subqueries, 10u) << subqueries;
}

TEST(SQLAnalysisCorpus, EveryPrefixAndEveryCursorCompletes) {
  const auto scripts = corpusScripts();
  const SQLSchema schema = corpusSchema(scripts);
  SQLCompletionEngine engine;
  std::size_t offered = 0;
  auto check = [&](std::u16string_view text, std::ptrdiff_t cursor) {
    const SQLCompletionResult result = engine.complete(text, cursor, schema);
    if (result.items.empty()) return;
    ++offered;
    const SQLRange range = result.replaceRangeUTF16;
    ASSERT_EQ(range.end, cursor) << u8(text);
    ASSERT_LE(range.start, cursor) << u8(text);
    ASSERT_GE(range.start, 0) << u8(text);
    for (std::ptrdiff_t i = range.start; i < range.end; ++i) {
      ASSERT_FALSE(SQLCharacters::isWhitespace(text[static_cast<std::size_t>(i)])) << u8(text);
    }
  };
  for (const auto& script : scripts) {
    for (const auto& statement : SQLStatements::split(script)) {
      for (std::size_t length = 0; length <= statement.size(); ++length) {
        check(std::u16string_view(statement).substr(0, length), static_cast<std::ptrdiff_t>(length));
      }
    }
    for (std::size_t cursor = 0; cursor <= script.size(); ++cursor) check(script, static_cast<std::ptrdiff_t>(cursor));
  }
  EXPECT_GT(offered, 1000u);
}

}  // namespace
}  // namespace WendriftSQL
