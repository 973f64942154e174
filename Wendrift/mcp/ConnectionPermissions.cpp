#include "mcp/ConnectionPermissions.h"

#include <functional>

#include "store/PersistChange.h"

namespace Wendrift {

namespace {

// A level member: a known word, else ask; none when the value is not a text.
std::optional<ToolPermission> decodedPermissionLevel(const QJsonValue& value) {
  if (!value.isString()) return std::nullopt;
  return toolPermissionFromRawValue(value.toString()).value_or(ToolPermission::ask);
}

void changeConnectionPermissions(PermissionsByConnection& map, ChangePersisting& persisting,
                                 const QString& connectionID, const std::function<void(ConnectionPermissions&)>& change) {
  ConnectionPermissions next = storedPermissions(map, connectionID);
  change(next);
  map.modify([&](QHash<QString, ConnectionPermissions>& all) { all.insert(connectionID, next); });
  persisting.persistChange(Persist::Permissions{connectionID});
}

}  // namespace

WendriftAI::Capabilities capabilities(const ConnectionPermissions& permissions) {
  auto allows = [&](const char* word) {
    return permissions.level(QString::fromLatin1(word)) != ToolPermission::deny;
  };
  WendriftAI::Capabilities flags;
  flags.readEditor = allows("readEditor");
  flags.writeEditor = allows("writeEditor");
  flags.accessSchema = allows("accessSchema");
  flags.runQueries = allows("runQueries");
  return flags;
}

QJsonObject permissionsJSON(const ConnectionPermissions& permissions) {
  QJsonObject tools;
  for (auto it = permissions.tools.cbegin(); it != permissions.tools.cend(); ++it) tools.insert(it.key(), rawValue(it.value()));
  QJsonObject tables;
  for (auto it = permissions.tables.cbegin(); it != permissions.tables.cend(); ++it) {
    QJsonObject rule;
    if (it->level) rule.insert(QStringLiteral("level"), rawValue(*it->level));
    tables.insert(it.key(), rule);
  }
  return QJsonObject{{QStringLiteral("tools"), tools},
                     {QStringLiteral("tableDefault"), rawValue(permissions.tableDefault)},
                     {QStringLiteral("tables"), tables}};
}

std::optional<ConnectionPermissions> permissionsFromJSON(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  const QJsonValue tools = object.value(QStringLiteral("tools"));
  const QJsonValue tables = object.value(QStringLiteral("tables"));
  if (!tools.isObject() || !tables.isObject()) return std::nullopt;
  ConnectionPermissions permissions;
  const std::optional<ToolPermission> tableDefault = decodedPermissionLevel(object.value(QStringLiteral("tableDefault")));
  if (!tableDefault) return std::nullopt;
  permissions.tableDefault = *tableDefault;
  const QJsonObject toolObject = tools.toObject();
  for (auto it = toolObject.constBegin(); it != toolObject.constEnd(); ++it) {
    const std::optional<ToolPermission> level = decodedPermissionLevel(it.value());
    if (!level) return std::nullopt;
    permissions.tools.insert(it.key(), *level);
  }
  const QJsonObject tableObject = tables.toObject();
  for (auto it = tableObject.constBegin(); it != tableObject.constEnd(); ++it) {
    if (!it.value().isObject()) return std::nullopt;
    const QJsonObject rule = it.value().toObject();
    TableAccessRule decoded;
    if (rule.contains(QStringLiteral("level"))) {
      decoded.level = decodedPermissionLevel(rule.value(QStringLiteral("level")));
      if (!decoded.level) return std::nullopt;
    }
    permissions.tables.insert(it.key(), decoded);
  }
  return permissions;
}

ConnectionPermissions storedPermissions(const PermissionsByConnection& map, const QString& connectionID) {
  const auto found = map->constFind(connectionID);
  return found == map->cend() ? ConnectionPermissions::defaultPermissions() : *found;
}

void setToolPermission(PermissionsByConnection& map, ChangePersisting& persisting, ToolPermission level,
                       const QString& tool, const QString& connectionID) {
  changeConnectionPermissions(map, persisting, connectionID, [&](ConnectionPermissions& next) {
    next.tools.insert(tool, level);
    if (tool == QLatin1String("accessSchema") && level == ToolPermission::deny)
      next.tools.insert(QStringLiteral("runQueries"), ToolPermission::deny);
  });
}

void setTableAccess(PermissionsByConnection& map, ChangePersisting& persisting, std::optional<ToolPermission> level,
                    const QString& table, const QString& connectionID) {
  changeConnectionPermissions(map, persisting, connectionID, [&](ConnectionPermissions& next) {
    if (level)
      next.tables.insert(table, TableAccessRule{level});
    else
      next.tables.remove(table);
  });
}

void setTableDefaultPermission(PermissionsByConnection& map, ChangePersisting& persisting, ToolPermission level,
                               const QString& connectionID) {
  changeConnectionPermissions(map, persisting, connectionID,
                              [&](ConnectionPermissions& next) { next.tableDefault = level; });
}

}  // namespace Wendrift
