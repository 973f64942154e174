#include "schema/service/SchemaRefreshService.h"

#include <QUuid>

#include <algorithm>
#include <chrono>

#include <WendriftAI/RecordIdentifier.h>
#include <WendriftKit/CancellationParts.h>
#include <WendriftKit/TaskGroup.h>

#include "activity/ActivityLog.h"
#include "schema/SchemaStore.h"
#include "store/PersistChange.h"
#include "settings/SettingRanges.h"

namespace Wendrift {

namespace {

constexpr int kDefaultRefreshInterval = 86400;
constexpr auto kLongestRefreshSleep = std::chrono::seconds(3600);

}  // namespace

SchemaRefreshService::SchemaRefreshService(SchemaStore& schemaStore,
                                           const WendriftKit::Observable<QList<Connection>>& connections,
                                           Settings settings, ActivityLog& activityLog, WendriftKit::Clock& clock,
                                           ChangePersisting& persisting,
                                           std::function<std::optional<ProfileSnapshot>()> profileSnapshot)
    : m_schemaStore(schemaStore),
      m_connections(connections),
      m_settings(settings),
      m_activityLog(activityLog),
      m_clock(clock),
      m_persisting(persisting),
      m_profileSnapshot(std::move(profileSnapshot)) {}

SchemaRefreshService::~SchemaRefreshService() = default;

void SchemaRefreshService::setSchemaRefreshEnabled(bool enabled) {
  if (enabled == m_settings.enabled.get()) return;
  m_settings.enabled.set(enabled);
  if (enabled && m_settings.interval.get() < 1) m_settings.interval.set(kDefaultRefreshInterval);
  m_persisting.persistChange(Persist::AppMeta{});
  restartSchemaRefresh();
}

void SchemaRefreshService::setSchemaRefreshInterval(int seconds) {
  seconds = int(SettingRanges::schemaRefreshInterval.clamp(seconds));
  if (seconds == m_settings.interval.get()) return;
  m_settings.interval.set(seconds);
  m_persisting.persistChange(Persist::AppMeta{});
  restartSchemaRefresh();
}

void SchemaRefreshService::restartSchemaRefresh() {
  m_schemaRefreshTask.cancel();
  if (!m_settings.enabled.get() || m_settings.interval.get() < 1) return;
  m_schemaRefreshTask.replace(runSchemaRefreshLoop());
}

WendriftKit::Task<void> SchemaRefreshService::runSchemaRefreshLoop() {
  // The task can be resumed once more after the service is gone (a cancel only posts).
  const std::weak_ptr<bool> alive = m_alive;
  while (true) {
    if (WendriftKit::isCancelled() || alive.expired() || !m_settings.enabled.get() || m_settings.interval.get() < 1)
      co_return;
    refreshDueSchemas();
    const auto interval = std::chrono::seconds(m_settings.interval.get());
    try {
      co_await WendriftKit::sleepContinuous(m_clock, std::min<std::chrono::nanoseconds>(interval, kLongestRefreshSleep));
    } catch (const WendriftKit::CancellationError&) {
    }
  }
}

void SchemaRefreshService::refreshDueSchemas() {
  const int interval = m_settings.interval.get();
  if (interval < 1) return;
  const QDateTime now = wallDateTime(m_clock);
  SchemaStore& store = m_schemaStore;
  for (const Connection& saved : m_connections.get()) {
    if (!store.schemaByConnection()->contains(saved.id)) continue;
    const auto last = store.schemaRefreshTimes->constFind(saved.id);
    const bool due = last == store.schemaRefreshTimes->cend() ||
                     double(last->msecsTo(now)) / 1000.0 >= double(interval);
    if (due) store.loadSchema(saved, true);
  }
}

QString SchemaRefreshService::beginSchemaLoadActivity(const Connection& connection) {
  const QString sessionID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  ActivityLog& log = m_activityLog;
  ActivityEvent started;
  started.id = WendriftAI::uuidV7String();
  started.type = ActivityEventType::sessionStarted;
  started.at = wallDateTime(m_clock);
  started.sessionID = sessionID;
  started.title = QStringLiteral("Schema · ") + connection.name;
  started.connection = connection.name;
  started.origin = Activity::Origin::system;
  if (const auto profile = m_profileSnapshot ? m_profileSnapshot() : std::nullopt) {
    started.profileID = profile->id;
    started.profileName = profile->name;
    started.profileAccentHex = profile->accentHex;
  }
  log.append(started);
  ActivityEvent queued;
  queued.id = WendriftAI::uuidV7String();
  queued.type = ActivityEventType::queryQueued;
  queued.at = wallDateTime(m_clock);
  queued.sessionID = sessionID;
  queued.queryID = sessionID + QStringLiteral("|schema|1");
  queued.statementIndex = 1;
  queued.sql = QStringLiteral("-- refresh schema (information_schema / pg_catalog)");
  log.append(queued);
  log.recordQueryStarted(sessionID, QStringLiteral("schema"), 1);
  return sessionID;
}

}  // namespace Wendrift
