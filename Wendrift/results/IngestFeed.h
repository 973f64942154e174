#pragma once

// The road of a streamed ingest's rows into their table: the batches wait in a feed until enough
// have come for one statement, `INSERT INTO table SELECT * FROM <feed function>(key)`, prepared
// once, whose table function hands DuckDB the batches' values as they stand. Beside an appender
// this saves the appender's copy of every chunk and the flush's round through its own buffer.
// The engine's own files only (it speaks DuckDB's C API).
//
// Threads: the feeds' registry is shared by every connection of one database (any thread); a
// feed and its statement belong to their ingest (the engine executor).

#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "records/DuckTypes.h"
#include "results/DuckDB.h"

namespace Wendrift {

class IngestFeed;

// DuckDB's type of a column; the caller destroys it.
duckdb_logical_type logicalType(const DuckColumnType& type);

// The feed function of one database and the feeds it serves, each known by a random key that
// only its own statement names: SQL from elsewhere finds none.
class IngestFeeds : public std::enable_shared_from_this<IngestFeeds> {
 public:
  // Registers the function on the connection's database at the first call; throws DuckDBError
  // (the ingest then goes through an appender).
  void registerOn(const Duck::Connection& connection);
  std::uint64_t add(IngestFeed* feed);
  void remove(std::uint64_t key);
  IngestFeed* find(std::uint64_t key);

  static const char* functionName();

 private:
  std::mutex m_mutex;
  std::map<std::uint64_t, IngestFeed*> m_feeds;
  bool m_registered = false;
};

class IngestFeed {
 public:
  // Fills the chunk with rows [from, from + count) of the batch; throws DuckDBError.
  using Fill = std::function<void(const DuckBatch& rows, std::size_t from, idx_t count, duckdb_data_chunk chunk)>;

  // Prepares the statement that moves the feed's batches into `table` (which has `types`, in
  // order) on `connection`. Throws DuckDBError.
  IngestFeed(std::shared_ptr<IngestFeeds> feeds, const Duck::Connection& connection, const QString& table,
             const std::vector<DuckColumnType>& types);
  ~IngestFeed();
  IngestFeed(const IngestFeed&) = delete;
  IngestFeed& operator=(const IngestFeed&) = delete;

  void add(DuckBatch&& rows);
  std::size_t rows() const { return m_rows; }
  // The bytes of the waiting batches' values.
  std::size_t bytes() const { return m_bytes; }
  // Inserts every waiting batch through `fill`, then lets the batches go, also when it fails.
  // Throws the fill's own failure, or DuckDBError.
  void insert(const Fill& fill);

  // The table function's side.
  const std::vector<DuckColumnType>& types() const { return m_types; }
  // The next rows into `output` (none at the end); false, with the failure kept, when they could
  // not be filled.
  bool next(duckdb_data_chunk output);

 private:
  std::shared_ptr<IngestFeeds> m_feeds;
  std::uint64_t m_key = 0;
  std::vector<DuckColumnType> m_types;
  std::vector<DuckBatch> m_batches;
  std::size_t m_rows = 0;
  std::size_t m_bytes = 0;
  // Where the running statement is: set only while `insert` runs.
  const Fill* m_fill = nullptr;
  std::size_t m_batch = 0;
  std::size_t m_row = 0;
  std::exception_ptr m_failure;
  // Declared last: it goes first, while what its plan points at is still here.
  Duck::Statement m_statement;
};

}  // namespace Wendrift
