#pragma once

#include <WendriftSQL/SQLHighlight.h>
#include <WendriftSQL/SQLLineState.h>
#include <WendriftSQL/SQLWordSet.h>

#include <cstddef>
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

// One long line coloured a piece at a time, without reading all of it at every edit or look.
// It keeps places where the tokenizer can start reading again (marks: step starts, one about
// every `spacing` units, with the brackets open there) and the state the line ends in. A window
// of the line is coloured from the last mark before it. After an edit the line is read again
// from the last mark the edit cannot have moved, and only until the reading meets a later mark
// in the same state: from there on the line reads as before, and so does its end.
//
// Every answer equals highlightLine of the whole line in the same start state. A plain value.
class LineMarks {
public:
    struct Mark {
        std::ptrdiff_t position = 0; // a step start (SQLStatementScanner::TokenStep), in the line
        std::ptrdiff_t stepEnd = 0;  // where that step ends
        int bracketDepth = 0;        // square brackets open before it

        friend bool operator==(const Mark&, const Mark&) = default;
    };

    explicit LineMarks(std::ptrdiff_t spacing = 4096);

    // `removed` units at `at` became `added` units. Nothing is read until update().
    void noteEdit(std::ptrdiff_t at, std::ptrdiff_t removed, std::ptrdiff_t added);
    // Reads what the edits since the last reading can have changed: the whole line the first
    // time, from its start when it now starts in another state. Returns the units read.
    std::ptrdiff_t update(std::u16string_view line, const SQLLineState& start);
    // The state the line ends in, as of the last update().
    const SQLLineState& end() const { return m_end; }
    // The highlights over [from, until) of the line and start state of the last update(), with
    // offsets in the line; a token that crosses either end is cut there.
    std::vector<SQLHighlight> highlights(
        std::u16string_view line, const SQLLineState& start, std::ptrdiff_t from, std::ptrdiff_t until) const;
    const std::vector<Mark>& marks() const { return m_marks; }

private:
    std::ptrdiff_t m_spacing;
    std::vector<Mark> m_marks;
    SQLLineState m_start;
    SQLLineState m_end;
    bool m_read = false;
    // What the edits since the last reading can have changed, in the line as it is now; none
    // while m_dirtyFrom < 0.
    std::ptrdiff_t m_dirtyFrom = -1;
    std::ptrdiff_t m_dirtyTo = -1;
};

} // namespace SQLSyntax

} // namespace WendriftSQL
