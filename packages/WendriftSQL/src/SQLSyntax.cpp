#include <WendriftSQL/SQLSyntax.h>

#include <WendriftSQL/SQLCharacters.h>
#include <WendriftSQL/SQLCompletionWords.h>
#include <WendriftSQL/SQLStatementScanner.h>

#include <algorithm>

#include "SQLLexer.h"
#include <optional>

namespace WendriftSQL::SQLSyntax {

const SQLWordSet& reservedWords()
{
    static const SQLWordSet words{u"all", u"and", u"any", u"as", u"asc", u"between", u"case", u"cast",
        u"check", u"column", u"constraint", u"create", u"cross", u"current_date", u"current_time",
        u"current_timestamp", u"default", u"desc", u"distinct", u"do", u"else", u"end", u"except",
        u"exists", u"false", u"for", u"foreign", u"from", u"full", u"group", u"having", u"in",
        u"inner", u"intersect", u"into", u"is", u"join", u"left", u"like", u"limit", u"not", u"null",
        u"offset", u"on", u"or", u"order", u"outer", u"primary", u"references", u"right", u"select",
        u"set", u"some", u"table", u"then", u"true", u"union", u"unique", u"update", u"user",
        u"using", u"values", u"when", u"where", u"with"};
    return words;
}

namespace {

SQLWordSet buildKeywords()
{
    std::vector<std::u16string> words = reservedWords().words();
    auto addPhrase = [&words](std::u16string_view phrase) {
        std::size_t begin = 0;
        while (begin <= phrase.size()) {
            const std::size_t blank = std::min(phrase.find(u' ', begin), phrase.size());
            if (blank > begin)
                words.push_back(SQLCharacters::lowered(phrase.substr(begin, blank - begin)));
            begin = blank + 1;
        }
    };
    for (std::u16string_view phrase : SQLCompletionWords::statementKeywords)
        addPhrase(phrase);
    for (std::u16string_view phrase : SQLCompletionWords::expressionKeywords)
        addPhrase(phrase);
    return SQLWordSet(words);
}

} // namespace

const SQLWordSet& keywords()
{
    static const SQLWordSet words = buildKeywords();
    return words;
}

const SQLWordSet& functions()
{
    static const SQLWordSet words = [] {
        std::vector<std::u16string> names(
            SQLCompletionWords::builtinFunctions.begin(), SQLCompletionWords::builtinFunctions.end());
        return SQLWordSet(names);
    }();
    return words;
}

namespace {

std::optional<SQLSyntaxRole> roleOf(const SQLToken& token, const SQLWordSet& keywordSet, const SQLWordSet& functionSet)
{
    switch (token.kind) {
    case SQLToken::Kind::identifier:
        if (keywordSet.contains(token.lowered))
            return SQLSyntaxRole::keyword;
        if (functionSet.contains(token.lowered))
            return SQLSyntaxRole::function;
        return std::nullopt;
    case SQLToken::Kind::string: return SQLSyntaxRole::string;
    case SQLToken::Kind::number: return SQLSyntaxRole::number;
    case SQLToken::Kind::comment: return SQLSyntaxRole::comment;
    default: return std::nullopt;
    }
}

// The text that puts the tokenizer into `state` when it stands before a line: the open brackets,
// then the opening of the construct still open. Each opening is one the tokenizer reads as a
// whole before it looks at the line, so no unit of the line pairs with it.
std::u16string statePrefix(const SQLLineState& state)
{
    std::u16string prefix(static_cast<std::size_t>(std::max(0, state.bracketDepth)), u'[');
    switch (state.kind) {
    case SQLLineState::Kind::plain: break;
    case SQLLineState::Kind::blockComment:
        for (int k = 0; k < std::max(1, state.commentDepth); ++k)
            prefix += u"/*";
        break;
    case SQLLineState::Kind::string: prefix += u'\''; break;
    case SQLLineState::Kind::escapeString: prefix += u"E'"; break;
    case SQLLineState::Kind::quotedIdentifier: prefix += u'"'; break;
    case SQLLineState::Kind::dollarString: prefix += state.dollarTag.empty() ? u"$$" : state.dollarTag; break;
    }
    return prefix;
}

// The nesting depth still open at the end of an unclosed "/*" comment, counted as the tokenizer
// counts it.
int openCommentDepth(std::u16string_view comment)
{
    int depth = 1;
    std::size_t j = 2;
    while (j < comment.size()) {
        if (comment[j] == u'/' && j + 1 < comment.size() && comment[j + 1] == u'*') {
            ++depth;
            j += 2;
        } else if (comment[j] == u'*' && j + 1 < comment.size() && comment[j + 1] == u'/') {
            --depth;
            j += 2;
        } else {
            ++j;
        }
    }
    return depth;
}

// Whether a quoted identifier's slice ("…) has its closing quote; "" stands for one quote.
bool quotedIdentifierCloses(std::u16string_view slice)
{
    for (std::size_t j = 1; j < slice.size(); ++j) {
        if (slice[j] != u'"')
            continue;
        if (j + 1 < slice.size() && slice[j + 1] == u'"') {
            ++j;
            continue;
        }
        return true;
    }
    return false;
}

} // namespace

std::vector<SQLHighlight> highlights(std::u16string_view text)
{
    const SQLWordSet& keywordSet = keywords();
    const SQLWordSet& functionSet = functions();
    // One token at a time, made over the one before: only the highlights are kept. They are
    // counted first, so that the list is made once at its size (growing it would hold it twice).
    const auto each = [&](const auto& use) {
        SQLToken token;
        detail::Lexeme lexeme;
        for (detail::SQLLexer lexer(text); lexer.next(lexeme);) {
            detail::makeToken(text, lexeme, token);
            if (const auto role = roleOf(token, keywordSet, functionSet))
                use(token.range, *role);
        }
    };
    std::size_t count = 0;
    each([&](SQLRange, SQLSyntaxRole) { ++count; });
    std::vector<SQLHighlight> result;
    result.reserve(count);
    each([&](SQLRange range, SQLSyntaxRole role) { result.push_back({range, role}); });
    return result;
}

LineHighlights highlightLine(std::u16string_view line, const SQLLineState& start)
{
    const SQLWordSet& keywordSet = keywords();
    const SQLWordSet& functionSet = functions();
    const std::u16string prefix = statePrefix(start);
    std::u16string joined;
    std::u16string_view text = line;
    if (!prefix.empty()) {
        joined.reserve(prefix.size() + line.size());
        joined.append(prefix).append(line);
        text = joined;
    }
    const auto shift = static_cast<std::ptrdiff_t>(prefix.size());
    const auto end = static_cast<std::ptrdiff_t>(text.size());

    LineHighlights result;
    int brackets = 0;
    const std::vector<SQLToken> tokens = SQLStatementScanner::tokenize(text);
    for (const SQLToken& token : tokens) {
        if (token.kind == SQLToken::Kind::op && token.range.length() == 1) {
            const char16_t unit = text[static_cast<std::size_t>(token.range.start)];
            if (unit == u'[')
                ++brackets;
            else if (unit == u']' && brackets > 0)
                --brackets;
        }
        if (token.range.end <= shift)
            continue;
        if (const auto role = roleOf(token, keywordSet, functionSet)) {
            const std::ptrdiff_t from = std::max(token.range.start, shift) - shift;
            result.highlights.push_back({{from, token.range.end - shift}, *role});
        }
    }
    result.end.bracketDepth = brackets;

    if (tokens.empty() || tokens.back().range.end != end)
        return result;
    const SQLToken& last = tokens.back();
    const std::u16string_view slice
        = text.substr(static_cast<std::size_t>(last.range.start), static_cast<std::size_t>(last.range.length()));
    using Kind = SQLLineState::Kind;
    if (last.kind == SQLToken::Kind::comment && last.unterminated && slice.starts_with(u"/*")) {
        result.end.kind = Kind::blockComment;
        result.end.commentDepth = openCommentDepth(slice);
    } else if (last.kind == SQLToken::Kind::string && last.unterminated) {
        if (slice.front() == u'\'')
            result.end.kind = Kind::string;
        else if (slice.front() == u'$') {
            result.end.kind = Kind::dollarString;
            result.end.dollarTag = std::u16string(slice.substr(0, slice.find(u'$', 1) + 1));
        } else
            result.end.kind = Kind::escapeString;
    } else if (last.kind == SQLToken::Kind::quotedIdentifier && !quotedIdentifierCloses(slice)) {
        result.end.kind = Kind::quotedIdentifier;
    }
    return result;
}

} // namespace WendriftSQL::SQLSyntax
