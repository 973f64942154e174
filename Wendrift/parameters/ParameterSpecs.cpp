#include "parameters/ParameterSpecs.h"

#include <QUuid>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include <WendriftKit/TextUtilities.h>
#include <WendriftKit/TimeZoneRules.h>

namespace Wendrift {

namespace {

using Json = nlohmann::json;

constexpr std::int64_t kSpecOptionTimeout = 60;

QString shortestDouble(double value) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? QString::fromLatin1(buffer, end - buffer) : QString::number(value);
}

// The form of {min} and {max}: a whole number keeps a ".0".
QString boundText(double value) {
  QString text = shortestDouble(value);
  if (std::isfinite(value) && !text.contains(u'.') && !text.contains(u'e')) text += QStringLiteral(".0");
  return text;
}

std::optional<double> parseCDouble(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const QByteArray bytes = text.toUtf8();
  const unsigned char first = static_cast<unsigned char>(bytes[0]);
  if (first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  char* end = nullptr;
  const double value = strtod_l(bytes.constData(), &end, cLocale);
  if (end != bytes.constData() + bytes.size()) return std::nullopt;
  return value;
}

const Json* field(const Json& spec, const char* key) {
  if (!spec.is_object()) return nullptr;
  const auto it = spec.find(key);
  return it == spec.end() ? nullptr : &*it;
}

std::optional<QString> textField(const Json& spec, const char* key) {
  const Json* value = field(spec, key);
  if (!value || !value->is_string()) return std::nullopt;
  return QString::fromStdString(value->get<std::string>());
}

QString quotedName(const QString& name) { return QStringLiteral("\":") + name + u'"'; }

}  // namespace

std::optional<QString> specString(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_string()) return QString::fromStdString(value->get<std::string>());
  if (value->is_boolean()) return value->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  if (value->is_number_integer()) {
    return value->is_number_unsigned() ? QString::number(value->get<std::uint64_t>())
                                       : QString::number(value->get<std::int64_t>());
  }
  if (value->is_number_float()) {
    const double number = value->get<double>();
    if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9223372036854775808.0)
      return QString::number(static_cast<std::int64_t>(number));
    return shortestDouble(number);
  }
  return std::nullopt;
}

QStringList specStringList(const Json* value) {
  if (!value) return {};
  QStringList list;
  if (value->is_array()) {
    for (const Json& element : *value) {
      if (auto text = specString(&element)) list.append(*text);
    }
    return list;
  }
  if (auto text = specString(value)) list.append(*text);
  return list;
}

std::optional<double> specNumber(const Json* value) {
  if (!value) return std::nullopt;
  std::optional<double> number;
  if (value->is_number()) number = value->get<double>();
  else if (value->is_string()) number = parseCDouble(QString::fromStdString(value->get<std::string>()));
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

ParamToolResult<DocumentParameter> validateParameterSpecs(const Json& spec, const std::optional<QString>& keepID) {
  const auto rawName = textField(spec, "name");
  if (!rawName || WendriftKit::trimmedSpacesAndTabs(*rawName).isEmpty())
    return ParamToolError{QStringLiteral("each parameter needs a non-empty \"name\".")};
  const QString name = sanitizeParameterName(*rawName);
  if (name.isEmpty()) {
    return ParamToolError{u'"' + *rawName +
                          QStringLiteral("\" has no valid identifier characters (letters/digits/underscore, not "
                                         "starting with a digit).")};
  }
  const QString prefix = QStringLiteral("parameter ") + quotedName(name);
  const auto typeText = textField(spec, "type");
  const auto type = typeText ? paramTypeFromRawValue(*typeText) : std::nullopt;
  if (!type) {
    return ParamToolError{prefix + QStringLiteral(" needs a \"type\" of text, number, boolean, singleSelect, "
                                                  "multiSelect, dateRange, or datetime.")};
  }
  DocumentParameter parameter;
  parameter.name = name;
  parameter.type = *type;
  parameter.defaultValue = specStringList(field(spec, "default"));
  if (*type == ParamType::dateRange && parameter.defaultValue.size() < 2) parameter.defaultValue.clear();
  ParamConfig& config = parameter.config;
  switch (*type) {
    case ParamType::text:
      if (auto placeholder = textField(spec, "placeholder")) config.placeholder = *placeholder;
      break;
    case ParamType::number: {
      config.minValue = specNumber(field(spec, "min"));
      config.maxValue = specNumber(field(spec, "max"));
      config.step = specNumber(field(spec, "step"));
      if (config.minValue && config.maxValue && *config.maxValue < *config.minValue) {
        return ParamToolError{prefix + QStringLiteral(" has min ") + boundText(*config.minValue) +
                              QStringLiteral(" above max ") + boundText(*config.maxValue) + u'.'};
      }
      if (config.step && !(*config.step > 0))
        return ParamToolError{prefix + QStringLiteral(" needs a positive \"step\".")};
      for (const QString& value : std::as_const(parameter.defaultValue)) {
        const auto number = parseCDouble(value);
        if (!number || !std::isfinite(*number))
          return ParamToolError{prefix + QStringLiteral(" default \"") + value + QStringLiteral("\" is not a finite number.")};
      }
      if (auto placeholder = textField(spec, "placeholder")) config.placeholder = *placeholder;
      break;
    }
    case ParamType::boolean:
      for (const QString& value : std::as_const(parameter.defaultValue)) {
        const QString lower = value.toLower();
        if (lower != u"true" && lower != u"false")
          return ParamToolError{prefix + QStringLiteral(" boolean default must be true or false.")};
      }
      break;
    case ParamType::dateRange:
    case ParamType::datetime:
      if (auto zone = textField(spec, "timeZone")) {
        const QString trimmed = WendriftKit::trimmedSpacesAndTabs(*zone);
        if (!trimmed.isEmpty()) {
          if (trimmed != u"UTC" && trimmed != u"local" && !WendriftKit::isSystemZoneIdentifier(trimmed))
            return ParamToolError{prefix + QStringLiteral(" has an unknown timeZone \"") + trimmed +
                                  QStringLiteral("\".")};
          config.timeZone = trimmed;
        }
      }
      break;
    case ParamType::singleSelect:
    case ParamType::multiSelect: {
      const QString query = WendriftKit::trimmedWhiteSpaceAndNewlines(textField(spec, "optionsQuery").value_or(""));
      if (!query.isEmpty()) {
        config.optionSource = ParamConfig::OptionSource::query;
        config.querySQL = query;
        if (auto connection = textField(spec, "optionsConnection"); connection && !connection->isEmpty())
          config.queryConnection = *connection;
        const auto timeout = field(spec, "queryTimeoutSeconds");
        if (timeout && timeout->is_number()) {
          const double seconds = std::trunc(timeout->get<double>());
          config.queryTimeoutSeconds = std::isfinite(seconds)
                                           ? std::int64_t(std::clamp(seconds, double(ParamConfig::kMinQueryTimeout),
                                                                     double(ParamConfig::kMaxQueryTimeout)))
                                           : kSpecOptionTimeout;
        } else {
          config.queryTimeoutSeconds = kSpecOptionTimeout;
        }
      } else {
        const Json* options = field(spec, "options");
        if (options && options->is_array()) config.csvValues = specStringList(options).join(u'\n');
        else if (auto text = specString(options)) config.csvValues = *text;
      }
      if (*type == ParamType::multiSelect) {
        const Json* all = field(spec, "hasAllOption");
        if (all && all->is_boolean()) config.hasAllOption = all->get<bool>();
      }
      if (config.optionSource == ParamConfig::OptionSource::csv &&
          WendriftKit::trimmedWhiteSpaceAndNewlines(config.csvValues).isEmpty())
        return ParamToolError{prefix + QStringLiteral(" needs \"options\" (a list) or an \"optionsQuery\".")};
      break;
    }
  }
  parameter.id = keepID ? *keepID : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  return parameter;
}

nlohmann::ordered_json parameterSpec(const DocumentParameter& parameter) {
  nlohmann::ordered_json spec;
  spec["name"] = parameter.name.toStdString();
  spec["type"] = rawValue(parameter.type).toStdString();
  spec["default"] = nlohmann::ordered_json::array();
  for (const QString& value : parameter.defaultValue) spec["default"].push_back(value.toStdString());
  spec["markers"] = nlohmann::ordered_json::array();
  for (const QString& marker : parameter.markers()) spec["markers"].push_back(marker.toStdString());
  const ParamConfig& config = parameter.config;
  switch (parameter.type) {
    case ParamType::singleSelect:
    case ParamType::multiSelect:
      if (config.optionSource == ParamConfig::OptionSource::query) {
        spec["optionSource"] = "query";
        spec["optionsQuery"] = config.querySQL.toStdString();
      } else {
        spec["optionSource"] = "csv";
        spec["options"] = config.csvValues.toStdString();
      }
      if (parameter.type == ParamType::multiSelect) spec["hasAllOption"] = config.hasAllOption;
      break;
    case ParamType::dateRange:
    case ParamType::datetime:
      spec["timeZone"] = config.timeZone.toStdString();
      break;
    case ParamType::number:
      if (config.minValue) spec["min"] = *config.minValue;
      if (config.maxValue) spec["max"] = *config.maxValue;
      if (config.step) spec["step"] = *config.step;
      break;
    default:
      break;
  }
  return spec;
}

QString parameterDescriptionLine(const DocumentParameter& parameter) {
  QString line = QStringLiteral("- :") + parameter.name + QStringLiteral(" (") + rawValue(parameter.type) + u')';
  if (!parameter.defaultValue.isEmpty()) line += QStringLiteral(" default=") + parameter.defaultValue.join(", ");
  QStringList markers;
  for (const QString& marker : parameter.markers()) markers.append(u':' + marker);
  return line + QStringLiteral(" — use in SQL as ") + markers.join(QStringLiteral(" / "));
}

QString parameterChangesNote(const QString& text, bool failed) {
  if (failed) return QStringLiteral(" The parameter changes could not be applied: ") + text;
  return QStringLiteral(" Applied ") + text + u'.';
}

bool specsChangeOptionQueries(const QList<Json>& specs, const QList<DocumentParameter>& current) {
  for (const Json& spec : specs) {
    const auto result = validateParameterSpecs(spec, std::nullopt);
    const auto* parameter = std::get_if<DocumentParameter>(&result);
    if (!parameter || parameter->config.optionSource != ParamConfig::OptionSource::query) continue;
    const auto existing = std::find_if(current.begin(), current.end(),
                                       [&](const DocumentParameter& p) { return p.name == parameter->name; });
    if (existing == current.end() || existing->config.optionSource != ParamConfig::OptionSource::query ||
        existing->config.querySQL != parameter->config.querySQL ||
        existing->config.queryConnection != parameter->config.queryConnection)
      return true;
  }
  return false;
}

}  // namespace Wendrift
