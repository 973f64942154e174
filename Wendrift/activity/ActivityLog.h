#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

#include <WendriftKit/Observable.h>

#include "activity/ActivityEvent.h"

namespace Wendrift {

// The run history as events, in arrival order. This holds what runs record; persisting the
// events, folding them into sessions for the activity window and pruning old sessions come with
// the activity window.
//
// Threads: main thread only.
class ActivityLog final : public QObject {
 public:
  // `now` stamps the events this log makes itself.
  explicit ActivityLog(std::function<QDateTime()> now) : m_now(std::move(now)) {}

  WendriftKit::Observable<QList<ActivityEvent>> events;
  // Called with every appended event (the host writes it to the local store).
  std::function<void(const ActivityEvent&)> onAppend;

  // Appends one event as given.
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
  std::function<QDateTime()> m_now;
};

}  // namespace Wendrift
