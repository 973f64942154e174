#include "records/DocumentStructure.h"

#include <nlohmann/json.hpp>

#include "records/JSONFields.h"
#include "records/ParamConfigJSON.h"

namespace Wendrift {

namespace {

std::optional<CellStub> cellStubFromJSON(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto id = json::requiredText(object, "id");
  const auto kind = json::requiredText(object, "kind");
  const auto ordinal = json::requiredInteger(object, "ordinal");
  const auto displayMode = json::requiredText(object, "displayMode");
  if (!id || !kind || !ordinal || !displayMode) return std::nullopt;
  return CellStub{*id, *kind, *ordinal, *displayMode};
}

std::optional<ParamStub> paramStubFromJSON(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto id = json::requiredText(object, "id");
  const auto name = json::requiredText(object, "name");
  const auto type = json::requiredText(object, "type");
  const auto defaultValue = json::requiredTextList(object, "defaultValue");
  const auto config = object.find("config");
  if (!id || !name || !type || !defaultValue || config == object.end()) return std::nullopt;
  auto decodedConfig = paramConfigFromJSON(*config);
  if (!decodedConfig) return std::nullopt;
  return ParamStub{*id, *name, *type, *defaultValue, *decodedConfig};
}

}  // namespace

DocumentStructure DocumentStructure::make(const QList<NotebookCell>& cells,
                                          const QList<DocumentParameter>& parameters,
                                          std::optional<std::int64_t> nextOrdinal) {
  DocumentStructure structure;
  structure.nextOrdinal = nextOrdinal;
  for (const NotebookCell& cell : cells) {
    structure.cells.append(CellStub{cell.id, rawValue(cell.kind), cell.ordinal, rawValue(cell.displayMode)});
  }
  for (const DocumentParameter& parameter : parameters) {
    structure.parameters.append(ParamStub{parameter.id, parameter.name, rawValue(parameter.type),
                                          parameter.defaultValue, parameter.config});
  }
  return structure;
}

QString DocumentStructure::jsonString() const {
  try {
    nlohmann::ordered_json root;
    root["cells"] = nlohmann::ordered_json::array();
    for (const CellStub& cell : cells) {
      nlohmann::ordered_json object;
      object["id"] = cell.id.toStdString();
      object["kind"] = cell.kind.toStdString();
      object["ordinal"] = cell.ordinal;
      object["displayMode"] = cell.displayMode.toStdString();
      root["cells"].push_back(std::move(object));
    }
    root["parameters"] = nlohmann::ordered_json::array();
    for (const ParamStub& parameter : parameters) {
      nlohmann::ordered_json object;
      object["id"] = parameter.id.toStdString();
      object["name"] = parameter.name.toStdString();
      object["type"] = parameter.type.toStdString();
      object["defaultValue"] = json::textList(parameter.defaultValue);
      object["config"] = paramConfigJSON(parameter.config);
      root["parameters"].push_back(std::move(object));
    }
    if (nextOrdinal) root["nextOrdinal"] = *nextOrdinal;
    return QString::fromStdString(root.dump());
  } catch (const nlohmann::json::exception&) {
    return QStringLiteral(R"({"cells":[],"parameters":[]})");
  }
}

std::optional<DocumentStructure> DocumentStructure::fromJSON(const QString& text) {
  return fromUTF8JSON(text.toStdString());
}

std::optional<DocumentStructure> DocumentStructure::fromUTF8JSON(std::string_view text) {
  const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
  if (!root.is_object()) return std::nullopt;
  const auto cells = root.find("cells");
  const auto parameters = root.find("parameters");
  if (cells == root.end() || !cells->is_array() || parameters == root.end() || !parameters->is_array()) {
    return std::nullopt;
  }
  DocumentStructure structure;
  for (const nlohmann::json& object : *cells) {
    auto cell = cellStubFromJSON(object);
    if (!cell) return std::nullopt;
    structure.cells.append(std::move(*cell));
  }
  for (const nlohmann::json& object : *parameters) {
    auto parameter = paramStubFromJSON(object);
    if (!parameter) return std::nullopt;
    structure.parameters.append(std::move(*parameter));
  }
  const auto next = root.find("nextOrdinal");
  if (next != root.end() && !next->is_null()) {
    const auto ordinal = json::requiredInteger(root, "nextOrdinal");
    if (!ordinal) return std::nullopt;
    structure.nextOrdinal = *ordinal;
  }
  return structure;
}

QList<NotebookCell> DocumentStructure::notebookCells() const {
  QList<NotebookCell> result;
  for (const CellStub& stub : cells) {
    result.append(NotebookCell{
        stub.id, notebookCellKindFromRawValue(stub.kind).value_or(NotebookCellKind::sql), QString(),
        stub.ordinal, cellDisplayModeFromRawValue(stub.displayMode).value_or(CellDisplayMode::visible)});
  }
  return result;
}

QList<DocumentParameter> DocumentStructure::documentParameters() const {
  QList<DocumentParameter> result;
  for (const ParamStub& stub : parameters) {
    result.append(DocumentParameter{stub.id, stub.name,
                                    paramTypeFromRawValue(stub.type).value_or(ParamType::text),
                                    stub.defaultValue, stub.config});
  }
  return result;
}

}  // namespace Wendrift
