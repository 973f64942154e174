#pragma once

#include <QString>

#include <optional>

namespace Wendrift {

// The grid's sort request.
struct ColumnSort {
  QString column;
  bool ascending = true;
  bool operator==(const ColumnSort&) const = default;
};

// Where a filter's text must occur in a value: anywhere, at the start, at the end.
enum class MatchMode { contains, prefix, suffix };

// The grid's text filter; `column` absent searches every column.
struct ColumnFilter {
  QString query;
  std::optional<QString> column;
  MatchMode mode = MatchMode::contains;
  bool caseSensitive = false;
  bool operator==(const ColumnFilter&) const = default;
};

}  // namespace Wendrift
