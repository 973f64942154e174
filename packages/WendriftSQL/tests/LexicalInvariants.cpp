#include "LexicalInvariants.h"

#include <WendriftSQL/SQLCharacters.h>
#include <WendriftSQL/SQLFormatter.h>
#include <WendriftSQL/SQLMasking.h>
#include <WendriftSQL/SQLParameters.h>
#include <WendriftSQL/SQLStatementScanner.h>
#include <WendriftSQL/SQLStatements.h>
#include <WendriftSQL/SQLSyntax.h>

#include <algorithm>
#include <vector>

namespace WendriftSQL::testing {

namespace {

using Kind = SQLToken::Kind;

std::string fail(std::string what, std::ptrdiff_t at = -1)
{
    if (at >= 0)
        what += " (at " + std::to_string(at) + ")";
    return what;
}

std::u16string_view slice(std::u16string_view text, SQLRange range)
{
    return text.substr(static_cast<std::size_t>(range.start), static_cast<std::size_t>(range.length()));
}

} // namespace

std::string toUtf8(std::u16string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u16string fromUtf8(std::string_view bytes)
{
    std::u16string text;
    const std::size_t size = bytes.size();
    for (std::size_t i = 0; i < size;) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        std::size_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        char32_t c = extra == 3 ? b & 0x07 : extra == 2 ? b & 0x0F : extra == 1 ? b & 0x1F : b;
        ++i;
        for (; extra > 0 && i < size && (static_cast<std::uint8_t>(bytes[i]) & 0xC0) == 0x80; --extra, ++i)
            c = (c << 6) | (static_cast<std::uint8_t>(bytes[i]) & 0x3F);
        if (c >= 0x110000)
            c = 0xFFFD;
        if (c >= 0x10000) {
            c -= 0x10000;
            text.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            text.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            text.push_back(static_cast<char16_t>(c));
        }
    }
    return text;
}

namespace {

bool hasLoneSurrogate(std::u16string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            ++i;
        else if (c >= 0xD800 && c <= 0xDFFF)
            return true;
    }
    return false;
}

bool isAsciiSpace(char16_t c)
{
    return SQLCharacters::isSQLSpace(c);
}

// Whether the server's lexer reads tokens k - 1 and k as one token when they touch: a run of its
// operator characters (which include '*', '?' and '`'), a B/X/N or U& prefix and the quoted
// text behind it, a number or "$1" followed by letters.
bool serverReadsAsOne(const std::vector<SQLToken>& tokens, std::size_t k)
{
    const std::u16string_view operators = u"+-*/<>=~!@#%^&|`?";
    const SQLToken& a = tokens[k - 1];
    const SQLToken& b = tokens[k];
    const auto quoted = [](const SQLToken& token) {
        return (token.kind == Kind::string && token.text.front() == u'\'') || token.kind == Kind::quotedIdentifier;
    };
    if ((a.kind == Kind::op || a.kind == Kind::star) && (b.kind == Kind::op || b.kind == Kind::star))
        return operators.find(a.text.back()) != operators.npos && operators.find(b.text.front()) != operators.npos;
    if (a.kind == Kind::identifier && (a.lowered == u"b" || a.lowered == u"x" || a.lowered == u"n"))
        return b.kind == Kind::string && b.text.front() == u'\'';
    // U& opens a Unicode literal only with the quote right behind it: `u& '…'` is a name, an
    // operator and a string, which a blank between u and & does not change.
    if (a.kind == Kind::identifier && a.lowered == u"u" && b.text == u"&")
        return k + 1 < tokens.size() && quoted(tokens[k + 1]) && tokens[k + 1].range.start == b.range.end;
    if (a.text == u"&" && quoted(b))
        // Only a name u: a `:U` parameter is bound to a placeholder before the server reads it.
        return k >= 2 && tokens[k - 2].kind == Kind::identifier && tokens[k - 2].lowered == u"u"
            && tokens[k - 2].range.end == a.range.start;
    return (a.kind == Kind::number || a.kind == Kind::positionalParameter) && b.kind == Kind::identifier;
}

bool breaksLine(std::u16string_view text, const SQLToken& a, const SQLToken& b)
{
    return text.substr(static_cast<std::size_t>(a.range.end), static_cast<std::size_t>(b.range.start - a.range.end))
               .find_first_of(u"\r\n")
        != std::u16string_view::npos;
}

// The cursors a check visits: all of them, or the ends, the neighbourhood of every semicolon
// and an even sample.
std::vector<std::ptrdiff_t> cursorsOf(std::u16string_view text, Cursors which)
{
    const auto n = static_cast<std::ptrdiff_t>(text.size());
    std::vector<std::ptrdiff_t> result;
    if (which == Cursors::end)
        return {n / 2, n};
    if (which == Cursors::every || n <= 64) {
        for (std::ptrdiff_t c = -1; c <= n + 1; ++c)
            result.push_back(c);
        return result;
    }
    result = {-1, 0, 1, n - 1, n, n + 1};
    for (std::ptrdiff_t c = 0; c < n && result.size() < 40; ++c) {
        if (text[static_cast<std::size_t>(c)] == u';' || text[static_cast<std::size_t>(c)] == u':') {
            result.push_back(c);
            result.push_back(c + 1);
        }
    }
    for (std::ptrdiff_t step = std::max<std::ptrdiff_t>(1, n / 16), c = 0; c < n; c += step)
        result.push_back(c);
    return result;
}

} // namespace

std::string checkTokens(std::u16string_view text)
{
    const auto n = static_cast<std::ptrdiff_t>(text.size());
    std::ptrdiff_t position = 0;
    for (const SQLToken& token : SQLStatementScanner::tokenize(text)) {
        const SQLRange r = token.range;
        if (r.start < position || r.end <= r.start || r.end > n)
            return fail("token range out of order, empty or outside the text", r.start);
        for (std::ptrdiff_t g = position; g < r.start; ++g) {
            const char16_t c = text[static_cast<std::size_t>(g)];
            if (!SQLCharacters::isSQLSpace(c))
                return fail("a gap between tokens holds more than the server's blanks", g);
        }
        position = r.end;
        const std::u16string_view source = slice(text, r);
        switch (token.kind) {
        case Kind::quotedIdentifier:
            if (source.front() != u'"' || token.text.size() > source.size())
                return fail("quoted identifier does not match its source", r.start);
            break;
        case Kind::parameter:
            if (source.front() != u':' || source.substr(1) != token.text)
                return fail("parameter text is not its name", r.start);
            break;
        case Kind::positionalParameter:
            if (source.front() != u'$' || source.substr(1) != token.text)
                return fail("positional parameter text is not its digits", r.start);
            break;
        default:
            if (source != token.text)
                return fail("token text is not its slice", r.start);
        }
        const std::u16string lowered = token.kind == Kind::identifier ? SQLCharacters::asciiLowered(token.text)
                                                                      : SQLCharacters::lowered(token.text);
        if (token.lowered != lowered)
            return fail("lowered is not the lower-cased text", r.start);
        if (token.unterminated && ((token.kind != Kind::string && token.kind != Kind::comment) || r.end != n))
            return fail("only a string or comment that reaches the end may be unterminated", r.start);
        if (token.kind == Kind::semicolon && source != u";")
            return fail("semicolon token is not a semicolon", r.start);
    }
    for (std::ptrdiff_t g = position; g < n; ++g) {
        const char16_t c = text[static_cast<std::size_t>(g)];
        if (!SQLCharacters::isSQLSpace(c))
            return fail("text after the last token holds more than the server's blanks", g);
    }
    // A walk's tokens, each given its texts on its own, are tokenize's.
    std::vector<SQLToken> walked;
    SQLStatementScanner::walkTokens(text, 0, 0, [&](const SQLStatementScanner::TokenStep& step) {
        for (int k = 0; k < step.count; ++k)
            walked.push_back(SQLStatementScanner::tokenOf(text, step.tokens[static_cast<std::size_t>(k)]));
        return true;
    });
    if (walked != SQLStatementScanner::tokenize(text))
        return fail("a walk's tokens with their texts are not tokenize's");
    return {};
}

std::string checkSplit(std::u16string_view text)
{
    const std::vector<std::u16string> statements = SQLStatements::split(text);
    const std::vector<std::int64_t> lines = SQLStatements::startLines(text);
    if (statements.size() != lines.size())
        return fail("split and startLines disagree in length");
    if (SQLStatements::split(text) != statements)
        return fail("a second split differs from the first");
    std::size_t from = 0;
    std::int64_t previousLine = 1;
    for (std::size_t k = 0; k < statements.size(); ++k) {
        const std::u16string& statement = statements[k];
        if (statement.empty() || isAsciiSpace(statement.front()) || isAsciiSpace(statement.back()))
            return fail("a statement is empty or not trimmed");
        const std::size_t at = text.find(statement, from);
        if (at == std::u16string_view::npos)
            return fail("a statement is not a slice of the text in order");
        const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), u'\n');
        // find() takes the first occurrence, which may lie before the real one; lines then only grow.
        if (lines[k] < previousLine || lines[k] < line)
            return fail("start lines do not grow with the statements");
        previousLine = lines[k];
        from = at + statement.size();
    }
    if (!hasLoneSurrogate(text)) {
        const std::string utf8 = toUtf8(text);
        const std::vector<SQLStatements::Span> spans = SQLStatements::scan(utf8);
        if (spans.size() != statements.size())
            return fail("the UTF-8 scan finds another number of statements");
        for (std::size_t k = 0; k < spans.size(); ++k) {
            if (utf8.substr(spans[k].start, spans[k].end - spans[k].start) != toUtf8(statements[k]))
                return fail("the UTF-8 scan cuts a statement elsewhere");
            if (spans[k].startLine != lines[k])
                return fail("the UTF-8 scan gives another start line");
        }
    }
    return {};
}

std::string checkStatementRanges(std::u16string_view text, Cursors cursors)
{
    const auto n = static_cast<std::ptrdiff_t>(text.size());
    std::vector<SQLRange> seen;
    for (const std::ptrdiff_t cursor : cursorsOf(text, cursors)) {
        const SQLRange r = SQLStatementScanner::statementRange(text, cursor);
        const std::ptrdiff_t clamped = std::clamp<std::ptrdiff_t>(cursor, 0, n);
        if (r.start < 0 || r.end > n || r.start > clamped || clamped > r.end)
            return fail("statement range is outside the text or misses its cursor", cursor);
        if (r.end < n && text[static_cast<std::size_t>(r.end)] != u';')
            return fail("statement range does not end at a semicolon or the end", cursor);
        if (r.start > 0 && text[static_cast<std::size_t>(r.start - 1)] != u';')
            return fail("statement range does not start behind a semicolon or at 0", cursor);
        const SQLStatementScanner::Statement statement = SQLStatementScanner::statement(text, cursor);
        if (statement.start != r.start || statement.text != slice(text, r))
            return fail("statement() disagrees with statementRange()", cursor);
        seen.push_back(r);
    }
    std::sort(seen.begin(), seen.end(), [](SQLRange a, SQLRange b) { return a.start < b.start || (a.start == b.start && a.end < b.end); });
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    for (std::size_t k = 1; k < seen.size(); ++k) {
        if (seen[k].start <= seen[k - 1].end)
            return fail("two statement ranges overlap", seen[k].start);
    }
    return {};
}

std::string checkMask(std::u16string_view text)
{
    const std::u16string masked = SQLMasking::mask(text);
    if (masked.size() != text.size())
        return fail("masking changed the length");
    const std::vector<SQLToken> tokens = SQLStatementScanner::tokenize(text);
    std::vector<bool> blank(text.size(), false);
    std::vector<SQLToken> kept;
    std::vector<std::ptrdiff_t> openQuotes;
    for (const SQLToken& token : tokens) {
        if (token.kind == Kind::string || token.kind == Kind::comment) {
            for (std::ptrdiff_t k = token.range.start; k < token.range.end; ++k)
                blank[static_cast<std::size_t>(k)] = true;
            // An open string keeps its opening quote, or the first dollar sign of its delimiter.
            if (token.kind == Kind::string && token.unterminated) {
                const auto start = static_cast<std::size_t>(token.range.start);
                const std::size_t quote = text[start] == u'E' || text[start] == u'e' ? start + 1 : start;
                blank[quote] = false;
                openQuotes.push_back(static_cast<std::ptrdiff_t>(quote));
            }
        } else {
            kept.push_back(token);
        }
    }
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (masked[k] != (blank[k] ? u' ' : text[k]))
            return fail("masking changed a unit it must keep, or kept one it must blank", static_cast<std::ptrdiff_t>(k));
    }
    // Besides the literals and comments, the masked text holds only what an open string kept.
    std::vector<SQLToken> maskedTokens;
    for (const SQLToken& token : SQLStatementScanner::tokenize(masked)) {
        const bool keptQuote = token.kind == Kind::op
            && std::find(openQuotes.begin(), openQuotes.end(), token.range.start) != openQuotes.end();
        if (token.kind != Kind::string && token.kind != Kind::comment && !keptQuote)
            maskedTokens.push_back(token);
    }
    if (maskedTokens != kept)
        return fail("the masked text has other tokens than the text without its literals and comments");
    return {};
}

std::string checkParameters(std::u16string_view text, Cursors cursors)
{
    for (const SQLParameters::Marker& marker : SQLParameters::markers(text)) {
        if (marker.range.start < 0 || marker.range.end > static_cast<std::ptrdiff_t>(text.size())
            || slice(text, marker.range) != u":" + marker.name)
            return fail("a marker's range does not hold its colon and name", marker.range.start);
    }
    for (const std::ptrdiff_t cursor : cursorsOf(text, cursors)) {
        const std::optional<SQLParameters::MarkerContext> context = SQLParameters::context(text, cursor);
        if (!context)
            continue;
        const SQLRange r = context->range;
        const std::ptrdiff_t clamped = std::clamp<std::ptrdiff_t>(cursor, 0, static_cast<std::ptrdiff_t>(text.size()));
        if (r.start < 1 || r.end > static_cast<std::ptrdiff_t>(text.size()) || r.start > clamped || clamped > r.end)
            return fail("a marker context's range is outside the text or misses its cursor", cursor);
        if (text[static_cast<std::size_t>(r.start - 1)] != u':')
            return fail("a marker context does not follow a colon", cursor);
        if (text.substr(static_cast<std::size_t>(r.start), static_cast<std::size_t>(clamped - r.start)) != context->partial)
            return fail("a marker context's partial is not the text before the cursor", cursor);
    }
    return {};
}

std::string checkFormat(std::u16string_view text)
{
    const std::u16string formatted = SQLFormatter::format(text);
    const std::vector<SQLToken> before = SQLStatementScanner::tokenize(text);
    const bool damaged = std::any_of(before.begin(), before.end(), [](const SQLToken& token) {
        return token.unterminated && (token.kind == Kind::string || token.text.starts_with(u"/*"));
    });
    if (damaged)
        return formatted == text ? std::string() : fail("text with an open literal or block comment was changed");
    const std::vector<SQLToken> after = SQLStatementScanner::tokenize(formatted);
    if (after.size() != before.size())
        return fail("formatting changed the number of tokens");
    for (std::size_t k = 0; k < before.size(); ++k) {
        const SQLToken& a = before[k];
        const SQLToken& b = after[k];
        if (a.kind != b.kind)
            return fail("formatting changed a token's kind", a.range.start);
        if (a.text == b.text)
            continue;
        const bool upperCased = a.kind == Kind::identifier && a.lowered == b.lowered
            && SQLFormatter::upperCaseKeywords().contains(a.lowered);
        std::u16string_view trimmed = a.text;
        while (!trimmed.empty() && SQLCharacters::isSQLSpace(trimmed.back()))
            trimmed.remove_suffix(1);
        const bool lastCommentTrimmed = k + 1 == before.size() && a.kind == Kind::comment && b.text == trimmed;
        if (!upperCased && !lastCommentTrimmed)
            return fail("formatting changed a token's text", a.range.start);
    }
    if (!formatted.empty() && SQLCharacters::isSQLSpace(formatted.back()))
        return fail("formatted text ends in a blank");
    for (std::size_t k = 1; k < before.size(); ++k) {
        const bool touchedBefore = before[k - 1].range.end == before[k].range.start;
        const bool touchedAfter = after[k - 1].range.end == after[k].range.start;
        if (touchedBefore != touchedAfter && serverReadsAsOne(touchedBefore ? before : after, k))
            return fail(touchedBefore ? "formatting parted tokens the server reads as one"
                                      : "formatting joined tokens into one the server reads otherwise",
                before[k].range.start);
        if (before[k - 1].kind == Kind::string && before[k].kind == Kind::string
            && breaksLine(text, before[k - 1], before[k]) != breaksLine(formatted, after[k - 1], after[k]))
            return fail("formatting changed the line break between two strings", before[k].range.start);
    }
    return {};
}

std::string checkHighlights(std::u16string_view text)
{
    const std::vector<SQLToken> tokens = SQLStatementScanner::tokenize(text);
    std::size_t t = 0;
    std::ptrdiff_t end = 0;
    for (const SQLHighlight& highlight : SQLSyntax::highlights(text)) {
        while (t < tokens.size() && tokens[t].range != highlight.range)
            ++t;
        if (t == tokens.size())
            return fail("a highlight is not a token's range, or out of order", highlight.range.start);
        if (highlight.range.start < end)
            return fail("highlights overlap", highlight.range.start);
        end = highlight.range.end;
        ++t;
    }
    return {};
}

std::string checkAll(std::u16string_view text, Cursors cursors)
{
    for (std::string failure : {checkTokens(text), checkSplit(text), checkStatementRanges(text, cursors),
             checkMask(text), checkParameters(text, cursors), checkFormat(text), checkHighlights(text)}) {
        if (!failure.empty())
            return failure;
    }
    return {};
}

std::string checkSplitKeepsTokens(std::u16string_view text)
{
    std::vector<std::u16string> statementTokens;
    for (const std::u16string& statement : SQLStatements::split(text)) {
        // A statement holds no semicolon that would cut it again (those inside parentheses or
        // a function body stay).
        if (SQLStatements::split(statement) != std::vector<std::u16string>{statement})
            return fail("a statement holds a top-level semicolon");
        for (const SQLToken& token : SQLStatementScanner::tokenize(statement))
            statementTokens.push_back(token.text);
    }
    // The text's tokens are the statements' tokens in order, with the cutting semicolons between.
    std::size_t next = 0;
    for (const SQLToken& token : SQLStatementScanner::tokenize(text)) {
        if (next < statementTokens.size() && token.text == statementTokens[next])
            ++next;
        else if (token.kind != Kind::semicolon)
            return fail("the statements' tokens are not the text's tokens", token.range.start);
    }
    if (next != statementTokens.size())
        return fail("the statements hold tokens the text does not");
    return {};
}

} // namespace WendriftSQL::testing
