#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

#include "records/NotebookCell.h"
#include "records/DocumentParameter.h"

namespace Wendrift {

// One cell of a structure, without its source (which the store keeps per cell id).
struct CellStub {
  QString id;
  // "sql", "markdown" or "chart".
  QString kind;
  std::int64_t ordinal = 0;
  // "visible", "hidden", "resultsOnly" or "queryOnly".
  QString displayMode;

  bool operator==(const CellStub&) const = default;
};

// One parameter of a structure.
struct ParamStub {
  QString id;
  QString name;
  // The raw word of the ParamType.
  QString type;
  QList<QString> defaultValue;
  ParamConfig config;

  bool operator==(const ParamStub&) const = default;
};

// A document without the text of its cells: what the store keeps as `structureJSON`.
struct DocumentStructure {
  QList<CellStub> cells;
  QList<ParamStub> parameters;
  std::optional<std::int64_t> nextOrdinal;

  // One stub per cell and per parameter, in the given order; sources are not carried.
  static DocumentStructure make(const QList<NotebookCell>& cells, const QList<DocumentParameter>& parameters,
                                std::optional<std::int64_t> nextOrdinal);

  // Compact JSON: {"cells":[{"id","kind","ordinal","displayMode"}...],"parameters":[{"id","name",
  // "type","defaultValue","config"}...]} with "nextOrdinal" last when present. Never fails.
  QString jsonString() const;

  // Reads a stored text; none when it is not JSON, misses a required key or holds a value of
  // another JSON type (a reader then takes the empty structure). Key order is free, unknown keys
  // are ignored, "nextOrdinal" may be missing or null, "config" is read leniently.
  static std::optional<DocumentStructure> fromJSON(const QString& text);
  // The same from UTF-8 text as the store holds it, without a round trip through QString.
  static std::optional<DocumentStructure> fromUTF8JSON(std::string_view text);

  // The cells with empty sources: unknown kind words give SQL cells, unknown display modes
  // visible ones. Order and duplicates are kept.
  QList<NotebookCell> notebookCells() const;
  // The parameters; an unknown type word gives a text parameter.
  QList<DocumentParameter> documentParameters() const;

  bool operator==(const DocumentStructure&) const = default;
};

}  // namespace Wendrift
