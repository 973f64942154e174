#include "documents/run/DocumentEngine.h"

#include "documents/run/RunNames.h"
#include "results/AnalysisEngine.h"

namespace Wendrift::DocumentEngine {

WendriftKit::Task<std::exception_ptr> attempt(std::shared_ptr<AnalysisEngine> engine,
                                              Work work) {
  if (!engine) co_return nullptr;
  std::exception_ptr failure;
  auto job = [&] {
    try {
      work(*engine);
    } catch (...) {
      failure = std::current_exception();
    }
  };
  try {
    co_await engine->executor().run(job, WendriftKit::RunPolicy::runRegardless);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return failure;
}

WendriftKit::Task<void> call(std::shared_ptr<AnalysisEngine> engine, Work work) {
  co_await attempt(std::move(engine), std::move(work));
}

WendriftKit::Task<void> dropTable(std::shared_ptr<AnalysisEngine> engine, QString table) {
  Work work = [table](AnalysisEngine& e) { e.dropTableIfExists(table); };
  co_await attempt(std::move(engine), work);
}

WendriftKit::Task<void> dropTables(std::map<std::int64_t, QString> staged, std::shared_ptr<AnalysisEngine> engine) {
  if (!engine) co_return;
  for (const auto& entry : staged) co_await dropTable(engine, entry.second);
}

WendriftKit::Task<CellOutput> savedResultsOutput(std::shared_ptr<AnalysisEngine> engine, QString cellID) {
  QList<StatementResult> statements;
  Work read = [&statements, cellID](AnalysisEngine& e) {
    QList<AnalysisEngine::ResultMeta> metas;
    for (const auto& meta : e.resultMetas())
      if (meta.cellID == cellID) metas.append(meta);
    for (const auto& row : resultMetasInStatementOrder(metas)) {
      QString quoted = row.tableName;
      quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
      QueryResult probe;
      try {
        probe = e.query(QStringLiteral("SELECT * FROM \"") + quoted + QStringLiteral("\" LIMIT 0"), 2000);
      } catch (...) {
        continue;
      }
      StatementResult statement;
      statement.index = row.statementIndex;
      probe.duration = row.durationMS.value_or(0) / 1000.0;
      probe.totalRows = row.rowCount.value_or(0);
      statement.result = probe;
      if (row.durationMS) statement.duration = *row.durationMS / 1000.0;
      statement.tableName = row.tableName;
      statement.kind = statementKeyword(row.sql);
      statements.append(statement);
    }
  };
  if (co_await attempt(engine, read)) statements.clear();
  CellOutput output;
  for (const StatementResult& statement : statements) {
    if (statement.result) output.result = statement.result;
    if (statement.duration) output.duration = output.duration.value_or(0) + *statement.duration;
    if (statement.tableName) output.tableName = statement.tableName;
  }
  output.statements = statements;
  co_return output;
}

}  // namespace Wendrift::DocumentEngine
