#include "records/JSONFields.h"

namespace Wendrift::json {

std::optional<QString> requiredText(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

std::optional<std::int64_t> requiredInteger(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  }
  if (!it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

std::optional<QList<QString>> textListFromJSON(const nlohmann::json& array) {
  if (!array.is_array()) return std::nullopt;
  QList<QString> texts;
  for (const nlohmann::json& element : array) {
    if (!element.is_string()) return std::nullopt;
    texts.append(QString::fromStdString(element.get<std::string>()));
  }
  return texts;
}

std::optional<QList<QString>> requiredTextList(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return textListFromJSON(*it);
}

nlohmann::ordered_json textList(const QList<QString>& texts) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const QString& text : texts) array.push_back(text.toStdString());
  return array;
}

}  // namespace Wendrift::json
