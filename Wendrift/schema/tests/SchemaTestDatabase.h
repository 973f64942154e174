#pragma once

#include <QHash>
#include <QSet>
#include <QStringList>

#include <WendriftKit/Clock.h>

#include <chrono>
#include <optional>
#include <stdexcept>

#include "database/DatabaseRunning.h"

namespace Wendrift::SchemaTest {

// Schema loads answer from a table by host; a host in `slow` waits an hour on the clock first, one
// in `failing` throws "no route to host". Server facts are `facts` when set, else they fail.
class SchemaDatabase : public DatabaseRunning {
 public:
  explicit SchemaDatabase(WendriftKit::Clock& clock) : m_clock(clock) {}
  QHash<QString, QList<SchemaTable>> tables;
  QSet<QString> failing;
  QSet<QString> slow;
  QStringList loaded;
  std::optional<DatabaseInfo> facts;
  WendriftKit::Task<QList<SchemaTable>> loadSchema(ConnectionConfig config) override {
    loaded.append(config.host + "/" + config.password);
    if (slow.contains(config.host)) co_await WendriftKit::sleep(m_clock, std::chrono::hours(1));
    if (failing.contains(config.host)) throw std::runtime_error("no route to host");
    co_return tables.value(config.host);
  }
  WendriftKit::Task<DatabaseInfo> databaseInfo(ConnectionConfig) override {
    if (!facts) throw std::runtime_error("no facts");
    co_return *facts;
  }
  WendriftKit::Task<void> testConnection(ConnectionConfig) override { co_return; }
  WendriftKit::Task<PingResult> ping(ConnectionConfig) override { co_return PingResult{true, 1, std::nullopt}; }
  WendriftKit::Task<std::shared_ptr<DatabaseSession>> openSession(ConnectionConfig, QStringList,
                                                                  ConnectionLimiter::Lane) override {
    throw std::runtime_error("no sessions here");
  }

 private:
  WendriftKit::Clock& m_clock;
};

inline SchemaTable named(const QString& name) {
  SchemaTable t;
  t.name = name;
  return t;
}

}  // namespace Wendrift::SchemaTest
