#include "store/StoreSQL.h"

#include <QTimeZone>

#include <SQLiteCpp/Column.h>

#include <cmath>

namespace Wendrift::StoreSQL {

void saveRow(SQLite::Database& db, const char* table, const std::vector<Column>& keys,
             const std::vector<Column>& columns) {
  const std::string quoted = std::string("\"") + table + "\"";
  QList<Value> values;
  if (!columns.empty()) {
    std::string sql = "UPDATE " + quoted + " SET ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      sql += std::string(i > 0 ? ", \"" : "\"") + columns[i].name + "\" = ?";
      values.append(columns[i].value);
    }
    sql += " WHERE ";
    for (std::size_t i = 0; i < keys.size(); ++i) {
      sql += std::string(i > 0 ? " AND \"" : "\"") + keys[i].name + "\" = ?";
      values.append(keys[i].value);
    }
    if (execute(db, sql, values) > 0) return;
  }
  std::string names;
  values.clear();
  for (const auto* list : {&keys, &columns}) {
    for (const auto& column : *list) {
      names += std::string(names.empty() ? "\"" : ", \"") + column.name + "\"";
      values.append(column.value);
    }
  }
  execute(db, "INSERT INTO " + quoted + " (" + names + ") VALUES (" + placeholders(values.size()) + ")", values);
}

std::string placeholders(qsizetype count) {
  std::string marks;
  for (qsizetype i = 0; i < count; ++i) marks += i == 0 ? "?" : ",?";
  return marks;
}

QString columnText(const SQLite::Column& column) {
  if (column.isNull()) return {};
  const char* bytes = column.getText();
  return QString::fromUtf8(bytes, column.getBytes());
}

std::optional<QString> optionalColumnText(const SQLite::Column& column) {
  if (column.isNull()) return std::nullopt;
  return columnText(column);
}

std::optional<std::int64_t> optionalColumnInteger(const SQLite::Column& column) {
  if (column.isNull()) return std::nullopt;
  return column.getInt64();
}

std::optional<double> optionalColumnReal(const SQLite::Column& column) {
  if (column.isNull()) return std::nullopt;
  return column.getDouble();
}

}  // namespace Wendrift::StoreSQL
