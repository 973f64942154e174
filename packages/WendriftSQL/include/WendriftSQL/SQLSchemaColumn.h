#pragma once
#include <string>

namespace WendriftSQL {

// One column of a table offered to completion. Plain value; any thread.
struct SQLSchemaColumn {
  std::u16string name;
  // The column's type name as text; may be empty.
  std::u16string type;

  friend bool operator==(const SQLSchemaColumn&, const SQLSchemaColumn&) = default;
};

}  // namespace WendriftSQL
