#pragma once

#include <QString>

namespace Wendrift {

// One index of a table.
struct SchemaIndex {
  QString name;
  // The indexed columns in key order, separated by ", ".
  QString columns;
  bool unique = false;
  bool primary = false;
  // The access method in upper case when it is not btree; empty otherwise or when not read.
  QString method;

  bool operator==(const SchemaIndex&) const = default;
};

}  // namespace Wendrift
