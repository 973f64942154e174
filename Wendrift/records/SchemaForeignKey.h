#pragma once

#include <QString>

namespace Wendrift {

// One referencing column of a table and what it references.
struct SchemaForeignKey {
  QString column;
  QString refTable;
  QString refColumn;

  bool operator==(const SchemaForeignKey&) const = default;
};

}  // namespace Wendrift
