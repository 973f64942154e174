#pragma once

#include <WendriftSQL/SQLRange.h>
#include <WendriftSQL/SQLToken.h>

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace WendriftSQL {

// The tokenizer and the cursor operations over UTF-16 text. Every function is pure, keeps no
// state between calls, takes no lock and may be called from any thread. None of them fails:
// any input, half typed or invalid, yields a result.
namespace SQLStatementScanner {

// The statement around a cursor: its text and the offset of its first unit in the whole text,
// so that offsets inside the statement map back by adding `start`.
struct Statement {
    std::u16string text;
    std::ptrdiff_t start = 0;

    friend bool operator==(const Statement&, const Statement&) = default;
};

// The tokens of `text` in text order, read as the server's lexer reads them: only space, tab,
// line feed, vertical tab, form feed and carriage return separate tokens, and every unit of
// 0x80 or above (a no-break space, a combining mark, a surrogate half) is a name unit, in
// identifiers, parameter names and dollar-quote tags alike. Tokens never overlap; the gaps
// between them hold only those six blanks. An empty text gives an empty list. Open strings and
// comments run to the end of the text and are marked `unterminated`; a "--" comment ends before
// a line feed or a carriage return. An E or e opens an escape string where it begins a token,
// right behind a number's digits too ("1e'x'" is 1 and E'x').
std::vector<SQLToken> tokenize(std::u16string_view text);

// A token as walkTokens hands it on: where it lies and what it is, without its texts.
struct TokenSpan {
    SQLToken::Kind kind = SQLToken::Kind::op;
    bool unterminated = false;
    SQLRange range;
};

// What the tokenizer reads from one place in one go: one token, or a number with the name and
// sign glued to it (up to three). It starts with `bracketDepth` square brackets open, and the
// next step starts at `end`, past blanks included. Deciding where a step ends reads at most one
// unit past its end, and the step before it at most one unit past this step's end (a "$tag"
// with no closing dollar sign is read to the end of the name behind it): a step start stays a
// step start, with the same brackets open, while no unit up to its end + 1 changes.
struct TokenStep {
    std::ptrdiff_t start = 0;
    std::ptrdiff_t end = 0;
    int bracketDepth = 0;
    int count = 0;
    std::array<TokenSpan, 3> tokens{};
};

// The steps of tokenize(text) from `from` on, in order, each to `visit` until it answers false.
// `from` must be 0 or where a step of tokenize(text) starts, with `bracketDepth` brackets open
// there; the tokenizer reads only forward, so from there on the steps are exactly tokenize's.
// Makes no token texts, so a long text costs a pass over it.
void walkTokens(std::u16string_view text, std::size_t from, int bracketDepth,
    const std::function<bool(const TokenStep&)>& visit);

// The token of `span`, one of walkTokens(text)'s steps' tokens, with its texts, exactly as
// tokenize(text) gives it: a walk that needs the texts of a few of its tokens makes only theirs.
SQLToken tokenOf(std::u16string_view text, const TokenSpan& span);

// The tokens of `text` but its comments, each as its kind, its text's length and its text, in
// one string: two texts have equal keys exactly when tokenize gives them the same comment-free
// lists of kinds and texts. Builds no token list, so a long text costs a copy of its size.
std::u16string comparisonKey(std::u16string_view text);

// The range of the statement that holds `cursor` (clamped to 0…text.size()): from just behind
// the previous top-level semicolon (or 0) to the next top-level semicolon at or after the
// cursor (not included), or to the end of the text. Nothing is trimmed. A semicolon inside
// parentheses or inside a function's BEGIN ATOMIC … END body is not top-level, as for
// SQLStatements::split; an unclosed "(" runs to the end of the text.
SQLRange statementRange(std::u16string_view text, std::ptrdiff_t cursor);

// statementRange's range as text, with its start offset.
Statement statement(std::u16string_view text, std::ptrdiff_t cursor);

} // namespace SQLStatementScanner

} // namespace WendriftSQL
