#pragma once

#include <optional>

#include "store/RowCodingParts.h"

namespace Wendrift {

// One row of table "schemaTable": a table of a connection's cached snapshot. The table's own
// integer `id` (autoincrement) is no field of the row, and in the table `foreignKeysJSON` stands
// after the three sizes. `position` counts the snapshot's tables from 0. Empty comments, tables
// without partitioning and tables without foreign keys are NULL here.
struct SchemaTableRow {
#define WENDRIFT_SCHEMA_TABLE_ROW_FIELDS(FIELD)  \
  FIELD(connectionName, QString)                 \
  FIELD(tableName, QString)                      \
  FIELD(rowCount, std::int64_t)                  \
  FIELD(position, std::int64_t)                  \
  FIELD(partitionJSON, std::optional<QString>)   \
  FIELD(foreignKeysJSON, std::optional<QString>) \
  FIELD(sizeTable, std::optional<std::int64_t>)  \
  FIELD(sizeIndex, std::optional<std::int64_t>)  \
  FIELD(sizeToast, std::optional<std::int64_t>)  \
  FIELD(comment, std::optional<QString>)
  WENDRIFT_RECORD(SchemaTableRow, "schemaTable", WENDRIFT_SCHEMA_TABLE_ROW_FIELDS)
#undef WENDRIFT_SCHEMA_TABLE_ROW_FIELDS
  static constexpr std::array<std::string_view, 0> primaryKey{};
};

}  // namespace Wendrift
