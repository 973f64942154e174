#pragma once

#include <QList>
#include <QString>

#include "parameters/ParamConfig.h"
#include "parameters/ParamType.h"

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

  bool operator==(const DocumentParameter&) const = default;
};

}  // namespace Wendrift
