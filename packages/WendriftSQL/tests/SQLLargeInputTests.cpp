// Texts shaped to break a parser or a scan: nodes of 65,535 children and more, deep nesting,
// escape strings far behind their names, tags that never close. Every entry point of the toolkit
// reads each of them to the end; the sanitizer pass runs them under AddressSanitizer. Their time
// and memory are measured in bench/sql (bench_sql_large).
#include <WendriftSQL/SQLAutoTrigger.h>
#include <WendriftSQL/SQLCompare.h>
#include <WendriftSQL/SQLCompletionEngine.h>
#include <WendriftSQL/SQLFormatter.h>
#include <WendriftSQL/SQLMasking.h>
#include <WendriftSQL/SQLParameters.h>
#include <WendriftSQL/SQLRelations.h>
#include <WendriftSQL/SQLStatementAnalyzer.h>
#include <WendriftSQL/SQLStatementScanner.h>
#include <WendriftSQL/SQLStatements.h>
#include <WendriftSQL/SQLSyntax.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "LargeSQLShapes.h"

namespace WendriftSQL {
namespace {

TEST(SQLLargeInputs, EveryEntryPointReadsEachShapeToItsEnd) {
  SQLSchema schema;
  schema.tables.push_back({u"t", {{u"id", u"integer"}}, {}});
  for (const LargeSQLShape& shape : largeSQLShapes()) {
    SCOPED_TRACE(shape.name);
    const std::u16string& text = shape.text;
    const auto end = static_cast<std::ptrdiff_t>(text.size());
    const std::vector<SQLToken> tokens = SQLStatementScanner::tokenize(text);
    ASSERT_FALSE(tokens.empty());
    EXPECT_LE(tokens.back().range.end, end);
    EXPECT_EQ(SQLStatements::split(text).size(), SQLStatements::startLines(text).size());
    EXPECT_EQ(SQLStatementScanner::statementRange(text, end).end, end);
    EXPECT_EQ(SQLMasking::mask(text).size(), text.size());
    (void)SQLParameters::markers(text);
    (void)SQLParameters::context(text, end);
    EXPECT_FALSE(SQLFormatter::format(text).empty());
    (void)SQLSyntax::highlights(text);
    EXPECT_TRUE(SQLCompare::isEquivalent(text, text));
    (void)SQLAutoTrigger::shouldTrigger(text, end);
    EXPECT_EQ(SQLRelations::referencedTables(text), shape.tables);
    (void)SQLRelations::fallbackTables(text);
    SQLStatementAnalyzer analyzer;
    (void)analyzer.analyze(text, end);
    (void)analyzer.analyze(text, end / 2);
    SQLCompletionEngine engine;
    (void)engine.complete(text, end, schema);
  }
}

// What the grammar is not given whole is read in statements that fit, or from the tokens: the
// tables of a long script are all found.
TEST(SQLLargeInputs, ALongScriptIsReadStatementByStatement) {
  std::u16string script;
  for (int i = 0; i < 20000; ++i) script += u"SELECT * FROM tbl_" + std::u16string(1, char16_t(u'a' + i % 26)) + u";\n";
  script += u"SELECT 1";
  for (int i = 0; i < 70000; ++i) script += u" /* c */";
  script += u" FROM last_one";
  std::set<std::u16string> expected{u"last_one"};
  for (int k = 0; k < 26; ++k) expected.insert(u"tbl_" + std::u16string(1, char16_t(u'a' + k)));
  EXPECT_EQ(SQLRelations::referencedTables(script), expected);
}

}  // namespace
}  // namespace WendriftSQL
