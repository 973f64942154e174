#include "query/AssistantRunSummary.h"

#include <algorithm>

#include "query/ColumnProfile.h"

namespace Wendrift::AssistantRunSummary {

std::int64_t sampleRowCount(std::int64_t total, std::int64_t columns) {
  if (columns > 100) return std::min<std::int64_t>(total, 10);
  if (total <= 10) return total;
  if (columns <= 20) return std::min<std::int64_t>(total, 50);
  return std::min<std::int64_t>(1000 / std::max<std::int64_t>(columns, 1), total);
}

std::int64_t totalRows(const Input& input) {
  if (!input.output || !input.output->result) return 0;
  const QueryResult& result = *input.output->result;
  return input.totalRows.value_or(result.totalRows.value_or(result.rows.size()));
}

QString text(const Input& input) {
  if (!input.output) return input.caption + QStringLiteral(": nothing to run.");
  const CellOutput& output = *input.output;
  if (output.isError)
    return input.caption + QStringLiteral(" error: ") + output.message.value_or(QStringLiteral("unknown error"));
  if (!output.result) return input.caption + QStringLiteral(": ") + output.message.value_or(QStringLiteral("executed")) + u'.';
  const QueryResult& result = *output.result;
  const std::int64_t total = totalRows(input);
  const std::int64_t columns = result.columns.size();
  QStringList described = result.columns;
  QStringList kinds;
  const auto inferredKinds = [&]() -> const QStringList& {
    if (kinds.isEmpty() && !result.columns.isEmpty()) kinds = inferColumnKinds(result.columns, result.rows);
    return kinds;
  };
  if (input.columnKinds) {
    const QStringList& k = inferredKinds();
    for (qsizetype i = 0; i < described.size(); ++i) described[i] += u' ' + k.value(i);
  }
  QString out = input.caption + QStringLiteral(": %1 row(s) × %2 column(s). Columns: ").arg(total).arg(columns) +
                described.join(QStringLiteral(", "));
  if (!input.rowsVisible) return out + QStringLiteral("\n[Row values hidden — “Run queries” is off.]");
  const QList<QStringList>& rows = input.page ? *input.page : result.rows;
  const std::int64_t shown = input.plainSample ? std::min(*input.plainSample, total) : sampleRowCount(total, columns);
  for (qsizetype r = 0; r < rows.size() && r < shown; ++r) out += u'\n' + rows[r].join(QStringLiteral(" | "));
  if (input.plainSample) return out;
  if (shown < total) {
    // Without the engine's profile, the rows at hand are profiled: the page read back when there
    // is one (a streamed result keeps no rows of its own, and its profile would read none).
    const QString profile =
        input.aggregates ? columnProfileText(total, *input.aggregates)
        : input.page     ? sampleProfileText(result.columns, rows, inferColumnKinds(result.columns, rows))
                         : sampleProfileText(result.columns, result.rows, inferredKinds());
    out += QStringLiteral("\n[showing %1 of %2 rows — ").arg(shown).arg(total) + profile + u']';
  }
  if (!input.aggregates && result.truncated)
    out += QStringLiteral("\n[note: result capped server-side at %1 rows — counts/ranges cover what was fetched.]").arg(total);
  return out;
}

}  // namespace Wendrift::AssistantRunSummary
