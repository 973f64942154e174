#include "parameters/ParameterCompletionItems.h"
#include <WendriftKit/SQLText.h>

namespace Wendrift {

namespace {

QString typeLabel(ParamType type) {
  switch (type) {
    case ParamType::text: return QStringLiteral("text");
    case ParamType::number: return QStringLiteral("number");
    case ParamType::boolean: return QStringLiteral("boolean");
    case ParamType::singleSelect: return QStringLiteral("select");
    case ParamType::multiSelect: return QStringLiteral("multi-select");
    case ParamType::dateRange: return QStringLiteral("date range");
    case ParamType::datetime: return QStringLiteral("date");
  }
  return QStringLiteral("text");
}

}  // namespace

std::vector<WendriftSQL::SQLCompletionItem> parameterCompletionItems(const QList<DocumentParameter>& parameters,
                                                                     const QString& prefix) {
  const QString lowered = prefix.toLower();
  std::vector<WendriftSQL::SQLCompletionItem> items;
  for (const DocumentParameter& parameter : parameters) {
    const QStringList markers = parameter.type == ParamType::dateRange
                                    ? QStringList{parameter.name + "_from", parameter.name + "_to"}
                                    : QStringList{parameter.name};
    for (const QString& marker : markers) {
      if (!marker.toLower().startsWith(lowered)) continue;
      items.push_back({WendriftKit::sqlString(marker), WendriftKit::sqlString(marker), WendriftKit::sqlString(typeLabel(parameter.type)), WendriftSQL::SQLCompletionKind::parameter});
    }
  }
  return items;
}

}  // namespace Wendrift
