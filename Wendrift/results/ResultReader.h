#pragma once

// The second connection of a results engine, on which pages and counts run. Included only by the
// engine's own files (it holds DuckDB handles).

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include <WendriftKit/Executor.h>

#include "results/DuckDB.h"

namespace Wendrift {

// The ordered rows of one table kept as a temporary copy whose own row ids are the positions.
struct RowOrder {
  QString table;
  QString key;  // the ORDER BY and WHERE it was made with
  QString orderTable;
  QString stamp;  // the table's catalog identity and size when it was made
  std::int64_t rows = 0;
};

// Threads: an actor. Everything but `executor()` runs on `executor()`. Every query throws
// ResultReaderClosed once `close` has let go of the connection, DuckDBError on a failure.
class ResultReader {
 public:
  // Opens a connection on the database; with `restrictExternalAccess` also switches external
  // access off on it (a refusal is ignored). Throws DuckDBError.
  ResultReader(const Duck::Database& database, bool restrictExternalAccess);
  ~ResultReader();
  ResultReader(const ResultReader&) = delete;
  ResultReader& operator=(const ResultReader&) = delete;

  WendriftKit::SerialExecutor& executor() { return *m_executor; }

  // The connection; ResultReaderClosed after `close`.
  const Duck::Connection& connection() const;
  void close();

  QStringList columnNames(const QString& sql) const;
  // Every row as texts (NULL as "NULL"); the cells are rendered by DuckDB's cast to VARCHAR.
  QList<QStringList> rows(const QString& sql) const;
  // The first column of the first row as an integer; 0 without one or for NULL.
  std::int64_t scalarInt(const QString& sql) const;

  // Sorted or filtered rows kept for later pages, newest first.
  std::list<RowOrder> rowOrders;
  std::uint64_t nextRowOrder = 0;

 private:
  Duck::Connection m_connection;
  bool m_open = false;
  // Last: closes (draining its queue) before the connection goes.
  std::unique_ptr<WendriftKit::SerialExecutor> m_executor;
};

}  // namespace Wendrift
