#include "mcp/views/PermissionsRules.h"

#include <WendriftKit/NameSearch.h>
#include <WendriftKit/TextUtilities.h>

namespace Wendrift::PermissionsRules {

QString permFilterLabel(PermFilter filter) {
  switch (filter) {
    case PermFilter::all: return QStringLiteral("All");
    case PermFilter::byDefault: return QStringLiteral("Default");
    case PermFilter::automatic: return QStringLiteral("Auto");
    case PermFilter::ask: return QStringLiteral("Ask");
    case PermFilter::deny: return QStringLiteral("Deny");
  }
  return QString();
}

const QList<ToolMeta>& toolMetas() {
  static const QList<ToolMeta> metas = {
      {QStringLiteral("readEditor"), QStringLiteral("Read editor"), QStringLiteral("See the SQL in your editor")},
      {QStringLiteral("writeEditor"), QStringLiteral("Update editor"),
       QStringLiteral("Make edits to the notebook / editor")},
      {QStringLiteral("accessSchema"), QStringLiteral("Inspect schema"),
       QStringLiteral("Read table & column names for grounding")},
      {QStringLiteral("runQueries"), QStringLiteral("Run queries"),
       QStringLiteral("Run read-only queries and read their results")},
  };
  return metas;
}

ToolPermission toolLevel(const ConnectionPermissions& permissions, const QString& key) {
  if (isBlocked(permissions, key)) return ToolPermission::deny;
  return permissions.level(key);
}

bool isBlocked(const ConnectionPermissions& permissions, const QString& key) {
  return key == QLatin1String("runQueries") && permissions.level(QStringLiteral("accessSchema")) == ToolPermission::deny;
}

QString allowedLabel(const ConnectionPermissions& permissions) {
  int allowed = 0;
  for (const ToolMeta& meta : toolMetas())
    if (toolLevel(permissions, meta.key) != ToolPermission::deny) ++allowed;
  return QString::number(allowed) + QStringLiteral(" of ") + QString::number(toolMetas().size()) +
         QStringLiteral(" allowed");
}

std::optional<ToolPermission> ownLevel(const ConnectionPermissions& permissions, const QString& table) {
  const auto found = permissions.tables.constFind(table);
  if (found == permissions.tables.cend()) return std::nullopt;
  return found->level;
}

bool isFiltering(const QString& filter, PermFilter permFilter) {
  return !WendriftKit::trimmedWhiteSpaceAndNewlines(filter).isEmpty() || permFilter != PermFilter::all;
}

QList<int> filteredRows(const QList<SchemaTable>& tables, const QString& filter, PermFilter permFilter,
                        const ConnectionPermissions& permissions) {
  QList<int> rows;
  rows.reserve(tables.size());
  const QString query = WendriftKit::trimmedWhiteSpaceAndNewlines(filter);
  for (int i = 0; i < tables.size(); ++i) {
    const SchemaTable& table = tables[i];
    if (!query.isEmpty() && !WendriftKit::searchMatches(table.name, query)) continue;
    const std::optional<ToolPermission> own = ownLevel(permissions, table.name);
    bool keep = true;
    switch (permFilter) {
      case PermFilter::all: break;
      case PermFilter::byDefault: keep = !own; break;
      case PermFilter::automatic: keep = own == ToolPermission::automatic; break;
      case PermFilter::ask: keep = own == ToolPermission::ask; break;
      case PermFilter::deny: keep = own == ToolPermission::deny; break;
    }
    if (keep) rows.append(i);
  }
  return rows;
}

std::optional<QString> tableCountLabel(const QList<SchemaTable>& tables, qsizetype shown, bool filtering,
                                       const ConnectionPermissions& permissions) {
  if (permissions.level(QStringLiteral("runQueries")) == ToolPermission::deny ||
      permissions.level(QStringLiteral("accessSchema")) == ToolPermission::deny || tables.isEmpty())
    return std::nullopt;
  if (filtering) return QString::number(shown) + QStringLiteral(" of ") + QString::number(tables.size());
  return QString::number(tables.size()) + QStringLiteral(" table") + (tables.size() == 1 ? QString() : QStringLiteral("s"));
}

QString tableCountsLine(const SchemaTable& table) {
  return QString::number(table.columns.size()) + QStringLiteral(" cols · ") + QString::number(table.rowCount) +
         QStringLiteral(" rows");
}

}  // namespace Wendrift::PermissionsRules
