#include "activity/ActivityLog.h"

#include <QSet>

#include <algorithm>
#include <utility>

#include <WendriftAI/RecordIdentifier.h>

#include "activity/ActivityLogHost.h"
#include "store/PersistChange.h"

namespace Wendrift {

ActivityLog::ActivityLog(std::function<QDateTime()> now) : m_now(std::move(now)) {}

ActivityLog::~ActivityLog() = default;

void ActivityLog::setHost(std::unique_ptr<ActivityLogHost> host) { m_host = std::move(host); }

void ActivityLog::step(const QStringList& changed) {
  const std::int64_t next = revision.get() + 1;
  if (changed.isEmpty()) {
    m_changes.clear();
    m_wholeChangeAt = next;
  } else {
    for (const QString& id : changed) m_changes.append({next, id});
    if (m_changes.size() > kMaxNamedChanges) {
      // Drop the older half at once so the trim is rare.
      const qsizetype cut = m_changes.size() / 2;
      m_wholeChangeAt = std::max(m_wholeChangeAt, m_changes[cut - 1].revision);
      m_changes.remove(0, cut);
    }
  }
  revision.set(next);
}

std::optional<QSet<QString>> ActivityLog::sessionsChangedSince(std::int64_t since) const {
  if (since < m_wholeChangeAt) return std::nullopt;
  QSet<QString> ids;
  for (auto it = m_changes.crbegin(); it != m_changes.crend() && it->revision > since; ++it) ids.insert(it->sessionID);
  return ids;
}

void ActivityLog::append(const ActivityEvent& event) {
  events.modify([&](QList<ActivityEvent>& all) { all.append(event); });
  if (m_host) m_host->persistChange(Persist::InsertEvent{event});
  fold(event);
  step({event.sessionID});
  if (event.type == ActivityEventType::sessionStarted) pruneSessions();
}

void ActivityLog::load(QList<ActivityEvent> loaded, QStringList prunedBefore) {
  m_prunedBeforeLoad = std::move(prunedBefore);
  m_sessionsByID.clear();
  m_order.clear();
  m_trailCount = 0;
  m_eventCounts.clear();
  m_sessionsByID.reserve(kMaxSessions + 1);
  for (const ActivityEvent& event : loaded) fold(event);
  events.set(std::move(loaded));
  step();
}

void ActivityLog::fold(const ActivityEvent& event) {
  const QString& id = event.sessionID;
  ++m_eventCounts[id];
  switch (event.type) {
    case ActivityEventType::sessionStarted: {
      auto it = m_sessionsByID.find(id);
      if (it == m_sessionsByID.end()) {
        m_order.append(id);
        it = m_sessionsByID.insert(id, Slot{});
      }
      SessionActivity session;
      session.id = id;
      session.tabID = event.tabID;
      session.title = event.title.value_or(QStringLiteral("Untitled"));
      session.connection = event.connection.value_or(QString());
      session.origin = event.origin.value_or(Activity::Origin::user);
      session.isNotebook = event.isNotebook;
      session.startedAt = event.at;
      session.profileID = event.profileID;
      session.profileName = event.profileName;
      session.profileAccentHex = event.profileAccentHex;
      if (it->trail) --m_trailCount;
      *it = Slot{std::move(session), {}};
      markTrail(*it);
      return;
    }
    case ActivityEventType::queryQueued: {
      auto it = m_sessionsByID.find(id);
      if (it == m_sessionsByID.end() || !event.queryID) return;
      if (!it->queryIndex.contains(*event.queryID)) it->queryIndex.insert(*event.queryID, it->session.queries.size());
      QueryActivity query;
      query.id = *event.queryID;
      query.sessionID = id;
      query.cellIndex = event.cellIndex;
      query.statementIndex = event.statementIndex.value_or(1);
      query.sql = event.sql.value_or(QString());
      query.status = Activity::Status::queued;
      query.queuedAt = event.at;
      it->tally.add(query);
      it->session.queries.append(std::move(query));
      return;
    }
    case ActivityEventType::queryStarted:
    case ActivityEventType::queryCompleted:
    case ActivityEventType::queryFailed:
      updateQuery(event);
      return;
    case ActivityEventType::sessionCompleted: {
      auto it = m_sessionsByID.find(id);
      if (it == m_sessionsByID.end()) return;
      SessionActivity& session = it->session;
      session.ended = true;
      session.finishedAt = event.at;
      for (QueryActivity& query : session.queries) {
        if (query.status == Activity::Status::running) {
          // Its end is unknown: the start is the last moment it is known to have run.
          query.status = Activity::Status::canceled;
          query.finishedAt = query.startedAt.value_or(query.queuedAt);
        } else if (query.status == Activity::Status::queued) {
          query.status = Activity::Status::didNotRun;
        }
      }
      it->tally = ActivityText::tally(session.queries);
      return;
    }
  }
}

void ActivityLog::updateQuery(const ActivityEvent& event) {
  if (!event.queryID) return;
  auto it = m_sessionsByID.find(event.sessionID);
  if (it == m_sessionsByID.end()) return;
  const auto position = it->queryIndex.constFind(*event.queryID);
  if (position == it->queryIndex.cend() || *position >= it->session.queries.size()) return;
  QueryActivity& query = it->session.queries[*position];
  ActivityTally& tally = it->tally;
  --tally.count(query.status);
  const std::optional<QDateTime> wasStarted = query.startedAt;
  switch (event.type) {
    case ActivityEventType::queryStarted:
      query.status = Activity::Status::running;
      query.startedAt = event.at;
      break;
    case ActivityEventType::queryCompleted:
      query.status = Activity::Status::completed;
      query.finishedAt = event.at;
      query.rowCount = event.rowCount;
      break;
    case ActivityEventType::queryFailed:
      query.status = Activity::Status::failed;
      query.finishedAt = event.at;
      query.errorMessage = event.errorMessage;
      break;
    default:
      break;
  }
  ++tally.count(query.status);
  markTrail(*it);
  if (query.startedAt != wasStarted) {
    if (wasStarted && wasStarted == tally.earliestStart) {
      // A second start moved the earliest one later: count the starts again (rare).
      tally = ActivityText::tally(it->session.queries);
    } else if (!tally.earliestStart || *query.startedAt < *tally.earliestStart) {
      tally.earliestStart = query.startedAt;
    }
  }
}

void ActivityLog::markTrail(Slot& slot) {
  const SessionActivity& session = slot.session;
  const bool started = std::any_of(session.queries.cbegin(), session.queries.cend(),
                                   [](const QueryActivity& query) { return query.startedAt.has_value(); });
  const bool failed = slot.tally.count(Activity::Status::failed) > 0;
  const bool trail = isRoadTrail(session.origin, started, failed);
  if (trail != slot.trail) m_trailCount += trail ? 1 : -1;
  slot.trail = trail;
}

void ActivityLog::closeOpenSessions() {
  const QStringList order = m_order;
  for (const QString& id : order) {
    const auto it = m_sessionsByID.constFind(id);
    if (it != m_sessionsByID.cend() && !it->session.ended) append(completion(id));
  }
}

void ActivityLog::pruneSessions() {
  // Sessions cut on the launch thread are older than every session the log holds.
  QStringList pruned = std::exchange(m_prunedBeforeLoad, {});
  QSet<QString> collected;
  qsizetype walked = 0;
  qsizetype eventsToRemove = 0;
  if (m_order.size() - m_trailCount > kMaxSessions) {
    for (; walked < m_order.size(); ++walked) {
      if (m_order.size() - m_trailCount - collected.size() <= kMaxSessions) break;
      const QString& id = m_order[walked];
      const auto it = m_sessionsByID.constFind(id);
      if (it == m_sessionsByID.cend() || !it->session.ended || it->trail) continue;
      collected.insert(id);
      pruned.append(id);
      eventsToRemove += m_eventCounts.value(id);
    }
  }
  if (!collected.isEmpty()) {
    // The pruned sessions are the oldest, so their events sit near the front: walk only until
    // the last of them, then drop that prefix and put back what it held of other sessions.
    events.modify([&](QList<ActivityEvent>& all) {
      QList<ActivityEvent> kept;
      qsizetype i = 0;
      for (; i < all.size() && eventsToRemove > 0; ++i) {
        if (collected.contains(all[i].sessionID)) {
          --eventsToRemove;
        } else {
          kept.append(std::move(all[i]));
        }
      }
      all.erase(all.begin(), all.begin() + i);
      for (auto k = kept.size(); k-- > 0;) all.prepend(std::move(kept[k]));
    });
    QStringList head = m_order.mid(0, walked);
    head.removeIf([&](const QString& id) { return collected.contains(id); });
    m_order.erase(m_order.begin(), m_order.begin() + walked);
    for (auto k = head.size(); k-- > 0;) m_order.prepend(std::move(head[k]));
    for (const QString& id : collected) {
      m_sessionsByID.remove(id);
      m_eventCounts.remove(id);
    }
  }
  if (pruned.isEmpty()) return;
  if (m_host) m_host->persistChange(Persist::DeleteEvents{pruned});
  if (!collected.isEmpty()) step();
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
  const auto it = m_sessionsByID.constFind(sessionID);
  if (it == m_sessionsByID.cend() || it->session.ended) return;
  append(completion(sessionID));
}

void ActivityLog::markSeen(const QString& tabID) {
  QStringList changed;
  for (const QString& id : m_order) {
    auto it = m_sessionsByID.find(id);
    if (it == m_sessionsByID.end() || it->session.seen || it->session.tabID != tabID) continue;
    it->session.seen = true;
    changed.append(id);
  }
  if (!changed.isEmpty()) step(changed);
}

const QList<SessionActivity>& ActivityLog::sessions() const {
  if (m_cachedRevision == revision.get()) return m_cachedSessions;
  m_cachedSessions.clear();
  m_cachedSessions.reserve(m_order.size());
  for (auto k = m_order.size(); k-- > 0;) {
    const auto it = m_sessionsByID.constFind(m_order[k]);
    if (it != m_sessionsByID.cend()) m_cachedSessions.append(it->session);
  }
  m_cachedRevision = revision.get();
  return m_cachedSessions;
}

const ActivityTally* ActivityLog::tally(const QString& sessionID) const {
  const auto it = m_sessionsByID.constFind(sessionID);
  return it == m_sessionsByID.cend() ? nullptr : &it->tally;
}

const SessionActivity* ActivityLog::session(const QString& sessionID) const {
  const auto it = m_sessionsByID.constFind(sessionID);
  return it == m_sessionsByID.cend() ? nullptr : &it->session;
}

QList<ActivityEvent> ActivityLog::sessionEvents(const QString& sessionID) const {
  QList<ActivityEvent> result;
  if (!m_eventCounts.contains(sessionID)) return result;
  for (const ActivityEvent& event : events.get()) {
    if (event.sessionID == sessionID) result.append(event);
  }
  return result;
}

}  // namespace Wendrift
