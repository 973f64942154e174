#include "database/DatabaseSession.h"

namespace Wendrift {

WendriftKit::Task<QList<QueryResult>> DatabaseSession::runTogether(QList<OwnStatement> statements) {
  QList<QueryResult> results;
  for (OwnStatement& statement : statements)
    results.append(co_await run(std::move(statement.sql), std::move(statement.binds), nullptr));
  co_return results;
}

}  // namespace Wendrift
