#pragma once
#include <set>
#include <string>
#include <string_view>

#include "WendriftSQL/SQLWordSet.h"

namespace WendriftSQL {

// The tables a SQL text reads or writes, for the assistant's query guard. Pure functions; any
// thread; nothing is cached. None of them fails.
namespace SQLRelations {

// The table names found in relation, FROM, INSERT, UPDATE, DELETE, TRUNCATE, COPY and MERGE
// positions of every statement of `text`. A name read where a common table expression of that
// name is in scope is the CTE, not a table: a recursive WITH's CTEs see one another and
// themselves, a plain WITH's CTE sees only those before it (so «WITH orders AS (SELECT … FROM
// orders)» keeps the table orders), schema-qualified names and written tables are never CTEs.
// Unquoted reserved words (LATERAL, FROM, …) and the ROWS of «ROWS FROM (…)» are no tables.
// Names are normalised as tableName does. Parses with tree-sitter; for a statement whose parse
// holds an error or takes a reserved word for a name, the token reading of that statement is
// added (leaving out the tree's names that the tokens read as a CTE or an alias there, or that
// stand where no table can: column definitions, alias columns, CYCLE's path column, window
// names, MERGE's SET and VALUES lists), so a misread statement never loses a table. When the grammar cannot be used, fallbackTables
// answers instead. A text longer than the grammar is given (64 Ki UTF-16 units) is parsed in
// runs of whole statements that fit, and a statement longer than that is read by fallbackTables.
std::set<std::u16string> referencedTables(std::u16string_view text);

// The token-based reading: names after FROM and USING (with comma lists, which go on behind
// a joined item's ON or USING condition: «FROM t1 JOIN t2 ON t1.a = t2.a, secret»), JOIN,
// UPDATE, INTO, TRUNCATE, TABLE and COPY, comments ignored; the USING of a CYCLE clause names
// a column. ONLY, LATERAL and «IF [NOT] EXISTS» in front of
// a name are passed over; functions, ROWS FROM and parenthesised items of a FROM list name no
// table (the statements inside parentheses are read where they stand); the FROM of
// «IS DISTINCT FROM», of a function's arguments (extract, substring, trim) and of COPY names
// none. CTEs are known and scoped as above.
std::set<std::u16string> fallbackTables(std::u16string_view text);

// The table part of a name as PostgreSQL resolves it: the last dot-separated part (a dot
// inside double quotes belongs to the name), unquoted names with their ASCII letters
// lower-cased (ÄBC is Äbc, as the server folds it), quoted names unquoted with their case
// kept. Empty when nothing is left. (referencedTables and fallbackTables also decode a
// U&"…" [UESCAPE 'c'] name before they compare or report it.)
std::u16string tableName(std::u16string_view name);

// The 24 words the fallback never takes for a table name or an alias.
const SQLWordSet& stopWords();

}  // namespace SQLRelations

}  // namespace WendriftSQL
