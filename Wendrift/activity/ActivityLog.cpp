#include "activity/ActivityLog.h"

#include <WendriftAI/RecordIdentifier.h>

namespace Wendrift {

void ActivityLog::append(const ActivityEvent& event) {
  events.modify([&](QList<ActivityEvent>& all) { all.append(event); });
  if (onAppend) onAppend(event);
}

void ActivityLog::recordQueryStarted(const QString& sessionID, const QString& key, int index) {
  ActivityEvent event;
  event.id = WendriftAI::uuidV7String();
  event.type = ActivityEventType::queryStarted;
  event.at = m_now();
  event.sessionID = sessionID;
  event.queryID = sessionID + u'|' + key + u'|' + QString::number(index);
  append(event);
}

void ActivityLog::completeSession(const QString& sessionID) {
  bool started = false;
  for (const ActivityEvent& event : events.get()) {
    if (event.sessionID != sessionID) continue;
    if (event.type == ActivityEventType::sessionCompleted) return;
    started = started || event.type == ActivityEventType::sessionStarted;
  }
  if (!started) return;
  ActivityEvent event;
  event.id = WendriftAI::uuidV7String();
  event.type = ActivityEventType::sessionCompleted;
  event.at = m_now();
  event.sessionID = sessionID;
  append(event);
}

QList<ActivityEvent> ActivityLog::sessionEvents(const QString& sessionID) const {
  QList<ActivityEvent> result;
  for (const ActivityEvent& event : events.get()) {
    if (event.sessionID == sessionID) result.append(event);
  }
  return result;
}

void ActivityLog::markSeen(const QString& tabID) {
  QSet<QString> seen = seenSessionIDs.get();
  for (const ActivityEvent& event : events.get()) {
    if (event.type == ActivityEventType::sessionStarted && event.tabID == tabID) seen.insert(event.sessionID);
  }
  seenSessionIDs.set(std::move(seen));
}

}  // namespace Wendrift
