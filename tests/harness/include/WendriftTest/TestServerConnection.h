#pragma once
// For the app's test programs only: it reads the app's connection record.
#include <QString>

#include <WendriftTest/PostgresTestServer.h>

#include "records/Connection.h"

namespace WendriftTest {

// The app's record of a connection to the test server as the role that owns the test database,
// over TLS without checking the certificate. Its password, server.scramPassword, is the
// caller's to save.
inline Wendrift::Connection testServerConnection(const PostgresTestServer& server,
                                                 const QString& id = QStringLiteral("c1"),
                                                 const QString& name = QStringLiteral("Test server")) {
  Wendrift::Connection c;
  c.id = id;
  c.name = name;
  c.host = QString::fromStdString(server.host);
  c.port = QString::number(server.port);
  c.database = QString::fromStdString(server.database);
  c.user = QString::fromStdString(server.scramUser);
  c.sslMode = Wendrift::SSLMode::require;
  return c;
}

}  // namespace WendriftTest
