#include "results/ResultReader.h"

#include "results/AnalysisEngineImpl.h"

namespace Wendrift {

ResultReader::ResultReader(const Duck::Database& database, bool restrictExternalAccess)
    : m_connection(Duck::Connection::open(database)), m_open(true) {
  if (restrictExternalAccess) m_connection.tryExecute(QStringLiteral("SET enable_external_access = false;"));
  m_executor = std::make_unique<WendriftKit::SerialExecutor>("duckdb-reader");
}

ResultReader::~ResultReader() { m_executor->close(); }

const Duck::Connection& ResultReader::connection() const {
  if (!m_open) throw ResultReaderClosed();
  return m_connection;
}

void ResultReader::close() {
  rowOrders.clear();
  m_open = false;
  m_connection.reset();
}

QStringList ResultReader::columnNames(const QString& sql) const { return connection().query(sql).columnNames(); }

QList<QStringList> ResultReader::rows(const QString& sql) const {
  Duck::Result result = connection().query(sql);
  QList<QStringList> rows;
  for (Duck::TextRow& row : result.renderedRows()) {
    QStringList cells;
    cells.reserve(qsizetype(row.size()));
    for (auto& cell : row) cells.append(cell ? std::move(*cell) : QStringLiteral("NULL"));
    rows.append(std::move(cells));
  }
  return rows;
}

std::int64_t ResultReader::scalarInt(const QString& sql) const {
  Duck::Result result = connection().query(sql);
  if (duckdb_column_count(result.raw()) == 0 || duckdb_row_count(result.raw()) == 0) return 0;
  if (duckdb_value_is_null(result.raw(), 0, 0)) return 0;
  return duckdb_value_int64(result.raw(), 0, 0);
}

}  // namespace Wendrift
