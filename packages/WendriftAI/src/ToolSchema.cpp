#include "WendriftAI/ToolSchema.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace WendriftAI {

namespace {

using nlohmann::json;

bool isNullType(const json& member) {
  return member.is_object() && member.contains("type") && member["type"] == "null";
}

json makeNullable(json schema) {
  if (!schema.is_object()) return schema;
  for (const char* key : {"anyOf", "oneOf"}) {
    auto found = schema.find(key);
    if (found == schema.end() || !found->is_array()) continue;
    if (std::none_of(found->begin(), found->end(), isNullType)) found->push_back({{"type", "null"}});
    return schema;
  }
  auto type = schema.find("type");
  if (type == schema.end()) return {{"anyOf", json::array({std::move(schema), {{"type", "null"}}})}};
  if (type->is_string() && *type != "null") {
    *type = json::array({*type, "null"});
  } else if (type->is_array() && std::all_of(type->begin(), type->end(), [](const json& t) { return t.is_string(); })) {
    if (std::find(type->begin(), type->end(), json("null")) == type->end()) type->push_back("null");
  }
  auto values = schema.find("enum");
  if (values != schema.end() && values->is_array() &&
      std::none_of(values->begin(), values->end(), [](const json& v) { return v.is_null(); }))
    values->push_back(nullptr);
  return schema;
}

bool isObjectSchema(const json& schema) {
  if (schema.contains("properties")) return true;
  auto type = schema.find("type");
  if (type == schema.end()) return false;
  if (type->is_string()) return *type == "object";
  return type->is_array() && std::find(type->begin(), type->end(), json("object")) != type->end();
}

}  // namespace

json normalizeSchemaValue(json value) {
  if (value.is_array()) {
    for (json& element : value) element = normalizeSchemaValue(std::move(element));
    return value;
  }
  if (!value.is_object()) return value;
  for (const char* key : {"anyOf", "oneOf", "allOf"}) {
    auto found = value.find(key);
    if (found != value.end() && found->is_array()) *found = normalizeSchemaValue(std::move(*found));
  }
  for (const char* key : {"$defs", "definitions"}) {
    auto found = value.find(key);
    if (found == value.end() || !found->is_object()) continue;
    for (auto& [name, member] : found->items()) member = normalizeSchemaValue(std::move(member));
  }
  if (auto items = value.find("items"); items != value.end()) *items = normalizeSchemaValue(std::move(*items));
  if (!isObjectSchema(value)) return value;

  std::set<std::string> required;
  if (auto listed = value.find("required"); listed != value.end() && listed->is_array() &&
                                            std::all_of(listed->begin(), listed->end(), [](const json& n) { return n.is_string(); })) {
    for (const json& name : *listed) required.insert(name.get<std::string>());
  }
  json properties = json::object();
  json names = json::array();
  if (auto given = value.find("properties"); given != value.end() && given->is_object()) {
    // An object's keys come out sorted, so the names are in ascending order.
    for (auto& [name, schema] : given->items()) {
      json normalized = normalizeSchemaValue(std::move(schema));
      properties[name] = required.contains(name) ? std::move(normalized) : makeNullable(std::move(normalized));
      names.push_back(name);
    }
  }
  value["properties"] = std::move(properties);
  value["required"] = std::move(names);
  value["additionalProperties"] = false;
  if (!value.contains("type")) value["type"] = "object";
  return value;
}

json normalizedToolSchema(const QString& schema) {
  static std::mutex lock;
  static std::map<QString, json> cache;
  // Held across the rewrite, so concurrent first asks for one text compute it once.
  std::lock_guard guard(lock);
  auto found = cache.find(schema);
  if (found != cache.end()) return found->second;
  json parsed = json::parse(schema.toStdString(), nullptr, false);
  if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) parsed = json::object();
  return cache.emplace(schema, normalizeSchemaValue(std::move(parsed))).first->second;
}

}  // namespace WendriftAI
