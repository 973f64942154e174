#include "QuorvaneKit/QuorvaneRecords.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QTimeZone>

#include <nlohmann/json.hpp>

namespace QuorvaneKit {

namespace {

using Json = nlohmann::json;

[[noreturn]] void failAt(const std::string& path, const std::string& reason) {
  throw BackendDecodingError(path + ": " + reason);
}

Json parseBody(const QByteArray& body) {
  Json json = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
  if (json.is_discarded()) failAt("(body)", "not valid JSON");
  if (!json.is_object()) failAt("(body)", "expected an object");
  return json;
}

// The member, or null when it is missing or null and not required.
const Json* member(const Json& object, const char* key, const std::string& path, bool required) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    if (required) failAt(path + key, "required value missing");
    return nullptr;
  }
  return &*found;
}

QString stringAt(const Json& value, const std::string& path) {
  if (!value.is_string()) failAt(path, "expected a string");
  return QString::fromStdString(value.get<std::string>());
}

std::int64_t integerAt(const Json& value, const std::string& path) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
    return std::int64_t(value.get<std::uint64_t>());
  failAt(path, "expected a whole number");
}

bool boolAt(const Json& value, const std::string& path) {
  if (!value.is_boolean()) failAt(path, "expected a boolean");
  return value.get<bool>();
}

double numberAt(const Json& value, const std::string& path) {
  if (!value.is_number()) failAt(path, "expected a number");
  return value.get<double>();
}

template <class T, class Read>
std::optional<T> optionalAt(const Json& object, const char* key, const std::string& path, Read read) {
  const Json* value = member(object, key, path, false);
  if (!value) return std::nullopt;
  return read(*value, path + key);
}

template <class T, class Read>
T requiredAt(const Json& object, const char* key, const std::string& path, Read read) {
  return read(*member(object, key, path, true), path + key);
}

QDateTime dateAt(const Json& value, const std::string& path) {
  const QString text = stringAt(value, path);
  const std::optional<QDateTime> date = parseBackendDate(text);
  if (!date) failAt(path, "Unrecognized ISO-8601 date: " + text.toStdString());
  return *date;
}

ReasoningCapability reasoningAt(const Json& value, const std::string& path) {
  if (!value.is_object()) failAt(path, "expected an object");
  const std::string inner = path + ".";
  ReasoningCapability capability;
  capability.toggleable = requiredAt<bool>(value, "toggleable", inner, boolAt);
  capability.defaultEnabled = requiredAt<bool>(value, "default_enabled", inner, boolAt);
  const Json& levels = *member(value, "levels", inner, true);
  if (!levels.is_array()) failAt(inner + "levels", "expected a list");
  for (std::size_t i = 0; i < levels.size(); ++i)
    capability.levels.append(stringAt(levels[i], inner + "levels[" + std::to_string(i) + "]"));
  capability.defaultLevel = requiredAt<QString>(value, "default_level", inner, stringAt);
  return capability;
}

QuorvaneModel modelAt(const Json& value, const std::string& path) {
  if (!value.is_object()) failAt(path, "expected an object");
  const std::string p = path + ".";
  QuorvaneModel model;
  model.id = requiredAt<QString>(value, "id", p, stringAt);
  model.displayName = requiredAt<QString>(value, "display_name", p, stringAt);
  model.description = requiredAt<QString>(value, "description", p, stringAt);
  model.contextWindow = optionalAt<std::int64_t>(value, "context_window", p, integerAt);
  model.maxOutput = optionalAt<std::int64_t>(value, "max_output", p, integerAt);
  model.supportsMultimodal = requiredAt<bool>(value, "supports_multimodal", p, boolAt);
  model.reasoning = optionalAt<ReasoningCapability>(value, "reasoning", p, reasoningAt);
  model.providerLabel = optionalAt<QString>(value, "provider", p, stringAt);
  model.cost = optionalAt<double>(value, "cost", p, numberAt);
  model.intelligence = optionalAt<double>(value, "intelligence", p, numberAt);
  model.infoURLString = optionalAt<QString>(value, "info_url", p, stringAt);
  model.region = optionalAt<QString>(value, "region", p, stringAt);
  model.isDefault = optionalAt<bool>(value, "default", p, boolAt);
  return model;
}

}  // namespace

std::optional<QDateTime> parseBackendDate(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral(
      "^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d+))?(?:(Z)|([+-])(\\d{2}):(\\d{2}))$"));
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch()) return std::nullopt;
  const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
  const QString fraction = match.captured(7);
  const int milliseconds = fraction.isEmpty() ? 0 : fraction.left(3).leftJustified(3, QLatin1Char('0')).toInt();
  const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), milliseconds);
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  int offsetSeconds = 0;
  if (match.captured(8).isEmpty()) {
    const int hours = match.captured(10).toInt();
    const int minutes = match.captured(11).toInt();
    if (hours > 23 || minutes > 59) return std::nullopt;
    offsetSeconds = (hours * 3600 + minutes * 60) * (match.captured(9) == QLatin1String("-") ? -1 : 1);
  }
  return QDateTime(date, time, QTimeZone(offsetSeconds)).toUTC();
}

ManagedAccount decodeManagedAccount(const QByteArray& body) {
  const Json json = parseBody(body);
  ManagedAccount account;
  account.sessionPercentUsed = optionalAt<std::int64_t>(json, "sessionPercentUsed", "", integerAt);
  account.weeklyPercentUsed = optionalAt<std::int64_t>(json, "weeklyPercentUsed", "", integerAt);
  account.sessionResetsAt = optionalAt<QDateTime>(json, "sessionResetsAt", "", dateAt);
  account.weeklyResetsAt = optionalAt<QDateTime>(json, "weeklyResetsAt", "", dateAt);
  return account;
}

QList<QuorvaneModel> decodeModelList(const QByteArray& body) {
  const Json json = parseBody(body);
  const Json& data = *member(json, "data", "", true);
  if (!data.is_array()) failAt("data", "expected a list");
  QList<QuorvaneModel> models;
  for (std::size_t i = 0; i < data.size(); ++i) models.append(modelAt(data[i], "data[" + std::to_string(i) + "]"));
  return models;
}

std::optional<QUrl> QuorvaneModel::infoURL() const {
  if (!infoURLString) return std::nullopt;
  const QUrl url(*infoURLString, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) return std::nullopt;
  return url;
}

QStringList QuorvaneModel::regionCodes() const {
  QStringList codes;
  for (QString piece : region.value_or(QString()).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    qsizetype start = 0;
    qsizetype end = piece.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(piece[start])) ++start;
    while (end > start && blank(piece[end - 1])) --end;
    const QString code = piece.mid(start, end - start).toUpper();
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, code);
    int count = 0;
    while (graphemes.toNextBoundary() != -1) ++count;
    if (count == 2) codes.append(code);
  }
  return codes;
}

}  // namespace QuorvaneKit
