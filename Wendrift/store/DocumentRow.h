#pragma once

#include "records/DocumentStructure.h"
#include "store/RowCodingParts.h"

namespace Wendrift {

// One row of table "document": a tab's document structure (cells without sources, parameters,
// next ordinal) as JSON text; `id` is the tab's id. `structureJSON` holds at most 5,000,000
// characters (CHECK). The primary key is ON CONFLICT REPLACE.
struct DocumentRow {
#define WENDRIFT_DOCUMENT_ROW_FIELDS(FIELD) FIELD(structureJSON, QString)
  WENDRIFT_BUILDER_TABLE(DocumentRow, "document", WENDRIFT_DOCUMENT_ROW_FIELDS)
#undef WENDRIFT_DOCUMENT_ROW_FIELDS

  static constexpr qsizetype kStructureJSONLimit = 5000000;

  // The row of a tab's structure. The JSON text is never cut: a cut text would no longer decode,
  // so an over-long structure fails its write instead of silently losing the document's cells.
  static DocumentRow make(const QString& tabID, const DocumentStructure& structure);

  // The stored structure; the empty structure when the text does not decode.
  DocumentStructure structure() const;
};

}  // namespace Wendrift
