#include "query/SchemaToolText.h"

#include <WendriftKit/ByteText.h>

#include <QLocale>
#include <QSet>

#include <WendriftKit/TextUtilities.h>

#include <algorithm>

namespace Wendrift::SchemaToolText {

namespace {

ToolPermission levelOf(const QString& name, ToolPermission fallback, const QMap<QString, TableAccessRule>& rules) {
  const auto rule = rules.constFind(name);
  return rule != rules.cend() && rule->level ? *rule->level : fallback;
}

std::int64_t total(const SchemaSize& size) { return size.table + size.index + size.toast; }

QString deniedText(const QString& name) { return name + QStringLiteral(": access to this table is turned off."); }
QString missingText(const QString& name) { return name + QStringLiteral(": no such table in the public schema."); }

}  // namespace

QString tableLine(const SchemaTable& table) {
  QString line = table.name + QStringLiteral(" (~") + QString::number(table.rowCount) + QStringLiteral(" rows, ") +
                 QString::number(table.columns.size()) + QStringLiteral(" cols");
  if (total(table.size) > 0) line += QStringLiteral(", ") + WendriftKit::byteText(total(table.size), WendriftKit::ByteUnits::decimal);
  line += u')';
  if (!table.foreignKeys.isEmpty()) {
    QSet<QString> referenced;
    for (const SchemaForeignKey& key : table.foreignKeys) referenced.insert(key.refTable);
    QStringList sorted = referenced.values();
    std::sort(sorted.begin(), sorted.end());
    line += QStringLiteral(" → ") + sorted.join(QStringLiteral(", "));
  }
  return line;
}

QString tableList(const QList<SchemaTable>& tables, ToolPermission tableDefault,
                  const QMap<QString, TableAccessRule>& tableRules) {
  QStringList lines;
  for (const SchemaTable& table : tables)
    if (levelOf(table.name, tableDefault, tableRules) != ToolPermission::deny) lines.append(tableLine(table));
  if (lines.isEmpty()) return QStringLiteral("No accessible tables in the public schema.");
  return lines.join(u'\n');
}

QHash<QString, SchemaTable> tablesByName(const QList<SchemaTable>& tables) {
  QHash<QString, SchemaTable> byName;
  for (const SchemaTable& table : tables) byName.insert(table.name, table);
  return byName;
}

QHash<QString, QList<SchemaForeignKey>> foreignKeysByColumn(const QList<SchemaForeignKey>& keys) {
  QHash<QString, QList<SchemaForeignKey>> byColumn;
  for (const SchemaForeignKey& key : keys) byColumn[key.column].append(key);
  return byColumn;
}

QString sizeBreakdown(std::int64_t table, std::int64_t index, std::int64_t toast) {
  QStringList parts;
  if (table > 0) parts.append(QStringLiteral("table ") + WendriftKit::byteText(table, WendriftKit::ByteUnits::decimal));
  if (index > 0) parts.append(QStringLiteral("indexes ") + WendriftKit::byteText(index, WendriftKit::ByteUnits::decimal));
  if (toast > 0) parts.append(QStringLiteral("toast ") + WendriftKit::byteText(toast, WendriftKit::ByteUnits::decimal));
  return parts.join(QStringLiteral(", "));
}

QString partitionLine(const QStringList& path, const SchemaPartition& partition) {
  QStringList elements{(path + QStringList{partition.name}).join(QStringLiteral(" › ")), partition.bound,
                       QStringLiteral("~") + QString::number(partition.rowCount) + QStringLiteral(" rows")};
  if (total(partition.size) > 0) elements.append(WendriftKit::byteText(total(partition.size), WendriftKit::ByteUnits::decimal));
  if (!partition.children.isEmpty())
    elements.append(QStringLiteral("(subpartitioned: ") + partition.subStrategy + u')');
  return elements.join(QStringLiteral("  "));
}

QList<std::pair<QStringList, SchemaPartition>> flattenPartitions(const QList<SchemaPartition>& partitions,
                                                                 const QStringList& path) {
  QList<std::pair<QStringList, SchemaPartition>> out;
  for (const SchemaPartition& partition : partitions) {
    out.append({path, partition});
    out.append(flattenPartitions(partition.children, path + QStringList{partition.name}));
  }
  return out;
}

QString tableDescription(const SchemaTable& table) {
  QStringList lines{table.name + QStringLiteral(" (~") + QString::number(table.rowCount) + QStringLiteral(" rows)")};
  if (!table.comment.isEmpty()) lines.append(QStringLiteral("  comment: ") + table.comment);
  if (total(table.size) > 0)
    lines.append(QStringLiteral("  size: ") + WendriftKit::byteText(total(table.size), WendriftKit::ByteUnits::decimal) + QStringLiteral(" (") +
                 sizeBreakdown(table.size.table, table.size.index, table.size.toast) + u')');
  const auto keys = foreignKeysByColumn(table.foreignKeys);
  for (const SchemaColumn& column : table.columns) {
    QStringList parts{QStringLiteral("  ") + column.name + u' ' + column.type};
    if (!column.nullable) parts.append(QStringLiteral("NOT NULL"));
    if (column.isPrimaryKey) parts.append(QStringLiteral("PK"));
    if (const auto key = keys.constFind(column.name); key != keys.cend() && !key->isEmpty())
      parts.append(QStringLiteral("FK → ") + key->first().refTable + u'.' + key->first().refColumn);
    if (!column.defaultValue.isEmpty()) parts.append(QStringLiteral("DEFAULT ") + column.defaultValue);
    QString line = parts.join(QStringLiteral("  "));
    if (!column.comment.isEmpty()) line += QStringLiteral("  — ") + column.comment;
    lines.append(line);
  }
  if (!table.indexes.isEmpty()) {
    lines.append(QStringLiteral("  indexes:"));
    for (const SchemaIndex& index : table.indexes)
      lines.append(QStringLiteral("    ") + index.name + QStringLiteral(" (") + index.columns + u')' +
                   (index.unique ? QStringLiteral(" UNIQUE") : QString()));
  }
  if (!table.partitionStrategy.isEmpty()) {
    lines.append(QStringLiteral("  partitioned by ") +
                 (table.partitionKey.isEmpty() ? table.partitionStrategy : table.partitionKey) + u':');
    for (qsizetype i = 0; i < std::min<qsizetype>(10, table.partitions.size()); ++i)
      lines.append(QStringLiteral("    ") + partitionLine({}, table.partitions[i]));
    if (const qsizetype more = table.partitions.size() - 10; more > 0)
      lines.append(QStringLiteral("    …and %1 more top-level partition%2 — use search_partitions(table: \"%3\")")
                       .arg(more)
                       .arg(more == 1 ? QString() : QStringLiteral("s"))
                       .arg(table.name));
  }
  return lines.join(u'\n');
}

QString tableDescriptions(const QStringList& names, const QList<SchemaTable>& tables, ToolPermission tableDefault,
                          const QMap<QString, TableAccessRule>& tableRules) {
  if (names.isEmpty()) return QStringLiteral("Specify one or more table names to describe.");
  const auto byName = tablesByName(tables);
  QStringList sections;
  for (const QString& name : names) {
    if (levelOf(name, tableDefault, tableRules) == ToolPermission::deny) {
      sections.append(deniedText(name));
    } else if (const auto table = byName.constFind(name); table != byName.cend()) {
      sections.append(tableDescription(*table));
    } else {
      sections.append(missingText(name));
    }
  }
  return sections.join(QStringLiteral("\n\n"));
}

QString partitionSearch(const QString& table, const std::optional<QString>& query, const QList<SchemaTable>& tables,
                        ToolPermission tableDefault, const QMap<QString, TableAccessRule>& tableRules) {
  if (levelOf(table, tableDefault, tableRules) == ToolPermission::deny) return deniedText(table);
  const auto found = std::find_if(tables.cbegin(), tables.cend(), [&](const SchemaTable& t) { return t.name == table; });
  if (found == tables.cend()) return missingText(table);
  if (found->partitionStrategy.isEmpty()) return table + QStringLiteral(" is not a partitioned table.");
  const auto all = flattenPartitions(found->partitions, {});
  const QString needle = WendriftKit::trimmedWhiteSpaceAndNewlines(query.value_or(QString()));
  const QString lowered = needle.toLower();
  QList<std::pair<QStringList, SchemaPartition>> matches;
  for (const auto& pair : all) {
    if (needle.isEmpty() || pair.second.name.toLower().contains(lowered) || pair.second.bound.toLower().contains(lowered))
      matches.append(pair);
  }
  if (matches.isEmpty())
    return table + QStringLiteral(": no partitions match \"") + needle + QStringLiteral("\" (%1 total).").arg(all.size());
  const qsizetype shown = std::min<qsizetype>(10, matches.size());
  QString heading = table + QStringLiteral(": %1 partition").arg(matches.size()) +
                    (matches.size() == 1 ? QString() : QStringLiteral("s"));
  if (!needle.isEmpty()) heading += QStringLiteral(" match \"") + needle + u'"';
  heading += shown < matches.size()
                 ? QStringLiteral(" (showing %1, %2 not shown — refine your query):").arg(shown).arg(matches.size() - shown)
                 : QStringLiteral(":");
  QStringList lines{heading};
  for (qsizetype i = 0; i < shown; ++i) lines.append(QStringLiteral("  ") + partitionLine(matches[i].first, matches[i].second));
  return lines.join(u'\n');
}

}  // namespace Wendrift::SchemaToolText
