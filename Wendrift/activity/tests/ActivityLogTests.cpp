// The log's fold: sessions and statements from events, the prune, the completion and the seen
// mark, each with the revision steps a view redraws on.

#include <gtest/gtest.h>

#include <QTimeZone>

#include <variant>

#include "activity/ActivityLog.h"
#include "activity/ActivityLogHost.h"

namespace Wendrift {
namespace {

QDateTime at(int second) { return QDateTime::fromSecsSinceEpoch(1700000000 + second, QTimeZone::utc()); }

class FoldHost final : public ActivityLogHost {
 public:
  explicit FoldHost(QList<PersistChangeValue>& changes) : m_changes(changes) {}
  void persistChange(const PersistChange& change) override { m_changes.append(change); }
  std::optional<ProfileSnapshot> profileSnapshot(const QString&) const override { return std::nullopt; }

 private:
  QList<PersistChangeValue>& m_changes;
};

class ActivityFold : public ::testing::Test {
 protected:
  ActivityFold() { log.setHost(std::make_unique<FoldHost>(changes)); }

  ActivityEvent event(ActivityEventType type, const QString& session, int second = 0) {
    ActivityEvent e;
    e.id = QStringLiteral("e%1").arg(++m_next);
    e.type = type;
    e.at = at(second);
    e.sessionID = session;
    return e;
  }
  void start(const QString& session, std::optional<QString> tab = std::nullopt, int second = 0) {
    ActivityEvent e = event(ActivityEventType::sessionStarted, session, second);
    e.tabID = std::move(tab);
    log.append(e);
  }
  void queue(const QString& session, const QString& key, int second = 0) {
    ActivityEvent e = event(ActivityEventType::queryQueued, session, second);
    e.queryID = session + QStringLiteral("|") + key;
    e.sql = QStringLiteral("SELECT ") + key;
    log.append(e);
  }
  void statement(ActivityEventType type, const QString& session, const QString& key, int second = 0) {
    ActivityEvent e = event(type, session, second);
    e.queryID = session + QStringLiteral("|") + key;
    if (type == ActivityEventType::queryCompleted) e.rowCount = 7;
    if (type == ActivityEventType::queryFailed) e.errorMessage = QStringLiteral("boom");
    log.append(e);
  }
  void end(const QString& session, int second = 0) { log.append(event(ActivityEventType::sessionCompleted, session, second)); }
  const SessionActivity& session(const QString& id) {
    const SessionActivity* found = log.session(id);
    EXPECT_NE(found, nullptr) << id.toStdString();
    static const SessionActivity none;
    return found ? *found : none;
  }
  QStringList deletedSessions() const {
    QStringList ids;
    for (const auto& change : changes) {
      if (const auto* deleted = std::get_if<Persist::DeleteEvents>(&change)) ids += deleted->sessionIDs;
    }
    return ids;
  }

  QDateTime now = at(9999);
  ActivityLog log{[this] { return now; }};
  QList<PersistChangeValue> changes;

 private:
  int m_next = 0;
};

TEST_F(ActivityFold, AStartDescribesTheRunWithItsDefaultsAndARepeatedStartReplacesItInPlace) {
  EXPECT_TRUE(log.sessions().isEmpty());
  ActivityEvent described = event(ActivityEventType::sessionStarted, "a", 1);
  described.title = QStringLiteral("Orders");
  described.connection = QStringLiteral("prod");
  described.origin = Activity::Origin::mcp;
  described.isNotebook = true;
  described.profileID = QStringLiteral("p");
  described.profileName = QStringLiteral("Work");
  described.profileAccentHex = 0x336699;
  log.append(described);
  start("b");
  EXPECT_EQ(session("a").title, "Orders");
  EXPECT_EQ(session("a").origin, Activity::Origin::mcp);
  EXPECT_EQ(session("a").profileAccentHex, 0x336699u);
  EXPECT_EQ(session("b").title, "Untitled");
  EXPECT_EQ(session("b").connection, "");
  EXPECT_EQ(session("b").origin, Activity::Origin::user);

  queue("a", "c|1");
  start("a", std::nullopt, 5);
  ASSERT_EQ(log.sessions().size(), 2);
  EXPECT_EQ(log.sessions()[0].id, "b");  // newest first, and a kept its place
  EXPECT_EQ(log.sessions()[1].id, "a");
  EXPECT_TRUE(session("a").queries.isEmpty());
  EXPECT_EQ(session("a").startedAt, at(5));
  // The emptied index: a start for the old key changes nothing.
  statement(ActivityEventType::queryStarted, "a", "c|1");
  EXPECT_TRUE(session("a").queries.isEmpty());
}

TEST_F(ActivityFold, StatementEventsFollowTheFirstStatementQueuedUnderTheirKey) {
  start("s");
  statement(ActivityEventType::queryStarted, "s", "k|1", 1);  // before its queue: nothing
  queue("s", "k|1", 2);
  queue("s", "k|1", 3);
  queue("s", "k|2", 4);
  ASSERT_EQ(session("s").queries.size(), 3);
  EXPECT_EQ(session("s").queries[0].status, Activity::Status::queued);
  EXPECT_EQ(session("s").queries[0].statementIndex, 1);

  statement(ActivityEventType::queryStarted, "s", "k|1", 5);
  statement(ActivityEventType::queryCompleted, "s", "k|1", 6);
  statement(ActivityEventType::queryFailed, "s", "k|2", 7);
  statement(ActivityEventType::queryStarted, "s", "never|1", 8);
  ActivityEvent keyless = event(ActivityEventType::queryStarted, "s", 9);
  log.append(keyless);
  const auto& queries = session("s").queries;
  EXPECT_EQ(queries[0].status, Activity::Status::completed);
  EXPECT_EQ(queries[0].startedAt, at(5));
  EXPECT_EQ(queries[0].finishedAt, at(6));
  EXPECT_EQ(queries[0].rowCount, 7);
  EXPECT_EQ(queries[1].status, Activity::Status::queued);
  EXPECT_EQ(queries[2].status, Activity::Status::failed);
  EXPECT_EQ(queries[2].errorMessage, "boom");
  EXPECT_EQ(queries[2].finishedAt, at(7));

  // Events of sessions never started are kept and written, and fold as nothing.
  const auto before = log.sessions();
  statement(ActivityEventType::queryQueued, "ghost", "k|1");
  end("ghost");
  EXPECT_EQ(log.sessions(), before);
  EXPECT_EQ(log.events->last().sessionID, "ghost");
  EXPECT_EQ(log.sessionEvents("ghost").size(), 2);
}

TEST_F(ActivityFold, TheEndCancelsTheRunningStatementAtItsStartAndTheQueuedDidNotRun) {
  start("s");
  queue("s", "k|1", 1);
  queue("s", "k|2", 1);
  queue("s", "k|3", 1);
  queue("s", "k|4", 1);
  statement(ActivityEventType::queryStarted, "s", "k|1", 2);
  statement(ActivityEventType::queryCompleted, "s", "k|1", 3);
  statement(ActivityEventType::queryStarted, "s", "k|2", 4);
  log.completeSession("s");
  const SessionActivity& s = session("s");
  EXPECT_TRUE(s.ended);
  EXPECT_EQ(s.finishedAt, now);
  EXPECT_EQ(s.queries[0].status, Activity::Status::completed);
  EXPECT_EQ(s.queries[1].status, Activity::Status::canceled);
  EXPECT_EQ(s.queries[1].finishedAt, at(4));
  for (int i : {2, 3}) {
    EXPECT_EQ(s.queries[i].status, Activity::Status::didNotRun);
    EXPECT_EQ(s.queries[i].finishedAt, std::nullopt);
  }
  // A statement event after the end still applies.
  statement(ActivityEventType::queryFailed, "s", "k|3", 6);
  EXPECT_EQ(session("s").queries[2].status, Activity::Status::failed);
}

TEST_F(ActivityFold, RevisionStepsOncePerChangeAndNotForANoOp) {
  const auto revision = [&] { return log.revision.get(); };
  EXPECT_EQ(revision(), 0);
  start("s", QStringLiteral("t"));
  start("u", QStringLiteral("t"));
  start("v", QStringLiteral("other"));
  start("w");
  EXPECT_EQ(revision(), 4);
  const auto& cached = log.sessions();
  EXPECT_EQ(&log.sessions(), &cached);
  const auto* first = log.sessions().constData();
  EXPECT_EQ(log.sessions().constData(), first);  // not rebuilt while the revision holds

  log.markSeen(QStringLiteral("t"));
  EXPECT_EQ(revision(), 5);  // two sessions, one step
  EXPECT_TRUE(session("s").seen);
  EXPECT_TRUE(session("u").seen);
  EXPECT_FALSE(session("v").seen);
  EXPECT_FALSE(session("w").seen);
  log.markSeen(QStringLiteral("t"));
  log.markSeen(QStringLiteral("none"));
  EXPECT_EQ(revision(), 5);

  end("s");
  EXPECT_EQ(revision(), 6);
  const auto written = changes.size();
  log.completeSession("s");
  log.completeSession("unknown");
  EXPECT_EQ(revision(), 6);
  EXPECT_EQ(changes.size(), written);

  // Each step names what it changed, so a reader redoes only those sessions.
  using Ids = QSet<QString>;
  EXPECT_EQ(log.sessionsChangedSince(6), Ids{});
  EXPECT_EQ(log.sessionsChangedSince(4), (Ids{"s", "u"}));
  EXPECT_EQ(log.sessionsChangedSince(3), (Ids{"s", "u", "w"}));
  log.load(log.events.get());
  EXPECT_EQ(log.sessionsChangedSince(6), std::nullopt);  // a load changes the whole fold
  EXPECT_EQ(log.sessionsChangedSince(7), Ids{});
  for (qsizetype i = 0; i <= ActivityLog::kMaxNamedChanges; ++i) start("w");
  EXPECT_EQ(log.sessionsChangedSince(7), std::nullopt);  // older than the changes still named
  EXPECT_EQ(log.sessionsChangedSince(revision() - 1), Ids{"w"});
}

TEST_F(ActivityFold, TheThousandAndFirstStartPrunesTheOldestEndedSessionWithItsEvents) {
  struct Case {
    const char* name;
    bool oldestOpen;
    const char* pruned;
  };
  for (const Case& c : {Case{"oldest ended", false, "s0000"}, Case{"oldest open", true, "s0001"}}) {
    SCOPED_TRACE(c.name);
    ActivityLog fresh{[this] { return now; }};
    QList<PersistChangeValue> written;
    fresh.setHost(std::make_unique<FoldHost>(written));
    auto name = [](int i) { return QStringLiteral("s%1").arg(i, 4, 10, QLatin1Char('0')); };
    for (int i = 0; i < 1000; ++i) {
      fresh.append(event(ActivityEventType::sessionStarted, name(i)));
      if (i == 2) {
        // The oldest sessions' later events stand among newer ones.
        for (const QString& old : {name(0), name(1)}) {
          ActivityEvent late = event(ActivityEventType::queryQueued, old);
          late.queryID = old + QStringLiteral("|x|1");
          fresh.append(late);
        }
      }
      if (!(c.oldestOpen && i == 0)) fresh.append(event(ActivityEventType::sessionCompleted, name(i)));
    }
    written.clear();
    const auto revision = fresh.revision.get();
    const auto eventsBefore = fresh.events->size();
    fresh.append(event(ActivityEventType::sessionStarted, "new"));
    QSet<QString> held;
    for (const ActivityEvent& e : fresh.events.get()) held.insert(e.sessionID);
    EXPECT_FALSE(held.contains(c.pruned));
    EXPECT_EQ(fresh.session(c.pruned), nullptr);
    EXPECT_TRUE(held.contains("new"));
    EXPECT_EQ(held.contains("s0000"), c.oldestOpen);
    EXPECT_EQ(fresh.events->size(), eventsBefore + 1 - 3);
    EXPECT_EQ(fresh.sessions().size(), 1000);
    EXPECT_EQ(fresh.sessions().first().id, "new");
    EXPECT_EQ(fresh.sessions().last().id, c.oldestOpen ? "s0000" : "s0001");
    ASSERT_EQ(written.size(), 2);
    const auto* deleted = std::get_if<Persist::DeleteEvents>(&written.last());
    ASSERT_NE(deleted, nullptr);
    EXPECT_EQ(deleted->sessionIDs, QStringList{c.pruned});
    EXPECT_EQ(fresh.revision.get(), revision + 2);  // the append and the prune
  }
}

TEST_F(ActivityFold, TheLaunchLoadFoldsWithoutWritingThenCloseAndPruneEndTheOpenRuns) {
  QList<ActivityEvent> stored;
  auto name = [](int i) { return QStringLiteral("s%1").arg(i, 4, 10, QLatin1Char('0')); };
  for (int i = 0; i < 1001; ++i) {
    stored.append(event(ActivityEventType::sessionStarted, name(i), 1));
    if (i != 1000) {
      ActivityEvent queued = event(ActivityEventType::queryQueued, name(i), 1);
      queued.queryID = name(i) + QStringLiteral("|c|1");
      stored.append(queued);
      ActivityEvent running = event(ActivityEventType::queryStarted, name(i), 2);
      running.queryID = queued.queryID;
      stored.append(running);
    }
  }
  log.load(stored, {QStringLiteral("cut")});
  EXPECT_TRUE(changes.isEmpty());
  EXPECT_EQ(log.revision.get(), 1);
  EXPECT_EQ(log.sessions().size(), 1001);
  EXPECT_EQ(session("s0000").queries[0].status, Activity::Status::running);

  log.closeOpenSessions();
  log.pruneSessions();
  EXPECT_EQ(log.sessions().size(), 1000);
  EXPECT_EQ(log.session("s0000"), nullptr);
  EXPECT_EQ(session("s0001").finishedAt, now);
  EXPECT_EQ(session("s0001").queries[0].status, Activity::Status::canceled);
  EXPECT_EQ(session("s0001").queries[0].finishedAt, at(2));
  EXPECT_EQ(deletedSessions(), (QStringList{"cut", "s0000"}));
  EXPECT_EQ(changes.size(), 1001 + 1);
}

// The counts the log keeps per session are what counting its statements gives, after every
// event of a stream that queues, starts again, ends, restarts a session and ends it once more.
TEST_F(ActivityFold, TheKeptTallyIsTheCountOfTheStatementsAfterEveryEvent) {
  const QStringList ids{"a", "b", "c"};
  const auto check = [&](int step) {
    for (const QString& id : ids) {
      const SessionActivity* folded = log.session(id);
      if (!folded) continue;
      ASSERT_NE(log.tally(id), nullptr);
      ASSERT_EQ(*log.tally(id), ActivityText::tally(folded->queries)) << "session " << id.toStdString() << ", step " << step;
    }
  };
  std::uint32_t seed = 7;
  const auto next = [&](std::uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  for (const QString& id : ids) start(id, std::nullopt, 1);
  for (int step = 0; step < 600; ++step) {
    const QString& id = ids[int(next(3))];
    const QString key = QStringLiteral("k|%1").arg(next(6));
    const int second = 10 + int(next(50));
    switch (next(7)) {
      case 0:
      case 1: queue(id, key, second); break;
      case 2:
      case 3: statement(ActivityEventType::queryStarted, id, key, second); break;
      case 4: statement(ActivityEventType::queryCompleted, id, key, second); break;
      case 5: statement(ActivityEventType::queryFailed, id, key, second); break;
      case 6:
        if (next(4) == 0) {
          end(id, second);
        } else if (next(8) == 0) {
          start(id, std::nullopt, second);
        }
        break;
    }
    ASSERT_NO_FATAL_FAILURE(check(step));
  }
  // The rows made from the kept counts read as the rows made from the statements.
  for (const QString& id : ids) {
    const SessionActivity& s = session(id);
    EXPECT_EQ(ActivityText::aggregateStatus(*log.tally(id)), ActivityText::aggregateStatus(s.queries));
    EXPECT_EQ(ActivityText::liveStart(s, *log.tally(id)), ActivityText::liveStart(s));
  }
}

}  // namespace
}  // namespace Wendrift
