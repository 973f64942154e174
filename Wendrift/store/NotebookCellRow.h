#pragma once

#include "records/NotebookCell.h"
#include "store/RowCodingParts.h"

namespace Wendrift {

// One row of the legacy table "notebookCell", which only stores written by an earlier release
// hold. It is read once, ordered by `position` then `id`, by the migration that turns it into
// documents; nothing writes it and this schema never creates it. Every field is required.
struct NotebookCellRow {
#define WENDRIFT_NOTEBOOK_CELL_ROW_FIELDS(FIELD) \
  FIELD(tabID, QString)                          \
  FIELD(kind, QString)                           \
  FIELD(source, QString)                         \
  FIELD(position, std::int64_t)                  \
  FIELD(ordinal, std::int64_t)                   \
  FIELD(displayMode, QString)
  WENDRIFT_BUILDER_TABLE(NotebookCellRow, "notebookCell", WENDRIFT_NOTEBOOK_CELL_ROW_FIELDS)
#undef WENDRIFT_NOTEBOOK_CELL_ROW_FIELDS

  // The cell the row holds (`position` dropped): an unknown kind word gives an SQL cell, an
  // unknown display mode a visible one; words match exactly, case included.
  NotebookCell cell() const;
};

}  // namespace Wendrift
