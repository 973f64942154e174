#pragma once

#include <QList>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

// Readers shared by the schema cache's JSON texts and the server facts: each gives none when the
// key is missing, null or of another JSON type.
namespace Wendrift::json {

inline std::optional<bool> requiredBool(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Decodes every element of the array under `key` with `decode`; none when any element fails.
template <class T, class Decode>
std::optional<QList<T>> listFromJSON(const nlohmann::json& object, const char* key, Decode decode) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return std::nullopt;
  QList<T> items;
  for (const nlohmann::json& element : *it) {
    auto item = decode(element);
    if (!item) return std::nullopt;
    items.append(std::move(*item));
  }
  return items;
}

}  // namespace Wendrift::json
