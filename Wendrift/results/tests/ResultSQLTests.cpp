#include <gtest/gtest.h>

#include <QLocale>

#include "results/ResultSQL.h"

namespace Wendrift {
namespace {

using namespace ResultSQL;

TEST(ResultSQL, TrimmedStatement) {
  struct Case {
    const char* name;
    QString in;
    QString out;
  };
  const Case cases[] = {
      {"blanks and two semicolons", "  SELECT 1 ; \t ;\n", "SELECT 1"},
      {"semicolon inside a literal", "SELECT ';' ;", "SELECT ';'"},
      {"only semicolons", " ; ;; ", ""},
      {"inner statement kept", "SELECT 1; SELECT 2;", "SELECT 1; SELECT 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trimmedStatement(c.in), c.out);
  }
}

TEST(ResultSQL, QuotingAndLimits) {
  EXPECT_EQ(ident(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
  EXPECT_EQ(lit(QStringLiteral("it's")), QStringLiteral("'it''s'"));
  EXPECT_EQ(sqlLiteralList(QStringList{"a", "b'c"}), (QStringList{"'a'", "'b''c'"}));
  struct Case {
    std::int64_t bytes;
    const char* statement;
  };
  const Case cases[] = {{1, "SET max_memory = '1MiB';"},
                        {1048575, "SET max_memory = '1MiB';"},
                        {1048576, "SET max_memory = '1MiB';"},
                        {2097152, "SET max_memory = '2MiB';"},
                        {3000000, "SET max_memory = '2MiB';"},
                        {3500000, "SET max_memory = '3MiB';"},
                        {4294967296LL, "SET max_memory = '4096MiB';"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(memoryLimitStatement(QStringLiteral("max_memory"), c.bytes), QString::fromLatin1(c.statement));
  }
}

TEST(ResultSQL, SearchFilterClause) {
  const QStringList columns{"id", "name"};
  struct Case {
    const char* name;
    std::optional<ColumnFilter> filter;
    QString clause;
  };
  const auto f = [](QString q, std::optional<QString> column, MatchMode mode, bool cs) {
    return std::optional(ColumnFilter{std::move(q), std::move(column), mode, cs});
  };
  const Case cases[] = {
      {"no filter", std::nullopt, ""},
      {"empty query", f("", std::nullopt, MatchMode::contains, false), ""},
      {"missing column", f("x", QString("nope"), MatchMode::contains, false), ""},
      {"escapes, both columns",
       f("a_b%", std::nullopt, MatchMode::contains, false),
       " WHERE (CAST(\"id\" AS VARCHAR) ILIKE '%a\\_b\\%%' ESCAPE '\\' OR CAST(\"name\" AS VARCHAR) ILIKE "
       "'%a\\_b\\%%' ESCAPE '\\')"},
      {"prefix, case-sensitive, one column", f("Ab", QString("name"), MatchMode::prefix, true),
       " WHERE (CAST(\"name\" AS VARCHAR) LIKE 'Ab%' ESCAPE '\\')"},
      {"suffix with backslash", f("a\\", QString("id"), MatchMode::suffix, false),
       " WHERE (CAST(\"id\" AS VARCHAR) ILIKE '%a\\\\' ESCAPE '\\')"},
      {"single quote", f("'", QString("id"), MatchMode::contains, false),
       " WHERE (CAST(\"id\" AS VARCHAR) ILIKE '%''%' ESCAPE '\\')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(searchFilterClause(c.filter, columns), c.clause);
    // The plain form leaves the escape out only where no character needed escaping.
    const bool special = c.filter && (c.filter->query.contains('%') || c.filter->query.contains('_') ||
                                      c.filter->query.contains('\\'));
    QString plain = c.clause;
    if (!special) plain.remove(QStringLiteral(" ESCAPE '\\'"));
    EXPECT_EQ(plainSearchFilterClause(c.filter, columns), plain);
  }
}

TEST(ResultSQL, ExcelLimitNotice) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(excelLimitNotice(1048575, 16384), std::nullopt);
  EXPECT_EQ(excelLimitNotice(1048576, 1), QStringLiteral("1,048,576 rows"));
  EXPECT_EQ(excelLimitNotice(1, 16385), QStringLiteral("16,385 columns"));
  EXPECT_EQ(excelLimitNotice(2000000, 20000), QStringLiteral("2,000,000 rows"));
}

TEST(ResultSQL, UniqueColumnNames) {
  struct Case {
    const char* name;
    QStringList in;
    QStringList out;
  };
  const Case cases[] = {
      {"repeats take the next free suffix", {"a", "a", "a_1"}, {"a", "a_2", "a_1"}},
      {"ASCII case counts as the same name", {"A", "a"}, {"A", "a_1"}},
      {"rowid is taken", {"rowid", "ROWID"}, {"rowid_1", "ROWID_2"}},
      {"quotes stay", {"x\"y", "x\"y"}, {"x\"y", "x\"y_1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(uniqueColumnNames(c.in), c.out);
  }
}

TEST(ResultSQL, StagingNames) {
  EXPECT_TRUE(isStagingTableName("query_1_results__s3"));
  EXPECT_TRUE(isStagingTableName("cell_2_query_1_results__s12"));
  EXPECT_TRUE(isStagingTableName("ai_result_0123456789abcdef0123456789abcdef__s"));
  EXPECT_FALSE(isStagingTableName("my__stuff"));
  EXPECT_FALSE(isStagingTableName("query_1_results__s"));
  EXPECT_FALSE(isStagingTableName("ai_result_xyz__s"));
}

}  // namespace
}  // namespace Wendrift
