#include "activity/ActivityLog.h"

#include <WendriftAI/RecordIdentifier.h>

#include "model/AppModel.h"
#include "store/PersistChange.h"

namespace Wendrift {

QString ActivityLog::queryID(const QString& sessionID, const QString& key, std::int64_t index) {
  return sessionID + QLatin1Char('|') + key + QLatin1Char('|') + QString::number(index);
}

void ActivityLog::append(const ActivityEvent& event) {
  if (event.type == ActivityEventType::sessionStarted) m_openSessions.insert(event.sessionID);
  if (event.type == ActivityEventType::sessionCompleted) m_openSessions.remove(event.sessionID);
  events.modify([&](QList<ActivityEvent>& list) { list.append(event); });
  m_host.persistChange(Persist::InsertEvent{event});
  revision.set(revision.get() + 1);
}

void ActivityLog::completeSession(const QString& sessionID) {
  if (!m_openSessions.contains(sessionID)) return;
  ActivityEvent event;
  event.id = WendriftAI::uuidV7String();
  event.type = ActivityEventType::sessionCompleted;
  event.at = wallDateTime(m_host.clock());
  event.sessionID = sessionID;
  append(event);
}

void ActivityLog::recordQueryStarted(const QString& sessionID, const QString& key, std::int64_t index) {
  ActivityEvent event;
  event.id = WendriftAI::uuidV7String();
  event.type = ActivityEventType::queryStarted;
  event.at = wallDateTime(m_host.clock());
  event.sessionID = sessionID;
  event.queryID = queryID(sessionID, key, index);
  append(event);
}

}  // namespace Wendrift
