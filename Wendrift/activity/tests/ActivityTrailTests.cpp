// The agents' trail in the run history: a flood of an agent's cheap calls prunes the history's
// ordinary sessions, never the attempts the road refused or asked the user about, in the log as
// in the launch load's cut.

#include <gtest/gtest.h>

#include <QTimeZone>

#include "activity/ActivityLog.h"
#include "records/ActivitySessionCut.h"

namespace Wendrift {
namespace {

struct TrailShape {
  const char* name;
  Activity::Origin origin;
  bool started;  // a statement began to run
  bool failed;
  bool kept;
};

// Each shape as the assistant's road records it: a refusal or a denial is queued and failed
// without a start; a run starts, then completes or fails.
const TrailShape kTrailShapes[] = {
    {"chat refusal", Activity::Origin::ai, false, true, true},
    {"agent refusal", Activity::Origin::mcp, false, true, true},
    {"chat run the user allowed", Activity::Origin::approved, true, false, true},
    {"agent run the user allowed", Activity::Origin::mcpApproved, true, false, true},
    {"agent run that failed on the server", Activity::Origin::mcp, true, true, false},
    {"agent run", Activity::Origin::mcp, true, false, false},
    {"user's failed run", Activity::Origin::user, true, true, false},
    {"user's run never started", Activity::Origin::user, false, true, false},
};

class TrailEvents {
 public:
  QList<ActivityEvent> session(const QString& id, Activity::Origin origin, bool started, bool failed) {
    QList<ActivityEvent> out;
    ActivityEvent start = make(ActivityEventType::sessionStarted, id);
    start.origin = origin;
    out.append(start);
    ActivityEvent queued = make(ActivityEventType::queryQueued, id);
    queued.statementIndex = 1;
    queued.sql = QStringLiteral("SELECT 1");
    out.append(queued);
    if (started) out.append(make(ActivityEventType::queryStarted, id));
    ActivityEvent end = make(failed ? ActivityEventType::queryFailed : ActivityEventType::queryCompleted, id);
    if (failed) end.errorMessage = QStringLiteral("refused");
    out.append(end);
    out.append(make(ActivityEventType::sessionCompleted, id));
    return out;
  }

 private:
  ActivityEvent make(ActivityEventType type, const QString& id) {
    ActivityEvent e;
    e.id = QStringLiteral("t%1").arg(++m_next);
    e.type = type;
    e.at = QDateTime::fromSecsSinceEpoch(1700000000 + m_next, QTimeZone::utc());
    e.sessionID = id;
    if (type != ActivityEventType::sessionStarted) e.queryID = id + QStringLiteral("|adhoc|1");
    return e;
  }
  int m_next = 0;
};

TEST(ActivityTrail, AFloodOfAnAgentsRunsPrunesAllButTheRoadsRefusedAndAskedAttempts) {
  TrailEvents make;
  QList<ActivityEvent> history;
  for (const TrailShape& shape : kTrailShapes)
    history += make.session(QString::fromUtf8(shape.name), shape.origin, shape.started, shape.failed);
  QList<ActivityEvent> flood;
  for (int i = 0; i < ActivityLog::kMaxSessions + 151; ++i)
    flood += make.session(QStringLiteral("flood-%1").arg(i), Activity::Origin::mcp, true, false);

  ActivityLog log{[] { return QDateTime::fromSecsSinceEpoch(1800000000, QTimeZone::utc()); }};
  for (const ActivityEvent& event : history + flood) log.append(event);
  QList<ActivityEvent> launch = history + flood;
  const QStringList cut = dropOldestSessions(launch);
  QSet<QString> loaded;
  for (const ActivityEvent& event : launch) loaded.insert(event.sessionID);

  qsizetype trails = 0;
  for (const TrailShape& shape : kTrailShapes) {
    SCOPED_TRACE(shape.name);
    const QString id = QString::fromUtf8(shape.name);
    EXPECT_EQ(log.session(id) != nullptr, shape.kept);
    EXPECT_EQ(loaded.contains(id), shape.kept);
    EXPECT_EQ(cut.contains(id), !shape.kept);
    trails += shape.kept ? 1 : 0;
  }
  // The bound still holds for everything else: the newest of the flood stay.
  EXPECT_EQ(log.sessionCount(), ActivityLog::kMaxSessions + trails);
  EXPECT_EQ(loaded.size(), ActivityLog::kMaxSessions + trails);
  EXPECT_NE(log.session(QStringLiteral("flood-%1").arg(ActivityLog::kMaxSessions + 150)), nullptr);
  EXPECT_EQ(log.session(QStringLiteral("flood-150")), nullptr);
  EXPECT_NE(log.session(QStringLiteral("flood-151")), nullptr);
  // Read back at launch, the trail stays a trail.
  ActivityLog relaunched{[] { return QDateTime::fromSecsSinceEpoch(1800000000, QTimeZone::utc()); }};
  relaunched.load(launch, cut);
  for (const ActivityEvent& event : make.session(QStringLiteral("after"), Activity::Origin::mcp, true, false))
    relaunched.append(event);
  for (const TrailShape& shape : kTrailShapes) {
    if (shape.kept) {
      EXPECT_NE(relaunched.session(QString::fromUtf8(shape.name)), nullptr) << shape.name;
    }
  }
  EXPECT_EQ(relaunched.sessionCount(), ActivityLog::kMaxSessions + trails);
}

}  // namespace
}  // namespace Wendrift
