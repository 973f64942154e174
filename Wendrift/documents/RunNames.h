#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace Wendrift {

// "cell_<ordinal>_query_<n>_results" in a notebook, "query_<n>_results" in a query tab.
QString resultTableName(std::int64_t ordinal, std::int64_t statement, bool isNotebook);
// The leading run of letters after spaces, tabs, carriage returns and line feeds, upper-cased;
// "SQL" when there is none.
QString statementKeyword(const QString& sql);
// The statements of a SQL text in text order.
QStringList splitStatements(const QString& sql);

// The text in the formatter's layout; unchanged when it cannot be read.
QString formatSQLText(const QString& sql);
// Whether the texts differ only in layout and comments.
bool sqlEquivalent(const QString& lhs, const QString& rhs);

}  // namespace Wendrift
