#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace Wendrift {

// The result of one statement run: the column names, the rows kept for display (each a list of
// display texts, "NULL" for SQL NULL), the run's duration in seconds, whether rows were left out
// because of the row cap, and the number of rows returned when the result was read to its end.
struct QueryResult {
  QStringList columns;
  QList<QStringList> rows;
  double duration = 0;
  bool truncated = false;
  std::optional<std::int64_t> totalRows;

  // The shared result with nothing in it.
  static const QueryResult& empty();

  // Texts compare by canonical equivalence (NFC), durations as floats (a NaN is never equal).
  bool operator==(const QueryResult& other) const;
};

// Whether two texts are canonically equivalent.
bool canonicallyEqual(const QString& a, const QString& b);

}  // namespace Wendrift
