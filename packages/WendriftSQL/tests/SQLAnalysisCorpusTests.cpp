// Properties of relation extraction, statement analysis and completion over the shipped corpus
// of PostgreSQL scripts: every statement, every prefix and every cursor.
#include <WendriftSQL/SQLCharacters.h>
#include <WendriftSQL/SQLCompletionEngine.h>
#include <WendriftSQL/SQLRelations.h>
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
