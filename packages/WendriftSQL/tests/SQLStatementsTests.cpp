// Statement ranges under a cursor, the UTF-8 scan and the split caches.
#include "LexicalInvariants.h"
#include "LexicalTestSupport.h"

#include <WendriftSQL/SQLStatementScanner.h>
#include <WendriftSQL/SQLStatements.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace WendriftSQL;
using namespace WendriftSQL::testing;

TEST(SQLStatementRange, RangeAroundTheCursor)
{
    struct Row {
        const char* name;
        const char* text;
        std::ptrdiff_t cursor;
        SQLRange expected;
    };
    const Row rows[] = {
        {"inside the first", "SELECT 1; SELECT 2", 3, {0, 8}},
        {"just before the semicolon", "SELECT 1; SELECT 2", 8, {0, 8}},
        {"behind the semicolon, leading space kept", "SELECT 1; SELECT 2", 9, {9, 18}},
        {"at the end behind a semicolon", "SELECT 1;", 9, {9, 9}},
        {"cursor beyond the end is clamped", "SELECT 1;", 100, {9, 9}},
        {"negative cursor is clamped", "SELECT 1;", -5, {0, 8}},
        {"empty text", "", 0, {0, 0}},
        {"semicolon in a dollar body", "SELECT $$a;b$$; x", 3, {0, 14}},
        {"semicolon in a tagged body", "x $t$;$t$; y", 0, {0, 9}},
        {"semicolon in a block comment", "a /* ; /* ; */ ; */ b; c", 0, {0, 21}},
        {"semicolon in a line comment", "a -- ;\nb; c", 0, {0, 8}},
        {"semicolon in a quoted identifier", "\"a;\"\"b\"; c", 0, {0, 7}},
        {"escape string", "E'\\';'; x", 0, {0, 6}},
        {"quote after a word is a plain string", "SELECT name'a\\';b'", 0, {0, 15}},
        {"dollar signs inside a word", "SELECT a$b$ FROM t; SELECT 2", 0, {0, 18}},
        {"positional parameter is no delimiter", "$1;$2", 4, {3, 5}},
        {"open string runs to the end", "SELECT 'a; b", 10, {0, 12}},
        {"open dollar body runs to the end", "a; $$ x; y", 9, {2, 10}},
        {"unpaired dollar sign", "a $ b; c", 0, {0, 5}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::u16string text = u16(row.text);
        EXPECT_EQ(SQLStatementScanner::statementRange(text, row.cursor), row.expected);
        const SQLStatementScanner::Statement statement = SQLStatementScanner::statement(text, row.cursor);
        EXPECT_EQ(statement.start, row.expected.start);
        EXPECT_EQ(statement.text, text.substr(static_cast<std::size_t>(row.expected.start),
                                      static_cast<std::size_t>(row.expected.length())));
    }
}

TEST(SQLStatementRange, SurrogatesAreOrdinaryUnits)
{
    const std::u16string text = u"SELECT '😀;'; x\xD800; y";
    EXPECT_EQ(SQLStatementScanner::statementRange(text, 0), (SQLRange{0, 12}));
    EXPECT_EQ(SQLStatementScanner::statementRange(text, 13), (SQLRange{13, 16}));
    EXPECT_EQ(checkStatementRanges(text, Cursors::every), "");
}

TEST(SQLStatementRange, ScannersAgreeOnTagsAndEscapePrefixes)
{
    // Any unit above 0x7F is a tag unit for both scanners, as any byte above 0x7F is to the
    // server.
    const std::u16string euro = u"x $€$ ; $€$; y";
    EXPECT_EQ(SQLStatements::split(euro), (std::vector<std::u16string>{u"x $€$ ; $€$", u"y"}));
    EXPECT_EQ(SQLStatementScanner::statementRange(euro, 0), (SQLRange{0, 11}));

    // An E right behind a number is glued to it: 1e, then the plain string '\'.
    const std::u16string digit = u"1e'\\';'; x";
    EXPECT_EQ(SQLStatements::split(digit), (std::vector<std::u16string>{u"1e'\\'", u"'; x"}));
    EXPECT_EQ(SQLStatementScanner::statementRange(digit, 0), (SQLRange{0, 5}));

    // An E behind a dollar sign that continues a word continues the word: a$e, then '\'.
    const std::u16string dollar = u"SELECT a$e'\\'; SELECT 2";
    EXPECT_EQ(SQLStatements::split(dollar), (std::vector<std::u16string>{u"SELECT a$e'\\'", u"SELECT 2"}));
    EXPECT_EQ(SQLStatementScanner::statementRange(dollar, 0), (SQLRange{0, 13}));
}

TEST(SQLStatements, Utf8ScanGivesByteSpansAndLines)
{
    const std::string text = "-- ü\nSELECT 'é;'; \n\n  SELECT 2  ";
    const std::vector<SQLStatements::Span> spans = SQLStatements::scan(text);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(text.substr(spans[0].start, spans[0].end - spans[0].start), "-- ü\nSELECT 'é;'");
    EXPECT_EQ(spans[0].startLine, 1);
    EXPECT_EQ(text.substr(spans[1].start, spans[1].end - spans[1].start), "SELECT 2");
    EXPECT_EQ(spans[1].startLine, 4);
    EXPECT_TRUE(SQLStatements::scan("").empty());
    // A tag may hold any byte above 0x7F.
    EXPECT_EQ(SQLStatements::scan("$é$;$é$;x").size(), 2u);
}

TEST(SQLStatements, LoneSurrogatesStayInTheirStatement)
{
    const std::u16string text = u"SELECT '\xDC00'; SELECT \xD800";
    EXPECT_EQ(SQLStatements::split(text), (std::vector<std::u16string>{u"SELECT '\xDC00'", u"SELECT \xD800"}));
}

TEST(SQLStatements, CachesHoldAtMostNineTexts)
{
    auto text = [](int k) { return u"SELECT " + u16(std::to_string(k)) + u"; SELECT 'cache test'"; };
    // Fresh texts until the cache has just been emptied, whatever it held before.
    int k = 0;
    do {
        SQLStatements::split(text(k++));
    } while (SQLStatements::splitCacheSize() != 1 && k < 20);
    ASSERT_EQ(SQLStatements::splitCacheSize(), 1u);
    for (int more = 0; more < 8; ++more)
        SQLStatements::split(text(k++));
    EXPECT_EQ(SQLStatements::splitCacheSize(), 9u);

    // A repeated text is answered from the cache: nothing is added.
    const std::vector<std::u16string> first = SQLStatements::split(text(k - 1));
    EXPECT_EQ(SQLStatements::split(text(k - 1)), first);
    EXPECT_EQ(SQLStatements::splitCacheSize(), 9u);

    // The tenth distinct text empties the cache and stays alone in it.
    SQLStatements::split(text(99));
    EXPECT_EQ(SQLStatements::splitCacheSize(), 1u);
    EXPECT_EQ(SQLStatements::split(text(99)), (std::vector<std::u16string>{u"SELECT 99", u"SELECT 'cache test'"}));

    // The start-line cache is separate and bounded the same way.
    const std::size_t lines = SQLStatements::startLinesCacheSize();
    EXPECT_LE(lines, 9u);
    EXPECT_EQ(SQLStatements::startLines(u"a;\n\nb"), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(SQLStatements::splitCacheSize(), 1u);
    for (int more = 0; more < 12; ++more) {
        SQLStatements::startLines(text(k++));
        EXPECT_LE(SQLStatements::startLinesCacheSize(), 9u);
    }
}

TEST(SQLStatements, CachesServeSeveralThreadsAtOnce)
{
    std::vector<std::u16string> texts;
    for (int k = 0; k < 12; ++k)
        texts.push_back(u"SELECT " + u16(std::to_string(k)) + u";\nSELECT 'threads'");
    std::vector<std::thread> threads;
    std::atomic<int> wrong = 0;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&texts, &wrong, t] {
            for (int round = 0; round < 300; ++round) {
                const std::u16string& text = texts[static_cast<std::size_t>((round + t) % 12)];
                if (SQLStatements::split(text).size() != 2 || SQLStatements::startLines(text) != std::vector<std::int64_t>{1, 2})
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}
