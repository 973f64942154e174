#pragma once

#include "store/RowCodingParts.h"

namespace Wendrift {

// One row of table "cellContent": the source of one cell (`id`) of the document `documentID`
// (the tab's id). `source` holds at most 1,000,000 characters (CHECK); the index
// "idx_cellContent_documentID" covers every read and delete by document. The primary key is ON
// CONFLICT REPLACE.
struct CellContentRow {
#define WENDRIFT_CELL_CONTENT_ROW_FIELDS(FIELD) \
  FIELD(documentID, QString)                    \
  FIELD(source, QString)
  WENDRIFT_BUILDER_TABLE(CellContentRow, "cellContent", WENDRIFT_CELL_CONTENT_ROW_FIELDS)
#undef WENDRIFT_CELL_CONTENT_ROW_FIELDS

  static constexpr qsizetype kSourceLimit = 1000000;

  // The row of a cell's source, cut to kSourceLimit UTF-16 units on whole characters.
  static CellContentRow make(const QString& cellID, const QString& documentID, const QString& source);
};

}  // namespace Wendrift
