#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace Wendrift {

// One column's profile over a whole result table.
struct ColumnAggregate {
  QString name;
  QString category;  // "timestamp", "date", "bool", "float", "int" or "text"
  std::int64_t nonNull = 0;
  std::int64_t nulls = 0;
  std::optional<QString> min;  // not for "text" and "bool"; none when every value is NULL
  std::optional<QString> max;
  std::optional<std::int64_t> distinct;  // "text" and "bool" only
  QStringList examples;  // up to 6 for "text"/"bool" columns with 1…8 distinct values

  bool operator==(const ColumnAggregate&) const = default;
};

// The category of a DuckDB type text, as the profile groups columns.
QString columnCategory(const QString& duckType);

}  // namespace Wendrift
