#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

#include "records/NotebookCell.h"
#include "records/ParamConfig.h"
#include "records/ParamType.h"

namespace Wendrift {

// One cell of a version, with its source.
struct VersionCell {
  // "sql", "markdown" or "chart" as the document store writes it; other texts are carried as is.
  QString kind;
  QString source;
  std::int64_t ordinal = 0;
  CellDisplayMode displayMode = CellDisplayMode::visible;

  // A compact JSON array of {"kind","source","ordinal","displayMode"} objects. Never fails.
  static QString encodeList(const QList<VersionCell>& cells);
  // Reads such an array: "kind", "source" and "ordinal" are required, "displayMode" may be
  // missing or null (visible) but an unknown word fails. Any failure fails the whole list: none.
  static std::optional<QList<VersionCell>> decodeList(const QString& text);

  bool operator==(const VersionCell&) const = default;
};

// One parameter of a version; within a version parameters are told apart by name.
struct VersionParameter {
  QString name;
  ParamType type = ParamType::text;
  QList<QString> defaultValue;
  ParamConfig config;

  // A compact JSON array of {"name","type","defaultValue","config"} objects. Never fails: a
  // configuration number that is not finite is written as null.
  static QString encodeList(const QList<VersionParameter>& parameters);
  // Reads such an array: all four keys required, an unknown type word fails, "config" is read
  // leniently. Any failure fails the whole list: none.
  static std::optional<QList<VersionParameter>> decodeList(const QString& text);

  bool operator==(const VersionParameter&) const = default;
};

// A committed, numbered snapshot of a document.
struct DocumentVersion {
  QString id;
  // Within its tab.
  std::int64_t number = 0;
  QString message;
  QDateTime createdAt;
  QList<VersionCell> cells;
  QList<VersionParameter> parameters;
  std::int64_t additions = 0;
  std::int64_t deletions = 0;
  // Set when the stored cells or parameters could not be read: the version is listed, but its
  // empty lists are not what was committed, so it is never restored or reset to.
  bool unreadable = false;

  bool operator==(const DocumentVersion&) const = default;

  // The text that tells two document states apart: per cell, in order, U+2029, the kind, U+001F,
  // the display mode, a line feed and the source (entries joined by line feeds); then two U+2029,
  // "params", two U+2029; then one line per parameter sorted by name (stable): name, type, the
  // default values joined by U+001E and the configuration's JSON with sorted keys, separated by
  // U+001F. Ordinals, parameter order and ids are not part of it. Compare identities with
  // WendriftKit::equalNFC: canonically equivalent texts are the same state.
  static QString identity(const QList<VersionCell>& cells, const QList<VersionParameter>& parameters);
  // The cells part of the identity alone.
  static QString cellsIdentity(const QList<VersionCell>& cells);
  // The sources of every cell that is not a chart, joined by line feeds: the lines that count.
  static QString countableText(const QList<VersionCell>& cells);
  // The identity and the countable text written over what `into` held, in its memory when it has
  // room and holds it alone: a caller that builds them after every edit of a large document
  // reuses one buffer instead of faulting in a fresh one each time.
  static void writeIdentity(const QList<VersionCell>& cells, const QList<VersionParameter>& parameters, QString& into);
  static void writeCountableText(const QList<VersionCell>& cells, QString& into);
  // The lines of `newText` outside a longest common subsequence with `oldText` (additions) and
  // those of `oldText` (deletions); lines compare as canonically equivalent text.
  static std::pair<std::int64_t, std::int64_t> lineChangeCounts(const QString& oldText, const QString& newText);
};

}  // namespace Wendrift
