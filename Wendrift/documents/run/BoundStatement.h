#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include "records/DocumentParameter.h"
#include "records/SQLValue.h"

namespace Wendrift {

// A statement whose `:name` markers became positional placeholders, with the values to bind:
// the k-th value belongs to the placeholder numbered (first placeholder + k).
struct BoundStatement {
  QString sql;
  QList<SQLValue> values;

  bool operator==(const BoundStatement&) const = default;
};

// Rewrites the `:name` markers the SQL scanner finds in `sql` (none inside literals, comments or
// quoted names) whose name has a parameter in `parameters` (the first of equal names wins),
// numbering placeholders from `firstPlaceholder` in text order. A `multiSelect` takes every
// element of its value list in `values` (a missing entry counts as empty), one placeholder each,
// joined by ", "; every other type its first element; no element gives one placeholder bound to
// null. `datetime` and `dateRange` placeholders are cast: "$k::timestamp" under wall-clock
// binding, "($k::timestamp AT TIME ZONE '<zone>')" otherwise, the zone being the parameter's
// `sqlTimeZoneIdentifier` as a quoted literal. Values are `SQLValue::fromParameterText` of the
// parameter's type, so no value ever enters the text. Markers without a parameter stay as
// written; with none replaced the text comes back unchanged with no values.
BoundStatement bindParameterMarkers(const QString& sql, const QList<DocumentParameter>& parameters,
                                    int firstPlaceholder, const QHash<QString, QList<QString>>& values);

// `text` as an SQL string literal: single quotes, every inner single quote doubled.
QString sqlStringLiteral(const QString& text);

}  // namespace Wendrift
