#pragma once

#include <QList>
#include <QString>

#include <cstdint>

namespace Wendrift {

// One column of a local table: its name and DuckDB type text.
struct LocalColumn {
  QString name;
  QString type;
  bool operator==(const LocalColumn&) const = default;
};

// One table of a tab's results engine as the workspace schema lists it.
struct LocalTable {
  QString name;
  QList<LocalColumn> columns;
  std::int64_t rows = 0;
  bool operator==(const LocalTable&) const = default;
};

}  // namespace Wendrift
