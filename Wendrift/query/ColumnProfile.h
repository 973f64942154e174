#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include "records/ColumnAggregate.h"

namespace Wendrift {

// Plain-text column profiles of a result, for the assistant's summaries. Pure; any thread.

// An optional "+" or "-", then ASCII digits and nothing else, within 64 bits.
std::optional<std::int64_t> readDecimalInteger(const QString& text);
// The whole text as a C-locale double; none with a leading blank or anything left over.
std::optional<double> readWholeDouble(const QString& text);

// Every character a numeric character (any script's digits) or "-"; true for the empty text.
bool allDigitsOrHyphens(QStringView text);

// "int", "float", "timestamp", "date", "bool" or "text", from the first 40 rows' values.
QString inferColumnKind(qsizetype column, const QList<QStringList>& rows);
QStringList inferColumnKinds(const QStringList& columns, const QList<QStringList>& rows);

// An integral value within 64 bits as an integer ("3"), any other in its shortest round-trip form.
QString tidyNumber(double value);
// A text that reads wholly as a number, reprinted by tidyNumber; any other unchanged.
QString tidyNumberText(const QString& text);

// "profile of all N rows:" and one line per column, from the results engine's aggregates.
QString columnProfileText(std::int64_t totalRows, const QList<ColumnAggregate>& aggregates);
// The same from the fetched rows, with the kinds of inferColumnKinds.
QString sampleProfileText(const QStringList& columns, const QList<QStringList>& rows, const QStringList& kinds);

}  // namespace Wendrift
