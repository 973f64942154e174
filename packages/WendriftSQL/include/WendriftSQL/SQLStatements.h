#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace WendriftSQL {

// Splitting a script into its statements at top-level semicolons: those outside literals,
// comments and parentheses, and outside the BEGIN ATOMIC … END body of a CREATE statement (a
// function with a SQL-standard body); a plain "BEGIN; …; END;" transaction is still cut at
// each semicolon. An unclosed "(" runs to the end of the text, as psql reads it. split() and
// startLines() are answered from two process-wide caches keyed by the whole text (at most
// nine entries each, each behind its own lock; a tenth distinct text empties the cache
// first). All functions may be called from any thread; split() and startLines() serialise on
// their cache's lock, scan included.
namespace SQLStatements {

// One statement of a scanned text: [start, end) in the scanned units (UTF-8 bytes for scan()),
// from its first to behind its last unit that is not ASCII whitespace (space, 9–13). Comments
// belong to the statement; the terminating semicolon does not. startLine counts from 1.
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
    std::int64_t startLine = 1;

    friend bool operator==(const Span&, const Span&) = default;
};

// The statement texts in order. Statements that are only whitespace are left out; a segment
// holding only a comment is a statement. Each text is a slice of the input.
std::vector<std::u16string> split(std::u16string_view text);

// The line on which each statement of split(text) begins, same order and length.
std::vector<std::int64_t> startLines(std::u16string_view text);

// The spans of the statements of a UTF-8 text; not cached. split() and startLines() apply the
// same rules to the UTF-16 units directly, treating every unit above 0x7F as a UTF-8 byte of
// 0x80 or above would be treated, so their results agree with this scan.
std::vector<Span> scan(std::string_view utf8);

// The same spans over a UTF-16 text, in UTF-16 units; not cached.
std::vector<Span> scan(std::u16string_view text);

// The number of entries in each cache, for diagnostics and tests.
std::size_t splitCacheSize();
std::size_t startLinesCacheSize();

} // namespace SQLStatements

} // namespace WendriftSQL
