#pragma once

#include <QAbstractListModel>
#include <QList>

#include <optional>

#include "records/ConnectionPermissions.h"
#include "records/SchemaTable.h"

namespace Wendrift {

// The rows of the permissions page's table list: the tables that pass the filters, each with its
// own level (none when it inherits the default). A new content resets the model. Main thread only.
class PermissionsTablesModel : public QAbstractListModel {
 public:
  static constexpr int countsRole = Qt::UserRole + 1;
  static constexpr int levelRole = Qt::UserRole + 2;

  explicit PermissionsTablesModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  void setContent(QList<SchemaTable> tables, QList<int> rows, ConnectionPermissions permissions);
  std::optional<QString> tableName(int row) const;
  // The own level of the row of `index`: levelRole as an optional.
  static std::optional<ToolPermission> levelOf(const QModelIndex& index);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QList<SchemaTable> m_tables;
  QList<int> m_rows;
  ConnectionPermissions m_permissions;
};

}  // namespace Wendrift
