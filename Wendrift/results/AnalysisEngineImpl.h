#pragma once

// The engine's state, shared by its .cpp files. Not for other code.

#include <QString>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>

#include <WendriftKit/Executor.h>

#include "results/AnalysisEngine.h"
#include "results/DuckDB.h"

namespace Wendrift {

// One table in ingest: its appender, its column types and what the ingest noticed.
struct IngestState {
  Duck::Appender appender;
  std::vector<DuckColumn> columns;
  QStringList names;
  std::set<int> nanColumns;
  QStringList notices;
};

// The sorted (or filtered) row order of one table, kept on the reader as a temporary table
// whose own row ids are the positions.
struct RowOrder {
  QString table;
  QString key;  // the ORDER BY and WHERE it was made with
  QString orderTable;
  QString stamp;  // the table's catalog identity and size when it was made
  std::int64_t rows = 0;
};

struct AnalysisEngine::Impl {
  AnalysisEngine::Options options;
  QString tempDirectory;

  // Declared before the executors: the executors close (draining their queues) before these go.
  Duck::Database database;
  Duck::Connection connection;        // engine executor only
  Duck::Connection readerConnection;  // reader executor only
  bool readerOpen = false;            // reader executor only
  std::map<QString, IngestState> ingests;  // engine executor only
  std::list<RowOrder> rowOrders;           // reader executor only, newest first
  std::uint64_t nextRowOrder = 0;          // reader executor only

  std::unique_ptr<WendriftKit::SerialExecutor> executor;
  std::unique_ptr<WendriftKit::SerialExecutor> readerExecutor;

  // Reader executor: throws ResultReaderClosed without a connection.
  const Duck::Connection& reader() const {
    if (!readerOpen) throw ResultReaderClosed();
    return readerConnection;
  }
};

// Parses a decimal integer with an optional sign; none for anything else.
std::optional<std::int64_t> parseInteger(const QString& text);

}  // namespace Wendrift
