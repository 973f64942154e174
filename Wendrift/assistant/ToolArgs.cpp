#include "assistant/ToolArgs.h"

#include <algorithm>

#include <cmath>
#include <limits>

namespace Wendrift {

namespace {

// Refuses, while parsing, text that nests too deep: the parse never recurses past the limit and
// the recursive helpers below never meet such a value.
struct ToolArgsTooDeep {};

std::optional<QString> toolArgumentText(const nlohmann::json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  if (value.is_number_integer()) {
    return value.is_number_unsigned() ? QString::number(value.get<std::uint64_t>())
                                      : QString::number(value.get<std::int64_t>());
  }
  if (value.is_number_float()) {
    const double number = std::trunc(value.get<double>());
    // -2^63 is exact as a double; 2^63 is the first value past the range.
    constexpr double kLow = -9223372036854775808.0;
    constexpr double kHigh = 9223372036854775808.0;
    if (!std::isfinite(number) || number < kLow || number >= kHigh) return std::nullopt;
    return QString::number(static_cast<std::int64_t>(number));
  }
  return std::nullopt;
}

}  // namespace

std::optional<nlohmann::json> ToolArgs::parseJSON(const QString& argumentsJSON) {
  const std::string text = argumentsJSON.toStdString();
  try {
    return nlohmann::json::parse(
        text,
        [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
          if ((event == nlohmann::json::parse_event_t::object_start ||
               event == nlohmann::json::parse_event_t::array_start) &&
              depth >= kMaxDepth)
            throw ToolArgsTooDeep{};
          return true;
        },
        /*allow_exceptions=*/true);
  } catch (const ToolArgsTooDeep&) {
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

ToolArgs ToolArgs::parse(const QString& argumentsJSON) {
  const std::optional<nlohmann::json> parsed = parseJSON(argumentsJSON);
  if (!parsed || !parsed->is_object()) return {};
  return ToolArgs{stripNulls(*parsed)};
}

std::optional<QString> ToolArgs::looseString(const nlohmann::json& value) { return toolArgumentText(value); }

std::optional<QString> ToolArgs::string(const char* key) const {
  const auto found = raw.find(key);
  if (found == raw.end()) return std::nullopt;
  return toolArgumentText(*found);
}

std::optional<QList<nlohmann::json>> ToolArgs::objectArray(const char* key) const {
  const auto found = raw.find(key);
  if (found == raw.end() || !found->is_array()) return std::nullopt;
  if (!std::all_of(found->begin(), found->end(), [](const nlohmann::json& element) { return element.is_object(); }))
    return std::nullopt;
  return QList<nlohmann::json>(found->begin(), found->end());
}

std::optional<QStringList> ToolArgs::stringArray(const char* key) const {
  const auto found = raw.find(key);
  if (found == raw.end()) return std::nullopt;
  if (!found->is_array()) {
    const std::optional<QString> single = toolArgumentText(*found);
    if (!single) return std::nullopt;
    return QStringList{*single};
  }
  QStringList list;
  for (const nlohmann::json& element : *found)
    if (const std::optional<QString> text = toolArgumentText(element)) list.append(*text);
  return list;
}

nlohmann::json ToolArgs::stripNulls(const nlohmann::json& value) {
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (auto it = value.begin(); it != value.end(); ++it)
      if (!it->is_null()) out[it.key()] = stripNulls(*it);
    return out;
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const nlohmann::json& element : value)
      if (!element.is_null()) out.push_back(stripNulls(element));
    return out;
  }
  return value;
}

}  // namespace Wendrift
