#include "store/SchemaCacheRows.h"

#include "records/SchemaJSON.h"
#include "store/TableKey.h"

namespace Wendrift {

namespace {
std::optional<QString> unlessEmpty(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  return text;
}
}  // namespace

SchemaCacheRows SchemaCacheRows::make(const QString& connectionName, const QList<SchemaTable>& snapshot,
                                      const QDateTime& refreshedAt) {
  SchemaCacheRows rows;
  rows.meta = SchemaMetaRow{connectionName, refreshedAt};
  for (qsizetype position = 0; position < snapshot.size(); ++position) {
    const SchemaTable& table = snapshot[position];
    SchemaTableRow row{
        connectionName, table.name,       table.rowCount,   position,         std::nullopt,
        std::nullopt,   table.size.table, table.size.index, table.size.toast, unlessEmpty(table.comment)};
    if (!table.partitionStrategy.isEmpty()) {
      row.partitionJSON = SchemaJSON::encodePartitionPayload(
          SchemaPartitionPayload{table.partitionStrategy, table.partitionKey, table.partitions});
    }
    if (!table.foreignKeys.isEmpty()) row.foreignKeysJSON = SchemaJSON::encodeForeignKeys(table.foreignKeys);
    rows.tables.append(std::move(row));
    for (const SchemaColumn& column : table.columns) {
      rows.columns.append(SchemaColumnRow{connectionName, table.name, column.name, column.type,
                                          column.isPrimaryKey, column.isForeignKey, column.nullable,
                                          rows.columns.size(), unlessEmpty(column.defaultValue),
                                          unlessEmpty(column.comment)});
    }
    for (const SchemaIndex& index : table.indexes) {
      rows.indexes.append(SchemaIndexRow{connectionName, table.name, index.name, index.columns, index.unique,
                                         index.primary, rows.indexes.size()});
    }
  }
  return rows;
}

QHash<QString, QList<SchemaTable>> SchemaCacheRows::snapshots(const QList<SchemaTableRow>& tables,
                                                              const QList<SchemaColumnRow>& columns,
                                                              const QList<SchemaIndexRow>& indexes) {
  QHash<TableKey, QList<SchemaColumn>> columnsByTable;
  for (const SchemaColumnRow& row : columns) {
    columnsByTable[TableKey{row.connectionName, row.tableName}].append(
        SchemaColumn{row.name, row.type, row.isPrimaryKey, row.isForeignKey, row.nullable,
                     row.defaultValue.value_or(QString()), row.comment.value_or(QString())});
  }
  QHash<TableKey, QList<SchemaIndex>> indexesByTable;
  for (const SchemaIndexRow& row : indexes) {
    indexesByTable[TableKey{row.connectionName, row.tableName}].append(
        SchemaIndex{row.name, row.columns, row.unique, row.primary, QString()});
  }
  QHash<QString, QList<SchemaTable>> result;
  for (const SchemaTableRow& row : tables) {
    const TableKey key{row.connectionName, row.tableName};
    SchemaTable table;
    table.name = row.tableName;
    table.rowCount = row.rowCount;
    table.size = SchemaSize{row.sizeTable.value_or(0), row.sizeIndex.value_or(0), row.sizeToast.value_or(0)};
    table.columns = columnsByTable.value(key);
    table.indexes = indexesByTable.value(key);
    if (row.foreignKeysJSON) {
      table.foreignKeys =
          SchemaJSON::decodeForeignKeys(*row.foreignKeysJSON).value_or(QList<SchemaForeignKey>{});
    }
    table.comment = row.comment.value_or(QString());
    if (row.partitionJSON) {
      if (const auto payload = SchemaJSON::decodePartitionPayload(*row.partitionJSON)) {
        table.partitionStrategy = payload->strategy;
        table.partitionKey = payload->key;
        table.partitions = payload->partitions;
      }
    }
    result[row.connectionName].append(std::move(table));
  }
  return result;
}

}  // namespace Wendrift
