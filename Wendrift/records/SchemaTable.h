#pragma once

#include <QList>
#include <QString>

#include <cstdint>

#include "records/SchemaColumn.h"
#include "records/SchemaForeignKey.h"
#include "records/SchemaIndex.h"
#include "records/SchemaPartition.h"
#include "records/SchemaSize.h"

namespace Wendrift {

// One table of a connection's schema snapshot; identified by its name. Empty texts mean "none".
struct SchemaTable {
  QString name;
  std::int64_t rowCount = 0;
  SchemaSize size;
  QList<SchemaColumn> columns;
  QList<SchemaIndex> indexes;
  // One entry per referencing column.
  QList<SchemaForeignKey> foreignKeys;
  QString comment;
  // The partitioning method in upper case (RANGE, LIST, HASH); empty for an ordinary table.
  QString partitionStrategy;
  // PostgreSQL's whole partition key definition, such as "RANGE (created_at)".
  QString partitionKey;
  // The direct partitions.
  QList<SchemaPartition> partitions;

  bool operator==(const SchemaTable&) const = default;
};

}  // namespace Wendrift
