#pragma once

#include <QDateTime>

#include "store/RowCodingParts.h"

namespace Wendrift {

// One row of table "schemaMeta": when a connection's (`connectionName` holds its id) schema
// snapshot was loaded. The primary key has no conflict clause.
struct SchemaMetaRow {
#define WENDRIFT_SCHEMA_META_ROW_FIELDS(FIELD) \
  FIELD(connectionName, QString)               \
  FIELD(refreshedAt, QDateTime)
  WENDRIFT_RECORD(SchemaMetaRow, "schemaMeta", WENDRIFT_SCHEMA_META_ROW_FIELDS)
#undef WENDRIFT_SCHEMA_META_ROW_FIELDS
  static constexpr std::array<std::string_view, 1> primaryKey{"connectionName"};
};

}  // namespace Wendrift
