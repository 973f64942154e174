#include "records/DatabaseInfo.h"

#include <QStringList>

#include <nlohmann/json.hpp>

#include "records/JSONFields.h"
#include "records/JSONReaders.h"

namespace Wendrift {

namespace {

using JSON = nlohmann::json;
using OrderedJSON = nlohmann::ordered_json;

bool isAbsent(const JSON& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null();
}

// An optional key: absent or null gives an empty optional; a value of another type fails.
template <class T, class Read>
bool readOptional(const JSON& object, const char* key, std::optional<T>& out, Read read) {
  if (isAbsent(object, key)) return true;
  auto value = read(object, key);
  if (!value) return false;
  out = std::move(*value);
  return true;
}

std::optional<DatabaseInfo::Extension> extension(const JSON& object) {
  const auto name = json::requiredText(object, "name");
  const auto version = json::requiredText(object, "version");
  if (!name || !version) return std::nullopt;
  return DatabaseInfo::Extension{*name, *version};
}

std::optional<DatabaseInfo::DBFunction> function(const JSON& object) {
  const auto name = json::requiredText(object, "name");
  const auto args = json::requiredText(object, "args");
  const auto returns = json::requiredText(object, "returns");
  const auto kind = json::requiredText(object, "kind");
  if (!name || !args || !returns || !kind) return std::nullopt;
  return DatabaseInfo::DBFunction{*name, *args, *returns, *kind};
}

}  // namespace

QString DatabaseInfo::jsonString() const {
  OrderedJSON object;
  object["kind"] = kind.toStdString();
  object["version"] = version.toStdString();
  object["extensions"] = OrderedJSON::array();
  for (const Extension& e : extensions) {
    object["extensions"].push_back({{"name", e.name.toStdString()}, {"version", e.version.toStdString()}});
  }
  object["sizeBytes"] = sizeBytes;
  if (role) object["role"] = role->toStdString();
  if (roleSuper) object["roleSuper"] = *roleSuper;
  if (readOnly) object["readOnly"] = *readOnly;
  if (functions) {
    object["functions"] = OrderedJSON::array();
    for (const DBFunction& f : *functions) {
      object["functions"].push_back({{"name", f.name.toStdString()},
                                     {"args", f.args.toStdString()},
                                     {"returns", f.returns.toStdString()},
                                     {"kind", f.kind.toStdString()}});
    }
  }
  return QString::fromStdString(object.dump());
}

std::optional<DatabaseInfo> DatabaseInfo::fromJSON(const QString& text) {
  const JSON object = JSON::parse(text.toStdString(), nullptr, false);
  if (!object.is_object()) return std::nullopt;
  const auto kind = json::requiredText(object, "kind");
  const auto version = json::requiredText(object, "version");
  auto extensions = json::listFromJSON<Extension>(object, "extensions", extension);
  const auto sizeBytes = json::requiredInteger(object, "sizeBytes");
  if (!kind || !version || !extensions || !sizeBytes) return std::nullopt;
  DatabaseInfo info{*kind, *version, std::move(*extensions), *sizeBytes, {}, {}, {}, {}};
  const bool ok = readOptional(object, "role", info.role, json::requiredText) &&
                  readOptional(object, "roleSuper", info.roleSuper, json::requiredBool) &&
                  readOptional(object, "readOnly", info.readOnly, json::requiredBool) &&
                  readOptional(object, "functions", info.functions, [](const JSON& o, const char* key) {
                    return json::listFromJSON<DBFunction>(o, key, function);
                  });
  if (!ok) return std::nullopt;
  return info;
}

std::optional<QString> DatabaseInfo::assistantContext() const {
  if (version.isEmpty() && extensions.isEmpty()) return std::nullopt;
  QString text = QStringLiteral("Connected database: ") + kind + QLatin1Char(' ') + version + QLatin1Char('.');
  if (!extensions.isEmpty()) {
    QStringList parts;
    for (const Extension& extension : extensions) parts.append(extension.name + QLatin1Char(' ') + extension.version);
    text += QStringLiteral(" Installed extensions: ") + parts.join(QStringLiteral(", ")) + QLatin1Char('.');
  }
  text += QStringLiteral(" Write SQL targeting this engine/version; you may use the installed extensions.");
  return text;
}

}  // namespace Wendrift
