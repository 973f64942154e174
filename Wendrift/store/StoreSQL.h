#pragma once
#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/RecordQueries.h"
#include "store/RowCodingParts.h"

namespace SQLite {
class Column;
class Database;
}  // namespace SQLite

// Small helpers of the store's own statements, over the record layer's values and execution.
// Threads: the store executor only.
namespace Wendrift::StoreSQL {

using Value = DatabaseValue;

inline Value text(const QString& s) { return s; }
inline Value optionalText(const std::optional<QString>& s) { return s ? Value(*s) : Value(); }
inline Value integer(std::int64_t v) { return v; }
inline Value boolean(bool v) { return std::int64_t(v ? 1 : 0); }
inline Value real(double v) { return v; }
inline Value optionalReal(const std::optional<double>& v) { return v ? Value(*v) : Value(); }

// Runs one statement with positional values; returns the number of rows it changed.
inline int execute(SQLite::Database& db, const std::string& sql, const QList<Value>& values = {}) {
  return Records::execute(db, sql, values);
}

// Saves one row by its key columns: an UPDATE of the named columns, then an INSERT of keys and
// columns when the UPDATE changed no row. Columns not named keep their stored values (or take
// their defaults on insert); never deletes a row. Throws the first SQLite error.
struct Column {
  const char* name;
  Value value;
};
void saveRow(SQLite::Database& db, const char* table, const std::vector<Column>& keys,
             const std::vector<Column>& columns);

// "?,?,?" with `count` marks.
std::string placeholders(qsizetype count);

// Column readers of result rows; NULL gives an empty text or none.
QString columnText(const SQLite::Column& column);
std::optional<QString> optionalColumnText(const SQLite::Column& column);
std::optional<std::int64_t> optionalColumnInteger(const SQLite::Column& column);
std::optional<double> optionalColumnReal(const SQLite::Column& column);

}  // namespace Wendrift::StoreSQL
