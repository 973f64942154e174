#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace Wendrift {

// The one database kind; its stored word is "PG".
enum class DBKind { pg };

// TLS mode of a connection; stored as "disable", "require", "verify-ca", "verify-full".
enum class SSLMode { disable, require, verifyCA, verifyFull };

QString rawValue(DBKind kind);
// The kind whose word is exactly `text`; none otherwise.
std::optional<DBKind> dbKindFromRawValue(const QString& text);
QString rawValue(SSLMode mode);
// The mode whose word is exactly `text` (case-sensitive); none for any other text.
std::optional<SSLMode> sslModeFromRawValue(const QString& text);
// Whether the mode checks the server's certificate (verify-ca, verify-full), and so may need a
// private root certificate.
inline bool verifiesServer(SSLMode mode) { return mode == SSLMode::verifyCA || mode == SSLMode::verifyFull; }

// A saved PostgreSQL login without its secrets: the password lives in the secret store under
// "conn:" + id, a private root certificate under "rootca:" + id.
struct Connection {
  QString id;
  QString name;
  DBKind kind = DBKind::pg;
  QString host;
  QString database;
  // As typed; turned into a number only when a session is opened.
  QString port;
  QString user;
  SSLMode sslMode = SSLMode::require;
  bool hasRootCA = false;
  QString setupSQL;
  std::int64_t maxConnections = 10;

  bool operator==(const Connection&) const = default;
};

}  // namespace Wendrift
