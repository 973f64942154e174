#pragma once

// The one wrapper over DuckDB's C API: handles that release themselves and return codes turned
// into DuckDBError. Included only by the results engine's own .cpp files.
//
// Threads: a handle is used by one thread at a time (its owner's executor). The library is loaded
// at the first call (results/DuckDBLibrary.h), which throws DuckDBError when it cannot be.

#include "results/DuckDBLibrary.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "results/DuckDBError.h"

namespace Wendrift::Duck {

// One cell read as text; none for SQL NULL.
using TextCell = std::optional<QString>;
using TextRow = std::vector<TextCell>;

// A materialised query result.
class Result {
 public:
  Result() = default;
  ~Result() { if (m_valid) duckdb_destroy_result(&m_result); }
  Result(Result&& other) noexcept : m_result(other.m_result), m_valid(std::exchange(other.m_valid, false)) {}
  Result& operator=(Result&&) = delete;
  Result(const Result&) = delete;

  duckdb_result* raw() { return &m_result; }
  void markValid() { m_valid = true; }

  QStringList columnNames();
  // Every row, each cell as text (columns of any type are rendered by DuckDB's cast to VARCHAR
  // only when they already are VARCHAR; callers cast in SQL).
  std::vector<TextRow> textRows();
  // The same for a result whose first column is a key: the rows without it, and the keys beside
  // them (NULL, or a key not BIGINT, as 0).
  std::vector<TextRow> keyedTextRows(std::vector<std::int64_t>& keys);
  // Every row with each cell of any type as DuckDB's VARCHAR cast renders it; for small results
  // (a page), since it reads cell by cell.
  std::vector<TextRow> renderedRows(std::size_t skipColumns = 0);

 private:
  std::vector<TextRow> readTextChunks(std::vector<std::int64_t>* keys);

  duckdb_result m_result{};
  bool m_valid = false;
};

// The text of a string vector's element.
QString stringAt(duckdb_string_t* data, idx_t row);

class Connection;

// One value bound to a `$n` placeholder of a prepared statement: NULL, text, integer or double.
using BindValue = std::variant<std::monostate, QString, std::int64_t, double>;

// The one owner of a DuckDB C handle: released by `destroy` when it goes, moved and never copied.
// Moving into a handle that holds one swaps, so the other side's destructor releases the old one.
template <class T, void (*destroy)(T*)>
class Handle {
 public:
  Handle() = default;
  ~Handle() { if (m_raw) destroy(&m_raw); }
  Handle(Handle&& other) noexcept : m_raw(std::exchange(other.m_raw, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    std::swap(m_raw, other.m_raw);
    return *this;
  }
  Handle(const Handle&) = delete;

  T get() const { return m_raw; }
  explicit operator bool() const { return m_raw != nullptr; }
  // Where a C call that opens a handle writes it; released first if one is held. A call that fails
  // may leave a half-made handle here, which the destructor releases like any other.
  T* out() {
    if (m_raw) destroy(&m_raw);
    m_raw = nullptr;
    return &m_raw;
  }
  T release() { return std::exchange(m_raw, nullptr); }

 private:
  T m_raw = nullptr;
};

// The release calls as plain functions: the library's entries are reached through its table
// (results/DuckDBLibrary.h), so they cannot be template arguments themselves.
namespace Release {
inline void database(duckdb_database* h) { duckdb_close(h); }
inline void connection(duckdb_connection* h) { duckdb_disconnect(h); }
inline void statement(duckdb_prepared_statement* h) { duckdb_destroy_prepare(h); }
inline void appender(duckdb_appender* h) { (void)duckdb_appender_destroy(h); }
inline void dataChunk(duckdb_data_chunk* h) { duckdb_destroy_data_chunk(h); }
}  // namespace Release

using PreparedHandle = Handle<duckdb_prepared_statement, Release::statement>;

class Database {
 public:
  // Opens the file (none: in memory) with the given configuration options; throws DuckDBError.
  static Database open(const std::optional<QString>& path, const std::vector<std::pair<QString, QString>>& config);
  duckdb_database raw() const { return m_db.get(); }

 private:
  Handle<duckdb_database, Release::database> m_db;
};

class Connection {
 public:
  static Connection open(const Database& database);
  duckdb_connection raw() const { return m_con.get(); }
  explicit operator bool() const { return bool(m_con); }
  void reset() { Connection gone(std::move(*this)); }

  // Runs a statement and discards its result; throws DuckDBError.
  void execute(const QString& sql) const;
  // Runs a statement, ignoring a failure; true when it succeeded.
  bool tryExecute(const QString& sql) const noexcept;
  Result query(const QString& sql) const;
  // What the catalog holds under `catalog`.`schema`.`name`, as this connection sees it (its open
  // transaction's own changes too), read without a statement: a few microseconds where a query
  // of the catalog functions costs milliseconds. `other` when DuckDB did not say it is a table
  // or that nothing of the kind is there (a view, say): ask the catalog then.
  enum class TableLookup { table, none, other };
  TableLookup lookUpTable(const QString& catalog, const QString& schema, const QString& name) const;
  // Prepares one statement (duckdb_prepare) and runs it with `binds` for $1, $2, …, so values
  // never become SQL text; throws DuckDBError.
  Result query(const QString& sql, const std::vector<BindValue>& binds) const;
  void execute(const QString& sql, const std::vector<BindValue>& binds) const;
  // The same through a statement prepared at the first run of `sql` and kept with the
  // connection (the last few texts), for statements run again and again such as a list's pages:
  // later runs skip DuckDB's parsing and planning. DuckDB plans a kept statement again by itself
  // when the catalog it was planned against has changed.
  Result queryKept(const QString& sql, const std::vector<BindValue>& binds) const;
  // Runs `work` inside one transaction: committed when it returns, rolled back (and the failure
  // rethrown) when it throws, so readers never see part of it.
  template <class Work>
  void inTransaction(Work&& work) const {
    execute(QStringLiteral("BEGIN TRANSACTION"));
    try {
      work();
      execute(QStringLiteral("COMMIT"));
    } catch (...) {
      tryExecute(QStringLiteral("ROLLBACK"));
      throw;
    }
  }

 private:
  struct KeptStatement {
    QByteArray sql;
    PreparedHandle statement;
  };
  Handle<duckdb_connection, Release::connection> m_con;
  // Newest last; declared after the connection so they are destroyed before it.
  mutable std::vector<KeptStatement> m_kept;
};

// A statement prepared once on a connection and run again and again without values; it goes
// before its connection does. Throws DuckDBError.
class Statement {
 public:
  static Statement prepare(const Connection& connection, const QString& sql);
  explicit operator bool() const { return bool(m_statement); }
  void execute() const;

 private:
  PreparedHandle m_statement;
};

class Appender {
 public:
  static Appender open(const Connection& connection, const QString& table);
  duckdb_appender raw() const { return m_appender.get(); }
  void appendChunk(duckdb_data_chunk chunk);
  void flush();

 private:
  [[noreturn]] void fail();
  Handle<duckdb_appender, Release::appender> m_appender;
};

// A data chunk of the given types (the types are destroyed by the caller).
class DataChunk {
 public:
  explicit DataChunk(std::vector<duckdb_logical_type>& types) {
    *m_chunk.out() = duckdb_create_data_chunk(types.data(), types.size());
  }
  duckdb_data_chunk raw() const { return m_chunk.get(); }

 private:
  Handle<duckdb_data_chunk, Release::dataChunk> m_chunk;
};

}  // namespace Wendrift::Duck
