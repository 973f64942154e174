#pragma once

#include <WendriftSQL/SQLWordSet.h>

#include <string>
#include <string_view>

namespace WendriftSQL {

// Re-layout of SQL text from its tokens: clause keywords start their own lines, list items and
// AND/OR conditions go on indented continuation lines (two spaces a level, at most 16 levels
// deep: deeper lines stand at the 16th, so the output stays linear in the input), subqueries are
// indented one level, keywords are upper-cased, statements are separated by one empty line.
// Every token is written back in order; only the whitespace between tokens and the case of
// upper-cased keywords change, and otherwise never what the server reads: tokens it reads as
// one (an operator run with '*' or '?', B'…', X'…', N'…', U&'…', a number with letters behind
// it) stay touching, pieces of operators never come to touch, a line break between two strings
// (which the server joins into one literal) stays, and the inside of a literal, a quoted name or
// a dollar-quoted body is never touched. The one change on purpose: a quoted name left open at
// the end of the text («SELECT 1 AS "abc») comes back closed, which the server reads as the
// name where it refused the open one. Pure and thread-safe; the word sets are built once per
// process.
namespace SQLFormatter {

// The formatted text. A text holding an unterminated string or an unterminated block comment
// comes back unchanged; a text without tokens comes back empty. Never fails.
std::u16string format(std::u16string_view text);

// The lower-case word sets that steer the layout.
const SQLWordSet& clauseKeywords();     // start a clause line (15)
const SQLWordSet& joinWords();          // may form a join phrase (8)
const SQLWordSet& contextKeywords();    // clause keywords plus into, on, using, join
const SQLWordSet& parenSpaceKeywords(); // a "(" after these gets a space (33)
const SQLWordSet& upperCaseKeywords();  // written in upper case (81)
const SQLWordSet& subqueryStarters();   // a "(" before these opens a subquery (3)

} // namespace SQLFormatter

} // namespace WendriftSQL
