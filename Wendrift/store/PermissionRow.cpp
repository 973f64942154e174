#include "store/PermissionRow.h"

namespace Wendrift {

namespace {
const QString kToolScope = QStringLiteral("tool");
const QString kTableDefaultScope = QStringLiteral("tableDefault");
const QString kTableScope = QStringLiteral("table");
}  // namespace

QList<PermissionRow> PermissionRow::rows(const QString& connectionID,
                                         const ConnectionPermissions& permissions) {
  if (permissions == ConnectionPermissions::defaultPermissions()) return {};
  QList<PermissionRow> rows;
  for (auto it = permissions.tools.cbegin(); it != permissions.tools.cend(); ++it) {
    rows.append(PermissionRow{connectionID, kToolScope, it.key(), rawValue(it.value())});
  }
  rows.append(PermissionRow{connectionID, kTableDefaultScope, QString(), rawValue(permissions.tableDefault)});
  for (auto it = permissions.tables.cbegin(); it != permissions.tables.cend(); ++it) {
    if (it.value().level)
      rows.append(PermissionRow{connectionID, kTableScope, it.key(), rawValue(*it.value().level)});
  }
  return rows;
}

QHash<QString, ConnectionPermissions> PermissionRow::fold(const QList<PermissionRow>& rows) {
  QHash<QString, ConnectionPermissions> result;
  for (const PermissionRow& row : rows) {
    auto it = result.find(row.connectionID);
    if (it == result.end()) {
      ConnectionPermissions fresh;
      fresh.tableDefault = ToolPermission::ask;
      it = result.insert(row.connectionID, fresh);
    }
    const ToolPermission level = toolPermissionFromRawValue(row.level).value_or(ToolPermission::ask);
    if (row.scope == kToolScope) {
      it->tools.insert(row.name, level);
    } else if (row.scope == kTableDefaultScope) {
      it->tableDefault = level;
    } else if (row.scope == kTableScope) {
      it->tables.insert(row.name, TableAccessRule{level});
    }
  }
  return result;
}

}  // namespace Wendrift
