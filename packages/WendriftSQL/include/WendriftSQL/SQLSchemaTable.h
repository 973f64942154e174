#pragma once
#include <string>
#include <vector>

#include "WendriftSQL/SQLSchemaColumn.h"
#include "WendriftSQL/SQLSchemaForeignKey.h"

namespace WendriftSQL {

// One table that completion may offer. Plain value.
struct SQLSchemaTable {
  // Shown and inserted as it stands; the caller decides whether it carries a schema prefix.
  std::u16string name;
  // In table order.
  std::vector<SQLSchemaColumn> columns;
  // Single-column links that start at this table.
  std::vector<SQLSchemaForeignKey> foreignKeys;

  friend bool operator==(const SQLSchemaTable&, const SQLSchemaTable&) = default;
};

}  // namespace WendriftSQL
