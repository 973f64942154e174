#include "activity/ActivityLog.h"

#include <QSet>

#include <algorithm>
#include <utility>

#include <WendriftAI/RecordIdentifier.h>

#include "activity/ActivityLogHost.h"
#include "store/PersistChange.h"

namespace Wendrift {

void ActivityLog::append(const ActivityEvent& event) {
  events.modify([&](QList<ActivityEvent>& all) { all.append(event); });
  if (m_host) {
    m_host->persistChange(Persist::InsertEvent{event});
  } else if (onAppend) {
    onAppend(event);
  }
  if (event.type == ActivityEventType::sessionStarted) pruneSessions();
}

void ActivityLog::load(QList<ActivityEvent> loaded, QStringList prunedBefore) {
  m_prunedBeforeLoad = std::move(prunedBefore);
  events.set(std::move(loaded));
}

void ActivityLog::closeOpenSessions() {
  QStringList started;
  QSet<QString> ended;
  for (const ActivityEvent& event : events.get()) {
    if (event.type == ActivityEventType::sessionStarted) started.append(event.sessionID);
    if (event.type == ActivityEventType::sessionCompleted) ended.insert(event.sessionID);
  }
  QSet<QString> closed;
  for (const QString& sessionID : started) {
    if (ended.contains(sessionID) || closed.contains(sessionID)) continue;
    closed.insert(sessionID);
    append(completion(sessionID));
  }
}

void ActivityLog::pruneSessions() {
  // Sessions cut before the load are older than every session the log holds.
  QStringList pruned = std::exchange(m_prunedBeforeLoad, {});
  auto cut = activitySessionCut(events.get());
  if (cut.cut > 0) events.modify([&](QList<ActivityEvent>& all) { pruned += removeCutSessions(all, cut); });
  if (pruned.isEmpty()) return;
  if (m_host) {
    m_host->persistChange(Persist::DeleteEvents{pruned});
  } else if (onPrune) {
    onPrune(pruned);
  }
}

ActivityEvent ActivityLog::completion(const QString& sessionID) const {
  ActivityEvent event;
  event.id = WendriftAI::uuidV7String();
  event.type = ActivityEventType::sessionCompleted;
  event.at = m_now();
  event.sessionID = sessionID;
  return event;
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
  append(completion(sessionID));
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
