#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include "records/CellOutput.h"
#include "records/ColumnAggregate.h"

namespace Wendrift::AssistantRunSummary {

// What the assistant reads of one run output: a first line with the caption, the row and column
// counts and the column names; sample rows (values joined by " | ") when the connection lets the
// assistant see rows; when fewer rows are shown than the total, a profile of all rows (from
// `aggregates` when given, else from the rows at hand); errors and messages as one line. The
// document store's summary and the assistant's tool replies are both this text.
struct Input {
  // None: there was nothing to run.
  std::optional<CellOutput> output;
  QString caption;
  bool rowsVisible = true;
  // The total when the rows were counted elsewhere (a local copy with its profile).
  std::optional<std::int64_t> totalRows;
  std::optional<QList<ColumnAggregate>> aggregates;
  // The rows sampled instead of the result's own.
  std::optional<QList<QStringList>> page;
  // Each column name followed by the kind inferred from the fetched rows ("id int").
  bool columnKinds = false;
  // A plain sample of at most this many rows, with no profile or notes after it (a summary read
  // outside a chat).
  std::optional<std::int64_t> plainSample;
};
QString text(const Input& input);

// How many sample rows a result of `total` rows and `columns` columns shows.
std::int64_t sampleRowCount(std::int64_t total, std::int64_t columns);
// The total row count `input` describes.
std::int64_t totalRows(const Input& input);

}  // namespace Wendrift::AssistantRunSummary
