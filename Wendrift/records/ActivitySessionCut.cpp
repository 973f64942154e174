#include "records/ActivitySessionCut.h"

#include <QSet>

#include <utility>
#include <vector>

namespace Wendrift {

bool isRoadTrail(Activity::Origin origin, bool started, bool failed) {
  if (origin == Activity::Origin::approved || origin == Activity::Origin::mcpApproved) return true;
  return (origin == Activity::Origin::ai || origin == Activity::Origin::mcp) && failed && !started;
}

ActivitySessionCut activitySessionCut(const QList<ActivityEvent>& events) {
  ActivitySessionCut result;
  struct Seen {
    Activity::Origin origin = Activity::Origin::user;
    bool started = false;
    bool failed = false;
  };
  std::vector<Seen> seen;
  for (const ActivityEvent& event : events) {
    auto at = result.place.constFind(event.sessionID);
    if (at == result.place.cend()) {
      at = result.place.insert(event.sessionID, result.order.size());
      result.order.append(event.sessionID);
      seen.emplace_back();
    }
    Seen& session = seen[std::size_t(*at)];
    if (event.type == ActivityEventType::sessionStarted) session.origin = event.origin.value_or(Activity::Origin::user);
    if (event.type == ActivityEventType::queryStarted) session.started = true;
    if (event.type == ActivityEventType::queryFailed) session.failed = true;
  }
  qsizetype bounded = 0;
  for (const Seen& session : seen)
    if (!isRoadTrail(session.origin, session.started, session.failed)) ++bounded;
  for (qsizetype i = 0; i < result.order.size() && bounded > kMaxActivitySessions; ++i) {
    const Seen& session = seen[std::size_t(i)];
    if (isRoadTrail(session.origin, session.started, session.failed)) continue;
    result.cut.append(result.order[i]);
    --bounded;
  }
  return result;
}

QStringList removeCutSessions(QList<ActivityEvent>& events, ActivitySessionCut& cut) {
  const QSet<QString> gone(cut.cut.cbegin(), cut.cut.cend());
  events.removeIf([&](const ActivityEvent& event) { return gone.contains(event.sessionID); });
  return std::move(cut.cut);
}

QStringList dropOldestSessions(QList<ActivityEvent>& events) {
  auto cut = activitySessionCut(events);
  if (cut.cut.isEmpty()) return {};
  return removeCutSessions(events, cut);
}

}  // namespace Wendrift
