#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <WendriftKit/Observable.h>

#include "activity/ActivityItems.h"
#include "records/Activity.h"
#include "records/ActivityEvent.h"
#include "records/ActivitySessionCut.h"

namespace Wendrift {

class ActivityLogHost;

// The run history: the events in arrival order, folded as they come into sessions with their
// statements, at most kMaxSessions of them once the oldest ended ones are pruned. Each session
// keeps its own statement index and event count, so an append is constant work and a prune or
// completion touches only the sessions it names. `revision` steps once per change of the fold;
// `sessions()` is rebuilt at most once per step.
//
// Threads: main thread only.
class ActivityLog final : public QObject {
 public:
  // `now` stamps the events this log makes itself.
  explicit ActivityLog(std::function<QDateTime()> now);
  ~ActivityLog() override;

  // Sessions held at most (records/ActivitySessionCut.h).
  static constexpr qsizetype kMaxSessions = kMaxActivitySessions;

  // Every event of the retained sessions (and of sessions never started), in arrival order.
  WendriftKit::Observable<QList<ActivityEvent>> events;
  // Steps by one per appended event, per load, per prune that removed something and per markSeen
  // that changed something.
  WendriftKit::Observable<std::int64_t> revision{0};

  // Owned from then on: the model's adapter lives as long as the log it serves. The log's writes
  // go to it; with no host the log works from memory alone.
  void setHost(std::unique_ptr<ActivityLogHost> host);
  ActivityLogHost* host() const { return m_host.get(); }

  // Replaces the whole state with the events read back at launch, folded; nothing is written.
  // `prunedBefore` names the sessions `dropOldestSessions` already took out of `loaded` on the
  // launch thread: the next `pruneSessions` has the host delete their rows with its own.
  void load(QList<ActivityEvent> loaded, QStringList prunedBefore = {});
  // Completes, stamped now, every session that has started and not ended: the runs a previous
  // launch left open can never end otherwise.
  void closeOpenSessions();
  // Drops the oldest ended sessions beyond kMaxSessions with all their events; open sessions are
  // spared, so more than kMaxSessions stay while more are open. The agents' refused and asked
  // attempts (isRoadTrail) are neither counted nor dropped.
  void pruneSessions();

  // Appends one event as given and folds it; a session's start then prunes.
  void append(const ActivityEvent& event);
  // Appends a queryStarted event stamped now, whose query id is session id|key|index.
  void recordQueryStarted(const QString& sessionID, const QString& key, int index);
  // Appends a sessionCompleted event stamped now when the session has started and not ended;
  // nothing otherwise.
  void completeSession(const QString& sessionID);
  // Marks every session of the tab as seen; one revision step when any changed.
  void markSeen(const QString& tabID);

  // The sessions, newest first; cached per revision.
  const QList<SessionActivity>& sessions() const;
  // The folded session, or null.
  const SessionActivity* session(const QString& sessionID) const;
  // The session's statements counted as they fold (equal to ActivityText::tally of its
  // statements), or null.
  const ActivityTally* tally(const QString& sessionID) const;
  qsizetype sessionCount() const { return m_order.size(); }
  // The sessions whose fold changed after revision `since` (gone ones included), so a reader
  // redoes only those; nullopt when a load or a prune changed the fold as a whole since then, or
  // `since` is older than the changes still named.
  std::optional<QSet<QString>> sessionsChangedSince(std::int64_t since) const;
  // Changes named at most; older readers rebuild everything.
  static constexpr qsizetype kMaxNamedChanges = 4096;
  // The session's events, in order.
  QList<ActivityEvent> sessionEvents(const QString& sessionID) const;

 private:
  struct Slot {
    SessionActivity session;
    // queryID → position in session.queries of the first statement queued under it.
    QHash<QString, qsizetype> queryIndex;
    ActivityTally tally;
    // An agent's refused or asked attempt (isRoadTrail): never pruned, not counted in the bound.
    bool trail = false;
  };
  // Sets the slot's trail mark from its fold, keeping m_trailCount.
  void markTrail(Slot& slot);

  void fold(const ActivityEvent& event);
  void updateQuery(const ActivityEvent& event);
  ActivityEvent completion(const QString& sessionID) const;
  // One revision step naming the sessions it changed; none named means the whole fold.
  void step(const QStringList& changed = {});

  std::function<QDateTime()> m_now;
  std::unique_ptr<ActivityLogHost> m_host;
  QHash<QString, Slot> m_sessionsByID;
  // Session ids, oldest first.
  QStringList m_order;
  // How many of them are trails.
  qsizetype m_trailCount = 0;
  // Events held per session id, started or not: how far a prune's walk of `events` must go.
  QHash<QString, qsizetype> m_eventCounts;
  QStringList m_prunedBeforeLoad;
  struct NamedChange {
    std::int64_t revision = 0;
    QString sessionID;
  };
  // Oldest first, every revision after m_wholeChangeAt.
  QList<NamedChange> m_changes;
  std::int64_t m_wholeChangeAt = 0;
  mutable QList<SessionActivity> m_cachedSessions;
  mutable std::int64_t m_cachedRevision = -1;
};

}  // namespace Wendrift
