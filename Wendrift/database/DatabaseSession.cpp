#include "database/DatabaseSession.h"

#include <optional>

#include "database/DBError.h"

namespace Wendrift {

WendriftKit::Task<QList<QueryResult>> DatabaseSession::runTogether(QList<OwnStatement> statements) {
  QList<QueryResult> results;
  for (OwnStatement& statement : statements) {
    const bool gate = statement.gate;
    std::optional<DBError> closed;
    QString sql = statement.preparedAs.isEmpty()
                      ? std::move(statement.sql)
                      : QStringLiteral("PREPARE ") + statement.preparedAs + QStringLiteral(" AS ") + statement.sql;
    try {
      results.append(co_await run(std::move(sql), std::move(statement.binds), nullptr));
    } catch (const DBError& error) {
      if (!gate || error.sqlState().isEmpty()) throw;
      closed = DBError::closedGate(error.text(), error.sqlState());
    }
    if (closed) throw *closed;
  }
  co_return results;
}

namespace {

DBError cannotDescribe() {
  return DBError::connection(QStringLiteral("This database session cannot describe a statement before it runs it."));
}

}  // namespace

WendriftKit::Task<DatabaseSession::StreamSummary> DatabaseSession::streamShaped(QString sql, StatementShape shape,
                                                                                ResultSink* sink) {
  (void)sql;
  (void)shape;
  if (sink) co_await sink->abort();
  throw cannotDescribe();
}

WendriftKit::Task<QueryResult> DatabaseSession::queryShaped(QString sql, StatementShape shape, int rowCap) {
  (void)sql;
  (void)shape;
  (void)rowCap;
  throw cannotDescribe();
  co_return QueryResult();
}

}  // namespace Wendrift
