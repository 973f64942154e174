#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <WendriftKit/Task.h>

#include "records/DuckTypes.h"
#include "records/QueryResult.h"
#include "records/DatabaseInfo.h"
#include "records/SchemaTable.h"

namespace Wendrift {

class DatabaseSession;

// The catalog queries of one session: the tables of `public` with their columns, indexes,
// foreign keys, sizes and partition trees, and the server's facts. Every cell reads as its display
// text would ("NULL" for SQL NULL).
//
// Threads: the caller's task; the queries run one after the other through `query` (the tables'
// statements through `rows`), the table sizes beside them through `SideQuery` where one is given.
namespace PostgresCatalog {

// The rows of one catalog statement as the driver reads them for a sink: texts as their UTF-8,
// integers and booleans as values, NULL apart. The parsers make strings of the cells they keep
// only; display rows made one of every cell, some two million for a schema of 10,000 tables. A
// cell reads as its display text: NULL as "NULL", a boolean as "true" or "false", an integer as
// its decimal text. The catalog's statements give texts, integers and booleans only; a cell of
// another kind reads as empty text.
class CatalogRows {
 public:
  CatalogRows() = default;
  CatalogRows(QStringList columns, std::vector<DuckBatch> batches);

  const QStringList& columns() const { return m_columns; }
  // The place of the column of that name (the later one of a repeated name), or -1: a column that
  // is not there reads as empty text.
  int column(QLatin1StringView name) const;
  qsizetype size() const { return m_size; }

  // One row of one batch, valid while the rows are.
  class Row {
   public:
    Row(const DuckBatch& batch, std::size_t row) : m_batch(batch), m_row(row) {}
    bool isNull(int column) const;
    // The display text.
    QString text(int column) const;
    // The UTF-8 of a text cell as held ("NULL" for NULL; empty for a missing column or a cell of
    // another kind): for comparing and keying without making a string.
    std::string_view utf8(int column) const;
    // The cell read as a base-10 signed integer (an optional sign and digits only, no overflow);
    // 0 when it is none.
    std::int64_t integer(int column) const;
    // Whether the cell reads "true".
    bool boolean(int column) const;
    // The display text, or empty text for NULL and for the text "NULL".
    QString nullable(int column) const;

   private:
    const DuckBatch::Column* at(int column) const;
    const DuckBatch& m_batch;
    std::size_t m_row;
  };

  template <class F>
  void forEach(F&& each) const {
    if (!m_batches) return;
    for (const DuckBatch& batch : *m_batches)
      for (std::size_t row = 0; row < batch.size(); ++row) each(Row(batch, row));
  }

 private:
  QStringList m_columns;
  // Shared: the rows pass through several tasks' results, and a copy of the batches would copy
  // every text.
  std::shared_ptr<const std::vector<DuckBatch>> m_batches;
  qsizetype m_size = 0;
};

// Runs one statement: SQL text, row cap, uncapped.
using Query = std::function<WendriftKit::Task<QueryResult>(QString, int, bool)>;

// Runs one uncapped statement and gives all its rows as read.
using RowsQuery = std::function<WendriftKit::Task<CatalogRows>(QString)>;

// Runs one uncapped statement on a session of its own, or gives std::nullopt without running it
// when no such session is to be had.
using SideQuery = std::function<WendriftKit::Task<std::optional<CatalogRows>>(QString)>;

// Every row of `sql` run on `session`, streamed into typed batches: no display text is made.
WendriftKit::Task<CatalogRows> readRows(std::shared_ptr<DatabaseSession> session, QString sql);

// The six queries; the columns, sizes and indexes queries' failures are thrown, the other three
// count as empty results. The sizes run through `side` while the others run through `rows`, or
// through `rows` after them when `side` is empty or has no session. Tables in table-name order;
// partitions only inside their parents. `serverVersionNumber` is the session's (0: asked first,
// through `query`).
WendriftKit::Task<QList<SchemaTable>> fetchSchema(Query query, SideQuery side, int serverVersionNumber,
                                                  RowsQuery rows);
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
WendriftKit::Task<SchemaAndInfo> fetchSchemaAndInfo(Query query, SideQuery side, int serverVersionNumber,
                                                   RowsQuery rows);

// The tables from the six results (each possibly empty; a table without a sizes row has no size).
QList<SchemaTable> parseSchema(const CatalogRows& columns, const CatalogRows& sizes, const CatalogRows& indexes,
                               const CatalogRows& foreignKeys, const CatalogRows& forest,
                               const CatalogRows& partitionIndexes);
// What fetchSchema sends to a server of `serverVersionNumber` (server_version_num), in its order
// on the main session; the sizes query, which runs on the side session, is `sizes`. A client that
// wants the same facts bare sends these.
struct SchemaQueries {
  QList<QString> main;
  QString sizes;
};
SchemaQueries schemaQueries(int serverVersionNumber);
// What fetchInfo sends, in its order: version, extensions, database size, role, functions.
struct InfoQueries {
  QString version, extensions, size, role, functions;
  QList<QString> all() const { return {version, extensions, size, role, functions}; }
};
InfoQueries infoQueries();
// RANGE, LIST or HASH from a partition key definition: the text up to the first blank or "(",
// upper-cased.
QString partitionStrategy(const QString& keyDefinition);

}  // namespace PostgresCatalog

}  // namespace Wendrift
