#pragma once
#include <string>

namespace WendriftSQL {

// One function of the database. Several entries may share a name (overloads). Plain value.
struct SQLSchemaFunction {
  std::u16string name;
  // The argument list as display text, without parentheses; may be empty.
  std::u16string args;
  // The result type as display text; may be empty.
  std::u16string returns;

  friend bool operator==(const SQLSchemaFunction&, const SQLSchemaFunction&) = default;
};

}  // namespace WendriftSQL
