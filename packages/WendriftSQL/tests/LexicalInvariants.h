#pragma once
// Invariants that the lexical services keep on any input; shared by the corpus tests and the
// fuzzer. Each check returns an empty string when the invariant holds, else what broke.
#include <string>
#include <string_view>

namespace WendriftSQL::testing {

// UTF-8 of a UTF-16 text; a lone surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view text);

// Tokens in order, inside the text, without overlap, gaps of whitespace and surrogates only,
// texts and `lowered` consistent with the slices they come from.
std::string checkTokens(std::u16string_view text);

// Statements are slices of the text in order with trimmed ends; start lines agree with them
// and with the UTF-8 scan.
std::string checkSplit(std::u16string_view text);

// Statement ranges stay inside the text, hold their cursor and never overlap. With
// `everyCursor` false only a sample of cursors is tried.
std::string checkStatementRanges(std::u16string_view text, bool everyCursor);

// Masking keeps the length and every unit outside strings and comments, and leaves the other
// tokens as they were.
std::string checkMask(std::u16string_view text);

// Markers and marker contexts point at real markers inside the text.
std::string checkParameters(std::u16string_view text, bool everyCursor);

// Formatting keeps every token in order; only layout and the case of upper-cased keywords
// change.
std::string checkFormat(std::u16string_view text);

// Highlights follow the tokens and never overlap.
std::string checkHighlights(std::u16string_view text);

// Every check above, the first failure first.
std::string checkAll(std::u16string_view text, bool everyCursor);

// Tokens of every statement, with its top-level semicolons left out, are the tokens of the
// whole text: holds for well-formed SQL (the shipped corpus), not for arbitrary input.
std::string checkSplitKeepsTokens(std::u16string_view text);

} // namespace WendriftSQL::testing
