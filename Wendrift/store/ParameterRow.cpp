#include "store/ParameterRow.h"

#include <nlohmann/json.hpp>

#include "records/JSONFields.h"
#include "records/ParamConfigJSON.h"

namespace Wendrift {

DocumentParameter ParameterRow::parameter() const {
  const auto parse = [](const QString& text) {
    return nlohmann::json::parse(text.toStdString(), nullptr, false);
  };
  return DocumentParameter{id, name, paramTypeFromRawValue(type).value_or(ParamType::text),
                           json::textListFromJSON(parse(defaultJSON)).value_or(QList<QString>{}),
                           paramConfigFromJSON(parse(configJSON)).value_or(ParamConfig{})};
}

}  // namespace Wendrift
