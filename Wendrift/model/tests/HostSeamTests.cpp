// The host interfaces the model provides to the stores it owns.

#include <gtest/gtest.h>

#include <QTimeZone>

#include <type_traits>
#include <variant>

#include "activity/ActivityLog.h"
#include "activity/ActivityLogHost.h"
#include "assistant/ProviderStoreHost.h"
#include "notifications/NotificationsStoreHost.h"
#include "records/ActivitySessionCut.h"

namespace Wendrift {
namespace {

class RecordingLogHost final : public ActivityLogHost {
 public:
  QList<PersistChangeValue> changes;
  void persistChange(const PersistChange& change) override { changes.append(change); }
};

ActivityEvent startOf(const QString& sessionID) {
  ActivityEvent event;
  event.id = sessionID + QStringLiteral("-start");
  event.type = ActivityEventType::sessionStarted;
  event.at = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());
  event.sessionID = sessionID;
  return event;
}

// Once the log has a host, its writes go there and nowhere else: the appended event, then the
// prune that event set off, whose sessions begin with those the launch load cut.
TEST(ActivityLogHost, TakesTheLogsWritesInPlaceOfItsHooks) {
  ActivityLog log([] { return QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc()); });
  int hookCalls = 0;
  log.onAppend = [&](const ActivityEvent&) { ++hookCalls; };
  log.onPrune = [&](const QStringList&) { ++hookCalls; };
  QList<ActivityEvent> loaded;
  for (int i = 0; i < kMaxActivitySessions; ++i) loaded.append(startOf(QStringLiteral("s%1").arg(i)));
  log.load(std::move(loaded), {QStringLiteral("cut-at-load")});
  RecordingLogHost host;
  log.setHost(&host);

  const ActivityEvent started = startOf(QStringLiteral("new"));
  log.append(started);

  ASSERT_EQ(host.changes.size(), 2);
  const auto* insert = std::get_if<Persist::InsertEvent>(&host.changes[0]);
  ASSERT_NE(insert, nullptr);
  EXPECT_EQ(insert->event, started);
  const auto* pruned = std::get_if<Persist::DeleteEvents>(&host.changes[1]);
  ASSERT_NE(pruned, nullptr);
  EXPECT_EQ(pruned->sessionIDs, QStringList({QStringLiteral("cut-at-load"), QStringLiteral("s0")}));
  EXPECT_EQ(hookCalls, 0);
  EXPECT_EQ(log.events->size(), kMaxActivitySessions);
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
