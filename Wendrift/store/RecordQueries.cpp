#include "store/RecordQueries.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <sqlite3.h>

#include <algorithm>

namespace Wendrift::Records {

namespace {

// The cache a StatementCache::Scope put in place on this thread.
thread_local StatementCache* t_statementCache = nullptr;

// A text goes in as its UTF-8, copied by SQLite, or, given `ownText`, from that buffer, which
// keeps its room from row to row and must outlive the statement's run.
void bindValue(SQLite::Statement& statement, int index, const DatabaseValue& value, std::string* ownText = nullptr) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          statement.bind(index);
        } else if constexpr (std::is_same_v<V, QString>) {
          if (!ownText) {
            statement.bind(index, v.toStdString());
            return;
          }
          const QByteArray utf8 = v.toUtf8();
          ownText->assign(utf8.constData(), std::size_t(utf8.size()));
          statement.bindNoCopy(index, *ownText);
        } else {
          statement.bind(index, v);
        }
      },
      value);
}

void bindAll(SQLite::Statement& statement, const QList<DatabaseValue>& values) {
  int index = 1;
  for (const DatabaseValue& value : values) bindValue(statement, index++, value);
}

DatabaseValue columnValue(const SQLite::Statement& statement, int index) {
  const SQLite::Column column = statement.getColumn(index);
  switch (column.getType()) {
    case SQLITE_INTEGER:
      return std::int64_t{column.getInt64()};
    case SQLITE_FLOAT:
      return column.getDouble();
    case SQLITE_TEXT:
    case SQLITE_BLOB:
      // A BLOB reads as text of its bytes, so a text written by another client as a BLOB is still
      // readable; nothing here writes BLOBs.
      return QString::fromUtf8(static_cast<const char*>(column.getBlob()), column.getBytes());
    default:
      return std::monostate{};
  }
}

std::string joined(const QList<const char*>& columns, const char* suffix, const char* separator) {
  std::string sql;
  for (qsizetype i = 0; i < columns.size(); ++i) {
    if (i > 0) sql += separator;
    sql += quotedIdentifier(columns[i]) + suffix;
  }
  return sql;
}

}  // namespace

int execute(SQLite::Database& db, const std::string& sql, const QList<DatabaseValue>& values) {
  if (t_statementCache && t_statementCache->serves(db)) return t_statementCache->execute(sql, values);
  SQLite::Statement statement(db, sql);
  bindAll(statement, values);
  return statement.exec();
}

namespace {

void forEachRowOf(SQLite::Statement& statement, const std::function<void(const QStringList&, QList<DatabaseValue>&)>& onRow) {
  const int count = statement.getColumnCount();
  QStringList names;
  for (int i = 0; i < count; ++i) names.append(QString::fromUtf8(statement.getColumnName(i)));
  QList<DatabaseValue> row;
  row.reserve(count);
  while (statement.executeStep()) {
    row.clear();
    for (int i = 0; i < count; ++i) row.append(columnValue(statement, i));
    onRow(names, row);
  }
}

}  // namespace

void forEachRow(SQLite::Database& db, const std::string& sql, const QList<DatabaseValue>& values,
                const std::function<void(const QStringList&, QList<DatabaseValue>&)>& onRow) {
  if (t_statementCache && t_statementCache->serves(db)) return t_statementCache->forEachRow(sql, values, onRow);
  SQLite::Statement statement(db, sql);
  bindAll(statement, values);
  forEachRowOf(statement, onRow);
}

StatementCache::StatementCache(SQLite::Database& db) : m_db(db) {}
StatementCache::~StatementCache() = default;

StatementCache::Scope::Scope(StatementCache& cache) : m_saved(t_statementCache) { t_statementCache = &cache; }
StatementCache::Scope::~Scope() { t_statementCache = m_saved; }

StatementCache::Entry& StatementCache::prepared(const std::string& sql, const QList<DatabaseValue>& values) {
  Entry& entry = m_statements[sql];
  if (!entry.statement) {
    entry.statement = std::make_unique<SQLite::Statement>(m_db, sql);
  } else {
    entry.statement->reset();
    entry.statement->clearBindings();
  }
  bindAll(*entry.statement, values);
  return entry;
}

int StatementCache::execute(const std::string& sql, const QList<DatabaseValue>& values) {
  if (const auto found = m_statements.find(sql); found != m_statements.end() && found->second.busy) {
    SQLite::Statement statement(m_db, sql);
    bindAll(statement, values);
    return statement.exec();
  }
  SQLite::Statement& statement = *prepared(sql, values).statement;
  try {
    const int changed = statement.exec();
    statement.reset();
    return changed;
  } catch (...) {
    // Reset, so that a rollback after the failure finds no statement still running.
    statement.tryReset();
    throw;
  }
}

void StatementCache::forEachRow(const std::string& sql, const QList<DatabaseValue>& values,
                                const std::function<void(const QStringList&, QList<DatabaseValue>&)>& onRow) {
  if (const auto found = m_statements.find(sql); found != m_statements.end() && found->second.busy) {
    SQLite::Statement statement(m_db, sql);
    bindAll(statement, values);
    forEachRowOf(statement, onRow);
    return;
  }
  Entry& entry = prepared(sql, values);
  entry.busy = true;
  try {
    forEachRowOf(*entry.statement, onRow);
    entry.statement->reset();
    entry.busy = false;
  } catch (...) {
    entry.statement->tryReset();
    entry.busy = false;
    throw;
  }
}

QList<DatabaseRow> fetchRows(SQLite::Database& db, const std::string& sql,
                             const QList<DatabaseValue>& values) {
  QList<DatabaseRow> rows;
  forEachRow(db, sql, values, [&](const QStringList& names, const QList<DatabaseValue>& row) {
    rows.append(DatabaseRow{names, row});
  });
  return rows;
}

std::int64_t lastInsertRowID(SQLite::Database& db) {
  return db.getLastInsertRowid();
}

namespace detail {

RepeatedStatement::RepeatedStatement(SQLite::Database& db, const std::string& sql)
    : m_statement(std::make_unique<SQLite::Statement>(db, sql)) {
  m_texts.resize(std::size_t(std::max(0, m_statement->getBindParameterCount())));
}

RepeatedStatement::~RepeatedStatement() = default;

void RepeatedStatement::bind(int index, const DatabaseValue& value) {
  bindValue(*m_statement, index, value, &m_texts.at(std::size_t(index - 1)));
}

void RepeatedStatement::run() {
  try {
    m_statement->exec();
    m_statement->reset();
  } catch (...) {
    // Reset, so that a rollback after the failure finds no statement still running.
    m_statement->tryReset();
    throw;
  }
}

std::string orderClause(std::initializer_list<Order> order) {
  std::string sql;
  for (const Order& term : order) {
    sql += sql.empty() ? " ORDER BY " : ", ";
    sql += quotedIdentifier(term.column) + (term.descending ? " DESC" : " ASC");
  }
  return sql;
}

std::string insertSQL(std::string_view table, const QList<const char*>& columns) {
  std::string placeholders;
  for (qsizetype i = 0; i < columns.size(); ++i) placeholders += i == 0 ? "?" : ", ?";
  return "INSERT INTO " + quotedIdentifier(table) + " (" + joined(columns, "", ", ") + ") VALUES (" +
         placeholders + ")";
}

std::string updateSQL(std::string_view table, const QList<const char*>& setColumns,
                      const QList<const char*>& keyColumns) {
  return "UPDATE " + quotedIdentifier(table) + " SET " + joined(setColumns, " = ?", ", ") + " WHERE " +
         joined(keyColumns, " = ?", " AND ");
}

std::string deleteSQL(std::string_view table, const QList<const char*>& whereColumns) {
  return "DELETE FROM " + quotedIdentifier(table) + " WHERE " + joined(whereColumns, " = ?", " AND ");
}

std::string deleteInSQL(std::string_view table, const char* column, qsizetype count) {
  std::string placeholders;
  for (qsizetype i = 0; i < count; ++i) placeholders += i == 0 ? "?" : ", ?";
  return "DELETE FROM " + quotedIdentifier(table) + " WHERE " + quotedIdentifier(column) + " IN (" +
         placeholders + ")";
}

std::string selectAllSQL(std::string_view table) {
  return "SELECT * FROM " + quotedIdentifier(table);
}

}  // namespace detail

}  // namespace Wendrift::Records
