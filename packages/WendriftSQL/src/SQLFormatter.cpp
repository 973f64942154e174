#include <WendriftSQL/SQLFormatter.h>

#include <WendriftSQL/SQLCharacters.h>
#include <WendriftSQL/SQLStatementScanner.h>
#include <WendriftSQL/SQLSyntax.h>

#include <algorithm>
#include <array>

#include "SQLLexer.h"
#include <optional>
#include <vector>

namespace WendriftSQL::SQLFormatter {

const SQLWordSet& clauseKeywords()
{
    static const SQLWordSet words{u"select", u"from", u"where", u"group", u"order", u"having", u"limit",
        u"offset", u"union", u"intersect", u"except", u"values", u"returning", u"set", u"window"};
    return words;
}

const SQLWordSet& joinWords()
{
    static const SQLWordSet words{u"join", u"left", u"right", u"full", u"inner", u"cross", u"natural", u"outer"};
    return words;
}

const SQLWordSet& contextKeywords()
{
    static const SQLWordSet words = [] {
        std::vector<std::u16string> list = clauseKeywords().words();
        for (std::u16string_view word : {u"into", u"on", u"using", u"join"})
            list.emplace_back(word);
        return SQLWordSet(list);
    }();
    return words;
}

const SQLWordSet& parenSpaceKeywords()
{
    static const SQLWordSet words{u"in", u"values", u"on", u"and", u"or", u"not", u"where", u"select", u"from",
        u"join", u"using", u"as", u"then", u"when", u"else", u"exists", u"between", u"like", u"ilike", u"is",
        u"union", u"all", u"distinct", u"having", u"by", u"set", u"limit", u"offset", u"returning", u"into",
        u"update", u"delete", u"insert"};
    return words;
}

const SQLWordSet& upperCaseKeywords()
{
    static const SQLWordSet words = [] {
        std::vector<std::u16string> list = SQLSyntax::reservedWords().words();
        for (std::u16string_view word : {u"by", u"outer", u"natural", u"ilike", u"insert", u"delete", u"returning",
                 u"truncate", u"begin", u"commit", u"rollback", u"explain", u"vacuum", u"show", u"grant", u"revoke",
                 u"if"})
            list.emplace_back(word);
        return SQLWordSet(list);
    }();
    return words;
}

const SQLWordSet& subqueryStarters()
{
    static const SQLWordSet words{u"select", u"with", u"values"};
    return words;
}

namespace {

using Kind = SQLToken::Kind;

// Deeper levels are written at this one, so that the output stays linear in the input: 2,000
// nested subqueries would otherwise come back as megabytes of blanks.
constexpr std::int64_t kMaxIndentLevel = 16;

bool isIdentifierIn(const SQLToken* token, const SQLWordSet& words)
{
    return token && token->kind == Kind::identifier && words.contains(token->lowered);
}

std::u16string asciiUpper(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& unit : out) {
        if (unit >= u'a' && unit <= u'z')
            unit = static_cast<char16_t>(unit - 0x20);
    }
    return out;
}

// The server's operator characters: the tokenizer's fifteen and also '*', '?' and '`', which
// it gives tokens of their own. A run of these reads as one operator wherever it stands.
bool isServerOperatorCharacter(char16_t unit)
{
    return SQLCharacters::isOperatorCharacter(unit) || unit == u'*' || unit == u'?' || unit == u'`';
}

bool isOperatorPiece(Kind kind)
{
    return kind == Kind::op || kind == Kind::star;
}

// Read from the kinds and source slices alone, as these are asked of nearly every token: the
// text of a string, an operator or an identifier is its slice, and an identifier's lowered
// text differs from it only in the case of ASCII letters.
bool isQuotedString(const detail::CompactTokens& tokens, std::size_t k)
{
    return tokens.kind(k) == Kind::string && tokens.slice(k).starts_with(u"'");
}

bool isLetterWord(const detail::CompactTokens& tokens, std::size_t k, char16_t lower)
{
    const std::u16string_view slice = tokens.slice(k);
    return tokens.kind(k) == Kind::identifier && slice.size() == 1
        && (slice.front() == lower || slice.front() == lower - 0x20);
}

// The names that make a quoted literal behind them one token: bit, hex and national strings.
bool isStringPrefix(const detail::CompactTokens& tokens, std::size_t k)
{
    return isLetterWord(tokens, k, u'b') || isLetterWord(tokens, k, u'x') || isLetterWord(tokens, k, u'n');
}

// Whether the server reads token k together with the token before it, which it touches, so
// that the two must stay touching: an operator run the tokenizer cut at a '*' or '?' ("~*",
// "@?", "?|"); a B, X or N prefix and its string, U& and its string or quoted name; a number or
// a positional parameter and the letters right behind it ("123abc" is one faulty token to the
// server, "123 abc" a column alias), and a number's exponent letter and its sign.
bool readAsOne(const detail::CompactTokens& tokens, std::size_t k)
{
    const Kind before = tokens.kind(k - 1);
    const Kind token = tokens.kind(k);
    const auto touchingQuote = [&](std::size_t q) {
        return q < tokens.size() && tokens.start(q) == tokens.end(q - 1)
            && (isQuotedString(tokens, q) || tokens.kind(q) == Kind::quotedIdentifier);
    };
    switch (before) {
    case Kind::op:
    case Kind::star:
        if (isOperatorPiece(token))
            return isServerOperatorCharacter(tokens.slice(k - 1).back())
                && isServerOperatorCharacter(tokens.slice(k).front());
        // The quote behind U&.
        return tokens.slice(k - 1) == u"&" && k >= 2 && isLetterWord(tokens, k - 2, u'u')
            && tokens.end(k - 2) == tokens.start(k - 1) && touchingQuote(k);
    case Kind::identifier:
        if (tokens.slice(k - 1).size() != 1)
            return false;
        // A number's exponent letter and the sign behind it with no digit: the server reads
        // the three as one faulty token ("1e+"), so the sign cannot leave the letter; apart, it
        // would join an operator behind it ("1e+~" into "1e +~").
        if (token == Kind::op && (tokens.slice(k) == u"+" || tokens.slice(k) == u"-") && k >= 2
            && tokens.kind(k - 2) == Kind::number && tokens.end(k - 2) == tokens.start(k - 1)
            && isLetterWord(tokens, k - 1, u'e'))
            return true;
        if (isLetterWord(tokens, k - 1, u'u'))
            return token == Kind::op && tokens.slice(k) == u"&" && touchingQuote(k + 1);
        return isStringPrefix(tokens, k - 1) && isQuotedString(tokens, k);
    case Kind::number:
    case Kind::positionalParameter:
        return token == Kind::identifier;
    default:
        return false;
    }
}

bool damagedByLayout(const detail::CompactTokens& tokens)
{
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        if (!tokens.unterminated(k))
            continue;
        if (tokens.kind(k) == Kind::string || tokens.slice(k).starts_with(u"/*"))
            return true;
    }
    return false;
}

class Formatter {
public:
    Formatter(std::u16string_view input, const detail::CompactTokens& tokens)
        : m_input(input)
        , m_tokens(tokens)
        , m_joinAhead(tokens.size() + 1, false)
    {
        // Whether join words run from each token up to a "join", worked out once backwards so
        // that a long run of join words stays linear.
        for (std::size_t k = tokens.size(); k-- > 0;) {
            if (tokens.kind(k) != Kind::identifier)
                continue;
            const SQLToken token = tokens[k];
            if (joinWords().contains(token.lowered))
                m_joinAhead[k] = token.lowered == u"join" || m_joinAhead[k + 1];
        }
        m_finished.reserve(input.size() + input.size() / 4);
    }

    std::u16string run()
    {
        for (std::size_t k = 0; k < m_tokens.size(); ++k) {
            m_index = k;
            // Token k is made over the one before the last, so the last stays whole for
            // m_previous.
            detail::makeToken(m_input, m_tokens.lexeme(k), m_made[k % 2]);
            handle(k);
        }
        // Only the server's blanks: a no-break space at the end belongs to the name before it.
        while (!m_finished.empty() && SQLCharacters::isSQLSpace(m_finished.back()))
            m_finished.pop_back();
        return std::move(m_finished);
    }

private:
    // Token k, made in m_made, by its kind.
    [[gnu::always_inline]] void handle(std::size_t k)
    {
        const SQLToken& token = m_made[k % 2];
        switch (token.kind) {
        case Kind::string: return stringLiteral(k, token);
        case Kind::number:
        case Kind::dot:
        case Kind::star: return write(token, token.text);
        case Kind::parameter: return write(token, u":" + token.text);
        case Kind::positionalParameter: return write(token, u"$" + token.text);
        case Kind::quotedIdentifier: return write(token, quotedName(token.text));
        case Kind::op: return op(k, token);
        case Kind::comma: return comma(token);
        case Kind::semicolon: return semicolon(token);
        case Kind::lparen: return openParen(k, token);
        case Kind::rparen: return closeParen(token);
        case Kind::comment: return comment(token);
        case Kind::identifier: return identifier(k);
        }
    }

    [[gnu::always_inline]] void stringLiteral(std::size_t k, const SQLToken& token)
    {
        // Two strings with a line break between them are one literal to the server; on one line
        // they are a syntax error.
        if (k > 0 && m_tokens.kind(k - 1) == Kind::string && !m_pending && breaksLine(*m_previous, token))
            m_pending = m_base + 1;
        write(token, token.text);
    }

    // A quoted name as it is written: in double quotes, each one inside it doubled.
    static std::u16string quotedName(std::u16string_view name)
    {
        std::u16string word = u"\"";
        for (char16_t unit : name) {
            word.push_back(unit);
            if (unit == u'"')
                word.push_back(u'"');
        }
        word.push_back(u'"');
        return word;
    }

    [[gnu::always_inline]] void op(std::size_t k, const SQLToken& token)
    {
        const SQLToken* before = m_previous;
        write(token, token.text);
        // A sign that touches the operator before it ("?-", "*-") belongs to that operator.
        if ((token.text == u"+" || token.text == u"-") && !mustTouch(k)
            && (!before || before->kind == Kind::comma || before->kind == Kind::lparen || before->kind == Kind::op
                || isIdentifierIn(before, upperCaseKeywords())))
            m_unary = true;
    }

    [[gnu::always_inline]] void comma(const SQLToken& token)
    {
        write(token, token.text);
        if (m_groupDepth == 0) {
            m_pending = m_current + 1;
            m_base = m_current;
        }
        m_between = false;
    }

    // A statement's end: the next one starts afresh, behind a blank line.
    void semicolon(const SQLToken& token)
    {
        write(token, token.text);
        m_pending = 0;
        m_blankLine = true;
        m_lastContext.clear();
        m_parens.clear();
        m_plainParens = 0;
        m_groupDepth = m_clause = m_current = m_base = m_caseDepth = 0;
        m_between = false;
    }

    // A subquery's parenthesis indents what it holds; a plain one is only counted.
    [[gnu::always_inline]] void openParen(std::size_t k, const SQLToken& token)
    {
        const bool subquery = opensSubquery(k);
        write(token, token.text);
        if (subquery) {
            m_parens.push_back({m_base, m_plainParens});
            m_plainParens = 0;
            m_base = m_clause = m_current = m_base + 1;
            m_pending = m_base;
        } else {
            ++m_plainParens;
            ++m_groupDepth;
        }
    }

    [[gnu::always_inline]] void closeParen(const SQLToken& token)
    {
        if (m_plainParens > 0) {
            --m_plainParens;
            if (m_groupDepth > 0)
                --m_groupDepth;
        } else if (!m_parens.empty()) {
            const Paren top = m_parens.back();
            m_parens.pop_back();
            m_plainParens = top.plainBelow;
            m_base = m_clause = m_current = top.savedBase;
            m_pending = top.savedBase;
        }
        write(token, token.text);
    }

    // Token k touches the token before it in the input, and the server reads the two as one.
    bool mustTouch(std::size_t k) const
    {
        return k > 0 && m_tokens.end(k - 1) == m_tokens.start(k) && readAsOne(m_tokens, k);
    }

    bool opensSubquery(std::size_t k) const
    {
        for (std::size_t next = k + 1; next < m_tokens.size(); ++next) {
            if (m_tokens.kind(next) == Kind::comment)
                continue;
            if (m_tokens.kind(next) != Kind::identifier)
                return false;
            const SQLToken word = m_tokens[next];
            return isIdentifierIn(&word, subqueryStarters());
        }
        return false;
    }

    void comment(const SQLToken& token)
    {
        if (m_previous && isTrailing(token)) {
            const std::optional<std::int64_t> pending = m_pending;
            m_pending.reset();
            write(token, token.text);
            m_pending = pending;
        } else {
            if (!m_pending && m_previous)
                m_pending = m_base + 1;
            write(token, token.text);
        }
        if (token.text.starts_with(u"--") && !m_pending)
            m_pending = m_base + 1;
    }

    bool isTrailing(const SQLToken& token) const { return !breaksLine(*m_previous, token); }

    // Whether a carriage return or a line feed stands in the input between two tokens.
    bool breaksLine(const SQLToken& before, const SQLToken& token) const
    {
        const auto from = static_cast<std::size_t>(before.range.end);
        const auto to = static_cast<std::size_t>(token.range.start);
        const std::u16string_view gap = m_input.substr(from, to > from ? to - from : 0);
        return gap.find_first_of(u"\r\n") != std::u16string_view::npos;
    }

    void identifier(std::size_t k)
    {
        const SQLToken& token = m_made[k % 2];
        // The name glued to a number is part of one faulty token ("1else"), no word of its own:
        // kept as written.
        if (k > 0 && (m_tokens.kind(k - 1) == Kind::number || m_tokens.kind(k - 1) == Kind::positionalParameter)
            && mustTouch(k))
            return write(token, token.text);
        const std::u16string& w = token.lowered;
        const bool isJoinWord = joinWords().contains(w);
        bool startsJoin = false;
        if (isJoinWord) {
            startsJoin = !isIdentifierIn(m_previous, joinWords()) && m_joinAhead[k];
            m_joinPhrase = startsJoin || m_joinPhrase;
        } else {
            m_joinPhrase = false;
        }

        if (m_groupDepth == 0) {
            if (clauseKeywords().contains(w) || startsJoin) {
                m_pending = m_clause;
                m_base = m_current = m_clause;
                m_between = false;
            } else if (w == u"and" || w == u"or") {
                if (m_caseDepth > 0) {
                } else if (m_between) {
                    m_between = false;
                } else {
                    m_pending = m_current + 1;
                    m_base = m_current;
                }
            }
        }
        if (w == u"case")
            ++m_caseDepth;
        else if (w == u"end" && m_caseDepth > 0)
            --m_caseDepth;
        if (w == u"between")
            m_between = true;
        if (contextKeywords().contains(w))
            m_lastContext = w;

        if (upperCaseKeywords().contains(w) && (!isJoinWord || m_joinPhrase))
            write(token, asciiUpper(token.text));
        else
            write(token, token.text);
    }

    void write(const SQLToken& token, std::u16string_view word)
    {
        if (mustTouch(m_index)) {
            // The word continues the token written just before it: a break or a blank between
            // them would split what PostgreSQL reads as one token, so the layout gives way.
            m_pending.reset();
            m_blankLine = false;
        } else {
            breakOrSpace(token, word);
        }
        m_unary = false;
        m_finished += word;
        m_previous = &token;
    }

    // Starts the pending line, or adds the blank that the spacing rule (or the glue guard)
    // asks for before `token`, whose written form begins with `first`.
    void breakOrSpace(const SQLToken& token, std::u16string_view first)
    {
        if (m_pending) {
            if (!m_finished.empty()) {
                m_finished.push_back(u'\n');
                if (m_blankLine) {
                    m_finished.push_back(u'\n');
                    m_blankLine = false;
                }
                m_lineStart = m_finished.size();
                m_finished.append(static_cast<std::size_t>(2 * std::min(*m_pending, kMaxIndentLevel)), u' ');
            }
            m_pending.reset();
        } else if (wantsSpace(token) || wouldGlue(token, first)) {
            m_finished.push_back(u' ');
        }
    }

    bool wantsSpace(const SQLToken& token) const
    {
        if (!m_previous)
            return false;
        const SQLToken& previous = *m_previous;
        if (m_unary) {
            if (token.kind != Kind::comment && token.kind != Kind::op)
                return false;
            return generalSpace(previous, token);
        }
        switch (token.kind) {
        case Kind::dot:
        case Kind::comma:
        case Kind::semicolon:
        case Kind::rparen:
            return false;
        case Kind::lparen:
            if (previous.kind == Kind::identifier)
                return parenSpaceKeywords().contains(previous.lowered) || m_lastContext == u"into";
            if (previous.kind == Kind::quotedIdentifier || previous.kind == Kind::dot || previous.kind == Kind::lparen)
                return false;
            return generalSpace(previous, token);
        default:
            return generalSpace(previous, token);
        }
    }

    // Writing two tokens without a space must not turn them into other tokens: operator
    // characters on both sides would make one operator ("- :x" into "-:" and "x", "- *" into
    // "-*"), and a dot behind a number would become part of it.
    bool wouldGlue(const SQLToken& token, std::u16string_view word) const
    {
        if (!m_previous || m_finished.size() == m_lineStart || word.empty())
            return false;
        if (m_previous->kind == Kind::number && token.kind == Kind::dot)
            return true;
        return isServerOperatorCharacter(m_finished.back()) && isServerOperatorCharacter(word.front());
    }

    static bool generalSpace(const SQLToken& previous, const SQLToken& token)
    {
        if (previous.kind == Kind::lparen || previous.kind == Kind::dot)
            return false;
        if (token.kind == Kind::op && token.text == u"::")
            return false;
        if (previous.kind == Kind::op)
            return previous.text != u"::";
        return true;
    }

    // An open subquery's parenthesis. The plain ones are only counted, so that a text of
    // parentheses costs no more than its tokens.
    struct Paren {
        std::int64_t savedBase;
        std::size_t plainBelow;
    };

    std::u16string_view m_input;
    const detail::CompactTokens& m_tokens;
    std::array<SQLToken, 2> m_made;
    std::vector<bool> m_joinAhead;
    std::size_t m_index = 0;

    // The output so far; the line being written begins at m_lineStart.
    std::u16string m_finished;
    std::size_t m_lineStart = 0;
    std::optional<std::int64_t> m_pending;
    bool m_blankLine = false;
    const SQLToken* m_previous = nullptr;
    bool m_unary = false;
    std::u16string m_lastContext;
    std::vector<Paren> m_parens;
    std::size_t m_plainParens = 0;
    std::int64_t m_groupDepth = 0;
    std::int64_t m_clause = 0;
    std::int64_t m_current = 0;
    std::int64_t m_base = 0;
    std::int64_t m_caseDepth = 0;
    bool m_between = false;
    bool m_joinPhrase = false;
};

} // namespace

std::u16string format(std::u16string_view text)
{
    const detail::CompactTokens tokens(text);
    if (damagedByLayout(tokens))
        return std::u16string(text);
    return Formatter(text, tokens).run();
}

} // namespace WendriftSQL::SQLFormatter
