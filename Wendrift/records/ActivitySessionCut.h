#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "records/ActivityEvent.h"

namespace Wendrift {

// Sessions the run history holds at most; a session is the events that share a session id, and
// its age is where its first event stands.
inline constexpr qsizetype kMaxActivitySessions = 1000;

// The sessions in the order of their first events, and how many of the oldest are beyond the
// limit.
struct ActivitySessionCut {
  QHash<QString, qsizetype> place;
  QStringList order;
  qsizetype cut = 0;
};

ActivitySessionCut activitySessionCut(const QList<ActivityEvent>& events);
// Removes the events of the cut sessions; their ids, oldest first.
QStringList removeCutSessions(QList<ActivityEvent>& events, ActivitySessionCut& cut);

// The history's cut over a plain list, for the launch load's own thread as for the activity log:
// removes the events of the oldest sessions beyond kMaxActivitySessions and returns those
// sessions' ids, oldest first. Touches nothing else; any thread.
QStringList dropOldestSessions(QList<ActivityEvent>& events);

}  // namespace Wendrift
