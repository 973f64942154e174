#pragma once

#include "records/DocumentVersion.h"
#include "store/RowCodingParts.h"

namespace Wendrift {

// One row of table "documentVersion": a committed version of a tab's document, self-contained
// (its cells carry their sources). `createdAt` is seconds since 1970 (REAL, not the date text);
// `cellsJSON` and `parametersJSON` are JSON arrays of VersionCell and VersionParameter. `message`
// holds at most 4096 characters (CHECK). The primary key `id` has no conflict clause: inserting a
// stored id fails, saving replaces its values.
struct DocumentVersionRow {
#define WENDRIFT_DOCUMENT_VERSION_ROW_FIELDS(FIELD) \
  FIELD(id, QString)                                \
  FIELD(tabID, QString)                             \
  FIELD(number, std::int64_t)                       \
  FIELD(message, QString)                           \
  FIELD(createdAt, double)                          \
  FIELD(additions, std::int64_t)                    \
  FIELD(deletions, std::int64_t)                    \
  FIELD(cellsJSON, QString)                         \
  FIELD(parametersJSON, QString)
  WENDRIFT_RECORD(DocumentVersionRow, "documentVersion", WENDRIFT_DOCUMENT_VERSION_ROW_FIELDS)
#undef WENDRIFT_DOCUMENT_VERSION_ROW_FIELDS
  static constexpr std::array<std::string_view, 1> primaryKey{"id"};

  static constexpr qsizetype kMessageLimit = 4096;

  // The row of a version of the tab `tabID`: the message cut to kMessageLimit UTF-16 units on
  // whole characters (white space kept), the creation time in seconds, the cells and parameters
  // as JSON. The JSON encoding is total (a configuration number that is not finite is written as
  // null), so a version is never stored as "[]" in place of its cells or parameters. Never fails.
  static DocumentVersionRow make(const DocumentVersion& version, const QString& tabID);

  // The version the row holds; a JSON text that does not decode gives an empty list in its place
  // and marks the version unreadable.
  // `tabID` is not part of the version.
  DocumentVersion version() const;
};

}  // namespace Wendrift
