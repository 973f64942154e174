#include <WendriftSQL/SQLStatementScanner.h>

#include <WendriftSQL/SQLCharacters.h>

#include "SQLLexClasses.h"
#include "SQLLexer.h"
#include "SQLStatementBlocks.h"

#include <algorithm>

namespace WendriftSQL::detail {

namespace {

using Kind = SQLToken::Kind;
using SQLCharacters::lowered;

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

// Most tokens are ASCII: lower-case those in one branch-free pass (so that it vectorises) and
// hand the rest to ICU afterwards, except for names: the server folds only the ASCII letters of
// an unquoted name, so an identifier's other units stay as written.
void assignLowered(std::u16string& out, std::u16string_view text, Kind kind)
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

} // namespace

std::size_t SQLLexer::step(std::size_t i)
{
    const std::u16string_view s = m_s;
    const std::size_t n = s.size();
    const char16_t c = s[i];
    const std::uint8_t bits = lexClass(c);
    const char16_t next = i + 1 < n ? s[i + 1] : u'\0';
    const auto skipped = [this, i](Kind kind, Skip skip) {
        emit(kind, i, skip.end, !skip.closed);
        return skip.end;
    };

    if ((bits & kLexSpace) != 0)
        return i + 1;
    if (c == u'-' && next == u'-')
        return skipped(Kind::comment, skipLineComment(s, i));
    if (c == u'/' && next == u'*')
        return skipped(Kind::comment, skipBlockComment(s, i));
    if ((c == u'E' || c == u'e') && next == u'\'')
        return skipped(Kind::string, skipQuoted(s, i + 1, u'\'', true));
    if (c == u'\'')
        return skipped(Kind::string, skipQuoted(s, i, u'\'', false));
    if (c == u'$') {
        if (i + 1 < n && isDigit(next)) {
            const std::size_t end = skipDigits(s, i + 1);
            emit(Kind::positionalParameter, i, end);
            return gluedName(end);
        }
        if (const std::size_t length = dollarDelimiterLength(s, i))
            return skipped(Kind::string, skipDollarBody(s, i, length));
        return operatorRun(i);
    }
    if (c == u'"') {
        // Never marked open, even without its closing quote.
        const Skip skip = skipQuoted(s, i, u'"', false);
        emit(Kind::quotedIdentifier, i, skip.end);
        return skip.end;
    }
    if ((bits & kLexDigit) != 0)
        return number(i);
    if ((bits & kLexNameStart) != 0) {
        const std::size_t end = skipNameUnits(s, i + 1);
        emit(Kind::identifier, i, end);
        return end;
    }
    if (c == u':' && m_bracketDepth == 0 && i + 1 < n && (lexClass(next) & kLexNameStart) != 0) {
        const std::size_t end = skipNameUnits(s, i + 1);
        emit(Kind::parameter, i, end);
        return end;
    }
    switch (c) {
    case u'[':
        ++m_bracketDepth;
        emit(Kind::op, i, i + 1);
        return i + 1;
    case u']':
        if (m_bracketDepth > 0)
            --m_bracketDepth;
        emit(Kind::op, i, i + 1);
        return i + 1;
    case u'.': emit(Kind::dot, i, i + 1); return i + 1;
    case u',': emit(Kind::comma, i, i + 1); return i + 1;
    case u';': emit(Kind::semicolon, i, i + 1); return i + 1;
    case u'(': emit(Kind::lparen, i, i + 1); return i + 1;
    case u')': emit(Kind::rparen, i, i + 1); return i + 1;
    case u'*': emit(Kind::star, i, i + 1); return i + 1;
    default: return operatorRun(i);
    }
}

// The number as the server reads it, then the name glued to it as an identifier that touches it
// (see numberToken): "1e$$1" is the number 1 and the identifier e$$1. The sign of "1e-" is an
// operator of one unit, whatever follows it.
std::size_t SQLLexer::number(std::size_t i)
{
    const NumberToken token = numberToken(i, m_s.size(), [this](std::size_t k) { return m_s[k]; });
    emit(Kind::number, i, token.number);
    if (token.name > token.number)
        emit(Kind::identifier, token.number, token.name);
    if (token.end > token.name)
        emit(Kind::op, token.name, token.end);
    return token.end;
}

std::size_t SQLLexer::gluedName(std::size_t j)
{
    const std::size_t end = gluedNameEnd(j, m_s.size(), [this](std::size_t k) { return m_s[k]; });
    if (end > j)
        emit(Kind::identifier, j, end);
    return end;
}

std::size_t SQLLexer::operatorRun(std::size_t i)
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
    emit(Kind::op, i, j);
    return j;
}

std::u16string_view lexemeText(std::u16string_view source, const Lexeme& lexeme, std::u16string& scratch)
{
    const std::u16string_view slice = source.substr(lexeme.start, lexeme.end - lexeme.start);
    switch (lexeme.kind) {
    case Kind::parameter:
    case Kind::positionalParameter: return slice.substr(1);
    case Kind::quotedIdentifier: {
        // Inside the name quotes come in pairs, so the run of them that ends the slice is odd
        // exactly when its last one closes the name.
        std::size_t run = 0;
        while (run + 1 < slice.size() && slice[slice.size() - 1 - run] == u'"')
            ++run;
        const bool closed = run % 2 == 1;
        const std::u16string_view inner = slice.substr(1, slice.size() - 1 - (closed ? 1 : 0));
        if (inner.find(u'"') == std::u16string_view::npos)
            return inner;
        scratch.clear();
        for (std::size_t k = 0; k < inner.size(); ++k) {
            scratch.push_back(inner[k]);
            if (inner[k] == u'"' && k + 1 < inner.size() && inner[k + 1] == u'"')
                ++k;
        }
        return scratch;
    }
    default: return slice;
    }
}

void makeToken(std::u16string_view source, const Lexeme& lexeme, SQLToken& into, std::ptrdiff_t shift)
{
    into.kind = lexeme.kind;
    into.unterminated = lexeme.unterminated;
    into.range = {static_cast<std::ptrdiff_t>(lexeme.start) + shift, static_cast<std::ptrdiff_t>(lexeme.end) + shift};
    const std::u16string_view text = lexemeText(source, lexeme, into.lowered);
    into.text.assign(text);
    assignLowered(into.lowered, into.text, lexeme.kind);
}

CompactTokens::CompactTokens(std::u16string_view text, bool keepComments, std::ptrdiff_t shift)
    : m_source(text)
    , m_shift(shift)
{
    // Reserved for a token a unit, the most there can be, so that the list is never grown and
    // copied: only the pages that tokens fill are ever touched.
    m_packed.reserve(text.size());
    Lexeme lexeme;
    for (SQLLexer lexer(text); lexer.next(lexeme);) {
        if (!keepComments && lexeme.kind == Kind::comment)
            continue;
        const std::size_t length = lexeme.end - lexeme.start;
        const std::uint32_t flags = static_cast<std::uint32_t>(lexeme.kind) | (lexeme.unterminated ? kUnterminated : 0);
        if (length < kWide && lexeme.start <= UINT32_MAX) {
            m_packed.push_back({static_cast<std::uint32_t>(lexeme.start),
                static_cast<std::uint32_t>(length) << kLengthShift | flags});
        } else {
            m_packed.push_back({static_cast<std::uint32_t>(m_wide.size()), kWide << kLengthShift | flags});
            m_wide.emplace_back(lexeme.start, lexeme.end);
        }
    }
}

void CompactTokens::removeComments()
{
    std::erase_if(m_packed, [](const Packed& packed) { return (packed.bits & kKindMask) == static_cast<std::uint32_t>(Kind::comment); });
}

} // namespace WendriftSQL::detail

namespace WendriftSQL::SQLStatementScanner {

std::vector<SQLToken> tokenize(std::u16string_view text)
{
    // Counted first, so that the list is made once at its size: growing it would copy every
    // token already made, and a long text of one-unit tokens would hold them twice.
    std::size_t count = 0;
    detail::Lexeme lexeme;
    for (detail::SQLLexer counting(text); counting.next(lexeme);)
        ++count;
    std::vector<SQLToken> tokens;
    tokens.reserve(count);
    for (detail::SQLLexer lexer(text); lexer.next(lexeme);)
        detail::makeToken(text, lexeme, tokens.emplace_back());
    return tokens;
}

void walkTokens(std::u16string_view text, std::size_t from, int bracketDepth,
    const std::function<bool(const TokenStep&)>& visit)
{
    detail::SQLLexer lexer(text, from, static_cast<std::size_t>(std::max(0, bracketDepth)));
    TokenStep step;
    while (lexer.nextStep(step)) {
        if (!visit(step))
            return;
    }
}

SQLToken tokenOf(std::u16string_view text, const TokenSpan& span)
{
    SQLToken token;
    detail::makeToken(text,
        {span.kind, span.unterminated, static_cast<std::size_t>(span.range.start), static_cast<std::size_t>(span.range.end)},
        token);
    return token;
}

std::u16string comparisonKey(std::u16string_view text)
{
    std::u16string key;
    key.reserve(text.size() + text.size() / 2);
    std::u16string scratch;
    detail::Lexeme lexeme;
    for (detail::SQLLexer lexer(text); lexer.next(lexeme);) {
        // Kind, then length in two units, then the text: unambiguous, so two keys are equal
        // exactly when the token lists are.
        if (lexeme.kind == SQLToken::Kind::comment)
            continue;
        const std::u16string_view part = detail::lexemeText(text, lexeme, scratch);
        key.push_back(static_cast<char16_t>(lexeme.kind));
        key.push_back(static_cast<char16_t>(part.size() >> 16));
        key.push_back(static_cast<char16_t>(part.size() & 0xFFFF));
        key.append(part);
    }
    return key;
}

using Kind = SQLToken::Kind;
using detail::dollarDelimiterLength;
using detail::isDigit;
using detail::kLexDigit;
using detail::kLexNameStart;
using detail::kLexSpace;
using detail::lexClass;
using detail::skipBlockComment;
using detail::skipDigits;
using detail::skipDollarBody;
using detail::skipLineComment;
using detail::skipNameUnits;
using detail::skipQuoted;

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
