#pragma once

#include <QList>

#include "records/NotebookCell.h"

namespace Wendrift {

// The document of one tab: a query tab's cells (its SQL and, when it has one, its chart) or the
// ordered cells of a notebook.
struct Document {
  enum class Role { query, notebook };

  Role role = Role::query;
  // In display order.
  QList<NotebookCell> cells;

  bool operator==(const Document&) const = default;
};

}  // namespace Wendrift
