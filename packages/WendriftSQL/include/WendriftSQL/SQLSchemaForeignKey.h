#pragma once
#include <string>

namespace WendriftSQL {

// A single-column foreign-key link from the owning table to another table. Plain value.
struct SQLSchemaForeignKey {
  // Column of the owning table.
  std::u16string column;
  // Name of the referenced table, matched case-insensitively against SQLSchemaTable::name.
  std::u16string refTable;
  // Column of the referenced table.
  std::u16string refColumn;

  friend bool operator==(const SQLSchemaForeignKey&, const SQLSchemaForeignKey&) = default;
};

}  // namespace WendriftSQL
