#include "store/NotebookCellRow.h"

namespace Wendrift {

NotebookCell NotebookCellRow::cell() const {
  return NotebookCell{id, notebookCellKindFromRawValue(kind).value_or(NotebookCellKind::sql), source, ordinal,
                      cellDisplayModeFromRawValue(displayMode).value_or(CellDisplayMode::visible)};
}

}  // namespace Wendrift
