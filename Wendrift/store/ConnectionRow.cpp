#include "store/ConnectionRow.h"

#include <WendriftKit/TextUtilities.h>

namespace Wendrift {

ConnectionRow ConnectionRow::make(const Connection& connection, std::int64_t position,
                                  std::optional<double> deletedAt) {
  using WendriftKit::clippedToUTF16Count;
  ConnectionRow row;
  row.id = connection.id;
  row.name = clippedToUTF16Count(kNameLimit, connection.name);
  row.kind = rawValue(DBKind::pg);
  row.host = clippedToUTF16Count(kHostLimit, connection.host);
  row.database = clippedToUTF16Count(kDatabaseLimit, connection.database);
  row.port = clippedToUTF16Count(kPortLimit, connection.port);
  row.user = clippedToUTF16Count(kUserLimit, connection.user);
  row.sslMode = rawValue(connection.sslMode);
  row.hasRootCA = connection.hasRootCA;
  row.position = position;
  row.setupSQL = clippedToUTF16Count(kSetupSQLLimit, connection.setupSQL);
  row.maxConnections = connection.maxConnections;
  row.deletedAt = deletedAt;
  return row;
}

Connection ConnectionRow::connection() const {
  Connection connection;
  connection.id = id;
  connection.name = name;
  connection.kind = DBKind::pg;
  connection.host = host;
  connection.database = database;
  connection.port = port;
  connection.user = user;
  connection.sslMode = sslModeFromRawValue(sslMode).value_or(SSLMode::require);
  connection.hasRootCA = hasRootCA;
  connection.setupSQL = setupSQL;
  connection.maxConnections = maxConnections;
  return connection;
}

}  // namespace Wendrift
