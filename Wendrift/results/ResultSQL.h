#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include "records/ResultGridTypes.h"

// Pure helpers that build the SQL text the results engine sends to DuckDB. Names always go
// through `ident`, text values through `lit`; nothing else is escaped. No database is touched.
namespace Wendrift::ResultSQL {

// x as a quoted identifier: double quotes, inner double quotes doubled.
QString ident(const QString& name);
// x as a quoted text literal: single quotes, inner single quotes doubled.
QString lit(const QString& text);
// An integer in decimal, no grouping.
QString num(std::int64_t n);

// The statement without surrounding blanks and without trailing semicolons (each removed with
// the blanks around it); semicolons inside stay.
QString trimmedStatement(const QString& sql);
// Each text as a quoted literal, in the list's order (a set's own order).
QStringList sqlLiteralList(const QStringList& texts);
QStringList sqlLiteralList(const QSet<QString>& texts);
// The mebibyte count a limit is written with: 1 below 1 MiB, else the whole MiB count.
std::int64_t limitMebibytes(std::int64_t bytes);
// "SET <setting> = '<N>MiB';".
QString memoryLimitStatement(const QString& setting, std::int64_t bytes);
// " WHERE (CAST(c AS VARCHAR) LIKE|ILIKE '<pattern>' ESCAPE '\' OR …)", or empty without a
// filter, without text, or when the filter's column is not among `columns`.
QString searchFilterClause(const std::optional<ColumnFilter>& filter, const QStringList& columns);
// The same test of the same rows, without " ESCAPE '\'" when the search text holds none of "\",
// "%", "_" (the pattern then means the same without it): DuckDB turns an escape-free LIKE into a
// prefix, suffix or contains test, several times faster over a large table.
QString plainSearchFilterClause(const std::optional<ColumnFilter>& filter, const QStringList& columns);
// Why a table does not fit one sheet ("1,048,576 rows", "16,385 columns"), rows tested first;
// none when it fits. Numbers use the current locale's digit grouping.
std::optional<QString> excelLimitNotice(std::int64_t rows, std::int64_t columns);

// The column names a result table is created with: unique, with a suffix "_k" where needed.
// Names are compared without regard to ASCII case (DuckDB's own rule), and "rowid" counts as
// taken so that DuckDB's row id stays reachable.
QStringList uniqueColumnNames(const QStringList& names);

// Whether a table name is one of the staging forms the engine's writers use: a run result's
// final name + "__s" + digits, or "ai_result_" + 32 hexadecimal digits + "__s".
bool isStagingTableName(const QString& name);
// Whether the name is a run result's: starts with "cell_" or "query_" and ends with "_results".
bool isRunResultName(const QString& name);

}  // namespace Wendrift::ResultSQL
