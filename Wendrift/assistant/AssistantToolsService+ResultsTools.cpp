// The assistant's tools over the tab's assistant engine: its own DuckDB database, apart from the
// user's server. Its external access, extensions and configuration are locked when it opens, so
// the model's SQL reaches no file, network or setting outside it.

#include <QPointer>

#include <WendriftAI/ErrorText.h>
#include <WendriftKit/TextUtilities.h>

#include "assistant/AssistantReplyLimits.h"
#include "assistant/AssistantToolsService.h"
#include "query/AssistantRunSummary.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "results/ResultSQL.h"

namespace Wendrift {

namespace {

const QString kNoEngine = QStringLiteral("The local results engine isn't available for this tab.");
const QString kEngineError = QStringLiteral("Results-engine error (DuckDB): ");

struct EngineAnswer {
  std::optional<QueryResult> result;
  std::exception_ptr error;
};

// `query` with a cap on the engine's executor; the failure is kept, never thrown.
WendriftKit::Task<EngineAnswer> cappedQuery(std::shared_ptr<AnalysisEngine> engine, QString sql, std::int64_t cap) {
  AnalysisEngine* raw = engine.get();
  const QString* text = &sql;
  EngineAnswer answer;
  try {
    auto job = [raw, text, cap] { return raw->query(*text, cap); };
    answer.result = co_await raw->executor().run(std::move(job));
  } catch (...) {
    answer.error = std::current_exception();
  }
  co_return answer;
}

bool isResultTableName(const QString& name) {
  return std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c.isLetterOrNumber() || c == u'_'; });
}

}  // namespace

WendriftKit::Task<QString> AssistantToolsService::queryResultsTool(QString sql, QString tabID, QString chatID) {
  Q_UNUSED(chatID);
  QPointer<AssistantToolsService> self(this);
  const std::shared_ptr<AnalysisEngine> engine = co_await m_analysisStore.aiEngineForTab(tabID);
  if (!self) co_return QString();
  if (!engine) co_return kNoEngine;
  const QString statement = ResultSQL::trimmedStatement(sql);
  EngineAnswer answer = co_await cappedQuery(engine, statement, 2000);
  if (!answer.result) {
    // Commands cannot stand as a subquery: run them once as they are.
    AnalysisEngine* raw = engine.get();
    const QString* text = &statement;
    try {
      auto job = [raw, text] { raw->execute(*text); };
      co_await raw->executor().run(std::move(job));
      answer.result = QueryResult::empty();
    } catch (...) {
      co_return kEngineError + WendriftAI::userMessage(std::current_exception());
    }
  }
  if (!self) co_return QString();
  CellOutput output;
  if (answer.result->columns.isEmpty()) {
    output.message = QStringLiteral("executed (no result set)");
  } else {
    output.result = *answer.result;
    // The assistant's results keep rows of up to 4 MB; its replies stay bounded all the same.
    AssistantReplyLimits::capRows(output.result->rows);
  }
  const bool rowsVisible = toolCapabilities(tabID).runQueries;
  co_return AssistantReplyLimits::cappedReply(
      AssistantRunSummary::text({output, QStringLiteral("The results query"), rowsVisible}));
}

WendriftKit::Task<QString> AssistantToolsService::listResultsTablesTool(QString tabID) {
  QPointer<AssistantToolsService> self(this);
  const std::shared_ptr<AnalysisEngine> engine = co_await m_analysisStore.aiEngineForTab(tabID);
  if (!self) co_return QString();
  if (!engine) co_return kNoEngine;
  AnalysisEngine* raw = engine.get();
  try {
    auto job = [raw] { raw->ensureResultsRegistry(); };
    co_await raw->executor().run(std::move(job));
  } catch (...) {
    co_return kEngineError + WendriftAI::userMessage(std::current_exception());
  }
  const QString registry = QStringLiteral("__results");
  const QString listing =
      QStringLiteral("SELECT t.table_name,\n       t.estimated_size,\n       t.column_count,\n       COALESCE(m.sql, '') "
                     "AS origin_sql\nFROM duckdb_tables() t\nLEFT JOIN ") +
      registry + QStringLiteral(" m ON m.table_name = t.table_name\nWHERE t.schema_name = 'main'\n  AND t.table_name <> '") +
      registry + QStringLiteral("'\n  AND NOT ends_with(t.table_name, '__s')\nORDER BY t.table_name");
  const EngineAnswer answer = co_await cappedQuery(engine, listing, 500);
  if (!answer.result) co_return kEngineError + WendriftAI::userMessage(answer.error);
  if (answer.result->rows.isEmpty()) co_return QStringLiteral("No result tables yet — run_query materializes each result into one.");
  QStringList lines;
  for (const QStringList& row : answer.result->rows) {
    QString line = row.value(0) + QStringLiteral(" (~") + row.value(1) + QStringLiteral(" rows, ") + row.value(2) +
                   QStringLiteral(" cols)");
    const QString origin = row.value(3);
    if (!origin.isEmpty() && origin != u"NULL")
      line += QStringLiteral(" — from: ") + WendriftKit::graphemePrefix(origin, 90);
    lines.append(line);
  }
  co_return QStringLiteral("Local results engine (DuckDB) tables:\n") + lines.join(u'\n');
}

WendriftKit::Task<QString> AssistantToolsService::describeResultsTableTool(QStringList tables, QString tabID) {
  if (tables.isEmpty()) co_return QStringLiteral("Specify one or more result-table names (see list_results_tables).");
  QPointer<AssistantToolsService> self(this);
  const std::shared_ptr<AnalysisEngine> engine = co_await m_analysisStore.aiEngineForTab(tabID);
  if (!self) co_return QString();
  if (!engine) co_return kNoEngine;
  QStringList sections;
  for (const QString& name : std::as_const(tables)) {
    if (!isResultTableName(name)) {
      sections.append(name + QStringLiteral(": not a result-table name."));
      continue;
    }
    const EngineAnswer answer = co_await cappedQuery(engine, QStringLiteral("DESCRIBE \"") + name + u'"', 500);
    if (!answer.result) {
      sections.append(name + QStringLiteral(": ") + WendriftAI::userMessage(answer.error));
      continue;
    }
    QStringList lines{name};
    for (const QStringList& row : answer.result->rows)
      lines.append(QStringLiteral("  ") + row.value(0) + u' ' + row.value(1));
    sections.append(lines.join(u'\n'));
  }
  co_return sections.join(QStringLiteral("\n\n"));
}

}  // namespace Wendrift
