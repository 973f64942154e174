#include "records/ParamConfigJSON.h"

#include <cmath>

#include "records/JSONFields.h"

namespace Wendrift {

namespace {

const char* word(ParamConfig::OptionSource source) {
  return source == ParamConfig::OptionSource::query ? "query" : "csv";
}

const char* word(ParamConfig::DateBindMode mode) {
  return mode == ParamConfig::DateBindMode::wallClock ? "wallClock" : "timestamptz";
}

nlohmann::ordered_json number(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// Each reader leaves `out` alone for a missing or null key and returns false for a mistyped one.
bool readText(const nlohmann::json& object, const char* key, QString& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = QString::fromStdString(it->get<std::string>());
  return true;
}

bool readInteger(const nlohmann::json& object, const char* key, std::int64_t& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  const auto value = json::requiredInteger(object, key);
  if (!value) return false;
  out = *value;
  return true;
}

bool readBool(const nlohmann::json& object, const char* key, bool& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

bool readNumber(const nlohmann::json& object, const char* key, std::optional<double>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_number()) return false;
  out = it->get<double>();
  return true;
}

template <class Enum>
bool readWord(const nlohmann::json& object, const char* key, Enum& out, Enum first, Enum second) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  const std::string text = it->get<std::string>();
  if (text == word(first))
    out = first;
  else if (text == word(second))
    out = second;
  else
    return false;
  return true;
}

}  // namespace

nlohmann::ordered_json paramConfigJSON(const ParamConfig& config) {
  nlohmann::ordered_json json;
  json["optionSource"] = word(config.optionSource);
  json["csvValues"] = config.csvValues.toStdString();
  json["querySQL"] = config.querySQL.toStdString();
  json["queryConnection"] = config.queryConnection.toStdString();
  json["cacheTTLSeconds"] = config.cacheTTLSeconds;
  json["cacheNeverExpires"] = config.cacheNeverExpires;
  json["queryTimeoutSeconds"] = config.queryTimeoutSeconds;
  json["hasAllOption"] = config.hasAllOption;
  if (config.minValue) json["minValue"] = number(*config.minValue);
  if (config.maxValue) json["maxValue"] = number(*config.maxValue);
  if (config.step) json["step"] = number(*config.step);
  json["placeholder"] = config.placeholder.toStdString();
  json["timeZone"] = config.timeZone.toStdString();
  json["dateBindMode"] = word(config.dateBindMode);
  return json;
}

std::optional<ParamConfig> paramConfigFromJSON(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  ParamConfig config;
  const bool ok =
      readWord(json, "optionSource", config.optionSource, ParamConfig::OptionSource::csv,
               ParamConfig::OptionSource::query) &&
      readText(json, "csvValues", config.csvValues) && readText(json, "querySQL", config.querySQL) &&
      readText(json, "queryConnection", config.queryConnection) &&
      readInteger(json, "cacheTTLSeconds", config.cacheTTLSeconds) &&
      readBool(json, "cacheNeverExpires", config.cacheNeverExpires) &&
      readInteger(json, "queryTimeoutSeconds", config.queryTimeoutSeconds) &&
      readBool(json, "hasAllOption", config.hasAllOption) && readNumber(json, "minValue", config.minValue) &&
      readNumber(json, "maxValue", config.maxValue) && readNumber(json, "step", config.step) &&
      readText(json, "placeholder", config.placeholder) && readText(json, "timeZone", config.timeZone) &&
      readWord(json, "dateBindMode", config.dateBindMode, ParamConfig::DateBindMode::timestamptz,
               ParamConfig::DateBindMode::wallClock);
  if (!ok) return std::nullopt;
  return config;
}

}  // namespace Wendrift
