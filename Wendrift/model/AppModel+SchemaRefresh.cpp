// The background refresh of cached schemas and the activity session every schema load opens.

#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <chrono>

#include <WendriftAI/RecordIdentifier.h>
#include <WendriftKit/Cancellation.h>
#include <WendriftKit/Clock.h>

#include "activity/ActivityLog.h"
#include "model/AppModel.h"
#include "schema/SchemaStore.h"
#include "store/PersistChange.h"

namespace Wendrift {

namespace {

constexpr int kDefaultRefreshInterval = 86400;
constexpr auto kLongestRefreshSleep = std::chrono::seconds(3600);
// The monotonic clock stops while the machine sleeps; waking in short steps and reading the
// continuous clock keeps the refresh close to its interval across a suspend.
constexpr auto kContinuousCheckStep = std::chrono::seconds(60);

class ModelSchemaHost final : public SchemaStoreHost {
 public:
  explicit ModelSchemaHost(AppModel& model) : m_model(model) {}
  const QHash<QString, QString>& schemaSecrets() const override { return m_model.connectionsService().secrets(); }
  const QHash<QString, QString>& schemaRootCASecrets() const override { return m_model.connectionsService().rootCASecrets(); }
  void appendActivityEvent(const ActivityEvent& event) override { m_model.activityLog().append(event); }
  void completeActivitySession(const QString& sessionID) override {
    m_model.activityLog().completeSession(sessionID);
  }
  void persistSchema(const QString& connectionID) override { m_model.persistChange(Persist::Schema{connectionID}); }
  QString beginSchemaLoadActivity(const Connection& connection) override {
    return m_model.beginSchemaLoadActivity(connection);
  }
  QDateTime schemaNow() const override { return wallDateTime(m_model.clock()); }

 private:
  AppModel& m_model;
};

WendriftKit::Task<void> schemaRefreshLoop(QPointer<AppModel> model) {
  co_await model->runSchemaRefreshLoop();
}

}  // namespace

std::unique_ptr<SchemaStoreHost> AppModel::makeSchemaStoreHost() { return std::make_unique<ModelSchemaHost>(*this); }

// Sleeps until the continuous clock has moved on by `duration`; throws CancellationError.
WendriftKit::Task<void> AppModel::sleepContinuous(std::chrono::nanoseconds duration) {
  WendriftKit::Clock& clock = *m_clock;
  const auto deadline = clock.continuousNow() + duration;
  for (auto left = duration; left > std::chrono::nanoseconds::zero(); left = deadline - clock.continuousNow())
    co_await WendriftKit::sleep(clock, std::min<std::chrono::nanoseconds>(left, kContinuousCheckStep));
}

void AppModel::setSchemaRefreshEnabled(bool enabled) {
  if (enabled == m_settingsService->schemaRefreshEnabled.get()) return;
  m_settingsService->schemaRefreshEnabled.set(enabled);
  if (enabled && m_settingsService->schemaRefreshInterval.get() < 1)
    m_settingsService->schemaRefreshInterval.set(kDefaultRefreshInterval);
  persistChange(Persist::AppMeta{});
  restartSchemaRefresh();
}

void AppModel::setSchemaRefreshInterval(int seconds) {
  if (seconds == m_settingsService->schemaRefreshInterval.get()) return;
  m_settingsService->schemaRefreshInterval.set(seconds);
  persistChange(Persist::AppMeta{});
  restartSchemaRefresh();
}

void AppModel::restartSchemaRefresh() {
  m_schemaRefreshTask.cancel();
  if (!m_settingsService->schemaRefreshEnabled.get() || m_settingsService->schemaRefreshInterval.get() < 1)
    return;
  m_schemaRefreshTask.replace(schemaRefreshLoop(QPointer<AppModel>(this)));
}

WendriftKit::Task<void> AppModel::runSchemaRefreshLoop() {
  QPointer<AppModel> self(this);
  while (true) {
    if (WendriftKit::isCancelled() || !self || !m_settingsService->schemaRefreshEnabled.get() ||
        m_settingsService->schemaRefreshInterval.get() < 1)
      co_return;
    refreshDueSchemas();
    const auto interval = std::chrono::seconds(m_settingsService->schemaRefreshInterval.get());
    try {
      co_await sleepContinuous(std::min<std::chrono::nanoseconds>(interval, kLongestRefreshSleep));
    } catch (const WendriftKit::CancellationError&) {
    }
  }
}

void AppModel::refreshDueSchemas() {
  const int interval = m_settingsService->schemaRefreshInterval.get();
  if (interval < 1) return;
  const QDateTime now = wallDateTime(*m_clock);
  SchemaStore& store = *m_schemaStore;
  for (const Connection& saved : m_connectionsService->connections.get()) {
    if (!store.schemaByConnection()->contains(saved.id)) continue;
    const auto last = store.schemaRefreshTimes->constFind(saved.id);
    const bool due = last == store.schemaRefreshTimes->cend() ||
                     double(last->msecsTo(now)) / 1000.0 >= double(interval);
    if (due) store.loadSchema(saved, true);
  }
}

QString AppModel::beginSchemaLoadActivity(const Connection& connection) {
  const QString sessionID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  ActivityLog& log = activityLog();
  ActivityEvent started;
  started.id = WendriftAI::uuidV7String();
  started.type = ActivityEventType::sessionStarted;
  started.at = wallNow();
  started.sessionID = sessionID;
  started.title = QStringLiteral("Schema · ") + connection.name;
  started.connection = connection.name;
  started.origin = Activity::Origin::system;
  if (const auto profile = profileSnapshot(QString())) {
    started.profileID = profile->id;
    started.profileName = profile->name;
    started.profileAccentHex = profile->accentHex;
  }
  log.append(started);
  ActivityEvent queued;
  queued.id = WendriftAI::uuidV7String();
  queued.type = ActivityEventType::queryQueued;
  queued.at = wallNow();
  queued.sessionID = sessionID;
  queued.queryID = sessionID + QStringLiteral("|schema|1");
  queued.statementIndex = 1;
  queued.sql = QStringLiteral("-- refresh schema (information_schema / pg_catalog)");
  log.append(queued);
  log.recordQueryStarted(sessionID, QStringLiteral("schema"), 1);
  return sessionID;
}

}  // namespace Wendrift
