#pragma once
#include <QList>
#include <QString>

#include <optional>

#include "records/NotebookCell.h"

namespace Wendrift {

// The width of the notebook's cell column for density `level` in an area `base` wide: 940 when
// the level is below 1 or the area is not measured yet (0 or less), else 70, 80, 90 or 99 per cent
// of the area for levels 1 to 4 (higher levels count as 4).
double notebookColumnWidth(int level, double base);

// The cell to bring into view after an undo or redo turned `before` into `after`: the first cell
// that appeared; else, when cells went, the cell now at the place of the first that went (the last
// cell when that place is past the end); else the first cell that moved or changed; none when the
// lists are equal or `after` is empty.
std::optional<QString> changedCellID(const QList<NotebookCell>& before, const QList<NotebookCell>& after);

}  // namespace Wendrift
