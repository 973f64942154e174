#pragma once

#include <QString>

namespace Wendrift {

// One column of a table. Empty texts mean "none".
struct SchemaColumn {
  QString name;
  // The underlying type name as the catalog gives it (int4, text, _int8, ...).
  QString type;
  bool isPrimaryKey = false;
  bool isForeignKey = false;
  bool nullable = false;
  QString defaultValue;
  QString comment;

  bool operator==(const SchemaColumn&) const = default;
};

}  // namespace Wendrift
