#pragma once
#include <QList>
#include <QString>

#include <vector>

#include <WendriftSQL/SQLCompletionItem.h>

#include "records/DocumentParameter.h"

namespace Wendrift {

// One `parameter` item per marker of `parameters` (a date range has "<name>_from" and
// "<name>_to") whose lower-cased name starts with the lower-cased `prefix`, in parameter order;
// label and insert text are the marker, the detail is the type's label ("text", "number",
// "boolean", "select", "multi-select", "date range", "date"). Pure.
std::vector<WendriftSQL::SQLCompletionItem> parameterCompletionItems(const QList<DocumentParameter>& parameters,
                                                                     const QString& prefix);

}  // namespace Wendrift
