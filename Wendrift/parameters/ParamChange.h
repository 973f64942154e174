#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include "records/DocumentParameter.h"

namespace Wendrift {

// How a parameter of one list differs from the parameter of the same name in another.
enum class ParamChange { added, removed, modified };

// Parameters matched by name (the first of equal names on each side): `added` for a name only
// in `current`, `removed` for one only in `base`, `modified` where type, default values or
// configuration differ. Ids are not compared; unchanged names have no entry.
QHash<QString, ParamChange> diffParameters(const QList<DocumentParameter>& base,
                                           const QList<DocumentParameter>& current);

// A change set of the parameters panel: the marks by name, and the parameters that are not
// among the tab's own and get cards of their own.
struct ParameterChangeSet {
  QHash<QString, ParamChange> changes;
  QList<DocumentParameter> extraParameters;

  bool operator==(const ParameterChangeSet&) const = default;
};

}  // namespace Wendrift
