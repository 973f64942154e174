#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "records/Activity.h"
#include "records/ActivityEvent.h"

namespace Wendrift {

// Sessions the run history holds at most; a session is the events that share a session id, and
// its age is where its first event stands.
inline constexpr qsizetype kMaxActivitySessions = 1000;

// An agent's attempt that the road refused before it ran (denied by the user included), or one
// the user allowed: the trail of what agents tried. It is held for the history's life, beside the
// kMaxActivitySessions others and never pruned, so that a flood of an agent's cheap calls cannot
// push its refused attempts out. `started` whether a statement of it began to run, `failed`
// whether one failed.
bool isRoadTrail(Activity::Origin origin, bool started, bool failed);

// The sessions in the order of their first events, and the oldest of them beyond the limit
// (trails not counted), oldest first.
struct ActivitySessionCut {
  QHash<QString, qsizetype> place;
  QStringList order;
  QStringList cut;
};

ActivitySessionCut activitySessionCut(const QList<ActivityEvent>& events);
// Removes the events of the cut sessions; their ids, oldest first.
QStringList removeCutSessions(QList<ActivityEvent>& events, ActivitySessionCut& cut);

// The history's cut over a plain list, for the launch load's own thread as for the activity log:
// removes the events of the oldest sessions beyond kMaxActivitySessions (trails are not counted
// and stay) and returns those sessions' ids, oldest first. Touches nothing else; any thread.
QStringList dropOldestSessions(QList<ActivityEvent>& events);

}  // namespace Wendrift
