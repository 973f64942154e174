#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "records/Connection.h"
#include "records/ProfileSnapshot.h"

namespace Wendrift {

class ActivityLog;
class ChangePersisting;
class SchemaStore;

// The background refresh of the cached schemas and the activity session every schema load opens.
// While the setting is on, a round reloads (forced) each saved connection whose schema is cached
// and older than the interval, then sleeps for the interval, at most an hour, on the continuous
// clock (so a suspend does not stretch it).
//
// Made over the schema store, the saved connections, the two settings it follows (owned by the
// settings service), the activity log, the clock, the write-behind seam and the active profile's
// snapshot for the sessions it opens; all must outlive it. Threads: main thread only.
class SchemaRefreshService final {
 public:
  struct Settings {
    WendriftKit::Observable<bool>& enabled;
    WendriftKit::Observable<int>& interval;  // seconds; below 1 refreshes nothing
  };

  SchemaRefreshService(SchemaStore& schemaStore, const WendriftKit::Observable<QList<Connection>>& connections,
                       Settings settings, ActivityLog& activityLog, WendriftKit::Clock& clock,
                       ChangePersisting& persisting, std::function<std::optional<ProfileSnapshot>()> profileSnapshot);
  ~SchemaRefreshService();
  SchemaRefreshService(const SchemaRefreshService&) = delete;
  SchemaRefreshService& operator=(const SchemaRefreshService&) = delete;

  // The settings "Auto schema refresh" and its interval in seconds; each change persists the
  // settings and restarts the loop.
  void setSchemaRefreshEnabled(bool enabled);
  void setSchemaRefreshInterval(int seconds);
  // Replaces the refresh task: none while off or with an interval below 1.
  void restartSchemaRefresh();
  // The body of the refresh task: a round now, then one per interval (at most an hour apart).
  WendriftKit::Task<void> runSchemaRefreshLoop();
  // Reloads, forced, every saved connection with a cached schema whose last load is due.
  void refreshDueSchemas();
  // Opens the activity session of one schema load ("Schema · " + name, origin system) with its
  // queued and started query; returns the session id.
  QString beginSchemaLoadActivity(const Connection& connection);
  bool schemaRefreshRunning() const { return m_schemaRefreshTask.isRunning(); }

 private:
  SchemaStore& m_schemaStore;
  const WendriftKit::Observable<QList<Connection>>& m_connections;
  Settings m_settings;
  ActivityLog& m_activityLog;
  WendriftKit::Clock& m_clock;
  ChangePersisting& m_persisting;
  std::function<std::optional<ProfileSnapshot>()> m_profileSnapshot;
  // Alive while the service is; a loop that outlives a resume checks it.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  WendriftKit::ScopedTask m_schemaRefreshTask;
};

}  // namespace Wendrift
