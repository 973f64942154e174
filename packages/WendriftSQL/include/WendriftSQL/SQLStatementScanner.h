#pragma once

#include <WendriftSQL/SQLRange.h>
#include <WendriftSQL/SQLToken.h>

#include <cstddef>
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
