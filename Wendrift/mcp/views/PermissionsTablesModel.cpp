#include "mcp/views/PermissionsTablesModel.h"

#include "mcp/views/PermissionsRules.h"

namespace Wendrift {

void PermissionsTablesModel::setContent(QList<SchemaTable> tables, QList<int> rows, ConnectionPermissions permissions) {
  if (tables == m_tables && rows == m_rows && permissions == m_permissions) return;
  if (tables == m_tables && rows == m_rows) {
    // Only levels changed: the rows stay, their controls repaint.
    m_permissions = std::move(permissions);
    if (!m_rows.isEmpty()) Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {levelRole});
    return;
  }
  beginResetModel();
  m_tables = std::move(tables);
  m_rows = std::move(rows);
  m_permissions = std::move(permissions);
  endResetModel();
}

std::optional<QString> PermissionsTablesModel::tableName(int row) const {
  if (row < 0 || row >= m_rows.size()) return std::nullopt;
  return m_tables[m_rows[row]].name;
}

std::optional<ToolPermission> PermissionsTablesModel::levelOf(const QModelIndex& index) {
  const QVariant value = index.data(levelRole);
  if (!value.isValid()) return std::nullopt;
  return static_cast<ToolPermission>(value.toInt());
}

int PermissionsTablesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant PermissionsTablesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= m_rows.size()) return {};
  const SchemaTable& table = m_tables[m_rows[index.row()]];
  if (role == Qt::DisplayRole) return table.name;
  if (role == countsRole) return PermissionsRules::tableCountsLine(table);
  if (role == levelRole) {
    const std::optional<ToolPermission> own = PermissionsRules::ownLevel(m_permissions, table.name);
    return own ? QVariant(int(*own)) : QVariant();
  }
  return {};
}

}  // namespace Wendrift
