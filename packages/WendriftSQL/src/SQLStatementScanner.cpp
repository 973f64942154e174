#include <WendriftSQL/SQLStatementScanner.h>

#include <WendriftSQL/SQLCharacters.h>

#include "SQLLexClasses.h"
#include "SQLStatementBlocks.h"

#include <algorithm>

namespace WendriftSQL::SQLStatementScanner {

namespace {

using Kind = SQLToken::Kind;
using SQLCharacters::lowered;

using detail::kLexDigit;
using detail::kLexNameStart;
using detail::kLexOperator;
using detail::kLexSpace;
using detail::lexClass;

inline bool isDigit(char16_t c) { return (lexClass(c) & kLexDigit) != 0; }
inline bool isTagUnit(char16_t c) { return (lexClass(c) & (kLexNameStart | kLexDigit)) != 0; }
inline bool isNameUnit(char16_t c) { return isTagUnit(c) || c == u'$'; }

// Shared by the tokenizer and the range scanner, so that both skip literals and comments alike.
// Each returns the offset just behind the construct that begins at `i`, and whether it closed.
struct Skip {
    std::size_t end;
    bool closed;
};

// "--" up to, not including, the next line feed or carriage return: the server and psql end
// the comment at either, so a lone carriage return starts a line of SQL as a line feed does.
Skip skipLineComment(std::u16string_view s, std::size_t i)
{
    const std::size_t feed = s.find_first_of(u"\n\r", i + 2);
    if (feed == std::u16string_view::npos)
        return {s.size(), false};
    return {feed, true};
}

// "/*" … "*/", nested.
Skip skipBlockComment(std::u16string_view s, std::size_t i)
{
    const std::size_t n = s.size();
    std::size_t j = i + 2;
    std::size_t depth = 1;
    while (j < n) {
        const char16_t c = s[j];
        if (c == u'/' && j + 1 < n && s[j + 1] == u'*') {
            ++depth;
            j += 2;
        } else if (c == u'*' && j + 1 < n && s[j + 1] == u'/') {
            j += 2;
            if (--depth == 0)
                return {j, true};
        } else {
            ++j;
        }
    }
    return {n, false};
}

// A quoted run from the unit behind the opening quote at `open`; a doubled quote stands for one.
// With `backslashEscapes`, a backslash takes the next unit into the literal whatever it is.
Skip skipQuoted(std::u16string_view s, std::size_t open, char16_t quote, bool backslashEscapes)
{
    const std::size_t n = s.size();
    std::size_t j = open + 1;
    while (j < n) {
        const char16_t c = s[j];
        if (c == quote) {
            if (j + 1 < n && s[j + 1] == quote) {
                j += 2;
                continue;
            }
            return {j + 1, true};
        }
        if (backslashEscapes && c == u'\\') {
            j += j + 1 < n ? 2 : 1;
            continue;
        }
        ++j;
    }
    return {n, false};
}

// At a dollar sign not followed by a digit: the length of the opening delimiter ("$$",
// "$tag$", "$€$"), or 0 when the tag is not closed by a second dollar sign.
std::size_t dollarDelimiterLength(std::u16string_view s, std::size_t i)
{
    std::size_t t = i + 1;
    while (t < s.size() && isTagUnit(s[t]))
        ++t;
    if (t < s.size() && s[t] == u'$')
        return t + 1 - i;
    return 0;
}

// The body of a dollar-quoted string whose delimiter of `length` units begins at `i`.
Skip skipDollarBody(std::u16string_view s, std::size_t i, std::size_t length)
{
    const std::u16string_view delimiter = s.substr(i, length);
    const std::size_t close = s.find(delimiter, i + length);
    if (close == std::u16string_view::npos)
        return {s.size(), false};
    return {close + length, true};
}

std::size_t skipDigits(std::u16string_view s, std::size_t j)
{
    while (j < s.size() && isDigit(s[j]))
        ++j;
    return j;
}

std::size_t skipNameUnits(std::u16string_view s, std::size_t j)
{
    while (j < s.size() && isNameUnit(s[j]))
        ++j;
    return j;
}

// The cleaned name of a quoted identifier: the units between the quotes, "" reduced to ".
std::u16string quotedName(std::u16string_view s, std::size_t open, std::size_t end, bool closed)
{
    const std::u16string_view inner = s.substr(open + 1, end - open - 1 - (closed ? 1 : 0));
    std::u16string name;
    name.reserve(inner.size());
    for (std::size_t k = 0; k < inner.size(); ++k) {
        name.push_back(inner[k]);
        if (inner[k] == u'"' && k + 1 < inner.size() && inner[k + 1] == u'"')
            ++k;
    }
    return name;
}

class Tokenizer {
public:
    // With `key`, no token is kept: each one but a comment is appended to `key` instead (see
    // comparisonKey).
    explicit Tokenizer(std::u16string_view text, std::u16string* key = nullptr)
        : m_s(text)
        , m_key(key)
    {
        // SQL averages a token every four or five units; growing a vector of this size later
        // would copy every token already made.
        if (!m_key)
            m_tokens.reserve(text.size() / 4 + 16);
    }

    // With a step to fill, no token is kept either: walk() hands each step on instead.
    Tokenizer(std::u16string_view text, TokenStep* step, std::size_t bracketDepth)
        : m_s(text)
        , m_step(step)
        , m_bracketDepth(bracketDepth)
    {
    }

    void walk(std::size_t from, const std::function<bool(const TokenStep&)>& visit)
    {
        const std::size_t n = m_s.size();
        std::size_t i = from;
        while (i < n) {
            m_step->start = static_cast<std::ptrdiff_t>(i);
            m_step->bracketDepth = static_cast<int>(m_bracketDepth);
            m_step->count = 0;
            i = step(i);
            if (m_step->count == 0)
                continue;
            m_step->end = static_cast<std::ptrdiff_t>(i);
            if (!visit(*m_step))
                return;
        }
    }

    std::vector<SQLToken> run()
    {
        const std::size_t n = m_s.size();
        std::size_t i = 0;
        while (i < n)
            i = step(i);
        return std::move(m_tokens);
    }

private:
    void emit(Kind kind, std::size_t start, std::size_t end, std::u16string_view text, bool unterminated = false)
    {
        if (m_step) {
            m_step->tokens[static_cast<std::size_t>(m_step->count++)]
                = {kind, unterminated, {static_cast<std::ptrdiff_t>(start), static_cast<std::ptrdiff_t>(end)}};
            return;
        }
        if (m_key) {
            // Kind, then length in two units, then the text: unambiguous, so two keys are equal
            // exactly when the token lists are.
            if (kind == Kind::comment)
                return;
            m_key->push_back(static_cast<char16_t>(kind));
            m_key->push_back(static_cast<char16_t>(text.size() >> 16));
            m_key->push_back(static_cast<char16_t>(text.size() & 0xFFFF));
            m_key->append(text);
            return;
        }
        SQLToken& token = m_tokens.emplace_back();
        token.kind = kind;
        token.range = {static_cast<std::ptrdiff_t>(start), static_cast<std::ptrdiff_t>(end)};
        token.text.assign(text);
        assignLowered(token.lowered, text, kind);
        token.unterminated = unterminated;
    }

    void emitSlice(Kind kind, std::size_t start, std::size_t end, bool unterminated = false)
    {
        emit(kind, start, end, m_s.substr(start, end - start), unterminated);
    }

    // Most tokens are ASCII: lower-case those in one branch-free pass (so that it vectorises)
    // and hand the rest to ICU afterwards, except for names: the server folds only the ASCII
    // letters of an unquoted name, so an identifier's other units stay as written.
    static void assignLowered(std::u16string& out, std::u16string_view text, Kind kind)
    {
        out.resize(text.size());
        char16_t* target = out.data();
        const char16_t* source = text.data();
        unsigned seen = 0;
        for (std::size_t k = 0; k < text.size(); ++k) {
            const unsigned unit = source[k];
            seen |= unit;
            target[k] = static_cast<char16_t>(unit + (unit - u'A' < 26u ? 0x20u : 0u));
        }
        if (seen >= 0x80 && kind != Kind::identifier)
            out = lowered(text);
    }

    std::size_t emitSkip(Kind kind, std::size_t start, Skip skip)
    {
        emitSlice(kind, start, skip.end, !skip.closed);
        return skip.end;
    }

    std::size_t step(std::size_t i)
    {
        const std::u16string_view s = m_s;
        const std::size_t n = s.size();
        const char16_t c = s[i];
        const std::uint8_t bits = lexClass(c);
        const char16_t next = i + 1 < n ? s[i + 1] : u'\0';

        if ((bits & kLexSpace) != 0)
            return i + 1;
        if (c == u'-' && next == u'-')
            return emitSkip(Kind::comment, i, skipLineComment(s, i));
        if (c == u'/' && next == u'*')
            return emitSkip(Kind::comment, i, skipBlockComment(s, i));
        if ((c == u'E' || c == u'e') && next == u'\'')
            return emitSkip(Kind::string, i, skipQuoted(s, i + 1, u'\'', true));
        if (c == u'\'')
            return emitSkip(Kind::string, i, skipQuoted(s, i, u'\'', false));
        if (c == u'$') {
            if (i + 1 < n && isDigit(next)) {
                const std::size_t end = skipDigits(s, i + 1);
                emit(Kind::positionalParameter, i, end, s.substr(i + 1, end - i - 1));
                return emitGluedName(end);
            }
            if (const std::size_t length = dollarDelimiterLength(s, i))
                return emitSkip(Kind::string, i, skipDollarBody(s, i, length));
            return emitOperatorRun(i);
        }
        if (c == u'"') {
            const Skip skip = skipQuoted(s, i, u'"', false);
            if (m_step)
                emit(Kind::quotedIdentifier, i, skip.end, {});
            else
                emit(Kind::quotedIdentifier, i, skip.end, quotedName(s, i, skip.end, skip.closed));
            return skip.end;
        }
        if ((bits & kLexDigit) != 0)
            return emitNumber(i);
        if ((bits & kLexNameStart) != 0) {
            const std::size_t end = skipNameUnits(s, i + 1);
            emitSlice(Kind::identifier, i, end);
            return end;
        }
        if (c == u':' && m_bracketDepth == 0 && i + 1 < n && (lexClass(next) & kLexNameStart) != 0) {
            const std::size_t end = skipNameUnits(s, i + 1);
            emit(Kind::parameter, i, end, s.substr(i + 1, end - i - 1));
            return end;
        }
        switch (c) {
        case u'[':
            ++m_bracketDepth;
            emitSlice(Kind::op, i, i + 1);
            return i + 1;
        case u']':
            if (m_bracketDepth > 0)
                --m_bracketDepth;
            emitSlice(Kind::op, i, i + 1);
            return i + 1;
        case u'.': emitSlice(Kind::dot, i, i + 1); return i + 1;
        case u',': emitSlice(Kind::comma, i, i + 1); return i + 1;
        case u';': emitSlice(Kind::semicolon, i, i + 1); return i + 1;
        case u'(': emitSlice(Kind::lparen, i, i + 1); return i + 1;
        case u')': emitSlice(Kind::rparen, i, i + 1); return i + 1;
        case u'*': emitSlice(Kind::star, i, i + 1); return i + 1;
        default: return emitOperatorRun(i);
        }
    }

    // The number as the server reads it, then the name glued to it as an identifier that touches
    // it (see numberToken): "1e$$1" is the number 1 and the identifier e$$1. The sign of "1e-"
    // is an operator of one unit, whatever follows it.
    std::size_t emitNumber(std::size_t i)
    {
        const detail::NumberToken token = detail::numberToken(i, m_s.size(), [this](std::size_t k) { return m_s[k]; });
        emitSlice(Kind::number, i, token.number);
        if (token.name > token.number)
            emitSlice(Kind::identifier, token.number, token.name);
        if (token.end > token.name)
            emitSlice(Kind::op, token.name, token.end);
        return token.end;
    }

    std::size_t emitGluedName(std::size_t j)
    {
        const std::size_t end = detail::gluedNameEnd(j, m_s.size(), [this](std::size_t k) { return m_s[k]; });
        if (end > j)
            emitSlice(Kind::identifier, j, end);
        return end;
    }

    std::size_t emitOperatorRun(std::size_t i)
    {
        const std::u16string_view s = m_s;
        const std::size_t n = s.size();
        std::size_t j = i + 1;
        if ((lexClass(s[i]) & kLexOperator) != 0) {
            while (j < n && (lexClass(s[j]) & kLexOperator) != 0) {
                const char16_t after = j + 1 < n ? s[j + 1] : u'\0';
                if ((s[j] == u'-' && after == u'-') || (s[j] == u'/' && after == u'*'))
                    break;
                ++j;
            }
        }
        emitSlice(Kind::op, i, j);
        return j;
    }

    std::u16string_view m_s;
    std::vector<SQLToken> m_tokens;
    std::u16string* m_key = nullptr;
    TokenStep* m_step = nullptr;
    std::size_t m_bracketDepth = 0;
};

} // namespace

std::vector<SQLToken> tokenize(std::u16string_view text)
{
    return Tokenizer(text).run();
}

void walkTokens(std::u16string_view text, std::size_t from, int bracketDepth,
    const std::function<bool(const TokenStep&)>& visit)
{
    TokenStep step;
    Tokenizer(text, &step, static_cast<std::size_t>(std::max(0, bracketDepth))).walk(from, visit);
}

std::u16string comparisonKey(std::u16string_view text)
{
    std::u16string key;
    key.reserve(text.size() + text.size() / 2);
    Tokenizer(text, &key).run();
    return key;
}

SQLRange statementRange(std::u16string_view s, std::ptrdiff_t cursor)
{
    const std::size_t n = s.size();
    const auto end = static_cast<std::ptrdiff_t>(n);
    const std::ptrdiff_t at = std::clamp<std::ptrdiff_t>(cursor, 0, end);
    const auto isSpace = [](char16_t c) { return (lexClass(c) & kLexSpace) != 0; };
    const auto unit = [s](std::size_t k) { return s[k]; };
    detail::StatementBlocks blocks;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < n) {
        const char16_t c = s[i];
        const std::uint8_t bits = lexClass(c);
        const char16_t next = i + 1 < n ? s[i + 1] : u'\0';
        if ((bits & kLexDigit) != 0) {
            i = detail::numberToken(i, n, unit).end;
            continue;
        }
        if ((bits & kLexNameStart) != 0) {
            // A word; inside it neither an E nor a dollar sign opens anything.
            if ((c == u'E' || c == u'e') && next == u'\'') {
                i = skipQuoted(s, i + 1, u'\'', true).end;
                continue;
            }
            const std::size_t end = skipNameUnits(s, i + 1);
            if (blocks.watching())
                blocks.word(s, i, end, isSpace);
            i = end;
            continue;
        }
        switch (c) {
        case u'\'':
            i = skipQuoted(s, i, u'\'', false).end;
            continue;
        case u'"':
            i = skipQuoted(s, i, u'"', false).end;
            continue;
        case u'$':
            if (i + 1 < n && isDigit(next)) {
                i = detail::gluedNameEnd(skipDigits(s, i + 1), n, unit);
            } else if (const std::size_t length = dollarDelimiterLength(s, i)) {
                i = skipDollarBody(s, i, length).end;
            } else {
                ++i;
            }
            continue;
        case u'-':
            i = next == u'-' ? skipLineComment(s, i).end : i + 1;
            continue;
        case u'/':
            i = next == u'*' ? skipBlockComment(s, i).end : i + 1;
            continue;
        case u';':
            if (!blocks.atTopLevel()) {
                ++i;
                continue;
            }
            if (at <= static_cast<std::ptrdiff_t>(i))
                return {static_cast<std::ptrdiff_t>(start), static_cast<std::ptrdiff_t>(i)};
            start = i + 1;
            blocks.reset();
            ++i;
            continue;
        case u'(':
            blocks.openParen();
            ++i;
            continue;
        case u')':
            blocks.closeParen();
            ++i;
            continue;
        default:
            ++i;
            continue;
        }
    }
    return {static_cast<std::ptrdiff_t>(start), end};
}

Statement statement(std::u16string_view text, std::ptrdiff_t cursor)
{
    const SQLRange range = statementRange(text, cursor);
    return {std::u16string(text.substr(static_cast<std::size_t>(range.start),
                static_cast<std::size_t>(range.length()))),
        range.start};
}

} // namespace WendriftSQL::SQLStatementScanner
