#pragma once

#include <QHash>
#include <QList>

#include "records/ConnectionPermissions.h"
#include "store/RowCodingParts.h"

namespace Wendrift {

// One row of table "permission": one level of a connection's ConnectionPermissions. `scope` is
// "tool" (`name` a capability word), "tableDefault" (`name` empty) or "table" (`name` a table);
// `level` a ToolPermission word. The primary key (connectionID, scope, name) has no conflict
// clause. A connection whose permissions equal the defaults has no rows at all.
struct PermissionRow {
#define WENDRIFT_PERMISSION_ROW_FIELDS(FIELD) \
  FIELD(connectionID, QString)                \
  FIELD(scope, QString)                       \
  FIELD(name, QString)                        \
  FIELD(level, QString)
  WENDRIFT_RECORD(PermissionRow, "permission", WENDRIFT_PERMISSION_ROW_FIELDS)
#undef WENDRIFT_PERMISSION_ROW_FIELDS
  static constexpr std::array<std::string_view, 3> primaryKey{"connectionID", "scope", "name"};

  // The rows of one connection's permissions: one "tool" row per entry of `tools`, one
  // "tableDefault" row, one "table" row per table rule that has a level (in map order). None when
  // the permissions equal ConnectionPermissions::defaultPermissions().
  static QList<PermissionRow> rows(const QString& connectionID, const ConnectionPermissions& permissions);

  // Folds rows, in any order, into permissions per connection id. A connection's first row starts
  // it with no tools, no table rules and the table default `ask`; a level word other than "auto",
  // "ask" and "deny" reads as `ask`; a row of another scope sets nothing but still gives its
  // connection an entry. Connections without rows get no entry.
  static QHash<QString, ConnectionPermissions> fold(const QList<PermissionRow>& rows);
};

}  // namespace Wendrift
