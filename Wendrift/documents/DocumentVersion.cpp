#include "documents/DocumentVersion.h"

#include <nlohmann/json.hpp>

#include "parameters/JSONFields.h"
#include "parameters/ParamConfigJSON.h"

namespace Wendrift {

namespace {

// Dumps an array; text taken from QString is always valid UTF-8, so this only guards the library.
QString dumped(const nlohmann::ordered_json& array) {
  try {
    return QString::fromStdString(array.dump());
  } catch (const nlohmann::json::exception&) {
    return QStringLiteral("[]");
  }
}

std::optional<VersionCell> cellFromJSON(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto kind = json::requiredText(object, "kind");
  const auto source = json::requiredText(object, "source");
  const auto ordinal = json::requiredInteger(object, "ordinal");
  if (!kind || !source || !ordinal) return std::nullopt;
  VersionCell cell{*kind, *source, *ordinal, CellDisplayMode::visible};
  const auto mode = object.find("displayMode");
  if (mode != object.end() && !mode->is_null()) {
    const auto text = json::requiredText(object, "displayMode");
    const auto decoded = text ? cellDisplayModeFromRawValue(*text) : std::nullopt;
    if (!decoded) return std::nullopt;
    cell.displayMode = *decoded;
  }
  return cell;
}

std::optional<VersionParameter> parameterFromJSON(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto name = json::requiredText(object, "name");
  const auto typeText = json::requiredText(object, "type");
  const auto type = typeText ? paramTypeFromRawValue(*typeText) : std::nullopt;
  const auto defaultValue = json::requiredTextList(object, "defaultValue");
  const auto config = object.find("config");
  if (!name || !type || !defaultValue || config == object.end()) return std::nullopt;
  auto decodedConfig = paramConfigFromJSON(*config);
  if (!decodedConfig) return std::nullopt;
  return VersionParameter{*name, *type, *defaultValue, *decodedConfig};
}

template <class T, class Decode>
std::optional<QList<T>> decodeArray(const QString& text, Decode decode) {
  const nlohmann::json array = nlohmann::json::parse(text.toStdString(), nullptr, false);
  if (!array.is_array()) return std::nullopt;
  QList<T> result;
  for (const nlohmann::json& element : array) {
    auto decoded = decode(element);
    if (!decoded) return std::nullopt;
    result.append(std::move(*decoded));
  }
  return result;
}

}  // namespace

QString VersionCell::encodeList(const QList<VersionCell>& cells) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const VersionCell& cell : cells) {
    nlohmann::ordered_json object;
    object["kind"] = cell.kind.toStdString();
    object["source"] = cell.source.toStdString();
    object["ordinal"] = cell.ordinal;
    object["displayMode"] = rawValue(cell.displayMode).toStdString();
    array.push_back(std::move(object));
  }
  return dumped(array);
}

std::optional<QList<VersionCell>> VersionCell::decodeList(const QString& text) {
  return decodeArray<VersionCell>(text, cellFromJSON);
}

QString VersionParameter::encodeList(const QList<VersionParameter>& parameters) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const VersionParameter& parameter : parameters) {
    nlohmann::ordered_json object;
    object["name"] = parameter.name.toStdString();
    object["type"] = rawValue(parameter.type).toStdString();
    object["defaultValue"] = json::textList(parameter.defaultValue);
    object["config"] = paramConfigJSON(parameter.config);
    array.push_back(std::move(object));
  }
  return dumped(array);
}

std::optional<QList<VersionParameter>> VersionParameter::decodeList(const QString& text) {
  return decodeArray<VersionParameter>(text, parameterFromJSON);
}

}  // namespace Wendrift
