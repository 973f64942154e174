#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include "documents/CellOutput.h"
#include "results/ColumnAggregate.h"

namespace Wendrift::AssistantRunSummary {

// What the assistant reads of one run output: a first line with the caption, the row and column
// counts and the column names; sample rows (values joined by " | ") when the connection lets the
// assistant see rows; when fewer rows are shown than the total, a profile of all rows (from
// `aggregates` when given, else from the rows at hand); errors and messages as one line.
struct Input {
  CellOutput output;
  QString caption;
  bool rowsVisible = true;
  std::optional<std::int64_t> totalRows;
  std::optional<QList<ColumnAggregate>> aggregates;
  std::optional<QList<QStringList>> page;
};
QString text(const Input& input);

// How many sample rows a result of `total` rows and `columns` columns shows.
std::int64_t sampleRowCount(std::int64_t total, std::int64_t columns);
QString columnProfileText(std::int64_t totalRows, const QList<ColumnAggregate>& aggregates);
QStringList inferColumnKinds(const QStringList& columns, const QList<QStringList>& rows);
QString sampleProfileText(const QStringList& columns, const QList<QStringList>& rows, const QStringList& kinds);
QString tidyNumberText(const QString& text);

}  // namespace Wendrift::AssistantRunSummary
