// The app model's side of runs: the profile a run is logged under.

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

}  // namespace Wendrift
