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
#include <utility>

#include <WendriftKit/Executor.h>

#include "results/AnalysisEngine.h"
#include "results/DuckDB.h"
#include "results/IngestFeed.h"
#include "results/ResultReader.h"

namespace Wendrift {

// Who keeps the engine's work on one thread (streamed ingests, runs of cells), and its thread
// count before the first of them, to be put back when the last ends. Engine executor only.
struct OneThreadHolds {
  int holders = 0;
  QString threads;  // empty when it could not be read or set
};

// Takes a share in keeping the engine on one thread (the first share sets it), and gives it back
// (the last puts the count back). A locked configuration refuses the setting: the work then runs
// on the engine's threads as before. Engine executor only.
void holdOneThread(OneThreadHolds& holds, const Duck::Connection& connection);
void releaseOneThread(OneThreadHolds& holds, const Duck::Connection& connection);

// What the streamed ingests running on an engine changed of its settings, to be restored when
// the last of them ends. Engine executor only.
struct LightIngests {
  int holders = 0;
  OneThreadHolds* oneThread = nullptr;  // the engine's
  // A file's engine keeps its buffer pool at kStreamingPoolBytes while one streams: the ingest
  // writes its blocks to the file and never reads them back, so a pool as large as the user's
  // ceiling only keeps in memory what the file already holds (a 10M-row cell grew the app by
  // 1.6 GiB at a 4 GiB ceiling). The ceiling (`ceilingBytes`, 0 for DuckDB's default) comes back
  // when the last stream ends. An engine in memory has no file to write to: its pool is its
  // storage, and it keeps the ceiling.
  bool capsPool = false;
  std::int64_t ceilingBytes = 0;
  // DuckDB keeps a long text in one block of its own size, which the pool must be able to pin
  // beside its other work: below that, storing the value fails, and so does every checkpoint of
  // the file once it holds one (which DuckDB takes as fatal). The pool stays at least this large
  // from the first such value on (see raisePoolForValues).
  std::int64_t valueFloorBytes = 0;
};

// The pool limit that stands while `light` holds a stream: the ceiling, or the streaming pool
// under it; and the statement that sets a pool limit (0: DuckDB's default), never below `light`'s
// value floor. Engine executor only.
std::int64_t streamingPoolLimit(const LightIngests& light);
void applyPoolLimit(const Duck::Connection& connection, const LightIngests& light, std::int64_t bytes);

// A streamed ingest's share in keeping the engine's string compression off and its work on one
// thread. Engine executor only.
class LightCompressionHold {
 public:
  LightCompressionHold() = default;
  LightCompressionHold(LightIngests& light, const Duck::Connection& connection);
  LightCompressionHold(LightCompressionHold&& other) noexcept
      : m_light(std::exchange(other.m_light, nullptr)), m_connection(other.m_connection) {}
  LightCompressionHold& operator=(LightCompressionHold&& other) noexcept {
    std::swap(m_light, other.m_light);
    std::swap(m_connection, other.m_connection);
    return *this;
  }
  LightCompressionHold(const LightCompressionHold&) = delete;
  ~LightCompressionHold();

 private:
  LightIngests* m_light = nullptr;
  const Duck::Connection* m_connection = nullptr;
};

// One table in ingest: its appender, its column types and what the ingest noticed.
struct IngestState {
  // Declared first, so that it goes last: the rows are committed (or rolled back) by then.
  LightCompressionHold lightCompression;
  // The ingest's own connection: its rows after the first batch go in as one transaction of
  // it, which leaves the engine's connection free for other work. Declared before the appender,
  // which must go first.
  Duck::Connection connection;
  // The road of its rows on that connection: batches gathered for one INSERT each. None (an
  // appender instead) in the caller's transaction, or where the database refused the feed.
  // Declared after the connection, which must outlive its statement.
  std::unique_ptr<IngestFeed> feed;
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
  // The transaction of the rows after the first opens with the second batch: a result of one
  // batch costs no transaction of its own.
  bool transactionDue = false;
  bool lightAsked = false;  // the ingest asked for its light-compression share
  std::size_t unflushedRows = 0;   // rows the appender holds (the feed counts its own)
  std::size_t unflushedBytes = 0;  // and their values' bytes
};

struct AnalysisEngine::Impl {
  AnalysisEngine::Options options;
  QString tempDirectory;

  // Declared before the executors: the executors close (draining their queues) before these go.
  Duck::Database database;
  Duck::Connection connection;        // engine executor only
  std::unique_ptr<ResultReader> reader;     // its own executor
  // What the streamed ingests changed of the engine's settings, and whether the registry carries
  // the mark that tells the compaction of lightly compressed strings. Engine executor only; declared before the ingests, which
  // release their holds as they go.
  OneThreadHolds oneThread;
  LightIngests lightIngests{0, &oneThread};
  bool lightMarked = false;
  // The feed function of the database and the streamed ingests it serves. Any thread.
  std::shared_ptr<IngestFeeds> feeds = std::make_shared<IngestFeeds>();
  std::map<QString, IngestState> ingests;  // engine executor only
  // The registry was made or checked on this connection and no SQL from outside ran since.
  bool registryReady = false;  // engine executor only
  // The current database while the registry is ready (empty when unknown). Engine executor only.
  QString catalogName;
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
