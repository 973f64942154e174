#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <WendriftKit/Clock.h>

#include "database/DatabaseRunning.h"
#include "database/SessionConnecting.h"

namespace Wendrift {

// The one place where PostgreSQL sessions are opened. Every session holds a limiter slot from
// before it connects until it is released, and every failure on the way gives the slot back; the
// connect and the setup statements each run within the connect time-out, and a connection that
// arrives after it is closed.
//
// Sessions given back (`keepSession`) stay idle for at most kKeptIdle, each still holding its
// slot, and only while they are idle outside a transaction and younger than kKeptAge; a request that finds its key's slots all taken makes one idle session of the key give
// its slot up instead of waiting for it, and a session given back while a request waits for its
// key is released. A request may wait for a session of its key still being reset
// (`takeKeptSessionSoon`), at most as long as the key's last connect took. Destroying the service
// releases the idle sessions.
//
// Threads: the idle sessions sit behind a mutex never held across a suspension; operations may
// run concurrently from any task. The limiter and clock must outlive it and every session it
// opened.
class LiveDatabase final : public DatabaseRunning {
 public:
  // Connects one config (the driver's connect by default; tests hand in a fake).
  using Connector = std::function<WendriftKit::Task<std::unique_ptr<SessionConnecting>>(ConnectionConfig)>;

  LiveDatabase();
  LiveDatabase(Connector connector, ConnectionLimiter& limiter, WendriftKit::Clock& clock);
  ~LiveDatabase() override;
  LiveDatabase(const LiveDatabase&) = delete;
  LiveDatabase& operator=(const LiveDatabase&) = delete;

  // How long a kept session may stay idle before it is released.
  static constexpr std::chrono::seconds kKeptIdle{30};
  // How old (since it connected) a session may be and still be kept or taken for reuse: the
  // server reads a role's and a database's settings (ALTER ROLE … SET) only when a session
  // starts, so a session kept for ever would never see them change.
  static constexpr std::chrono::minutes kKeptAge{3};

  WendriftKit::Task<QList<SchemaTable>> loadSchema(ConnectionConfig config) override;
  WendriftKit::Task<DatabaseInfo> databaseInfo(ConnectionConfig config) override;
  WendriftKit::Task<PostgresCatalog::SchemaAndInfo> loadSchemaAndInfo(ConnectionConfig config) override;
  WendriftKit::Task<void> testConnection(ConnectionConfig config) override;
  WendriftKit::Task<PingResult> ping(ConnectionConfig config) override;
  WendriftKit::Task<std::shared_ptr<DatabaseSession>> openSession(ConnectionConfig config, QStringList setup,
                                                                  ConnectionLimiter::Lane lane) override;
  void keepSession(std::shared_ptr<DatabaseSession> session, ConnectionConfig config, QStringList setup,
                   ConnectionLimiter::Lane lane) override;
  std::shared_ptr<DatabaseSession> takeKeptSession(const ConnectionConfig& config, const QStringList& setup,
                                                   ConnectionLimiter::Lane lane) override;
  WendriftKit::Task<std::shared_ptr<DatabaseSession>> takeKeptSessionSoon(ConnectionConfig config, QStringList setup,
                                                                          ConnectionLimiter::Lane lane) override;
  void closeKeptSessions() override;
  // For tests and diagnostics: the idle sessions kept now.
  int keptCount() const;

  // The connector of real connections.
  static Connector postgresConnector(ConnectionLimiter& limiter, WendriftKit::Clock& clock);
  static ConnectionLimiter::Key keyFor(const ConnectionConfig& config, ConnectionLimiter::Lane lane);
  // The setup SQL's statements as the toolkit's splitter cuts them.
  static QStringList setupStatements(const QString& setupSQL);

 private:
  // Connects and runs the setup on a slot of `key` the caller holds; gives the slot back on failure.
  WendriftKit::Task<std::shared_ptr<DatabaseSession>> connectHeld(ConnectionLimiter::Key key, ConnectionConfig config,
                                                                  QStringList setup);
  // One uncapped statement on a second system session, if a slot is free at once and it connects.
  WendriftKit::Task<std::optional<PostgresCatalog::CatalogRows>> onSpareSystemSession(ConnectionConfig config,
                                                                                     QString sql);
  struct KeptSessions;
  static WendriftKit::Task<void> keepAfterReset(std::weak_ptr<KeptSessions> kept, ConnectionLimiter& limiter,
                                                WendriftKit::Clock& clock, std::shared_ptr<DatabaseSession> session,
                                                ConnectionConfig config, QStringList setup, ConnectionLimiter::Lane lane);
  static WendriftKit::Task<void> releaseWhenIdle(std::weak_ptr<KeptSessions> kept, WendriftKit::Clock& clock,
                                                 std::uint64_t id);

  // Work on a system session: its statements (as display rows, and as rows read), and the server's
  // version the session knows.
  template <class T>
  using SystemWork =
      std::function<WendriftKit::Task<T>(PostgresCatalog::Query, PostgresCatalog::RowsQuery, int)>;
  template <class T>
  WendriftKit::Task<T> onSystemSession(ConnectionConfig config, SystemWork<T> work);

  Connector m_connector;
  ConnectionLimiter& m_limiter;
  WendriftKit::Clock& m_clock;
  std::shared_ptr<KeptSessions> m_kept;
};

}  // namespace Wendrift
