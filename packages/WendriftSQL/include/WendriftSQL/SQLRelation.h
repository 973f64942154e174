#pragma once
#include <optional>
#include <string>

namespace WendriftSQL {

// A table a statement reads, with its alias. Unquoted table names are lower-cased, quoted ones
// keep their case; of a dotted name only the last part remains. Aliases are lower-cased.
// Equal when the tables are equal and the aliases are both absent or equal. Plain value.
struct SQLRelation {
  std::u16string table;
  std::optional<std::u16string> alias;

  friend bool operator==(const SQLRelation&, const SQLRelation&) = default;
};

}  // namespace WendriftSQL
