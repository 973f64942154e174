#pragma once

#include <QStringList>

#include <memory>

#include <WendriftKit/Task.h>

#include "records/ConnectionConfig.h"
#include "database/ConnectionLimiter.h"
#include "database/DatabaseSession.h"

namespace Wendrift {

// A freshly connected server connection that is not yet a session.
class SessionConnecting {
 public:
  virtual ~SessionConnecting() = default;

  // Runs the setup statements in order (empty ones are skipped). Throws DBError "Session setup
  // failed: " + the server's message; the statements after a failed one are not sent.
  virtual WendriftKit::Task<void> runSetup(QStringList statements) = 0;
  // Closes the connection; failures are ignored.
  virtual WendriftKit::Task<void> close() = 0;
  // Wraps the connection into a session that owns it and the slot of `key`. Once only.
  virtual std::shared_ptr<DatabaseSession> makeSession(ConnectionLimiter::Key key, ConnectionConfig config) = 0;
};

}  // namespace Wendrift
