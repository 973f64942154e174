#pragma once

#include <QList>
#include <QString>

#include "records/SchemaPartition.h"

namespace Wendrift {

// The stored form of a table's partitioning.
struct SchemaPartitionPayload {
  QString strategy;
  QString key;
  QList<SchemaPartition> partitions;

  bool operator==(const SchemaPartitionPayload&) const = default;
};

}  // namespace Wendrift
