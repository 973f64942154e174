#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>

#include "records/SchemaTable.h"
#include "store/SchemaColumnRow.h"
#include "store/SchemaIndexRow.h"
#include "store/SchemaMetaRow.h"
#include "store/SchemaTableRow.h"

namespace Wendrift {

// The rows of one connection's cached schema snapshot, in the order they are inserted.
struct SchemaCacheRows {
  SchemaMetaRow meta;
  QList<SchemaTableRow> tables;
  QList<SchemaColumnRow> columns;
  QList<SchemaIndexRow> indexes;

  // The rows of `snapshot`: table positions from 0; column and index positions in one running
  // count each over the whole snapshot; empty comments and defaults as NULL; `partitionJSON` only
  // for a partitioned table, `foreignKeysJSON` only for a table with foreign keys; the three
  // sizes always. Index methods are not kept.
  static SchemaCacheRows make(const QString& connectionName, const QList<SchemaTable>& snapshot,
                              const QDateTime& refreshedAt);

  // Rebuilds every connection's snapshot from rows ordered by `position`: columns and indexes
  // grouped under their table by TableKey, NULL texts as empty, NULL sizes as 0, index methods
  // empty, and a NULL or unreadable JSON text as no partitioning or no foreign keys.
  static QHash<QString, QList<SchemaTable>> snapshots(const QList<SchemaTableRow>& tables,
                                                      const QList<SchemaColumnRow>& columns,
                                                      const QList<SchemaIndexRow>& indexes);

  bool operator==(const SchemaCacheRows&) const = default;
};

}  // namespace Wendrift
