#pragma once
#include <set>
#include <string>
#include <string_view>

#include "WendriftSQL/SQLWordSet.h"

namespace WendriftSQL {

// The tables a SQL text reads or writes, for the assistant's query guard. Pure functions; any
// thread; nothing is cached. None of them fails.
namespace SQLRelations {

// The table names found in relation, FROM, INSERT and TRUNCATE positions of every statement
// of `text`, minus the names of common table expressions the text defines (a CTE whose body
// reads a table of its own name keeps that table). Names are normalised as tableName does.
// Parses with tree-sitter; when the grammar cannot be used, fallbackTables answers instead.
std::set<std::u16string> referencedTables(std::u16string_view text);

// The token-based reading: names after FROM (with comma lists), JOIN, UPDATE and INTO,
// comments ignored. Knows nothing of CTEs.
std::set<std::u16string> fallbackTables(std::u16string_view text);

// The table part of a name as PostgreSQL resolves it: the last dot-separated part (a dot
// inside double quotes belongs to the name), unquoted names lower-cased, quoted names
// unquoted with their case kept. Empty when nothing is left.
std::u16string tableName(std::u16string_view name);

// The 24 words the fallback never takes for a table name or an alias.
const SQLWordSet& stopWords();

}  // namespace SQLRelations

}  // namespace WendriftSQL
