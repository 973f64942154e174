#pragma once

#include <memory>

#include <WendriftKit/Clock.h>

#include "database/PGConnection.h"
#include "database/SessionConnecting.h"

namespace Wendrift {

// A fresh PostgreSQL connection before it becomes a session.
//
// Threads: one task at a time.
class LivePGSessionConnection final : public SessionConnecting {
 public:
  LivePGSessionConnection(std::unique_ptr<PGConnection> connection, ConnectionLimiter& limiter,
                          WendriftKit::Clock& clock);

  WendriftKit::Task<void> runSetup(QStringList statements) override;
  WendriftKit::Task<void> close() override;
  std::shared_ptr<DatabaseSession> makeSession(ConnectionLimiter::Key key, ConnectionConfig config) override;

 private:
  std::unique_ptr<PGConnection> m_connection;
  ConnectionLimiter& m_limiter;
  WendriftKit::Clock& m_clock;
};

}  // namespace Wendrift
