#pragma once

#include <WendriftSQL/SQLHighlight.h>
#include <WendriftSQL/SQLLineState.h>
#include <WendriftSQL/SQLWordSet.h>

#include <string_view>
#include <vector>

namespace WendriftSQL {

// Syntax colouring and the reserved words. Pure and thread-safe; the word sets are built once
// per process, safely, on first use, and live until the process ends.
namespace SQLSyntax {

// The 65 reserved words (lower case). A name that is one of them, or that is not a plain
// lower-case identifier, must be double-quoted when it is inserted into SQL.
const SQLWordSet& reservedWords();

// reservedWords() plus every word of SQLCompletionWords::statementKeywords and
// ::expressionKeywords, phrases split at their blanks, lower-cased (86 words).
const SQLWordSet& keywords();

// The names of SQLCompletionWords::builtinFunctions (51 names).
const SQLWordSet& functions();

// One highlight per token that has a role, in token order: identifiers in keywords() are
// keywords, else those in functions() are functions; string, number and comment tokens
// (unterminated ones too) get their role over the whole token; everything else gets nothing.
std::vector<SQLHighlight> highlights(std::u16string_view text);

// The highlights of one line (text without its line feed) that starts in `start`, with offsets
// inside the line, and the state in which the line ends. Colouring a text line by line, each
// line starting in the state the previous one ended in, gives exactly highlights() of the whole
// text cut at the line feeds (a token that spans lines yields one piece per line; empty pieces
// are left out). Never fails.
struct LineHighlights {
    std::vector<SQLHighlight> highlights;
    SQLLineState end;

    friend bool operator==(const LineHighlights&, const LineHighlights&) = default;
};
LineHighlights highlightLine(std::u16string_view line, const SQLLineState& start = {});

} // namespace SQLSyntax

} // namespace WendriftSQL
