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
  using Closed = ResultReaderClosed;

  // Three parallel columns of a result: a text, a number (NULL or not a number: none) and a
  // text; a column not asked for is absent.
  struct TextNumberTextRows {
    std::optional<QStringList> first;
    std::optional<std::vector<std::optional<double>>> numbers;
    std::optional<QStringList> second;
  };

  // Opens a connection on the database. With `restrictExternalAccess` it also switches external
  // access off and then makes sure it is off: a refused switch is fine when the setting already
  // was off (a locked configuration), otherwise the reader is not made. Throws DuckDBError.
  ResultReader(const Duck::Database& database, bool restrictExternalAccess);
  ~ResultReader();
  ResultReader(const ResultReader&) = delete;
  ResultReader& operator=(const ResultReader&) = delete;

  WendriftKit::SerialExecutor& executor() { return *m_executor; }

  // The connection; ResultReaderClosed after `close`.
  const Duck::Connection& connection() const;
  void close();

  QStringList columnNames(const QString& sql) const;
  // Every row as texts (NULL as "NULL"). VARCHAR results (callers cast in SQL) are read chunk
  // by chunk from their vectors; other columns are rendered by DuckDB's cast to VARCHAR.
  QList<QStringList> rows(const QString& sql) const;
  // The rows of a result whose first column is a BIGINT key and whose others are VARCHAR, in
  // ascending key order, without the key. A row id range needs no ORDER BY this way: DuckDB
  // returns a scan in row id order, and sorting the few rows here when it did not costs less
  // than DuckDB's sort, whose setup outweighs a page's own read.
  QList<QStringList> rowsInKeyOrder(const QString& sql) const;
  // The first column of the first row as an integer; 0 without one or for NULL.
  std::int64_t scalarInt(const QString& sql) const;
  // The columns at the three positions (negative: not wanted), one entry per row each. The
  // number column is read as a number (its SQL casts with TRY_CAST to DOUBLE). Equal texts of
  // both text columns share one string.
  TextNumberTextRows textNumberTextRows(const QString& sql, int firstText, int number, int secondText) const;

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
