#include "records/DocumentVersion.h"

#include <QStringList>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "records/EditScript.h"
#include "records/JSONFields.h"
#include "records/ParamConfigJSON.h"

namespace Wendrift {

namespace {

// Dumps an array; text taken from QString is always valid UTF-8, so this only guards the library.
QString dumped(const nlohmann::ordered_json& array) {
  try {
    return QString::fromStdString(array.dump());
  } catch (const nlohmann::json::exception&) {
    return QStringLiteral("[]");
  }
}

std::optional<VersionCell> cellFromJSON(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto kind = json::requiredText(object, "kind");
  const auto source = json::requiredText(object, "source");
  const auto ordinal = json::requiredInteger(object, "ordinal");
  if (!kind || !source || !ordinal) return std::nullopt;
  VersionCell cell{*kind, *source, *ordinal, CellDisplayMode::visible};
  const auto mode = object.find("displayMode");
  if (mode != object.end() && !mode->is_null()) {
    const auto text = json::requiredText(object, "displayMode");
    const auto decoded = text ? cellDisplayModeFromRawValue(*text) : std::nullopt;
    if (!decoded) return std::nullopt;
    cell.displayMode = *decoded;
  }
  return cell;
}

std::optional<VersionParameter> parameterFromJSON(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto name = json::requiredText(object, "name");
  const auto typeText = json::requiredText(object, "type");
  const auto type = typeText ? paramTypeFromRawValue(*typeText) : std::nullopt;
  const auto defaultValue = json::requiredTextList(object, "defaultValue");
  const auto config = object.find("config");
  if (!name || !type || !defaultValue || config == object.end()) return std::nullopt;
  auto decodedConfig = paramConfigFromJSON(*config);
  if (!decodedConfig) return std::nullopt;
  return VersionParameter{*name, *type, *defaultValue, *decodedConfig};
}

template <class T, class Decode>
std::optional<QList<T>> decodeArray(const QString& text, Decode decode) {
  const nlohmann::json array = nlohmann::json::parse(text.toStdString(), nullptr, false);
  if (!array.is_array()) return std::nullopt;
  QList<T> result;
  for (const nlohmann::json& element : array) {
    auto decoded = decode(element);
    if (!decoded) return std::nullopt;
    result.append(std::move(*decoded));
  }
  return result;
}

}  // namespace

QString VersionCell::encodeList(const QList<VersionCell>& cells) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const VersionCell& cell : cells) {
    nlohmann::ordered_json object;
    object["kind"] = cell.kind.toStdString();
    object["source"] = cell.source.toStdString();
    object["ordinal"] = cell.ordinal;
    object["displayMode"] = rawValue(cell.displayMode).toStdString();
    array.push_back(std::move(object));
  }
  return dumped(array);
}

std::optional<QList<VersionCell>> VersionCell::decodeList(const QString& text) {
  return decodeArray<VersionCell>(text, cellFromJSON);
}

QString VersionParameter::encodeList(const QList<VersionParameter>& parameters) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const VersionParameter& parameter : parameters) {
    nlohmann::ordered_json object;
    object["name"] = parameter.name.toStdString();
    object["type"] = rawValue(parameter.type).toStdString();
    object["defaultValue"] = json::textList(parameter.defaultValue);
    object["config"] = paramConfigJSON(parameter.config);
    array.push_back(std::move(object));
  }
  return dumped(array);
}

std::optional<QList<VersionParameter>> VersionParameter::decodeList(const QString& text) {
  return decodeArray<VersionParameter>(text, parameterFromJSON);
}

namespace {

// Empties `into` for a text of about `size` units, in its own memory when that is its alone and
// large enough (Qt 6 never shrinks a string's capacity on resize). Otherwise a fresh block, with
// room for the next few edits: a reallocation would copy the whole old text only to overwrite it.
void startOver(QString& into, qsizetype size) {
  if (into.isDetached() && into.capacity() >= size) {
    into.resize(0);
    return;
  }
  into = QString();
  into.reserve(size + size / 8);
}

void appendCellsIdentity(const QList<VersionCell>& cells, QString& identity) {
  for (qsizetype i = 0; i < cells.size(); ++i) {
    const VersionCell& cell = cells[i];
    if (i > 0) identity += u'\n';
    identity += QChar(0x2029);
    identity += cell.kind;
    identity += QChar(0x1F);
    identity += rawValue(cell.displayMode);
    identity += u'\n';
    identity += cell.source;
  }
}

qsizetype cellsIdentitySize(const QList<VersionCell>& cells) {
  qsizetype size = 0;
  for (const VersionCell& cell : cells) size += cell.kind.size() + cell.source.size() + 16;
  return size;
}

}  // namespace

QString DocumentVersion::cellsIdentity(const QList<VersionCell>& cells) {
  QString identity;
  identity.reserve(cellsIdentitySize(cells));
  appendCellsIdentity(cells, identity);
  return identity;
}

QString DocumentVersion::identity(const QList<VersionCell>& cells, const QList<VersionParameter>& parameters) {
  QString identity;
  writeIdentity(cells, parameters, identity);
  return identity;
}

void DocumentVersion::writeIdentity(const QList<VersionCell>& cells, const QList<VersionParameter>& parameters,
                                    QString& identity) {
  QList<const VersionParameter*> sorted;
  sorted.reserve(parameters.size());
  for (const VersionParameter& parameter : parameters) sorted.append(&parameter);
  // QString's operator< compares UTF-16 units; names are ASCII, where that is scalar order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const VersionParameter* a, const VersionParameter* b) { return a->name < b->name; });
  startOver(identity, cellsIdentitySize(cells) + 10 + 64 * parameters.size());
  appendCellsIdentity(cells, identity);
  identity += QString(2, QChar(0x2029)) + QStringLiteral("params") + QString(2, QChar(0x2029));
  for (qsizetype i = 0; i < sorted.size(); ++i) {
    const VersionParameter& parameter = *sorted[i];
    if (i > 0) identity += u'\n';
    identity += parameter.name;
    identity += QChar(0x1F);
    identity += rawValue(parameter.type);
    identity += QChar(0x1F);
    identity += parameter.defaultValue.join(QChar(0x1E));
    identity += QChar(0x1F);
    // nlohmann::json keeps object keys sorted, so equal configurations give equal texts.
    const nlohmann::json config = paramConfigJSON(parameter.config);
    try {
      identity += QString::fromStdString(config.dump());
    } catch (const nlohmann::json::exception&) {
    }
  }
}

QString DocumentVersion::countableText(const QList<VersionCell>& cells) {
  QString text;
  writeCountableText(cells, text);
  return text;
}

void DocumentVersion::writeCountableText(const QList<VersionCell>& cells, QString& text) {
  qsizetype size = 0;
  for (const VersionCell& cell : cells) size += cell.source.size() + 1;
  startOver(text, size);
  bool first = true;
  for (const VersionCell& cell : cells) {
    if (cell.kind == u"chart") continue;
    if (!first) text += u'\n';
    text += cell.source;
    first = false;
  }
}

std::pair<std::int64_t, std::int64_t> DocumentVersion::lineChangeCounts(const QString& oldText,
                                                                         const QString& newText) {
  // Whole lines equal unit for unit at either end are matched by some shortest script, so only
  // the stretch between them is tokenized: after an edit of a large document, a few lines instead
  // of all. Each cut keeps a line feed on both sides, which leaves the two texts one empty line in
  // common where they were cut (matched too, so the counts stay) and never the empty text, which
  // has no line at all.
  QStringView before(oldText), after(newText);
  const qsizetype prefix = sharedUnits(before, after, std::min(before.size(), after.size()), false);
  if (const qsizetype head = before.first(prefix).lastIndexOf(u'\n'); head > 0) {
    before = before.sliced(head);
    after = after.sliced(head);
  }
  const qsizetype suffix = sharedUnits(before, after, std::min(before.size(), after.size()), true);
  if (const qsizetype tail = before.last(suffix).indexOf(u'\n'); tail >= 0 && tail + 1 < suffix) {
    before = before.first(before.size() - suffix + tail + 1);
    after = after.first(after.size() - suffix + tail + 1);
  }
  std::pair<std::int64_t, std::int64_t> counts;
  withLineTokens(before, after, [&](const LineTokens& lines) {
    const EditScript script = *shortestEditScript(lines.oldTokens, lines.newTokens);
    counts = {script.insertions, script.removals};
  });
  return counts;
}

}  // namespace Wendrift
