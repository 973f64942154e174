#pragma once

#include "store/RowCodingParts.h"

namespace Wendrift {

// One row of table "schemaIndex": an index of a cached table (its access method is not cached).
// `position` runs from 0 over all indexes of the connection's snapshot. "unique" and "primary"
// are SQL keywords; every statement here quotes its column names. The table's own integer `id` is
// no field of the row.
struct SchemaIndexRow {
#define WENDRIFT_SCHEMA_INDEX_ROW_FIELDS(FIELD) \
  FIELD(connectionName, QString)                \
  FIELD(tableName, QString)                     \
  FIELD(name, QString)                          \
  FIELD(columns, QString)                       \
  FIELD(unique, bool)                           \
  FIELD(primary, bool)                          \
  FIELD(position, std::int64_t)
  WENDRIFT_RECORD(SchemaIndexRow, "schemaIndex", WENDRIFT_SCHEMA_INDEX_ROW_FIELDS)
#undef WENDRIFT_SCHEMA_INDEX_ROW_FIELDS
  static constexpr std::array<std::string_view, 0> primaryKey{};
};

}  // namespace Wendrift
