#pragma once

#include <QList>
#include <QString>

#include <functional>

#include <WendriftKit/Task.h>

#include "records/QueryResult.h"
#include "records/DatabaseInfo.h"
#include "records/SchemaTable.h"

namespace Wendrift {

// The catalog queries of one session: the tables of `public` with their columns, indexes,
// foreign keys, sizes and partition trees, and the server's facts. Rows arrive as display text
// ("NULL" for SQL NULL).
//
// Threads: the caller's task; the queries run one after the other through `query`.
namespace PostgresCatalog {

// Runs one statement: SQL text, row cap, uncapped.
using Query = std::function<WendriftKit::Task<QueryResult>(QString, int, bool)>;

// The five queries; the columns and indexes queries' failures are thrown, the other three count
// as empty results. Tables in table-name order; partitions only inside their parents.
WendriftKit::Task<QList<SchemaTable>> fetchSchema(Query query);
// Server version, extensions and database size (failures thrown), role and functions (a failure
// leaves them absent).
WendriftKit::Task<DatabaseInfo> fetchInfo(Query query);

// The tables from the five results (each possibly empty).
QList<SchemaTable> parseSchema(const QueryResult& columns, const QueryResult& indexes, const QueryResult& foreignKeys,
                               const QueryResult& forest, const QueryResult& partitionIndexes);
// RANGE, LIST or HASH from a partition key definition: the text up to the first blank or "(",
// upper-cased.
QString partitionStrategy(const QString& keyDefinition);

}  // namespace PostgresCatalog

}  // namespace Wendrift
