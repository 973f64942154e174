#pragma once

#include <QList>
#include <QString>

#include "records/ParamConfig.h"
#include "records/ParamType.h"

namespace Wendrift {

// One named parameter of a document, referred to by `:name` markers in its SQL.
struct DocumentParameter {
  QString id;
  // The marker name, without the colon.
  QString name;
  ParamType type = ParamType::text;
  // The value list used while the tab holds no live value; empty means no value.
  QList<QString> defaultValue;
  ParamConfig config;

  // The names its `:name` markers use: name + "_from" and name + "_to" for a date range (which
  // never answers to its plain name), the name itself for every other type.
  QList<QString> markers() const;

  bool operator==(const DocumentParameter&) const = default;
};

// The from-bound of a date range's value list: its first element, "now-6h" when that is missing
// or empty.
QString dateRangeFromText(const QList<QString>& values);
// The to-bound: the second element, "now" when that is missing or empty.
QString dateRangeToText(const QList<QString>& values);

// The name filter of the parameter editors and the assistant: ASCII letters, digits and "_" kept
// in order (everything else dropped), then leading digits removed, then at most 24 characters.
QString sanitizeParameterName(const QString& text);
// The filter of typed numbers: digits kept, "-" only first, "." only once; the result need not
// be a whole number yet ("-", "." and "-." pass).
QString sanitizeNumericInput(const QString& text);

}  // namespace Wendrift
