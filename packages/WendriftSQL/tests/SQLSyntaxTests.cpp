// Word lists, syntax roles, the completion auto-trigger and comparison of texts.
#include "LexicalTestSupport.h"

#include <WendriftSQL/SQLAutoTrigger.h>
#include <WendriftSQL/SQLCompare.h>
#include <WendriftSQL/SQLCompletionWords.h>
#include <WendriftSQL/SQLFormatter.h>
#include <WendriftSQL/SQLSyntax.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

using namespace WendriftSQL;
using namespace WendriftSQL::testing;

TEST(SQLWordLists, SizesAndMembers)
{
    const SQLWordSet& reserved = SQLSyntax::reservedWords();
    EXPECT_EQ(reserved.size(), 65u);
    EXPECT_FALSE(reserved.contains(u"window"));
    EXPECT_TRUE(reserved.contains(u"user"));
    EXPECT_TRUE(reserved.contains(u"do"));
    EXPECT_FALSE(reserved.contains(u"Select")); // callers lower-case first

    EXPECT_EQ(SQLCompletionWords::statementKeywords.size(), 20u);
    EXPECT_EQ(SQLCompletionWords::expressionKeywords.size(), 43u);
    auto contains = [](const auto& list, std::u16string_view word) {
        return std::find(list.begin(), list.end(), word) != list.end();
    };
    for (std::u16string_view word : {u"SELECT", u"SET"}) {
        EXPECT_TRUE(contains(SQLCompletionWords::statementKeywords, word));
        EXPECT_TRUE(contains(SQLCompletionWords::expressionKeywords, word));
    }
    const auto& functions = SQLCompletionWords::builtinFunctions;
    EXPECT_EQ(functions.size(), 51u);
    EXPECT_EQ(std::set<std::u16string_view>(functions.begin(), functions.end()).size(), 51u);
    EXPECT_EQ(functions.front(), u"count");
    EXPECT_EQ(functions.back(), u"generate_series");

    // The highlighter's sets are built from the same lists.
    EXPECT_EQ(SQLSyntax::keywords().size(), 86u);
    EXPECT_EQ(SQLSyntax::functions().size(), 51u);
    std::vector<std::u16string> added;
    for (const std::u16string& word : SQLSyntax::keywords().words()) {
        if (!reserved.contains(word))
            added.push_back(word);
    }
    EXPECT_EQ(added, (std::vector<std::u16string>{u"alter", u"analyze", u"begin", u"by", u"commit", u"copy",
                         u"delete", u"drop", u"explain", u"first", u"grant", u"ilike", u"insert", u"last", u"nulls",
                         u"returning", u"revoke", u"rollback", u"show", u"truncate", u"vacuum"}));
}

TEST(SQLWordLists, FormatterSets)
{
    EXPECT_EQ(SQLFormatter::clauseKeywords().size(), 15u);
    EXPECT_EQ(SQLFormatter::joinWords().size(), 8u);
    EXPECT_EQ(SQLFormatter::contextKeywords().size(), 19u);
    EXPECT_EQ(SQLFormatter::parenSpaceKeywords().size(), 33u);
    EXPECT_EQ(SQLFormatter::upperCaseKeywords().size(), 81u);
    EXPECT_EQ(SQLFormatter::subqueryStarters().size(), 3u);
    EXPECT_TRUE(SQLFormatter::clauseKeywords().contains(u"window"));
    EXPECT_FALSE(SQLFormatter::upperCaseKeywords().contains(u"window"));
    EXPECT_EQ(SQLAutoTrigger::keywords().size(), 5u);
}

TEST(SQLSyntax, HighlightRoles)
{
    using Role = SQLSyntaxRole;
    struct Row {
        const char* input;
        std::vector<SQLHighlight> expected;
    };
    const Row rows[] = {
        {"SELECT count(*) FROM t -- x",
            {{{0, 6}, Role::keyword}, {{7, 12}, Role::function}, {{16, 20}, Role::keyword}, {{23, 27}, Role::comment}}},
        {"SELECT \"select\", 'a', 1.5, :p", {{{0, 6}, Role::keyword}, {{17, 20}, Role::string}, {{22, 25}, Role::number}}},
        {"nulls analyze window", {{{0, 5}, Role::keyword}, {{6, 13}, Role::keyword}}},
        {"cast lower Lower", {{{0, 4}, Role::keyword}, {{5, 10}, Role::function}, {{11, 16}, Role::function}}},
        {"x /* open", {{{2, 9}, Role::comment}}},
        {"E'a' $$b", {{{0, 4}, Role::string}, {{5, 8}, Role::string}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(SQLSyntax::highlights(u16(row.input)), row.expected);
    }
}

TEST(SQLAutoTrigger, OpensAfterWordsDotsColonsAndClauseKeywords)
{
    struct Row {
        const char* text;
        bool expected;
    };
    const Row rows[] = {
        {"SELECT a", true}, {"t.", true}, {"x_", true}, {"1", true}, {"é", true},
        {"WHERE ", true}, {"where \n\t  ", true}, {"a AND ", true}, {"x Having ", true}, {"JOIN t ON ", true},
        {"FROM ", false}, {"t ", false}, {"x1 ", false}, {"   ", false}, {"(where ", true}, {"1where ", true},
        {":", true}, {"x = :", true}, {"a::", false},
        {"(", false}, {",", false}, {"'", false}, {"a =", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const std::u16string text = u16(row.text);
        EXPECT_EQ(SQLAutoTrigger::shouldTrigger(text, static_cast<std::ptrdiff_t>(text.size())), row.expected);
    }
    EXPECT_FALSE(SQLAutoTrigger::shouldTrigger(u"abc", 0));
    EXPECT_FALSE(SQLAutoTrigger::shouldTrigger(u"abc", 4));
    EXPECT_FALSE(SQLAutoTrigger::shouldTrigger(u"abc", -1));
    EXPECT_TRUE(SQLAutoTrigger::shouldTrigger(u"abc", 2));
    EXPECT_FALSE(SQLAutoTrigger::shouldTrigger(u"a😀", 3)); // half of a surrogate pair
    EXPECT_FALSE(SQLAutoTrigger::shouldTrigger(u"😀 ", 3)); // no word before the blank
}

TEST(SQLCompare, EquivalentWhenOnlyLayoutAndCommentsDiffer)
{
    struct Row {
        const char* a;
        const char* b;
        bool expected;
    };
    const Row rows[] = {
        {"select a from t", "SELECT a FROM t", false},
        {"SELECT a FROM t", "SELECT  a /* c */ FROM t", true},
        {"SELECT a FROM t", "SELECT a\n-- note\nFROM\tt", true},
        {"SELECT 1", "SELECT 1;", false},
        {"", "", true},
        {"", "  -- only a comment\n/* and this */ ", true},
        {"SELECT 'a'", "SELECT 'A'", false},
        {"SELECT \"a\"", "SELECT a", false},
        {"SELECT :a", "SELECT a", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " | " + row.b);
        EXPECT_EQ(SQLCompare::isEquivalent(u16(row.a), u16(row.b)), row.expected);
    }
    EXPECT_EQ(SQLCompare::normalized(u"SELECT \"x\", :p -- c"),
        (std::vector<std::u16string>{u"identifier:SELECT", u"quotedIdentifier:x", u"comma:,", u"parameter:p"}));
}

// The comparison without token lists agrees with comparing the normalized lists, over the corpus
// and over edits of it that do and do not change its tokens.
TEST(SQLCompare, EquivalenceAgreesWithTheNormalizedListsOverTheCorpus)
{
    std::mt19937 random(11);
    int compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(WendriftSQL::testing::dataPath("lexical-corpus"))) {
        if (entry.path().extension() != ".sql")
            continue;
        const std::u16string script = WendriftSQL::testing::u16(WendriftSQL::testing::readFile(entry.path().string()));
        SCOPED_TRACE(entry.path().filename().string());
        for (int edit = 0; edit < 12; ++edit) {
            std::u16string other = script;
            const std::size_t at = script.empty() ? 0 : random() % script.size();
            switch (edit % 4) {
            case 0: other.insert(at, u" /* note */ "); break;
            case 1: if (!other.empty()) other.erase(at, 1); break;
            case 2: other.insert(at, u"x"); break;
            default: other.insert(at, u"\n"); break;
            }
            const bool expected = SQLCompare::normalized(script) == SQLCompare::normalized(other);
            EXPECT_EQ(SQLCompare::isEquivalent(script, other), expected) << "edit " << edit << " at " << at;
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}

namespace {

// highlights() of the whole text, cut at the line feeds into per-line highlights.
std::vector<std::vector<SQLHighlight>> wholeTextByLine(std::u16string_view text)
{
    std::vector<std::ptrdiff_t> starts{0};
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == u'\n')
            starts.push_back(static_cast<std::ptrdiff_t>(k) + 1);
    }
    std::vector<std::vector<SQLHighlight>> lines(starts.size());
    for (const SQLHighlight& h : SQLSyntax::highlights(text)) {
        auto line = std::upper_bound(starts.begin(), starts.end(), h.range.start) - starts.begin() - 1;
        for (; line < static_cast<std::ptrdiff_t>(starts.size()); ++line) {
            const std::ptrdiff_t lineStart = starts[static_cast<std::size_t>(line)];
            if (lineStart >= h.range.end)
                break;
            const std::ptrdiff_t lineEnd = static_cast<std::size_t>(line) + 1 < starts.size()
                ? starts[static_cast<std::size_t>(line) + 1] - 1
                : static_cast<std::ptrdiff_t>(text.size());
            const std::ptrdiff_t from = std::max(h.range.start, lineStart);
            const std::ptrdiff_t to = std::min(h.range.end, lineEnd);
            if (to > from)
                lines[static_cast<std::size_t>(line)].push_back({{from - lineStart, to - lineStart}, h.role});
        }
    }
    return lines;
}

std::vector<std::vector<SQLHighlight>> lineByLine(std::u16string_view text)
{
    std::vector<std::vector<SQLHighlight>> lines;
    SQLLineState state;
    std::size_t begin = 0;
    while (true) {
        const std::size_t feed = std::min(text.find(u'\n', begin), text.size());
        SQLSyntax::LineHighlights line = SQLSyntax::highlightLine(text.substr(begin, feed - begin), state);
        lines.push_back(std::move(line.highlights));
        state = std::move(line.end);
        if (feed == text.size())
            return lines;
        begin = feed + 1;
    }
}

} // namespace

TEST(SQLSyntax, LineStates)
{
    using Kind = SQLLineState::Kind;
    struct Row {
        const char* name;
        const char* line;
        SQLLineState start;
        SQLLineState end;
    };
    const Row rows[] = {
        {"plain", "SELECT 1", {}, {}},
        {"line comment ends with the line", "x -- note", {}, {}},
        {"nested comment", "/* a /* b */", {}, {Kind::blockComment, 1, {}, 0}},
        {"two deep", "/* /*", {}, {Kind::blockComment, 2, {}, 0}},
        {"comment closes one level", "*/ x", {Kind::blockComment, 2, {}, 0}, {Kind::blockComment, 1, {}, 0}},
        {"comment closes", "*/ x", {Kind::blockComment, 1, {}, 0}, {}},
        {"open string", "SELECT 'a", {}, {Kind::string, 0, {}, 0}},
        {"quote closes at line start", "' x", {Kind::string, 0, {}, 0}, {}},
        {"doubled quote stays open", "''", {Kind::string, 0, {}, 0}, {Kind::string, 0, {}, 0}},
        {"escape string", "E'a\\'", {}, {Kind::escapeString, 0, {}, 0}},
        {"dollar tag", "$fn$ body", {}, {Kind::dollarString, 0, u"$fn$", 0}},
        {"other tag does not close", "$x$ $$", {Kind::dollarString, 0, u"$fn$", 0}, {Kind::dollarString, 0, u"$fn$", 0}},
        {"tag closes", "end $fn$ x", {Kind::dollarString, 0, u"$fn$", 0}, {}},
        {"quoted identifier", "\"a\"\"b", {}, {Kind::quotedIdentifier, 0, {}, 0}},
        {"brackets", "a[1:", {}, {Kind::plain, 0, {}, 1}},
        {"brackets close", "]", {Kind::plain, 0, {}, 1}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SQLSyntax::highlightLine(u16(row.line), row.start).end, row.end);
    }
    // Inside brackets a colon does not start a parameter, so the word after it is a keyword.
    EXPECT_EQ(SQLSyntax::highlightLine(u":select", {Kind::plain, 0, {}, 1}).highlights,
        (std::vector<SQLHighlight>{{{1, 7}, SQLSyntaxRole::keyword}}));
    EXPECT_TRUE(SQLSyntax::highlightLine(u":select").highlights.empty());
    EXPECT_EQ(SQLSyntax::highlightLine(u"x */ 1", {Kind::blockComment, 1, {}, 0}).highlights,
        (std::vector<SQLHighlight>{{{0, 4}, SQLSyntaxRole::comment}, {{5, 6}, SQLSyntaxRole::number}}));
}

// Line by line equals the whole text over the corpus and over texts whose lines an edit reopens.
TEST(SQLSyntax, LineByLineEqualsWholeText)
{
    std::vector<std::u16string> texts;
    for (const auto& entry : std::filesystem::directory_iterator(dataPath("lexical-corpus")))
        texts.push_back(u16(readFile(entry.path().string())));
    ASSERT_FALSE(texts.empty());
    std::sort(texts.begin(), texts.end());
    for (const std::u16string& text : texts)
        EXPECT_EQ(lineByLine(text), wholeTextByLine(text));

    const char* inserts[] = {"/*", "'", "$a$", "\"", "E'\\", "[", "*/", "--", ":select\n"};
    std::mt19937 random(22);
    std::u16string text = texts.front();
    for (int round = 0; round < 60; ++round) {
        const std::u16string insert = u16(inserts[random() % std::size(inserts)]);
        const std::size_t at = random() % (text.size() + 1);
        text.insert(at, insert);
        ASSERT_EQ(lineByLine(text), wholeTextByLine(text)) << "after inserting at " << at;
        if (round % 3 == 2) {
            text.erase(at, insert.size());
            ASSERT_EQ(lineByLine(text), wholeTextByLine(text)) << "after deleting at " << at;
        }
    }
    const char16_t odd[] = {u'a', 0xD83D, u'\n', 0xDE00, u'\'', u'\n', u'\n', u'\'', 0x2028, u'x'};
    const std::u16string oddText(odd, std::size(odd));
    EXPECT_EQ(lineByLine(oddText), wholeTextByLine(oddText));
}

namespace {

// highlightLine's highlights over [from, until), cut at both ends.
std::vector<SQLHighlight> cutHighlights(const std::vector<SQLHighlight>& all, std::ptrdiff_t from, std::ptrdiff_t until)
{
    std::vector<SQLHighlight> cut;
    for (const SQLHighlight& h : all) {
        const std::ptrdiff_t lower = std::max(h.range.start, from);
        const std::ptrdiff_t upper = std::min(h.range.end, until);
        if (lower < upper)
            cut.push_back({{lower, upper}, h.role});
    }
    return cut;
}

std::u16string longLine(std::size_t size)
{
    const std::u16string piece = u"SELECT a, 'it''s', E'\\'' , $q$ b $q$, \"Q\"\"x\", /* c /* n */ */ arr[1:2], "
                                 u":select, 1e5$$x, $1abc, count(*), lower(n) -- ; ";
    std::u16string line;
    while (line.size() < size)
        line += piece.substr(0, piece.size() - 5) + u"; ";
    return line;
}

} // namespace

// A long line read once and then edited piecewise colours and ends exactly as highlightLine of
// the whole line, in every start state and every window, edits that open or close a construct
// far from the window included.
TEST(SQLSyntax, LineMarksEqualWholeLine)
{
    using Kind = SQLLineState::Kind;
    const SQLLineState starts[] = {{}, {Kind::string, 0, {}, 0}, {Kind::blockComment, 2, {}, 0},
        {Kind::dollarString, 0, u"$q$", 0}, {Kind::plain, 0, {}, 2}, {Kind::escapeString, 0, {}, 1}};
    const char* inserts[] = {"/*", "*/", "'", "''", "$q$", "$", "\"", "E'\\", "[", "]", "--", "x", " ", "1e", "$$x"};
    std::mt19937 random(78);
    for (const SQLLineState& first : starts) {
        std::u16string line = longLine(6000);
        SQLSyntax::LineMarks marks(97);
        SQLLineState start = first;
        marks.update(line, start);
        for (int round = 0; round < 150; ++round) {
            const std::size_t at = random() % (line.size() + 1);
            if (round % 4 == 3 && line.size() > 20) {
                const std::size_t removed = std::min<std::size_t>(1 + random() % 12, line.size() - at);
                line.erase(at, removed);
                marks.noteEdit(static_cast<std::ptrdiff_t>(at), static_cast<std::ptrdiff_t>(removed), 0);
            } else {
                const std::u16string insert = u16(inserts[random() % std::size(inserts)]);
                line.insert(at, insert);
                marks.noteEdit(static_cast<std::ptrdiff_t>(at), 0, static_cast<std::ptrdiff_t>(insert.size()));
            }
            // Now and then two edits wait for one reading, or the line above changes its end.
            if (round % 5 == 1)
                continue;
            if (round % 11 == 10)
                start = starts[random() % std::size(starts)];
            marks.update(line, start);
            const SQLSyntax::LineHighlights whole = SQLSyntax::highlightLine(line, start);
            ASSERT_EQ(marks.end(), whole.end) << "round " << round << ", edit at " << at;
            const auto size = static_cast<std::ptrdiff_t>(line.size());
            ASSERT_EQ(marks.highlights(line, start, 0, size), whole.highlights) << "round " << round;
            const std::ptrdiff_t from = static_cast<std::ptrdiff_t>(random() % line.size());
            const std::ptrdiff_t until = std::min(size, from + 1 + static_cast<std::ptrdiff_t>(random() % 400));
            ASSERT_EQ(marks.highlights(line, start, from, until), cutHighlights(whole.highlights, from, until))
                << "round " << round << ", window " << from << "-" << until;
        }
    }
}

// A "$tag" without its closing dollar sign is read to the end of the name behind it, so a
// dollar sign typed there makes the name part of a dollar quote: the reading starts before it.
TEST(SQLSyntax, LineMarksRestartBeforeWhatAnEditCanReach)
{
    std::u16string line = u"$abcdefgh 'x' y";
    SQLSyntax::LineMarks marks(1);
    marks.update(line, {});
    ASSERT_EQ(marks.marks().front(), (SQLSyntax::LineMarks::Mark{1, 9, 0}));
    line.insert(9, u"$");
    marks.noteEdit(9, 0, 1);
    marks.update(line, {});
    EXPECT_EQ(marks.end(), (SQLLineState{SQLLineState::Kind::dollarString, 0, u"$abcdefgh$", 0}));
    EXPECT_EQ(marks.highlights(line, {}, 0, 16), (std::vector<SQLHighlight>{{{0, 16}, SQLSyntaxRole::string}}));
}

// Typing in the middle of a long line reads about two mark spacings of it, not the line; a
// quote that opens a string to the end of the line has to read to the end.
TEST(SQLSyntax, LineMarksReadOnlyWhatAnEditChanges)
{
    std::u16string line = u"SELECT ";
    while (line.size() < 200'000)
        line += u"column_name, ";
    SQLSyntax::LineMarks marks(4096);
    EXPECT_GT(marks.update(line, {}), 199'000);
    EXPECT_EQ(marks.update(line, {}), 0);
    line.insert(100'000, u"x");
    marks.noteEdit(100'000, 0, 1);
    EXPECT_LE(marks.update(line, {}), 3 * 4096);
    line.insert(100'001, u"'");
    marks.noteEdit(100'001, 0, 1);
    EXPECT_GE(marks.update(line, {}), 100'000);
    EXPECT_EQ(marks.end().kind, SQLLineState::Kind::string);
    EXPECT_EQ(marks.highlights(line, {}, 150'000, 150'010), (std::vector<SQLHighlight>{{{150'000, 150'010}, SQLSyntaxRole::string}}));
}
