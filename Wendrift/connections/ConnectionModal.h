#pragma once

#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

#include <WendriftKit/Task.h>

#include "database/Connection.h"
#include "database/ConnectionConfig.h"
#include "database/SessionDefaults.h"

namespace Wendrift {

// The connection editor's value: what its presenter hands it and the form state it keeps. The
// widgets come with the connections screens.
//
// Threads: main thread only.
struct ConnectionModal {
  struct TestState {
    struct Idle { bool operator==(const Idle&) const = default; };
    struct Testing { bool operator==(const Testing&) const = default; };
    struct Ok { int milliseconds = 0; bool operator==(const Ok&) const = default; };
    struct Failed { QString message; bool operator==(const Failed&) const = default; };
    std::variant<Idle, Testing, Ok, Failed> value;
    bool operator==(const TestState&) const = default;
  };

  std::optional<Connection> existing;
  std::function<std::optional<QString>(const Connection&, const QString& password, const QString& rootCA)> onSave;
  std::function<void()> onClose;
  std::function<WendriftKit::Task<void>(ConnectionConfig)> onTest;

  QString name;
  QString host;
  QString port = QStringLiteral("5432");
  QString database;
  QString user;
  QString password;
  SSLMode sslMode = SSLMode::require;
  QString rootCA;
  std::optional<QString> rootCAError;
  QString setupSQL;
  SessionDefaults sessionDefaults;
  std::int64_t maxConnections = 4;
  TestState test;
  WendriftKit::ScopedTask testTask;
  bool showPassword = false;
  bool advancedOpen = false;
  bool didCopyURI = false;
  std::optional<QString> saveError;
  QSet<QString> touched;
  bool passwordFocused = false;

  // The editor of a new connection (existing none) or of a saved one with its cached secrets.
  static ConnectionModal make(const std::optional<Connection>& existing, const QString& cachedPassword,
                              const QString& cachedRootCA);

  // A non-blank name, a passed test and a port from 1 to 65535.
  bool canSave() const;
};

}  // namespace Wendrift
