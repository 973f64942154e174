#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "records/CellOutput.h"
#include "results/AnalysisEngine.h"

namespace Wendrift {

// "cell_<ordinal>_query_<n>_results" in a notebook, "query_<n>_results" in a query tab.
QString resultTableName(std::int64_t ordinal, std::int64_t statement, bool isNotebook);
// The leading run of letters after spaces, tabs, carriage returns and line feeds, upper-cased;
// "SQL" when there is none.
QString statementKeyword(const QString& sql);
// The statements of a SQL text in text order.
QStringList splitStatements(const QString& sql);

// Ascending by statement index; metas with equal indexes keep their order.
QList<AnalysisEngine::ResultMeta> resultMetasInStatementOrder(QList<AnalysisEngine::ResultMeta> metas);
// Ascending by index; results with equal indexes keep their order.
QList<StatementResult> statementResultsInOrder(QList<StatementResult> results);
// One entry per cell id, each list in the order given.
QHash<QString, QList<AnalysisEngine::ResultMeta>> resultMetasByCell(const QList<AnalysisEngine::ResultMeta>& metas);
// The numbers k with 1 <= k <= count.
QSet<std::int64_t> statementNumbersWithin(const QSet<std::int64_t>& numbers, std::int64_t count);

// The text in the formatter's layout; unchanged when it cannot be read.
QString formatSQLText(const QString& sql);
// Whether the texts differ only in layout and comments.
bool sqlEquivalent(const QString& lhs, const QString& rhs);

}  // namespace Wendrift
