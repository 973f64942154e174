// The limiter, the connect time-out race and the live service's session road, on the manual
// executor and clock with a fake connector.
#include <WendriftKit/Clock.h>

#include "DatabaseTestSupport.h"
#include "database/WithConnectTimeout.h"
#include "records/ConnectionConfig.h"
#include "database/ConnectionLimiter.h"
#include "database/DBError.h"
#include "database/LiveDatabase.h"

namespace Wendrift::DatabaseTest {

std::string messageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "?";
  }
}

namespace {

using namespace std::chrono_literals;
using Lane = ConnectionLimiter::Lane;

ConnectionLimiter::Key key(Lane lane = Lane::interactive, const char* password = "pw") {
  return {QStringLiteral("db.example"), 5432, QStringLiteral("app"), QStringLiteral("me"), QString::fromLatin1(password), lane};
}

class Limiter : public TaskFixture {
 protected:
  ConnectionLimiter limiter;
};

// A server gone mid-stream under TLS leaves libpq saying only how the socket ended: the text says the
// server closed the connection and keeps libpq's words; other texts stand as they are.
TEST(LostConnectionText, NamesTheServerClosingTheConnection) {
  const std::pair<const char*, const char*> cases[] = {
      {"SSL SYSCALL error: EOF detected",
       "The server closed the connection unexpectedly (SSL SYSCALL error: EOF detected)."},
      {"SSL error: unexpected eof while reading\n",
       "The server closed the connection unexpectedly (SSL error: unexpected eof while reading)."},
      {"SSL connection has been closed unexpectedly",
       "The server closed the connection unexpectedly (SSL connection has been closed unexpectedly)."},
      {"Server closed the connection unexpectedly", "Server closed the connection unexpectedly"},
      {"Relation \"x\" does not exist", "Relation \"x\" does not exist"},
      {"", ""},
  };
  for (const auto& [libpq, shown] : cases) {
    SCOPED_TRACE(libpq);
    EXPECT_EQ(lostConnectionText(QString::fromUtf8(libpq)).toStdString(), shown);
  }
}

TEST_F(Limiter, FifthInteractiveWaitsForARelease) {
  std::vector<WendriftKit::Task<void>> held;
  for (int i = 0; i < 5; ++i) held.push_back(limiter.acquire(key()));
  executor.runUntilIdle();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(held[std::size_t(i)].isDone());
  EXPECT_FALSE(held[4].isDone());
  EXPECT_EQ(limiter.activeCount(key()), 4);
  limiter.release(key());
  executor.runUntilIdle();
  EXPECT_TRUE(held[4].isDone());
  EXPECT_EQ(limiter.activeCount(key()), 4);
}

TEST_F(Limiter, BackgroundLanesHaveTwoEachAndPasswordsMakeKeys) {
  for (Lane lane : {Lane::params, Lane::system}) {
    for (int i = 0; i < 3; ++i) (void)limiter.acquire(key(lane));
  }
  executor.runUntilIdle();
  EXPECT_EQ(limiter.activeCount(key(Lane::params)), 2);
  EXPECT_EQ(limiter.waitingCount(key(Lane::params)), 1);
  EXPECT_EQ(limiter.activeCount(key(Lane::system)), 2);
  EXPECT_EQ(limiter.activeCount(key(Lane::interactive)), 0);
  (void)limiter.acquire(key(Lane::params, "other"));
  executor.runUntilIdle();
  EXPECT_EQ(limiter.activeCount(key(Lane::params, "other")), 1);
}

TEST_F(Limiter, LimitsClampAndRaisingGrantsOldestFirst) {
  limiter.setLimit(0, key());
  EXPECT_EQ(limiter.limit(key()), 1);
  limiter.setLimit(50, key());
  EXPECT_EQ(limiter.limit(key()), 20);
  limiter.setLimit(2, key());
  std::vector<WendriftKit::Task<void>> tasks;
  for (int i = 0; i < 5; ++i) tasks.push_back(limiter.acquire(key()));
  executor.runUntilIdle();
  EXPECT_EQ(limiter.waitingCount(key()), 3);
  limiter.setLimit(4, key());
  executor.runUntilIdle();
  EXPECT_TRUE(tasks[2].isDone());
  EXPECT_TRUE(tasks[3].isDone());
  EXPECT_FALSE(tasks[4].isDone());
  EXPECT_EQ(limiter.activeCount(key()), 4);
}

TEST_F(Limiter, CancelledWaiterHoldsNothingAndTheNextIsServed) {
  limiter.setLimit(1, key());
  auto first = limiter.acquire(key());
  auto cancelled = limiter.acquire(key());
  auto third = limiter.acquire(key());
  executor.runUntilIdle();
  cancelled.cancel();
  EXPECT_TRUE(holds<WendriftKit::CancellationError>(failureOf(cancelled)));
  EXPECT_EQ(limiter.waitingCount(key()), 1);
  limiter.release(key());
  executor.runUntilIdle();
  EXPECT_TRUE(third.isDone());
  EXPECT_EQ(limiter.activeCount(key()), 1);
  limiter.release(key());
  limiter.release(key());  // one more than held: never below zero
  EXPECT_EQ(limiter.activeCount(key()), 0);
}

// ---- The connect time-out race ----

WendriftKit::Task<int> afterSeconds(WendriftKit::Clock& clock, int seconds, int value, bool fail) {
  co_await WendriftKit::sleep(clock, std::chrono::seconds(seconds));
  if (fail) throw DBError::connection(QStringLiteral("refused"));
  co_return value;
}

class TimeoutRace : public TaskFixture {
 protected:
  WendriftKit::ManualClock clock;
  std::vector<int> disposed;
  std::function<WendriftKit::Task<void>(int)> dispose() {
    return [this](int late) -> WendriftKit::Task<void> {
      disposed.push_back(late);
      return [](int) -> WendriftKit::Task<void> { co_return; }(late);
    };
  }
  void advance(int seconds) {
    clock.advance(std::chrono::seconds(seconds));
    executor.runUntilIdle();
  }
};

TEST_F(TimeoutRace, LateResultGoesToDispose) {
  auto race = withConnectTimeout<int>(clock, 5s, dispose(), afterSeconds(clock, 6, 42, false));
  advance(5);
  EXPECT_TRUE(holds<ConnectionTimedOut>(failureOf(race)));
  EXPECT_TRUE(disposed.empty());
  advance(1);
  EXPECT_EQ(disposed, std::vector<int>{42});
}

TEST_F(TimeoutRace, EarlyFailureWinsAndLateFailureIsDropped) {
  auto early = withConnectTimeout<int>(clock, 5s, dispose(), afterSeconds(clock, 0, 1, true));
  executor.runUntilIdle();
  EXPECT_TRUE(holds<DBError>(failureOf(early)));
  EXPECT_EQ(clock.pendingTimerCount(), 0u);  // the sleeper was cancelled
  auto late = withConnectTimeout<int>(clock, 5s, dispose(), afterSeconds(clock, 7, 1, true));
  advance(5);
  EXPECT_TRUE(holds<ConnectionTimedOut>(failureOf(late)));
  advance(2);
  EXPECT_TRUE(disposed.empty());
}

TEST_F(TimeoutRace, ZeroSecondsTimesOutAndCancelledCallerStillDisposes) {
  auto zero = withConnectTimeout<int>(clock, 0s, dispose(), afterSeconds(clock, 1, 7, false));
  executor.runUntilIdle();
  EXPECT_TRUE(holds<ConnectionTimedOut>(failureOf(zero)));
  advance(1);
  EXPECT_EQ(disposed, std::vector<int>{7});
  auto cancelled = withConnectTimeout<int>(clock, 5s, dispose(), afterSeconds(clock, 2, 8, false));
  executor.runUntilIdle();
  cancelled.cancel();
  EXPECT_TRUE(holds<WendriftKit::CancellationError>(failureOf(cancelled)));
  advance(2);
  EXPECT_EQ(disposed, (std::vector<int>{7, 8}));
  advance(5);
}

// ---- openSession with a fake connector ----

struct FakeWorld {
  int connectSeconds = 0;
  bool connectFails = false;
  int setupSeconds = 0;
  QString failingStatement;
  QStringList sent;
  int closes = 0;
  int sessions = 0;
  // A reset for reuse: records its setup, or declines (a session that failed), or throws.
  QStringList resets;
  bool resetDeclines = false;
  bool resetThrows = false;
  int resetSeconds = 0;
};

class FakeSession : public DatabaseSession {
 public:
  FakeSession(FakeWorld& world, WendriftKit::Clock& clock, ConnectionLimiter& limiter, ConnectionLimiter::Key key)
      : m_world(world), m_clock(clock), m_limiter(limiter), m_key(std::move(key)) {}
  WendriftKit::Task<QueryResult> run(QString, std::vector<SQLValue>, ResultSink*) override { co_return QueryResult{}; }
  WendriftKit::Task<QueryResult> query(QString, int, bool) override { co_return QueryResult{}; }
  WendriftKit::Task<StreamSummary> stream(QString, std::vector<SQLValue>, ResultSink*) override { co_return StreamSummary{}; }
  WendriftKit::Task<void> release() override {
    if (!m_released) m_limiter.release(m_key);
    m_released = true;
    co_return;
  }
  WendriftKit::Task<void> cancel() override { co_return; }
  WendriftKit::Task<bool> resetForReuse(QStringList setup) override {
    co_await WendriftKit::sleep(m_clock, std::chrono::seconds(m_world.resetSeconds));
    if (m_world.resetThrows) throw DBError::connection(QStringLiteral("server closed the connection unexpectedly"));
    if (m_world.resetDeclines) co_return false;
    m_world.resets.append(setup.join(u';'));
    co_return true;
  }
  bool released() const { return m_released; }

 private:
  FakeWorld& m_world;
  WendriftKit::Clock& m_clock;
  ConnectionLimiter& m_limiter;
  ConnectionLimiter::Key m_key;
  bool m_released = false;
};

class FakeConnecting : public SessionConnecting {
 public:
  FakeConnecting(FakeWorld& world, WendriftKit::Clock& clock, ConnectionLimiter& limiter)
      : m_world(world), m_clock(clock), m_limiter(limiter) {}
  WendriftKit::Task<void> runSetup(QStringList statements) override {
    co_await WendriftKit::sleep(m_clock, std::chrono::seconds(m_world.setupSeconds));
    for (const QString& statement : statements) {
      if (statement.isEmpty()) continue;
      m_world.sent.append(statement);
      if (statement == m_world.failingStatement) {
        throw DBError::connection(QStringLiteral("Session setup failed: Syntax error"));
      }
    }
  }
  WendriftKit::Task<void> close() override {
    ++m_world.closes;
    co_return;
  }
  std::shared_ptr<DatabaseSession> makeSession(ConnectionLimiter::Key key, ConnectionConfig) override {
    ++m_world.sessions;
    return std::make_shared<FakeSession>(m_world, m_clock, m_limiter, std::move(key));
  }

 private:
  FakeWorld& m_world;
  WendriftKit::Clock& m_clock;
  ConnectionLimiter& m_limiter;
};

WendriftKit::Task<std::unique_ptr<SessionConnecting>> fakeConnect(FakeWorld* world, WendriftKit::Clock* clock,
                                                                  ConnectionLimiter* limiter) {
  co_await WendriftKit::sleep(*clock, std::chrono::seconds(world->connectSeconds));
  if (world->connectFails) throw DBError::connection(QStringLiteral("Connection refused"));
  co_return std::make_unique<FakeConnecting>(*world, *clock, *limiter);
}

class OpenSession : public TaskFixture {
 protected:
  OpenSession()
      : database([this](ConnectionConfig) { return fakeConnect(&world, &clock, &limiter); }, limiter, clock) {
    setConnectTimeoutSeconds(5);
    config.host = QStringLiteral("db.example");
    config.user = QStringLiteral("me");
  }
  int slots() const { return limiter.activeCount(LiveDatabase::keyFor(config, Lane::interactive)); }
  void advance(int seconds) {
    clock.advance(std::chrono::seconds(seconds));
    executor.runUntilIdle();
  }

  WendriftKit::ManualClock clock;
  ConnectionLimiter limiter;
  FakeWorld world;
  LiveDatabase database;
  ConnectionConfig config;
};

TEST_F(OpenSession, SetupRunsInOrderSkippingEmptyAndReleaseGivesTheSlotBack) {
  auto open = database.openSession(config, {QStringLiteral("SET a = 1"), QString(), QStringLiteral("SET b = 2")},
                                   Lane::interactive);
  executor.runUntilIdle();
  auto session = wait(open);
  EXPECT_EQ(world.sent, (QStringList{QStringLiteral("SET a = 1"), QStringLiteral("SET b = 2")}));
  EXPECT_EQ(slots(), 1);
  wait(session->release());
  EXPECT_EQ(slots(), 0);
  auto empty = database.openSession(config, {}, Lane::interactive);
  executor.runUntilIdle();
  EXPECT_NE(wait(empty), nullptr);
}

TEST_F(OpenSession, FailuresGiveTheSlotBack) {
  struct Case {
    const char* name;
    std::function<void(FakeWorld&)> arrange;
    int advanceBy;
    bool timedOut;
    int closes;
  };
  const std::vector<Case> cases = {
      {"connect refused", [](FakeWorld& w) { w.connectFails = true; }, 0, false, 0},
      {"connect slower than the time-out", [](FakeWorld& w) { w.connectSeconds = 6; }, 5, true, 0},
      {"setup statement fails", [](FakeWorld& w) { w.failingStatement = QStringLiteral("SET b = 2"); }, 0, false, 1},
      {"setup slower than the time-out", [](FakeWorld& w) { w.setupSeconds = 9; }, 5, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world = FakeWorld{};
    c.arrange(world);
    auto open = database.openSession(config, {QStringLiteral("SET a = 1"), QStringLiteral("SET b = 2"),
                                              QStringLiteral("SET c = 3")},
                                     Lane::interactive);
    executor.runUntilIdle();
    if (c.advanceBy) advance(c.advanceBy);
    const auto error = failureOf(open);
    EXPECT_EQ(holds<ConnectionTimedOut>(error), c.timedOut) << messageOf(error);
    EXPECT_FALSE(world.sent.contains(QStringLiteral("SET c = 3")));
    EXPECT_EQ(world.closes, c.closes);
    EXPECT_EQ(slots(), 0);
    advance(10);  // a late connection is closed, never made a session
    EXPECT_EQ(world.sessions, 0);
  }
}

TEST_F(OpenSession, CancelledWhileWaitingForASlotHoldsNothing) {
  limiter.setLimit(1, LiveDatabase::keyFor(config, Lane::interactive));
  auto first = database.openSession(config, {}, Lane::interactive);
  executor.runUntilIdle();
  auto session = wait(first);
  auto waiting = database.openSession(config, {}, Lane::interactive);
  executor.runUntilIdle();
  waiting.cancel();
  EXPECT_TRUE(holds<WendriftKit::CancellationError>(failureOf(waiting)));
  EXPECT_EQ(slots(), 1);
  wait(session->release());
  EXPECT_EQ(slots(), 0);
}

TEST_F(OpenSession, PingReportsTheTimeOutSentence) {
  world.connectSeconds = 60;
  auto ping = database.ping(config);
  executor.runUntilIdle();
  advance(5);
  const auto result = wait(ping);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.latencyMs, 5000);
  EXPECT_EQ(result.message, QStringLiteral("Connection timed out — check the host/port, or test the connection."));
  advance(60);
}

TEST_F(OpenSession, KeptSessionsAreResetThenReusedForTheSameConfigAndSetupOnly) {
  const QStringList setup{QStringLiteral("SET a = 1")};
  auto session = wait(database.openSession(config, setup, Lane::interactive));
  database.keepSession(session, config, setup, Lane::interactive);
  executor.runUntilIdle();
  EXPECT_EQ(world.resets, QStringList{QStringLiteral("SET a = 1")});
  EXPECT_EQ(database.keptCount(), 1);
  EXPECT_EQ(slots(), 1) << "an idle session keeps its slot";
  ConnectionConfig otherPassword = config;
  otherPassword.password = QStringLiteral("new");
  EXPECT_EQ(database.takeKeptSession(otherPassword, setup, Lane::interactive), nullptr);
  EXPECT_EQ(database.takeKeptSession(config, {QStringLiteral("SET a = 2")}, Lane::interactive), nullptr);
  EXPECT_EQ(database.takeKeptSession(config, setup, Lane::system), nullptr);
  EXPECT_EQ(database.takeKeptSession(config, setup, Lane::interactive), session);
  EXPECT_EQ(database.keptCount(), 0);
  // Idle past the limit, it is released; taken before, it is not.
  database.keepSession(session, config, setup, Lane::interactive);
  executor.runUntilIdle();
  advance(int(LiveDatabase::kKeptIdle.count()) - 1);
  EXPECT_EQ(database.takeKeptSession(config, setup, Lane::interactive), session);
  advance(5);
  EXPECT_EQ(slots(), 1);
  database.keepSession(session, config, setup, Lane::interactive);
  executor.runUntilIdle();
  session.reset();
  advance(int(LiveDatabase::kKeptIdle.count()));
  EXPECT_EQ(database.keptCount(), 0);
  EXPECT_EQ(slots(), 0);
}

TEST_F(OpenSession, ASessionThatCannotBeResetIsReleased) {
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws);
    world = FakeWorld{};
    world.resetDeclines = !throws;
    world.resetThrows = throws;
    auto session = wait(database.openSession(config, {}, Lane::interactive));
    database.keepSession(session, config, {}, Lane::interactive);
    executor.runUntilIdle();
    EXPECT_EQ(database.keptCount(), 0);
    EXPECT_TRUE(std::static_pointer_cast<FakeSession>(session)->released());
    EXPECT_EQ(slots(), 0);
  }
}

TEST_F(OpenSession, KeptSessionsNeverMakeARequestWait) {
  limiter.setLimit(1, LiveDatabase::keyFor(config, Lane::interactive));
  // A request that finds the only slot held by an idle session gets it at once.
  auto kept = wait(database.openSession(config, {}, Lane::interactive));
  database.keepSession(kept, config, {}, Lane::interactive);
  executor.runUntilIdle();
  ASSERT_EQ(database.keptCount(), 1);
  auto next = database.openSession(config, {}, Lane::interactive);
  executor.runUntilIdle();
  ASSERT_TRUE(next.isDone());
  EXPECT_TRUE(std::static_pointer_cast<FakeSession>(kept)->released());
  EXPECT_EQ(database.keptCount(), 0);
  // A session given back while a request waits for its slot goes to that request.
  auto waiting = database.openSession(config, {}, Lane::interactive);
  executor.runUntilIdle();
  ASSERT_FALSE(waiting.isDone());
  database.keepSession(next.result(), config, {}, Lane::interactive);
  executor.runUntilIdle();
  EXPECT_TRUE(waiting.isDone());
  EXPECT_EQ(database.keptCount(), 0);
  EXPECT_EQ(slots(), 1);
  // Closing the kept sessions (an edited connection) gives their slots back.
  database.keepSession(waiting.result(), config, {}, Lane::interactive);
  executor.runUntilIdle();
  EXPECT_EQ(database.keptCount(), 1);
  database.closeKeptSessions();
  executor.runUntilIdle();
  EXPECT_EQ(slots(), 0);
  // Closed while one was being reset: that one is not kept after.
  world.resetSeconds = 2;
  auto resetting = wait(database.openSession(config, {}, Lane::interactive));
  database.keepSession(resetting, config, {}, Lane::interactive);
  executor.runUntilIdle();
  database.closeKeptSessions();
  advance(2);
  EXPECT_EQ(database.keptCount(), 0);
  EXPECT_TRUE(std::static_pointer_cast<FakeSession>(resetting)->released());
  EXPECT_EQ(slots(), 0);
}

// A request that finds its session still being reset waits for that reset rather than open a
// new session (a connect, and a cold catalog cache), but never longer than a connect took, never
// for a reset that fails or whose sessions are closed, and only one request per session.
TEST_F(OpenSession, ARequestWaitsForAKeptSessionStillBeingResetButNoLongerThanAConnect) {
  world.connectSeconds = 3;
  auto opening = database.openSession(config, {}, Lane::interactive);
  executor.runUntilIdle();
  advance(3);
  std::shared_ptr<DatabaseSession> session = wait(opening);
  const auto resetting = [&](int seconds) {
    world.resetSeconds = seconds;
    database.keepSession(session, config, {}, Lane::interactive);
    executor.runUntilIdle();
    ASSERT_EQ(database.keptCount(), 0) << "the reset is under way";
  };

  // A reset shorter than a connect: the waiting request gets that very session.
  resetting(1);
  auto soon = database.takeKeptSessionSoon(config, {}, Lane::interactive);
  auto second = database.takeKeptSessionSoon(config, {}, Lane::interactive);
  ConnectionConfig other = config;
  other.database = QStringLiteral("other");
  auto otherConfig = database.takeKeptSessionSoon(other, {}, Lane::interactive);
  executor.runUntilIdle();
  ASSERT_TRUE(second.isDone());
  EXPECT_EQ(second.result(), nullptr) << "one request waits per session";
  ASSERT_TRUE(otherConfig.isDone());
  EXPECT_EQ(otherConfig.result(), nullptr);
  EXPECT_FALSE(soon.isDone());
  advance(1);
  ASSERT_TRUE(soon.isDone());
  EXPECT_EQ(soon.result(), session);
  EXPECT_EQ(database.keptCount(), 0);
  EXPECT_EQ(world.sessions, 1);
  EXPECT_EQ(slots(), 1);

  // A reset longer than a connect: the request stops waiting when a connect would be done, and
  // the session is kept once its reset ends.
  resetting(5);
  auto slow = database.takeKeptSessionSoon(config, {}, Lane::interactive);
  advance(2);
  EXPECT_FALSE(slow.isDone());
  advance(1);
  ASSERT_TRUE(slow.isDone());
  EXPECT_EQ(slow.result(), nullptr);
  advance(2);
  EXPECT_EQ(database.keptCount(), 1);
  ASSERT_EQ(database.takeKeptSession(config, {}, Lane::interactive), session);

  // A reset that fails answers at its end; closing the kept sessions answers at once. Either way
  // the session is released and its slot given back.
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed);
    world.resetDeclines = !closed;
    resetting(2);
    auto waiting = database.takeKeptSessionSoon(config, {}, Lane::interactive);
    executor.runUntilIdle();
    if (closed) database.closeKeptSessions();
    executor.runUntilIdle();
    EXPECT_EQ(waiting.isDone(), closed);
    advance(2);
    ASSERT_TRUE(waiting.isDone());
    EXPECT_EQ(waiting.result(), nullptr);
    EXPECT_TRUE(std::static_pointer_cast<FakeSession>(session)->released());
    EXPECT_EQ(database.keptCount(), 0);
    EXPECT_EQ(slots(), 0);
    if (!closed) {
      world.resetDeclines = false;
      auto reopening = database.openSession(config, {}, Lane::interactive);
      advance(3);
      session = wait(reopening);
    }
  }
}

TEST(ConnectionConfigTest, PortsReadAsTheEditorReadsThem) {
  const std::vector<std::pair<QString, std::int64_t>> cases = {
      {"", 5432}, {"6543", 6543}, {"+6543", 6543}, {"5433 ", 5433}, {" 5433\t", 5433},
      {"54a", 0}, {"-1", 0}, {"70000", 0}, {"0", 0}, {"65535", 65535}};
  for (const auto& [text, port] : cases) {
    Connection connection;
    connection.port = text;
    EXPECT_EQ(ConnectionConfig::make(connection, QString(), std::nullopt).port, port) << text.toStdString();
  }
}

}  // namespace
}  // namespace Wendrift::DatabaseTest
