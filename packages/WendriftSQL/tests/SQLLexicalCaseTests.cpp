// Runs the case files of the tokenizer, the splitter and the formatter.
#include "LexicalTestSupport.h"

#include <WendriftSQL/SQLCharacters.h>
#include <WendriftSQL/SQLFormatter.h>
#include <WendriftSQL/SQLMasking.h>
#include <WendriftSQL/SQLRelations.h>
#include <WendriftSQL/SQLStatementScanner.h>
#include <WendriftSQL/SQLStatements.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace WendriftSQL;
using namespace WendriftSQL::testing;

namespace {

// Token and statement dumps are compared in their escaped form, formatted text as real text.
enum class Expected { escaped, text };

std::string joinLines(const std::vector<std::string>& lines, Expected form)
{
    std::string out;
    for (const std::string& line : lines)
        out += (form == Expected::text ? u8(unescape(line)) : line) + "\n";
    return out;
}

void runCases(const std::string& file, const std::string& section, std::string (*actual)(std::u16string_view),
    Expected form = Expected::escaped)
{
    const std::vector<Case> cases = readCases(dataPath("lexical-cases/" + file));
    ASSERT_FALSE(cases.empty()) << file;
    for (const Case& c : cases) {
        SCOPED_TRACE(file + ":" + std::to_string(c.line) + " " + c.name);
        ASSERT_EQ(c.section, section);
        EXPECT_EQ(actual(c.input), joinLines(c.expected, form));
    }
}

std::string tokens(std::u16string_view input)
{
    return describe(SQLStatementScanner::tokenize(input));
}

// The statements the range scanner finds, walking from range to range, each trimmed of ASCII
// whitespace as split() trims them; statements that are only whitespace are left out.
std::vector<std::u16string> statementsByRange(std::u16string_view input)
{
    const auto isSpace = [](char16_t c) { return SQLCharacters::isSQLSpace(c); };
    std::vector<std::u16string> found;
    for (std::ptrdiff_t cursor = 0; cursor <= static_cast<std::ptrdiff_t>(input.size());) {
        const SQLRange range = SQLStatementScanner::statementRange(input, cursor);
        std::u16string_view text = input.substr(static_cast<std::size_t>(range.start), static_cast<std::size_t>(range.length()));
        while (!text.empty() && isSpace(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && isSpace(text.back()))
            text.remove_suffix(1);
        if (!text.empty())
            found.emplace_back(text);
        cursor = range.end + 1;
    }
    return found;
}

// Start lines and statements; where the statement-range scanner cuts the text elsewhere (its
// escape-prefix rule differs), a last line "ranges" lists its statements.
std::string statements(std::u16string_view input)
{
    const std::vector<std::u16string> texts = SQLStatements::split(input);
    const std::vector<std::int64_t> lines = SQLStatements::startLines(input);
    std::string out;
    for (std::size_t k = 0; k < texts.size(); ++k)
        out += (k < lines.size() ? std::to_string(lines[k]) : "?") + " «" + escape(texts[k]) + "»\n";
    if (lines.size() != texts.size())
        out += "start lines: " + std::to_string(lines.size()) + "\n";
    if (const std::vector<std::u16string> ranges = statementsByRange(input); ranges != texts) {
        out += "ranges";
        for (const std::u16string& text : ranges)
            out += " «" + escape(text) + "»";
        out += "\n";
    }
    return out;
}

std::string formatted(std::u16string_view input)
{
    const std::u16string text = SQLFormatter::format(input);
    return text.empty() ? std::string() : u8(text) + "\n";
}

// The masked text with each blank shown as "_", so that trailing blanks can be seen.
std::string masked(std::u16string_view input)
{
    std::u16string text = SQLMasking::mask(input);
    std::replace(text.begin(), text.end(), u' ', u'_');
    return escape(text) + "\n";
}

// The referenced tables, one a line in code-point order, and the token reading's names under
// "fallback" where they differ.
std::string relations(std::u16string_view input)
{
    const auto lines = [](const std::set<std::u16string>& names) {
        std::string out;
        for (const std::u16string& name : names)
            out += "«" + escape(name) + "»\n";
        return out;
    };
    const std::set<std::u16string> tables = SQLRelations::referencedTables(input);
    const std::set<std::u16string> fallback = SQLRelations::fallbackTables(input);
    std::string out = lines(tables);
    if (fallback != tables)
        out += "fallback\n" + lines(fallback);
    return out;
}

} // namespace

TEST(SQLLexicalCases, Masking)
{
    runCases("masking.txt", "masked", masked);
}

TEST(SQLLexicalCases, Relations)
{
    runCases("relations.txt", "relations", relations);
}

TEST(SQLLexicalCases, Tokens)
{
    runCases("tokens.txt", "tokens", tokens);
}

TEST(SQLLexicalCases, Statements)
{
    runCases("statements.txt", "statements", statements);
}

TEST(SQLLexicalCases, Format)
{
    runCases("format.txt", "formatted", formatted, Expected::text);
}

// Deep nesting is laid out at a bounded depth, so the output stays linear in the input.
TEST(SQLFormatter, DeepNestingStaysLinear)
{
    std::u16string text = u"SELECT * FROM t WHERE x IN ";
    for (int k = 0; k < 2000; ++k)
        text += u"(SELECT a FROM b WHERE x IN ";
    text += u"(1)";
    text.append(2000, u')');
    const std::u16string formatted = SQLFormatter::format(text);
    EXPECT_LT(formatted.size(), 8 * text.size());
    std::size_t widest = 0;
    for (std::size_t at = 0; at < formatted.size();) {
        const std::size_t feed = std::min(formatted.find(u'\n', at), formatted.size());
        const std::size_t blanks = formatted.find_first_not_of(u' ', at);
        widest = std::max(widest, std::min(blanks, feed) - at);
        at = feed + 1;
    }
    EXPECT_EQ(widest, 32u);
    EXPECT_EQ(SQLFormatter::format(formatted), formatted);
}
