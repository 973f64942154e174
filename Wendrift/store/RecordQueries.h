#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/RowCodingParts.h"

namespace SQLite {
class Database;
class Statement;
}

// The record layer: fetch, insert, update, save and delete of row types by their column names.
// Statements run with the database's default conflict handling (abort); the row types declare no
// conflict clause of their own and no hook runs around a write. Database failures are thrown as
// SQLite::Exception (constraint breaches included) and leave nothing of the failing statement
// stored; decoding failures as RowDecodingError, failing the whole fetch.
//
// Threads: call only on the executor that owns `db` (the store's serial database executor).
namespace Wendrift::Records {

// One term of an ORDER BY: a column of the row type, ascending unless `descending`.
struct Order {
  const char* column;
  bool descending = false;
};

// Runs `sql` with `values` bound to its parameters in order; returns the number of rows the
// statement changed (for UPDATE: the rows its WHERE matched).
int execute(SQLite::Database& db, const std::string& sql, const QList<DatabaseValue>& values = {});

// Runs a query and calls `onRow` with every result row, in order; the names are the same list for
// every row. `onRow` may move values out of the row: it is filled anew for the next one.
void forEachRow(SQLite::Database& db, const std::string& sql, const QList<DatabaseValue>& values,
                const std::function<void(const QStringList& names, QList<DatabaseValue>& row)>& onRow);

// Every result row of a query.
QList<DatabaseRow> fetchRows(SQLite::Database& db, const std::string& sql,
                             const QList<DatabaseValue>& values = {});

// `execute` and `forEachRow` over statements prepared once and kept: for work that runs the same
// few statements many times in one transaction (a restore or a sync pass over thousands of rows).
// Tied to one connection; drop it before the connection closes. While a Scope of it lives, the
// free `execute` and `forEachRow` (and so every record function) on its connection, on that
// thread, use it too.
class StatementCache {
 public:
  explicit StatementCache(SQLite::Database& db);
  ~StatementCache();
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  class Scope {
   public:
    explicit Scope(StatementCache& cache);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    StatementCache* m_saved;
  };

  int execute(const std::string& sql, const QList<DatabaseValue>& values = {});
  void forEachRow(const std::string& sql, const QList<DatabaseValue>& values,
                  const std::function<void(const QStringList& names, QList<DatabaseValue>& row)>& onRow);
  bool serves(const SQLite::Database& db) const { return &db == &m_db; }

 private:
  struct Entry {
    std::unique_ptr<SQLite::Statement> statement;
    bool busy = false;  // a row callback of it runs: a nested use gets a statement of its own
  };
  Entry& prepared(const std::string& sql, const QList<DatabaseValue>& values);
  SQLite::Database& m_db;
  std::unordered_map<std::string, Entry> m_statements;
};

// The rowid of the last row inserted through `db`.
std::int64_t lastInsertRowID(SQLite::Database& db);

namespace detail {
std::string orderClause(std::initializer_list<Order> order);
std::string insertSQL(std::string_view table, const QList<const char*>& columns);
std::string updateSQL(std::string_view table, const QList<const char*>& setColumns,
                      const QList<const char*>& keyColumns);
std::string deleteSQL(std::string_view table, const QList<const char*>& whereColumns);
std::string deleteInSQL(std::string_view table, const char* column, qsizetype count);
std::string selectAllSQL(std::string_view table);
bool isKeyColumn(const char* column, const auto& primaryKey) {
  for (std::string_view key : primaryKey) {
    if (key == column) return true;
  }
  return false;
}
}  // namespace detail

// Runs a query and decodes its rows as Row by column name, one at a time, so that a large table
// is never held twice (as rows and as the values made of them). Each row that decodes goes to
// `onRow`; a row that does not decode goes to `onUndecodable` with its RowDecodingError, and the
// read goes on with the next row. `onUndecodable` runs inside the handler, so `throw;` in it ends
// the read with the error as it was thrown.
template <RowRecord Row, class OnRow, class OnUndecodable>
void forEachDecoded(SQLite::Database& db, const std::string& sql, const QList<DatabaseValue>& values, OnRow&& onRow,
                    OnUndecodable&& onUndecodable) {
  std::optional<RowDecoder<Row>> decoder;
  forEachRow(db, sql, values, [&](const QStringList& names, QList<DatabaseValue>& row) {
    if (!decoder) decoder.emplace(names);
    Row decoded{};
    try {
      decoder->decodeInto(row, decoded);
    } catch (const RowDecodingError& error) {
      onUndecodable(error);
      return;
    }
    onRow(std::move(decoded));
  });
}

// An `onUndecodable` for forEachDecoded that leaves such rows out and counts them in `*skipped`
// (when given).
inline auto countSkippedInto(int* skipped) {
  return [skipped](const RowDecodingError&) {
    if (skipped) ++*skipped;
  };
}

// Every row of the table (every column, decoded by column name), handed to `onRow` one at a
// time, ordered by `order` (columns of Row) when given. A row that does not decode ends the read
// with its RowDecodingError.
template <RowRecord Row, class OnRow>
void forEach(SQLite::Database& db, std::initializer_list<Order> order, OnRow&& onRow) {
  for ([[maybe_unused]] const Order& term : order) {
    Q_ASSERT_X(isColumnName<Row>(term.column), "Records::forEach", "order by a column of the row");
  }
  forEachDecoded<Row>(db, detail::selectAllSQL(Row::databaseTableName) + detail::orderClause(order), {},
                      std::forward<OnRow>(onRow), [](const RowDecodingError&) { throw; });
}

// Every row of the table, selecting every column of it and decoding by column name; ordered by
// `order` (columns of Row) when given.
template <RowRecord Row>
QList<Row> fetchAll(SQLite::Database& db, std::initializer_list<Order> order = {}) {
  QList<Row> rows;
  forEach<Row>(db, order, [&](Row row) { rows.append(std::move(row)); });
  return rows;
}

namespace detail {
// The INSERT of every column in field order, so one text per row type: a snapshot of the schema
// inserts some 240,000 rows, and making this text for each cost more than SQLite's work on the row.
template <RowRecord Row>
const std::string& insertEveryColumnSQL() {
  static const std::string sql = [] {
    const auto& names = columnNames<Row>();
    return insertSQL(Row::databaseTableName, QList<const char*>(names.begin(), names.end()));
  }();
  return sql;
}
}  // namespace detail

// Inserts every encoded column of the row; returns the new rowid. A key that is already stored
// replaces the stored row where the table declares ON CONFLICT REPLACE, and fails otherwise.
template <RowRecord Row>
std::int64_t insert(SQLite::Database& db, const Row& row) {
  QList<DatabaseValue> values;
  values.reserve(qsizetype(kFieldCount<Row>));
  for (auto& column : encodeRow(row)) values.append(std::move(column.value));
  execute(db, detail::insertEveryColumnSQL<Row>(), values);
  return lastInsertRowID(db);
}

namespace detail {
// One statement prepared once and run with new values again and again; texts are bound from
// buffers of its own, reused from run to run.
class RepeatedStatement {
 public:
  RepeatedStatement(SQLite::Database& db, const std::string& sql);
  ~RepeatedStatement();
  RepeatedStatement(const RepeatedStatement&) = delete;
  RepeatedStatement& operator=(const RepeatedStatement&) = delete;
  // `index` from 1, as SQLite counts parameters.
  void bind(int index, const DatabaseValue& value);
  // Runs the statement with the values bound and resets it; throws SQLite::Exception.
  void run();

 private:
  std::unique_ptr<SQLite::Statement> m_statement;
  std::vector<std::string> m_texts;
};
}  // namespace detail

// Inserts every row as `insert` does, in order, through one statement prepared once: the tens of
// thousands of rows of a schema snapshot spent as long looking their statement up, binding and
// resetting it as SQLite spent writing them. Throws as `insert` does, at the first failing row.
template <RowRecord Row>
void insertAll(SQLite::Database& db, const QList<Row>& rows) {
  if (rows.isEmpty()) return;
  detail::RepeatedStatement statement(db, detail::insertEveryColumnSQL<Row>());
  for (const Row& row : rows) {
    int index = 1;
    for (const EncodedColumn& column : encodeRow(row)) statement.bind(index++, column.value);
    statement.run();
  }
}

// Sets every mapped column of the stored row whose primary key equals the row's; columns the row
// type does not map keep their values. Returns whether a row matched.
template <KeyedRecord Row>
bool update(SQLite::Database& db, const Row& row) {
  QList<const char*> setColumns;
  QList<const char*> keyColumns;
  QList<DatabaseValue> setValues;
  QList<DatabaseValue> keyValues;
  for (auto& column : encodeRow(row)) {
    if (detail::isKeyColumn(column.name, Row::primaryKey)) {
      keyColumns.append(column.name);
      keyValues.append(std::move(column.value));
    } else {
      setColumns.append(column.name);
      setValues.append(std::move(column.value));
    }
  }
  return execute(db, detail::updateSQL(Row::databaseTableName, setColumns, keyColumns),
                 setValues + keyValues) > 0;
}

// Update, then insert when the update matched no row.
template <KeyedRecord Row>
void save(SQLite::Database& db, const Row& row) {
  if (!update(db, row)) insert(db, row);
}

// Deletes the row whose primary key columns hold `key` (in primaryKey order); returns whether one
// was deleted.
template <KeyedRecord Row>
bool deleteByPrimaryKey(SQLite::Database& db, const QList<DatabaseValue>& key) {
  Q_ASSERT_X(static_cast<std::size_t>(key.size()) == Row::primaryKey.size(), "Records::deleteByPrimaryKey",
             "one value per primary key column");
  QList<const char*> columns;
  for (std::string_view column : Row::primaryKey) columns.append(column.data());
  return execute(db, detail::deleteSQL(Row::databaseTableName, columns), key) > 0;
}

// Deletes the rows whose `column` equals `value`; returns how many were deleted.
template <RowRecord Row>
int deleteWhere(SQLite::Database& db, const char* column, const DatabaseValue& value) {
  Q_ASSERT_X(isColumnName<Row>(column), "Records::deleteWhere", "filter on a column of the row");
  return execute(db, detail::deleteSQL(Row::databaseTableName, {column}), {value});
}

// Deletes the rows whose `column` holds one of `values`; returns how many were deleted. Large
// lists are deleted in batches that stay below SQLite's bound-parameter limit.
template <RowRecord Row>
int deleteWhereIn(SQLite::Database& db, const char* column, const QList<DatabaseValue>& values) {
  Q_ASSERT_X(isColumnName<Row>(column), "Records::deleteWhereIn", "filter on a column of the row");
  constexpr qsizetype kBatch = 500;
  int deleted = 0;
  for (qsizetype start = 0; start < values.size(); start += kBatch) {
    const QList<DatabaseValue> batch = values.mid(start, kBatch);
    deleted += execute(db, detail::deleteInSQL(Row::databaseTableName, column, batch.size()), batch);
  }
  return deleted;
}

// Rows selected through the builder's selection (its expressions, FROM the row's table, then
// `tail`: a WHERE or ORDER BY clause written by the caller) and decoded by position.
template <RowRecord Row>
QList<Row> fetchSelection(SQLite::Database& db, const BuilderSelection<Row>& selection,
                          const std::string& tail = {}, const QList<DatabaseValue>& values = {}) {
  QList<Row> rows;
  const std::string sql = "SELECT " + selection.sql().toStdString() + " FROM " +
                          quotedIdentifier(Row::databaseTableName) + (tail.empty() ? "" : " " + tail);
  forEachRow(db, sql, values, [&](const QStringList&, const QList<DatabaseValue>& row) {
    rows.append(selection.decode(row));
  });
  return rows;
}

}  // namespace Wendrift::Records
