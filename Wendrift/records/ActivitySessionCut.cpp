#include "records/ActivitySessionCut.h"

#include <algorithm>
#include <utility>

namespace Wendrift {

ActivitySessionCut activitySessionCut(const QList<ActivityEvent>& events) {
  ActivitySessionCut result;
  for (const ActivityEvent& event : events) {
    if (result.place.constFind(event.sessionID) != result.place.cend()) continue;
    result.place.insert(event.sessionID, result.order.size());
    result.order.append(event.sessionID);
  }
  result.cut = std::max<qsizetype>(0, result.order.size() - kMaxActivitySessions);
  return result;
}

QStringList removeCutSessions(QList<ActivityEvent>& events, ActivitySessionCut& cut) {
  events.removeIf([&](const ActivityEvent& event) { return cut.place.value(event.sessionID) < cut.cut; });
  cut.order.resize(cut.cut);
  return std::move(cut.order);
}

QStringList dropOldestSessions(QList<ActivityEvent>& events) {
  auto cut = activitySessionCut(events);
  if (cut.cut == 0) return {};
  return removeCutSessions(events, cut);
}

}  // namespace Wendrift
