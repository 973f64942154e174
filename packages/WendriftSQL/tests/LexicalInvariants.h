#pragma once
// Invariants that the lexical services keep on any input; shared by the corpus tests and the
// fuzzer. Each check returns an empty string when the invariant holds, else what broke.
#include <string>
#include <string_view>

namespace WendriftSQL::testing {

// Which cursors the cursor checks visit: every one (and one beyond each end), the ends, the
// units around semicolons and colons and an even sample, or only the end of the text.
enum class Cursors { every, sample, end };

// UTF-8 of a UTF-16 text; a lone surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view text);
// UTF-16 of UTF-8 bytes, leniently: a broken sequence yields what its bytes spell, never fails.
std::u16string fromUtf8(std::string_view bytes);

// Tokens in order, inside the text, without overlap, gaps of the server's six blanks only,
// texts and `lowered` consistent with the slices they come from.
std::string checkTokens(std::u16string_view text);

// Statements are slices of the text in order with trimmed ends; start lines agree with them
// and with the UTF-8 scan.
std::string checkSplit(std::u16string_view text);

// Statement ranges stay inside the text, hold their cursor, end at semicolons and never overlap.
std::string checkStatementRanges(std::u16string_view text, Cursors cursors);

// Masking keeps the length and every unit outside strings and comments, and leaves the other
// tokens as they were.
std::string checkMask(std::u16string_view text);

// Markers and marker contexts point at real markers inside the text.
std::string checkParameters(std::u16string_view text, Cursors cursors);

// Formatting keeps every token in order; only layout and the case of upper-cased keywords
// change. Tokens the server reads as one stay touching, no others come to touch so, and two
// strings keep a line break between them exactly when they had one (the server joins them).
std::string checkFormat(std::u16string_view text);

// Highlights follow the tokens and never overlap.
std::string checkHighlights(std::u16string_view text);

// Every check above, the first failure first.
std::string checkAll(std::u16string_view text, Cursors cursors);

// Tokens of every statement, with the top-level semicolons between them left out, are the
// tokens of the whole text, and no statement splits again: holds for well-formed SQL (the
// shipped corpus), not for arbitrary input.
std::string checkSplitKeepsTokens(std::u16string_view text);

} // namespace WendriftSQL::testing
