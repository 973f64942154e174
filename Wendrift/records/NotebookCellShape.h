#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>

#include "records/NotebookCell.h"

namespace Wendrift {

// The shape of a cell list, held by views that read only that: the cells' ids and kinds in order.
// Held apart from the cells, so that keeping it does not keep the document's list shared (the
// next change of the document would copy every cell of it).
struct NotebookCellShape {
  QString id;
  NotebookCellKind kind = NotebookCellKind::sql;
};

inline QList<NotebookCellShape> notebookCellShapes(const QList<NotebookCell>& cells) {
  QList<NotebookCellShape> shape;
  shape.reserve(cells.size());
  for (const NotebookCell& cell : cells) shape.append({cell.id, cell.kind});
  return shape;
}

// The cells are those of `shape`, of the same kinds, in the same order: what a view that reads
// only the list's shape needs to know, since typing changes a cell's text and nothing else.
inline bool sameCellShape(const QList<NotebookCell>& cells, const QList<NotebookCellShape>& shape) {
  if (cells.size() != shape.size()) return false;
  for (qsizetype i = 0; i < cells.size(); ++i)
    if (cells[i].kind != shape[i].kind || cells[i].id != shape[i].id) return false;
  return true;
}

// The ids of the cells that differ between `shape` and `cells`: those, on either side, between
// the first and the last place where the two lists part (an insertion names its new cell, a
// removal the cell that left).
inline QStringList changedCellIDs(const QList<NotebookCell>& cells, const QList<NotebookCellShape>& shape) {
  const qsizetype shorter = std::min(cells.size(), shape.size());
  const auto same = [](const NotebookCell& cell, const NotebookCellShape& was) {
    return cell.kind == was.kind && cell.id == was.id;
  };
  qsizetype head = 0;
  while (head < shorter && same(cells[head], shape[head])) ++head;
  qsizetype tail = 0;
  while (tail < shorter - head && same(cells[cells.size() - 1 - tail], shape[shape.size() - 1 - tail])) ++tail;
  QStringList ids;
  for (qsizetype i = head; i < cells.size() - tail; ++i) ids.append(cells[i].id);
  for (qsizetype i = head; i < shape.size() - tail; ++i) ids.append(shape[i].id);
  return ids;
}

}  // namespace Wendrift
