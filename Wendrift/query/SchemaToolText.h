#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

#include "records/ConnectionPermissions.h"
#include "records/SchemaTable.h"

namespace Wendrift::SchemaToolText {

// The tables that the permissions let through, one compact line each; byte sizes in decimal units.
QString tableList(const QList<SchemaTable>& tables, ToolPermission tableDefault,
                  const QMap<QString, TableAccessRule>& tableRules);
QString tableLine(const SchemaTable& table);
QString tableDescriptions(const QStringList& names, const QList<SchemaTable>& tables, ToolPermission tableDefault,
                          const QMap<QString, TableAccessRule>& tableRules);
QString tableDescription(const SchemaTable& table);
QString sizeBreakdown(std::int64_t table, std::int64_t index, std::int64_t toast);
QString partitionSearch(const QString& table, const std::optional<QString>& query, const QList<SchemaTable>& tables,
                        ToolPermission tableDefault, const QMap<QString, TableAccessRule>& tableRules);
QString partitionLine(const QStringList& path, const SchemaPartition& partition);
QList<std::pair<QStringList, SchemaPartition>> flattenPartitions(const QList<SchemaPartition>& partitions,
                                                                 const QStringList& path);
QHash<QString, QList<SchemaForeignKey>> foreignKeysByColumn(const QList<SchemaForeignKey>& keys);
QHash<QString, SchemaTable> tablesByName(const QList<SchemaTable>& tables);

}  // namespace Wendrift::SchemaToolText
