#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

#include "records/Connection.h"

namespace Wendrift {

// Everything needed to open a session of one saved connection: the record joined with its
// secrets. Holds the password: never log it.
struct ConnectionConfig {
  DBKind kind = DBKind::pg;
  QString host;
  // 0 when the connection's port text is not a port; the driver refuses such a config before
  // any traffic (kInvalidPortText).
  std::int64_t port = 5432;
  QString database;
  QString user;
  QString password;
  SSLMode sslMode = SSLMode::require;
  std::optional<QString> rootCA;
  bool expectsRootCA = false;
  QString setupSQL;
  std::int64_t maxConnections = 10;

  bool operator==(const ConnectionConfig&) const = default;

  // Copies the record's fields; the port is read as the editor reads it (spaces and tabs
  // trimmed, an optional sign): empty gives 5432, a text that is no port from 1 to 65535 gives 0.
  static ConnectionConfig make(const Connection& connection, const QString& password,
                               const std::optional<QString>& rootCA);

  bool hasValidPort() const { return port >= 1 && port <= 65535; }
};

// The refusal of a connection whose port text is no port.
extern const QString kInvalidPortText;

// Whether a tab can run: its connection with the config to open it with, or the reason it
// cannot, as the user sees it.
struct ConnectionReadiness {
  struct Ready {
    Connection connection;
    ConnectionConfig config;
    bool operator==(const Ready&) const = default;
  };
  struct NotReady {
    QString reason;
    bool operator==(const NotReady&) const = default;
  };
  std::variant<Ready, NotReady> value;

  bool isReady() const { return std::holds_alternative<Ready>(value); }
  bool operator==(const ConnectionReadiness&) const = default;
};

}  // namespace Wendrift
