// Masking of literals and comments, parameter markers and the marker being typed.
#include "LexicalTestSupport.h"

#include <WendriftSQL/SQLMasking.h>
#include <WendriftSQL/SQLParameters.h>
#include <WendriftSQL/SQLStatements.h>

#include <gtest/gtest.h>

using namespace WendriftSQL;
using namespace WendriftSQL::testing;

TEST(SQLMasking, BlanksStringsAndCommentsOnly)
{
    struct Row {
        const char* input;
        const char* expected;
    };
    const Row rows[] = {
        {"SELECT 'a;b' -- c", "SELECT           "},
        {"SELECT \"q'x\", :name, $1 FROM t", "SELECT \"q'x\", :name, $1 FROM t"},
        {"a = E'x' || $$body$$ || $t$b$t$", "a =      ||          ||        "},
        {"x /* a\nb */ y", "x           y"},
        {"SELECT 'open", "SELECT '    "},
        {"SELECT E'op;en", "SELECT  '     "},
        {"SELECT 1", "SELECT 1"},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(u8(SQLMasking::mask(u16(row.input))), row.expected);
    }
    // Offsets count UTF-16 units: a character outside the BMP becomes two blanks.
    EXPECT_EQ(SQLMasking::mask(u"'😀' x"), u"     x");
}

// A string still open at the end runs over what would be statements of their own; masked, it
// still begins a statement, however the text before it ends.
TEST(SQLMasking, AnOpenStringStillBeginsItsStatement)
{
    for (const char* input : {"SELECT$$;$$ AS v; SELECT 2", "SELECT 1; $t$ AS v; SELECT 2", "SELECT a$;'x; SELECT 2",
             "SELECT 1; E'\\'; SELECT 2", "SELECT 1e$$1; $$; SELECT 2"}) {
        SCOPED_TRACE(input);
        const std::u16string text = u16(input);
        EXPECT_EQ(SQLStatements::split(SQLMasking::mask(text)).size(), SQLStatements::split(text).size());
        EXPECT_EQ(SQLMasking::mask(text).find(u"SELECT 2"), std::u16string::npos);
    }
}

TEST(SQLParameters, MarkersInTextOrder)
{
    struct Row {
        const char* input;
        std::vector<SQLParameters::Marker> expected;
    };
    const Row rows[] = {
        {"WHERE a = :id AND b = :ID", {{u"id", {10, 13}}, {u"ID", {22, 25}}}},
        {"WHERE a = :id OR c = :id", {{u"id", {10, 13}}, {u"id", {21, 24}}}},
        {"':x'", {}},
        {"-- :x", {}},
        {"/* :x */ \":x\" $$:x$$", {}},
        {"a::int", {}},
        {"arr[1:n]", {}},
        {"a=:x", {}},
        {"(:a,:b_1$)", {{u"a", {1, 3}}, {u"b_1$", {4, 9}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(SQLParameters::markers(u16(row.input)), row.expected);
    }
}

TEST(SQLParameters, ContextOfTheMarkerBeingTyped)
{
    using Context = std::optional<SQLParameters::MarkerContext>;
    struct Row {
        const char* name;
        const char* text;
        std::ptrdiff_t cursor;
        Context expected;
    };
    const Row rows[] = {
        {"inside the name", "SELECT :cust", 10, SQLParameters::MarkerContext{u"cu", {8, 12}}},
        {"at the end of the name", "SELECT :cust", 12, SQLParameters::MarkerContext{u"cust", {8, 12}}},
        {"just behind the colon", "SELECT :cust", 8, SQLParameters::MarkerContext{u"", {8, 12}}},
        {"before the colon", "SELECT :cust", 7, std::nullopt},
        {"bare colon", "SELECT :", 8, SQLParameters::MarkerContext{u"", {8, 8}}},
        {"colon inside brackets", "SELECT a[1:", 11, std::nullopt},
        {"cast", "SELECT a::", 10, std::nullopt},
        {"colon not at the cursor", "SELECT : ", 9, std::nullopt},
        {"second statement, whole-script offsets", "SELECT 1; SELECT :ab", 20,
            SQLParameters::MarkerContext{u"ab", {18, 20}}},
        {"second statement, bare colon", "SELECT :x; SELECT :", 19, SQLParameters::MarkerContext{u"", {19, 19}}},
        {"brackets closed before the colon", "SELECT a[1] :", 13, SQLParameters::MarkerContext{u"", {13, 13}}},
        {"inside a string", "SELECT ':ab'", 10, std::nullopt},
        {"empty text", "", 0, std::nullopt},
        {"cursor beyond the end", "SELECT :ab", 50, SQLParameters::MarkerContext{u"ab", {8, 10}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SQLParameters::context(u16(row.text), row.cursor), row.expected);
    }
}
