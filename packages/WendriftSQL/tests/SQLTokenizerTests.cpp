// Token details that the case file does not show: lower-casing, kind names, character classes.
#include "LexicalTestSupport.h"

#include <WendriftSQL/SQLCharacters.h>
#include <WendriftSQL/SQLStatementScanner.h>

#include <gtest/gtest.h>

using namespace WendriftSQL;
using namespace WendriftSQL::testing;
using Kind = SQLToken::Kind;

// An identifier folds its ASCII letters only, as the server folds an unquoted name; every
// other kind is lower-cased whole.
TEST(SQLTokenizer, LoweredFoldsNamesAsTheServerDoes)
{
    struct Row {
        const char* input;
        Kind kind;
        const char* text;
        const char* lowered;
    };
    const Row rows[] = {
        {"'ABC'", Kind::string, "'ABC'", "'abc'"},
        {"\"My \"\"Tab\"\"\"", Kind::quotedIdentifier, "My \"Tab\"", "my \"tab\""},
        {"SeLeCt", Kind::identifier, "SeLeCt", "select"},
        {"ÜBER", Kind::identifier, "ÜBER", "Über"},
        {"ΟΔΟΣ", Kind::identifier, "ΟΔΟΣ", "ΟΔΟΣ"},
        {"\u212Aey", Kind::identifier, "\u212Aey", "\u212Aey"}, // the Kelvin sign is no k
        {"\"ΟΔΟΣ\"", Kind::quotedIdentifier, "ΟΔΟΣ", "οδος"}, // final sigma by context
        {"'İx'", Kind::string, "'İx'", "'i̇x'"},          // lower-casing may lengthen the text
        {":Name", Kind::parameter, "Name", "name"},
        {"-- NOTE", Kind::comment, "-- NOTE", "-- note"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        const std::vector<SQLToken> tokens = SQLStatementScanner::tokenize(u16(row.input));
        ASSERT_EQ(tokens.size(), 1u);
        EXPECT_EQ(tokens[0].kind, row.kind);
        EXPECT_EQ(u8(tokens[0].text), row.text);
        EXPECT_EQ(u8(tokens[0].lowered), row.lowered);
    }
}

TEST(SQLTokenizer, KindNamesFollowDeclarationOrder)
{
    const char* names[] = {"identifier", "quotedIdentifier", "string", "number", "comment", "dot", "comma",
        "semicolon", "lparen", "rparen", "star", "parameter", "positionalParameter", "op"};
    for (int k = 0; k < 14; ++k)
        EXPECT_EQ(SQLToken::kindName(static_cast<Kind>(k)), names[k]);
}

TEST(SQLTokenizer, TokensAreEqualOnlyWhenAllFieldsAre)
{
    const std::vector<SQLToken> a = SQLStatementScanner::tokenize(u"x x 'x");
    ASSERT_EQ(a.size(), 3u);
    EXPECT_NE(a[0], a[1]); // same text, other range
    SQLToken open = a[2];
    open.unterminated = false;
    EXPECT_NE(open, a[2]);
    EXPECT_EQ(SQLStatementScanner::tokenize(u"x x 'x"), a);
}

TEST(SQLCharacters, ClassesOfSingleUnits)
{
    using namespace SQLCharacters;
    EXPECT_TRUE(isWhitespace(u'\u00A0'));
    EXPECT_TRUE(isWhitespace(u'\u2028'));
    EXPECT_FALSE(isWhitespace(u'\u200B')); // zero-width space is no White_Space
    EXPECT_TRUE(isNumeric(u'½'));
    EXPECT_TRUE(isNumeric(u'٣'));
    EXPECT_FALSE(isLetter(u'٣'));
    EXPECT_TRUE(isLetter(u'名'));
    EXPECT_TRUE(isLetter(u'ß'));
    EXPECT_FALSE(isLetter(u'_'));
    EXPECT_TRUE(isIdentifierContinuation(u'$'));
    EXPECT_FALSE(isOperatorCharacter(u'*'));
    EXPECT_FALSE(isOperatorCharacter(u'$'));
    for (char16_t op : std::u16string_view(u"=<>!|:+-/%^~&#@"))
        EXPECT_TRUE(isOperatorCharacter(op));
    for (char16_t unit : {char16_t(0xD800), char16_t(0xDBFF), char16_t(0xDC00), char16_t(0xDFFF)}) {
        EXPECT_TRUE(isSurrogate(unit));
        EXPECT_FALSE(isLetter(unit) || isNumeric(unit) || isWhitespace(unit) || isOperatorCharacter(unit));
    }
}

TEST(SQLTokenizer, LongRunsOfOpenersAreTokenizedToTheEnd)
{
    // Inputs the editor may meet half typed: thousands of openers without closers.
    for (const char* unit : {"/*", "$a$", "'", "\"", "[", "(", "e'", "--"}) {
        SCOPED_TRACE(unit);
        std::u16string text;
        for (int k = 0; k < 20000; ++k)
            text += u16(unit);
        const std::vector<SQLToken> tokens = SQLStatementScanner::tokenize(text);
        ASSERT_FALSE(tokens.empty());
        EXPECT_EQ(tokens.back().range.end, static_cast<std::ptrdiff_t>(text.size()));
    }
}
