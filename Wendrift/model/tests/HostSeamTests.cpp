// The host interfaces the model provides to the stores it owns.

#include <gtest/gtest.h>

#include <QTimeZone>

#include <type_traits>
#include <variant>
#include <vector>

#include "activity/ActivityLog.h"
#include "activity/ActivityLogHost.h"
#include "assistant/ProviderStoreHost.h"
#include "model/ModelServices.h"
#include "notifications/NotificationsStoreHost.h"
#include "records/ActivitySessionCut.h"

namespace Wendrift {
namespace {

class RecordingLogHost final : public ActivityLogHost {
 public:
  explicit RecordingLogHost(QList<PersistChangeValue>& changes) : m_changes(changes) {}
  void persistChange(const PersistChange& change) override { m_changes.append(change); }
  std::optional<ProfileSnapshot> profileSnapshot(const QString&) const override { return std::nullopt; }

 private:
  QList<PersistChangeValue>& m_changes;
};

ActivityEvent eventOf(const QString& sessionID, ActivityEventType type) {
  ActivityEvent event;
  event.id = sessionID + QStringLiteral("-") + rawValue(type);
  event.type = type;
  event.at = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());
  event.sessionID = sessionID;
  return event;
}

// The log's writes go to its host: the appended event, then the prune that event set off, whose
// sessions begin with those the launch load cut. The load itself writes nothing.
TEST(ActivityLogHost, TakesTheLogsWritesAndTheLaunchCutComesFirst) {
  ActivityLog log([] { return QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc()); });
  QList<PersistChangeValue> changes;
  log.setHost(std::make_unique<RecordingLogHost>(changes));
  QList<ActivityEvent> loaded;
  for (int i = 0; i < kMaxActivitySessions; ++i) {
    loaded.append(eventOf(QStringLiteral("s%1").arg(i), ActivityEventType::sessionStarted));
    loaded.append(eventOf(QStringLiteral("s%1").arg(i), ActivityEventType::sessionCompleted));
  }
  log.load(std::move(loaded), {QStringLiteral("cut-at-load")});
  EXPECT_TRUE(changes.isEmpty());

  const ActivityEvent started = eventOf(QStringLiteral("new"), ActivityEventType::sessionStarted);
  log.append(started);

  ASSERT_EQ(changes.size(), 2);
  const auto* insert = std::get_if<Persist::InsertEvent>(&changes[0]);
  ASSERT_NE(insert, nullptr);
  EXPECT_EQ(insert->event, started);
  const auto* pruned = std::get_if<Persist::DeleteEvents>(&changes[1]);
  ASSERT_NE(pruned, nullptr);
  EXPECT_EQ(pruned->sessionIDs, QStringList({QStringLiteral("cut-at-load"), QStringLiteral("s0")}));
  EXPECT_EQ(log.events->size(), 2 * kMaxActivitySessions - 1);
  EXPECT_EQ(log.sessions().size(), kMaxActivitySessions);
}

// The hosts the model takes on next: one that overrides each member is a complete type.
class NotificationsHost final : public NotificationsStoreHost {
 public:
  void persistNotification(const AppNotification&) override {}
  void deleteNotification(const QString&) override {}
};
static_assert(!std::is_abstract_v<NotificationsHost>);

class ProviderHost final : public ProviderStoreHost {
 public:
  void persistChange(const PersistChange&) override {}
};
static_assert(!std::is_abstract_v<ProviderHost>);

}  // namespace
}  // namespace Wendrift

namespace {
struct FirstServiceForOrder {
  explicit FirstServiceForOrder(std::vector<int>& log) : log(log) {}
  ~FirstServiceForOrder() { log.push_back(1); }
  std::vector<int>& log;
};
struct SecondServiceForOrder {
  SecondServiceForOrder(std::vector<int>& log, FirstServiceForOrder& first) : log(log), first(first) {}
  // Leans on the first one while it goes: it must still be there.
  ~SecondServiceForOrder() { log.push_back(first.log.size() == 0 ? 2 : -1); }
  std::vector<int>& log;
  FirstServiceForOrder& first;
};
}  // namespace

TEST(ModelServices, OneServicePerTypeAndTheLatestGoesFirst) {
  std::vector<int> log;
  {
    Wendrift::ModelServices services;
    EXPECT_EQ(services.find<FirstServiceForOrder>(), nullptr);
    auto& first = services.emplace<FirstServiceForOrder>(log);
    services.adopt(std::make_unique<SecondServiceForOrder>(log, first));
    EXPECT_EQ(&services.get<FirstServiceForOrder>(), &first);
    EXPECT_EQ(&services.get<SecondServiceForOrder>().first, &first);
  }
  EXPECT_EQ(log, (std::vector<int>{2, 1}));
}
