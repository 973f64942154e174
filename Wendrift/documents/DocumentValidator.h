#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

#include "records/Document.h"
#include "records/DocumentParameter.h"

namespace Wendrift {

// Checks a document written by an outside client for what would fail on the server or render
// blank. Pure: reads only its inputs, never fails, any thread.
namespace DocumentValidator {

enum class Severity { error, warning };
// "error", "warning"; and back (none for any other text).
QString rawValue(Severity severity);
std::optional<Severity> severityFromRawValue(const QString& text);

struct Issue {
  Severity severity = Severity::warning;
  // 1-based position of the cell concerned; none for the whole document or a parameter.
  std::optional<int> cellIndex;
  QString message;

  // "ERROR — cell 3: …" / "warning — …".
  QString description() const;
  bool operator==(const Issue&) const = default;
};

// Issues in rule order: query shape, cell limit, charts, unmatched markers, unreferenced
// parameters, option queries.
QList<Issue> validate(const Document& document, const QList<DocumentParameter>& parameters,
                      const QSet<QString>& knownTables, bool strictCharts);

// Whether `table` is "cell_<n>_query_<m>_results" for an SQL cell's ordinal n among `sqlOrdinals`.
bool isOwnCellResultTable(const QString& table, const QSet<qint64>& sqlOrdinals);

}  // namespace DocumentValidator

}  // namespace Wendrift
