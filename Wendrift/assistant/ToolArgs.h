#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include <nlohmann/json.hpp>

namespace Wendrift {

// The arguments of one tool call: the JSON object the model sent, without its nulls.
struct ToolArgs {
  nlohmann::json raw = nlohmann::json::object();

  // The call's argument text as arguments: text that does not parse, nests deeper than
  // kMaxDepth levels or is not an object gives none (empty arguments).
  static ToolArgs parse(const QString& argumentsJSON);
  static constexpr int kMaxDepth = 64;
  // The argument text as JSON of any kind; none when it does not parse or nests too deep.
  static std::optional<nlohmann::json> parseJSON(const QString& argumentsJSON);

  // A text as is, an integer as its decimal text, a float truncated toward zero to a 64-bit
  // integer; a float that is not finite or outside that range, a boolean, an object, an array or
  // no entry reads as absent.
  std::optional<QString> string(const char* key) const;
  // An array's texts and numbers (as `string` reads them), other elements skipped; any other
  // value as a one-element list when `string` reads it.
  std::optional<QStringList> stringArray(const char* key) const;
  // One value read as `string` reads an entry.
  static std::optional<QString> looseString(const nlohmann::json& value);
  // An array whose every element is an object; anything else reads as absent.
  std::optional<QList<nlohmann::json>> objectArray(const char* key) const;

  // The object without any member or array element that is null, at every depth.
  static nlohmann::json stripNulls(const nlohmann::json& value);
};

}  // namespace Wendrift
