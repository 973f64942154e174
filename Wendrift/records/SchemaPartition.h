#pragma once

#include <QList>
#include <QString>

#include <cstdint>

#include "records/SchemaIndex.h"
#include "records/SchemaSize.h"

namespace Wendrift {

// One partition of a partitioned table, with its own partitions when it is partitioned itself.
struct SchemaPartition {
  QString name;
  // The bound as PostgreSQL prints it, without a leading "FOR VALUES ".
  QString bound;
  std::int64_t rowCount = 0;
  SchemaSize size;
  // The partitioning method in upper case when this partition is partitioned; empty otherwise.
  QString subStrategy;
  // Indexes defined on this partition alone.
  QList<SchemaIndex> localIndexes;
  QList<SchemaPartition> children;

  // Written out: a defaulted comparison of a type that holds a QList of itself would ask Qt's
  // container comparison whether the type is comparable while that is still being decided.
  bool operator==(const SchemaPartition& other) const;
};

}  // namespace Wendrift
