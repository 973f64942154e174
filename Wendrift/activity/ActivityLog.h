#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

#include <WendriftKit/Observable.h>

#include "records/ActivityEvent.h"
#include "records/ActivitySessionCut.h"

namespace Wendrift {

class ActivityLogHost;

// The run history as events, in arrival order: what runs record, the events read back at launch,
// and at most kMaxSessions sessions (the oldest go first). Folding the events into sessions for
// the activity window comes with that window.
//
// Threads: main thread only.
class ActivityLog final : public QObject {
 public:
  // `now` stamps the events this log makes itself.
  explicit ActivityLog(std::function<QDateTime()> now) : m_now(std::move(now)) {}

  // Sessions held at most (records/ActivitySessionCut.h).
  static constexpr qsizetype kMaxSessions = kMaxActivitySessions;

  WendriftKit::Observable<QList<ActivityEvent>> events;
  // Called with every appended event (the host writes it to the local store); not while the log
  // has a host.
  std::function<void(const ActivityEvent&)> onAppend;
  // Called with the ids of the sessions pruned, oldest first (the host deletes their events); not
  // while the log has a host.
  std::function<void(const QStringList&)> onPrune;
  // Held without ownership; from then on the log's writes go to the host, not to the hooks.
  void setHost(ActivityLogHost* host) { m_host = host; }

  // Replaces the events with those read back at launch; nothing is written again. `prunedBefore`
  // names the sessions `dropOldestSessions` already took out of `loaded` (oldest first): the
  // next `pruneSessions` has the host delete their events with its own.
  void load(QList<ActivityEvent> loaded, QStringList prunedBefore = {});
  // Completes, stamped now, every session that has started and not ended: the runs a previous
  // launch left open can never end otherwise.
  void closeOpenSessions();
  // Drops the oldest sessions beyond kMaxSessions with all their events (the cut of
  // dropOldestSessions, records/ActivitySessionCut.h).
  void pruneSessions();

  // Appends one event as given; a session's start then prunes the oldest sessions.
  void append(const ActivityEvent& event);
  // Appends a queryStarted event stamped now, whose query id is session id|key|index.
  void recordQueryStarted(const QString& sessionID, const QString& key, int index);
  // Appends a sessionCompleted event stamped now when the session has started and not ended;
  // nothing otherwise.
  void completeSession(const QString& sessionID);
  // The session's events, in order.
  QList<ActivityEvent> sessionEvents(const QString& sessionID) const;
  // Sessions the user has looked at, by id.
  WendriftKit::Observable<QSet<QString>> seenSessionIDs;
  // Marks every session of the tab as seen.
  void markSeen(const QString& tabID);

 private:
  ActivityEvent completion(const QString& sessionID) const;

  std::function<QDateTime()> m_now;
  ActivityLogHost* m_host = nullptr;
  QStringList m_prunedBeforeLoad;
};

}  // namespace Wendrift
