#pragma once

#include <QList>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

#include <WendriftKit/Task.h>

#include "records/ConnectionConfig.h"
#include "database/ConnectionLimiter.h"
#include "database/DatabaseSession.h"
#include "records/DatabaseInfo.h"
#include "records/SchemaTable.h"

namespace Wendrift {

// The database service the application talks to. The config is passed per call; the service
// keeps no per-connection state.
class DatabaseRunning {
 public:
  struct PingResult {
    bool ok = false;
    std::int64_t latencyMs = 0;
    std::optional<QString> message;
  };

  virtual ~DatabaseRunning() = default;

  // The tables of the database, through a `system` session. Throws.
  virtual WendriftKit::Task<QList<SchemaTable>> loadSchema(ConnectionConfig config) = 0;
  // The server's description, through a `system` session. Throws.
  virtual WendriftKit::Task<DatabaseInfo> databaseInfo(ConnectionConfig config) = 0;
  // Connects, runs the setup SQL and "SELECT 1", closes; takes no slot. Throws
  // ConnectionTimedOut when the connect time-out passes, else the driver's error.
  virtual WendriftKit::Task<void> testConnection(ConnectionConfig config) = 0;
  // Opens a `system` session without setup, runs "SELECT 1", releases it. Never throws.
  virtual WendriftKit::Task<PingResult> ping(ConnectionConfig config) = 0;
  // A session holding one slot of the lane until it is released. Throws (the slot given back).
  virtual WendriftKit::Task<std::shared_ptr<DatabaseSession>> openSession(ConnectionConfig config, QStringList setup,
                                                                          ConnectionLimiter::Lane lane) = 0;
};

}  // namespace Wendrift
