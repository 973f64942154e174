#include "records/ConnectionConfig.h"

#include <WendriftKit/ParseTrimmedInt.h>

namespace Wendrift {

const QString kInvalidPortText =
    QStringLiteral("This connection’s port isn’t a number from 1 to 65535 — edit the connection.");

ConnectionConfig ConnectionConfig::make(const Connection& connection, const QString& password,
                                        const std::optional<QString>& rootCA) {
  ConnectionConfig config;
  config.kind = connection.kind;
  config.host = connection.host;
  config.database = connection.database;
  config.user = connection.user;
  config.password = password;
  config.sslMode = connection.sslMode;
  config.rootCA = rootCA;
  config.expectsRootCA = connection.hasRootCA;
  config.setupSQL = connection.setupSQL;
  config.maxConnections = connection.maxConnections;
  const QString trimmed = connection.port.trimmed();
  if (trimmed.isEmpty()) {
    config.port = 5432;
  } else {
    config.port = WendriftKit::parsePortNumber(connection.port).value_or(0);
  }
  return config;
}

}  // namespace Wendrift
