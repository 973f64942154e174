#pragma once

#include <optional>

#include "store/RowCodingParts.h"

namespace Wendrift {

// One row of table "schemaColumn": a column of a cached table. `position` runs from 0 over all
// columns of the connection's snapshot, table after table. Empty defaults and comments are NULL.
// The table's own integer `id` is no field of the row.
struct SchemaColumnRow {
#define WENDRIFT_SCHEMA_COLUMN_ROW_FIELDS(FIELD) \
  FIELD(connectionName, QString)                 \
  FIELD(tableName, QString)                      \
  FIELD(name, QString)                           \
  FIELD(type, QString)                           \
  FIELD(isPrimaryKey, bool)                      \
  FIELD(isForeignKey, bool)                      \
  FIELD(nullable, bool)                          \
  FIELD(position, std::int64_t)                  \
  FIELD(defaultValue, std::optional<QString>)    \
  FIELD(comment, std::optional<QString>)
  WENDRIFT_RECORD(SchemaColumnRow, "schemaColumn", WENDRIFT_SCHEMA_COLUMN_ROW_FIELDS)
#undef WENDRIFT_SCHEMA_COLUMN_ROW_FIELDS
  static constexpr std::array<std::string_view, 0> primaryKey{};
};

}  // namespace Wendrift
