#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include <WendriftKit/Task.h>

#include "records/QueryResult.h"
#include "records/DatabaseInfo.h"
#include "records/SchemaTable.h"

namespace Wendrift {

// The catalog queries of one session: the tables of `public` with their columns, indexes,
// foreign keys, sizes and partition trees, and the server's facts. Rows arrive as display text
// ("NULL" for SQL NULL).
//
// Threads: the caller's task; the queries run one after the other through `query`, the table sizes
// beside them through `SideQuery` where one is given.
namespace PostgresCatalog {

// Runs one statement: SQL text, row cap, uncapped.
using Query = std::function<WendriftKit::Task<QueryResult>(QString, int, bool)>;

// Runs one uncapped statement on a session of its own, or gives std::nullopt without running it
// when no such session is to be had.
using SideQuery = std::function<WendriftKit::Task<std::optional<QueryResult>>(QString)>;

// The six queries; the columns, sizes and indexes queries' failures are thrown, the other three
// count as empty results. The sizes run through `side` while the others run through `query`, or
// through `query` after them when `side` is empty or has no session. Tables in table-name order;
// partitions only inside their parents. `serverVersionNumber` is the session's (0: asked first).
WendriftKit::Task<QList<SchemaTable>> fetchSchema(Query query, SideQuery side = {}, int serverVersionNumber = 0);
// Server version, extensions and database size (failures thrown), role and functions (a failure
// leaves them absent).
WendriftKit::Task<DatabaseInfo> fetchInfo(Query query);
// The tables as fetchSchema gives them and the server's facts as fetchInfo does, on the same
// session: the facts' queries run through `query` while the sizes still run through `side`, or
// after the sizes when there is no side session. A failure of the facts leaves `info` absent and
// the tables loaded; the tables' failures are thrown as fetchSchema throws them.
struct SchemaAndInfo {
  QList<SchemaTable> tables;
  std::optional<DatabaseInfo> info;
};
WendriftKit::Task<SchemaAndInfo> fetchSchemaAndInfo(Query query, SideQuery side = {}, int serverVersionNumber = 0);

// The tables from the six results (each possibly empty; a table without a sizes row has no size).
QList<SchemaTable> parseSchema(const QueryResult& columns, const QueryResult& sizes, const QueryResult& indexes,
                               const QueryResult& foreignKeys, const QueryResult& forest,
                               const QueryResult& partitionIndexes);
// What fetchSchema sends to a server of `serverVersionNumber` (server_version_num), in its order
// on the main session; the sizes query, which runs on the side session, is `sizes`. A client that
// wants the same facts bare sends these.
struct SchemaQueries {
  QList<QString> main;
  QString sizes;
};
SchemaQueries schemaQueries(int serverVersionNumber);
// RANGE, LIST or HASH from a partition key definition: the text up to the first blank or "(",
// upper-cased.
QString partitionStrategy(const QString& keyDefinition);

}  // namespace PostgresCatalog

}  // namespace Wendrift
