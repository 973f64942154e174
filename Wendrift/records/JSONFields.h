#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

// Small typed readers shared by the JSON forms of parameters, documents and versions: each gives none when
// the key is missing, null or of another JSON type.
namespace Wendrift::json {

std::optional<QString> requiredText(const nlohmann::json& object, const char* key);
// A JSON integer within the 64-bit signed range.
std::optional<std::int64_t> requiredInteger(const nlohmann::json& object, const char* key);
// An array whose elements are all strings.
std::optional<QList<QString>> requiredTextList(const nlohmann::json& object, const char* key);
std::optional<QList<QString>> textListFromJSON(const nlohmann::json& array);

nlohmann::ordered_json textList(const QList<QString>& texts);

}  // namespace Wendrift::json
