// The app model's side of runs: the profile a run is logged under and the notifications of its end.

#include <QCoreApplication>
#include <QGuiApplication>

#include "activity/ActivityLog.h"
#include "activity/ActivityLogHost.h"
#include "records/ProfileSnapshot.h"
#include "model/AppModel.h"

namespace Wendrift {

namespace {

class ActivityLogHostAdapter final : public ActivityLogHost {
 public:
  explicit ActivityLogHostAdapter(AppModel& model) : m_model(model) {}
  void persistChange(const PersistChange& change) override { m_model.persistChange(change); }
  std::optional<ProfileSnapshot> profileSnapshot(const QString& tabID) const override {
    return m_model.profileSnapshot(tabID);
  }

 private:
  AppModel& m_model;
};

}  // namespace

ActivityLog& AppModel::activityLog() {
  if (!m_activityLog) {
    m_activityLog = std::make_unique<ActivityLog>([this] { return wallNow(); });
    // The log owns the adapter, so the model's header carries no member for it; the adapter
    // only ever runs while the model that owns the log is alive.
    m_activityLog->setHost(std::make_unique<ActivityLogHostAdapter>(*this));
  }
  return *m_activityLog;
}

std::optional<ProfileSnapshot> AppModel::profileSnapshot(const QString& tabID) const {
  const QString owner = profileID(tabID).value_or(activeProfileID.get());
  for (const Profile& p : profiles.get()) {
    if (p.id == owner) return ProfileSnapshot{p.id, p.name, p.accentHex};
  }
  return std::nullopt;
}

namespace {

void postRunNotification(AppModel& model, AppNotification::Kind kind, const QString& tabID, const QString& ref,
                         const QString& title) {
  const bool frontmost = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
                         QGuiApplication::applicationState() == Qt::ApplicationActive;
  // No window shows tabs yet, so a frontmost application still has the tab out of sight.
  const bool shown = false;
  if (frontmost && shown) return;
  AppNotification notification;
  notification.id = QStringLiteral("run-") + tabID;
  notification.kind = kind;
  notification.persistence = NotificationPersistence::transient;
  notification.tabID = tabID;
  notification.ref = ref;
  notification.title = title;
  notification.createdAt = wallDateTime(model.clock());
  model.runNotifications.modify([&](QList<AppNotification>& list) { upsertNotification(list, notification); });
}

}  // namespace

void AppModel::notifyRunFailed(const QString& tabID, const QString& cellID) {
  postRunNotification(*this, AppNotification::Kind::queryFailed, tabID, cellID, QStringLiteral("Run failed"));
}

void AppModel::notifyResultsReady(const QString& tabID, const QString& table) {
  postRunNotification(*this, AppNotification::Kind::queryResult, tabID, table, QStringLiteral("Results ready"));
}

}  // namespace Wendrift
