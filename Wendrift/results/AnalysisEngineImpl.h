#pragma once

// The engine's state, shared by its .cpp files. Not for other code.

#include <QString>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <WendriftKit/Executor.h>

#include "results/AnalysisEngine.h"
#include "results/DuckDB.h"
#include "results/ResultReader.h"

namespace Wendrift {

// One table in ingest: its appender, its column types and what the ingest noticed.
struct IngestState {
  // The ingest's own connection: its rows after the first batch go in as one transaction of
  // it, which leaves the engine's connection free for other work. Declared before the appender,
  // which must go first.
  Duck::Connection connection;
  bool inTransaction = false;
  // Appends on the engine's connection, inside its caller's transaction: no connection or
  // transaction of its own.
  bool inCallersTransaction = false;
  Duck::Appender appender;
  std::vector<DuckColumn> columns;
  QStringList names;
  std::set<int> nanColumns;
  QStringList notices;
  bool firstBatchFlushed = false;
  std::size_t unflushedRows = 0;   // rows the appender holds
  std::size_t unflushedBytes = 0;  // and their values' bytes
};

struct AnalysisEngine::Impl {
  AnalysisEngine::Options options;
  QString tempDirectory;

  // Declared before the executors: the executors close (draining their queues) before these go.
  Duck::Database database;
  Duck::Connection connection;        // engine executor only
  std::unique_ptr<ResultReader> reader;     // its own executor
  std::map<QString, IngestState> ingests;  // engine executor only
  // The registry was made or checked on this connection and no SQL from outside ran since.
  bool registryReady = false;  // engine executor only
  // The memory and spill probes' own connection: a poll never waits behind an ingest or a
  // commit on the engine executor. Any thread, one at a time.
  std::mutex probeMutex;
  Duck::Connection probe;

  // An ingest or commit failed because the disk (or the file-size limit) had no room. Any thread.
  std::atomic<bool> outOfSpace{false};

  std::unique_ptr<WendriftKit::SerialExecutor> executor;
};

// Parses a decimal integer with an optional sign; none for anything else.
std::optional<std::int64_t> parseInteger(const QString& text);

}  // namespace Wendrift
