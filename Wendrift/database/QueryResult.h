#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace Wendrift {

// The result of one statement as display texts: every value as text, SQL NULL as "NULL".
struct QueryResult {
  QStringList columns;
  QList<QStringList> rows;
  double duration = 0;   // seconds
  bool truncated = false;  // rows were left out because of the row cap
  std::optional<std::int64_t> totalRows;  // rows the statement returned; none when unknown

  bool operator==(const QueryResult&) const = default;
};

}  // namespace Wendrift
