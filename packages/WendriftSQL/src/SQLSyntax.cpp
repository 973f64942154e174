#include <WendriftSQL/SQLSyntax.h>

#include <WendriftSQL/SQLCharacters.h>
#include <WendriftSQL/SQLCompletionWords.h>
#include <WendriftSQL/SQLStatementScanner.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "SQLLexer.h"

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

// The state a line ends in when its last token, `last`, reaches the end of `text` (the line,
// after any state prefix), with `brackets` square brackets open.
SQLLineState endState(std::u16string_view text, const SQLStatementScanner::TokenSpan& last, int brackets)
{
    using Kind = SQLLineState::Kind;
    SQLLineState state{Kind::plain, 0, {}, brackets};
    const std::u16string_view slice
        = text.substr(static_cast<std::size_t>(last.range.start), static_cast<std::size_t>(last.range.length()));
    if (last.kind == SQLToken::Kind::comment && last.unterminated && slice.starts_with(u"/*")) {
        state.kind = Kind::blockComment;
        state.commentDepth = openCommentDepth(slice);
    } else if (last.kind == SQLToken::Kind::string && last.unterminated) {
        if (slice.front() == u'\'')
            state.kind = Kind::string;
        else if (slice.front() == u'$') {
            state.kind = Kind::dollarString;
            state.dollarTag = std::u16string(slice.substr(0, slice.find(u'$', 1) + 1));
        } else
            state.kind = Kind::escapeString;
    } else if (last.kind == SQLToken::Kind::quotedIdentifier && !quotedIdentifierCloses(slice)) {
        state.kind = Kind::quotedIdentifier;
    }
    return state;
}

// The square brackets open after `token`, with `depth` open before it, counted as the
// tokenizer counts them.
int bracketsAfter(std::u16string_view text, const SQLStatementScanner::TokenSpan& token, int depth)
{
    if (token.kind != SQLToken::Kind::op || token.range.length() != 1)
        return depth;
    const char16_t unit = text[static_cast<std::size_t>(token.range.start)];
    if (unit == u'[')
        return depth + 1;
    if (unit == u']' && depth > 0)
        return depth - 1;
    return depth;
}

// The role of a token of `text`, read without making its texts: an identifier's `lowered` is its
// slice with the ASCII letters lowered, and no word of either set is longer than the longest one.
std::optional<SQLSyntaxRole> roleOf(const SQLStatementScanner::TokenSpan& token, std::u16string_view text)
{
    switch (token.kind) {
    case SQLToken::Kind::identifier: {
        static const std::size_t longest = [] {
            std::size_t size = 0;
            for (const SQLWordSet* set : {&keywords(), &functions()})
                for (const std::u16string& word : set->words())
                    size = std::max(size, word.size());
            return size;
        }();
        const auto size = static_cast<std::size_t>(token.range.length());
        if (size > longest)
            return std::nullopt;
        char16_t buffer[64];
        std::u16string lowered;
        char16_t* target = size <= std::size(buffer) ? buffer : (lowered.resize(size), lowered.data());
        for (std::size_t k = 0; k < size; ++k) {
            const char16_t unit = text[static_cast<std::size_t>(token.range.start) + k];
            target[k] = unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 0x20) : unit;
        }
        const std::u16string_view word(target, size);
        if (keywords().contains(word))
            return SQLSyntaxRole::keyword;
        if (functions().contains(word))
            return SQLSyntaxRole::function;
        return std::nullopt;
    }
    case SQLToken::Kind::string: return SQLSyntaxRole::string;
    case SQLToken::Kind::number: return SQLSyntaxRole::number;
    case SQLToken::Kind::comment: return SQLSyntaxRole::comment;
    default: return std::nullopt;
    }
}

SQLStatementScanner::TokenSpan spanOf(const detail::Lexeme& lexeme)
{
    return {lexeme.kind, lexeme.unterminated,
        {static_cast<std::ptrdiff_t>(lexeme.start), static_cast<std::ptrdiff_t>(lexeme.end)}};
}

} // namespace

std::vector<SQLHighlight> highlights(std::u16string_view text)
{
    // One token at a time, without its texts: only the highlights are kept. They are counted
    // first, so that the list is made once at its size (growing it would hold it twice).
    const auto each = [&](const auto& use) {
        detail::Lexeme lexeme;
        for (detail::SQLLexer lexer(text); lexer.next(lexeme);) {
            const SQLStatementScanner::TokenSpan token = spanOf(lexeme);
            if (const auto role = roleOf(token, text))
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
    std::optional<SQLStatementScanner::TokenSpan> last;
    detail::Lexeme lexeme;
    for (detail::SQLLexer lexer(text); lexer.next(lexeme);) {
        const SQLStatementScanner::TokenSpan token = spanOf(lexeme);
        brackets = bracketsAfter(text, token, brackets);
        last = token;
        if (token.range.end <= shift)
            continue;
        if (const auto role = roleOf(token, text)) {
            const std::ptrdiff_t from = std::max(token.range.start, shift) - shift;
            result.highlights.push_back({{from, token.range.end - shift}, *role});
        }
    }
    if (!last || last->range.end != end)
        result.end = {SQLLineState::Kind::plain, 0, {}, brackets};
    else
        result.end = endState(text, *last, brackets);
    return result;
}

LineMarks::LineMarks(std::ptrdiff_t spacing)
    : m_spacing(std::max<std::ptrdiff_t>(1, spacing))
{
}

void LineMarks::noteEdit(std::ptrdiff_t at, std::ptrdiff_t removed, std::ptrdiff_t added)
{
    at = std::max<std::ptrdiff_t>(0, at);
    removed = std::max<std::ptrdiff_t>(0, removed);
    added = std::max<std::ptrdiff_t>(0, added);
    const std::ptrdiff_t delta = added - removed;
    // Marks behind the edit move with the text; those inside it are gone. Those before it stay
    // and update() decides which of them the edit cannot have moved.
    std::vector<Mark> kept;
    kept.reserve(m_marks.size());
    for (const Mark& mark : m_marks) {
        if (mark.position < at)
            kept.push_back(mark);
        else if (mark.position >= at + removed)
            kept.push_back({mark.position + delta, mark.stepEnd + delta, mark.bracketDepth});
    }
    m_marks = std::move(kept);
    const auto moved = [&](std::ptrdiff_t p) { return p <= at ? p : p >= at + removed ? p + delta : at + added; };
    if (m_dirtyFrom < 0) {
        m_dirtyFrom = at;
        m_dirtyTo = at + added;
    } else {
        m_dirtyTo = std::max(moved(m_dirtyTo), at + added);
        m_dirtyFrom = std::min(m_dirtyFrom, at);
    }
}

std::ptrdiff_t LineMarks::update(std::u16string_view line, const SQLLineState& start)
{
    const auto length = static_cast<std::ptrdiff_t>(line.size());
    if (!m_read) {
        m_marks.clear();
        m_dirtyFrom = 0;
        m_dirtyTo = length;
    } else if (start != m_start) {
        m_dirtyFrom = 0;
        m_dirtyTo = std::max<std::ptrdiff_t>(m_dirtyTo, 0);
    } else if (m_dirtyFrom < 0) {
        return 0;
    }
    m_read = true;
    m_start = start;
    const std::ptrdiff_t dirtyFrom = std::min(m_dirtyFrom, length);
    const std::ptrdiff_t dirtyTo = std::min(std::max(m_dirtyTo, dirtyFrom), length);
    m_dirtyFrom = m_dirtyTo = -1;

    // The reading starts again at the last mark whose step, and one unit past it, lies before
    // the edit: every step up to there reads as it did (SQLStatementScanner::TokenStep).
    const auto restart = std::find_if(m_marks.rbegin(), m_marks.rend(),
        [&](const Mark& mark) { return mark.stepEnd + 2 <= dirtyFrom; });
    std::vector<Mark> marks(m_marks.begin(), restart.base());
    const auto firstOld = std::find_if(m_marks.begin(), m_marks.end(),
        [&](const Mark& mark) { return mark.position >= dirtyTo && (marks.empty() || mark.position > marks.back().position); });
    auto candidate = firstOld;

    std::u16string joined;
    std::u16string_view text = line;
    std::ptrdiff_t shift = 0;
    std::size_t from = 0;
    int depth = 0;
    if (!marks.empty()) {
        from = static_cast<std::size_t>(marks.back().position);
        depth = marks.back().bracketDepth;
    } else if (const std::u16string prefix = statePrefix(start); !prefix.empty()) {
        joined.reserve(prefix.size() + line.size());
        joined.append(prefix).append(line);
        text = joined;
        shift = static_cast<std::ptrdiff_t>(prefix.size());
    }
    const std::ptrdiff_t resumedAt = marks.empty() ? -1 : marks.back().position;
    bool converged = false;
    SQLStatementScanner::TokenSpan last;
    bool any = false;
    int depthAfter = depth;
    std::ptrdiff_t read = 0;
    SQLStatementScanner::walkTokens(text, from, depth, [&](const SQLStatementScanner::TokenStep& step) {
        const std::ptrdiff_t position = step.start - shift;
        read = step.end - shift - static_cast<std::ptrdiff_t>(from);
        if (position >= dirtyTo && position > resumedAt) {
            while (candidate != m_marks.end() && candidate->position < position)
                ++candidate;
            if (candidate != m_marks.end() && candidate->position == position
                && candidate->bracketDepth == step.bracketDepth) {
                converged = true;
                return false;
            }
        }
        if (position > resumedAt && position - (marks.empty() ? 0 : marks.back().position) >= m_spacing)
            marks.push_back({position, step.end - shift, step.bracketDepth});
        last = step.tokens[static_cast<std::size_t>(step.count - 1)];
        any = true;
        depthAfter = step.bracketDepth;
        for (int k = 0; k < step.count; ++k)
            depthAfter = bracketsAfter(text, step.tokens[static_cast<std::size_t>(k)], depthAfter);
        return true;
    });
    if (converged) {
        marks.insert(marks.end(), candidate, m_marks.end());
    } else if (!any || last.range.end != static_cast<std::ptrdiff_t>(text.size())) {
        m_end = {SQLLineState::Kind::plain, 0, {}, depthAfter};
    } else {
        m_end = endState(text, last, depthAfter);
    }
    m_marks = std::move(marks);
    return read;
}

std::vector<SQLHighlight> LineMarks::highlights(
    std::u16string_view line, const SQLLineState& start, std::ptrdiff_t from, std::ptrdiff_t until) const
{
    from = std::max<std::ptrdiff_t>(0, from);
    until = std::min(until, static_cast<std::ptrdiff_t>(line.size()));
    std::vector<SQLHighlight> result;
    if (from >= until)
        return result;
    const auto after = std::upper_bound(
        m_marks.begin(), m_marks.end(), from, [](std::ptrdiff_t p, const Mark& mark) { return p < mark.position; });
    std::u16string joined;
    std::u16string_view text = line;
    std::ptrdiff_t shift = 0;
    std::size_t begin = 0;
    int depth = 0;
    if (after != m_marks.begin()) {
        begin = static_cast<std::size_t>(std::prev(after)->position);
        depth = std::prev(after)->bracketDepth;
    } else if (const std::u16string prefix = statePrefix(start); !prefix.empty()) {
        joined.reserve(prefix.size() + line.size());
        joined.append(prefix).append(line);
        text = joined;
        shift = static_cast<std::ptrdiff_t>(prefix.size());
    }
    SQLStatementScanner::walkTokens(text, begin, depth, [&](const SQLStatementScanner::TokenStep& step) {
        if (step.start - shift >= until)
            return false;
        for (int k = 0; k < step.count; ++k) {
            const SQLStatementScanner::TokenSpan& token = step.tokens[static_cast<std::size_t>(k)];
            const std::ptrdiff_t lower = std::max(token.range.start - shift, from);
            const std::ptrdiff_t upper = std::min(token.range.end - shift, until);
            if (lower >= upper)
                continue;
            if (const auto role = roleOf(token, text))
                result.push_back({{lower, upper}, *role});
        }
        return true;
    });
    return result;
}

} // namespace WendriftSQL::SQLSyntax
