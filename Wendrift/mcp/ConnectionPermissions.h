#pragma once

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

#include <WendriftAI/Capabilities.h>
#include <WendriftKit/Observable.h>

#include "records/ConnectionPermissions.h"

namespace Wendrift {

class ChangePersisting;

// The capability flags a connection's permissions allow: each on unless its category's level is
// deny (ask counts as allowed; what it changes is up to the tools).
WendriftAI::Capabilities capabilities(const ConnectionPermissions& permissions);

// {"tools":{word: level}, "tableDefault": level, "tables":{name: {"level": level}}}. Decoding needs
// all three members; a level text that names no level reads as ask, a level that is not a text
// fails the whole value.
QJsonObject permissionsJSON(const ConnectionPermissions& permissions);
std::optional<ConnectionPermissions> permissionsFromJSON(const QJsonValue& value);

// The model's permissions per connection; a connection without an entry has the defaults.
using PermissionsByConnection = WendriftKit::Observable<QHash<QString, ConnectionPermissions>>;

// The connection's stored permissions, else ConnectionPermissions::defaultPermissions().
ConnectionPermissions storedPermissions(const PermissionsByConnection& map, const QString& connectionID);

// The changes of a connection's permissions. Each starts from the stored value (else the
// defaults), stores the complete result under the id, and queues its store write before it
// returns.
// Denying "accessSchema" denies "runQueries" too; allowing it again leaves "runQueries" as it is.
void setToolPermission(PermissionsByConnection& map, ChangePersisting& persisting, ToolPermission level,
                       const QString& tool, const QString& connectionID);
// With a level the table's rule becomes it; without, the rule goes and the table default applies.
void setTableAccess(PermissionsByConnection& map, ChangePersisting& persisting, std::optional<ToolPermission> level,
                    const QString& table, const QString& connectionID);
void setTableDefaultPermission(PermissionsByConnection& map, ChangePersisting& persisting, ToolPermission level,
                               const QString& connectionID);

}  // namespace Wendrift
