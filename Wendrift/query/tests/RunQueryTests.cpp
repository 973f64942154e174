#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <algorithm>

#include <WendriftAI/ChatEngine.h>
#include <WendriftTest/ServerSession.h>

#include "model/tests/AppModelTestAccess.h"
#include "activity/ActivityLog.h"
#include "activity/views/ActivityRows.h"
#include "activity/views/ActivityView.h"
#include "database/LiveDatabase.h"
#include "database/service/ConnectionsService.h"
#include "model/AppModel.h"
#include "model/tests/ServerTabFixture.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "results/DuckDB.h"
#include "results/tests/ResultsTestSupport.h"
#include "schema/SchemaStore.h"

namespace Wendrift {

// Reaches the tools' test-only switch.
struct AssistantToolsServiceTestAccess {
  static void skipAdHocGuard(AssistantToolsService& tools) { tools.adHocGuardSkippedForTesting = true; }
};
namespace {

using namespace std::chrono_literals;

// A model whose query tab runs against the test server, with real assistant engines.
class RunQuery : public ModelTest::ServerTabFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startModel());
    model->settingsService().healthCheckEnabled.set(false);
    model->schemaRefreshService().setSchemaRefreshEnabled(false);
    ASSERT_NO_FATAL_FAILURE(openTab("SET application_name = 'wendrift-adhoc'"));
    ConnectionPermissions open = ConnectionPermissions::defaultPermissions();
    open.tableDefault = ToolPermission::automatic;
    model->permissionsByConnection.set({{"c1", open}});
    exec("DROP TABLE IF EXISTS t");
    exec("DROP SEQUENCE IF EXISTS s");
    exec("CREATE TABLE t (id int PRIMARY KEY, name text)");
    exec("INSERT INTO t SELECT g, 'row ' || g FROM generate_series(1, 100) g");
    exec("CREATE SEQUENCE s");
    exec("SELECT nextval('s')");
  }
  void TearDown() override {
    if (model) wait(model->assistantToolsService().cancelAdHocRuns(tab));
    ServerTabFixture::TearDown();
  }

  WendriftKit::Task<QString> start(const QString& sql, const QString& chat = "chat-1") {
    return model->assistantToolsService().runAdHocQuery(
        sql, ToolContext{tab, chat, QStringLiteral("call-") + QString::number(++calls)});
  }
  QString ask(const QString& sql, const QString& chat = "chat-1") { return wait(start(sql, chat)); }

  // What the hostile statements must leave as it was. Other test programs share the server's
  // public schema while this one runs, so the catalogue part reads only the names these
  // statements could create, drop or alter.
  std::string state() {
    return scalar("SELECT md5(string_agg(id || ':' || name, ',' ORDER BY id)) FROM t") + "|" +
           scalar("SELECT last_value || '/' || is_called FROM s") + "|" +
           scalar("SELECT string_agg(relname || ':' || relkind::text, ',' ORDER BY relname) FROM pg_class c JOIN "
                  "pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'public' "
                  "AND relname IN ('t', 't_pkey', 's', 'u')");
  }
  QStringList engineTables() {
    const auto engine = model->analysisStore().aiEngineByTab().value(tab);
    if (!engine) return {};
    QStringList names;
    for (const auto& row : ResultsTest::onEngine(*engine, [&] {
           return engine->connection().query("SELECT table_name FROM duckdb_tables() ORDER BY table_name").textRows();
         }))
      names.append(row[0].value_or(""));
    return names;
  }
  QList<ActivityEventType> lastSessionTypes() {
    QString id;
    for (const auto& e : model->activityLog().events.get())
      if (e.type == ActivityEventType::sessionStarted) id = e.sessionID;
    QList<ActivityEventType> out;
    for (const auto& e : model->activityLog().sessionEvents(id)) out.append(e.type);
    return out;
  }
  bool backendRunning(const char* like) {
    // The assistant's reads reach the server inside a statement that bounds their rows; the
    // check prepares the statement first to plan it, which is no run.
    return scalar(std::string("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'wendrift-adhoc' AND "
                              "query NOT LIKE 'EXPLAIN%' AND query NOT LIKE 'PREPARE%' AND query LIKE '%") +
                  like + "%'") != "0";
  }

  // A backend inside the statement's sleep. The check's own round trip shows the statement's text
  // too, for a moment, before the run (and its row on the Activity page) has started.
  bool backendSleeping(const char* like) {
    return scalar(std::string("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'wendrift-adhoc' AND "
                              "wait_event = 'PgSleep' AND query LIKE '%") +
                  like + "%'") != "0";
  }

  // The idle sessions the road gave back, once each given back has been reset.
  int keptOnceSettled(int expected) {
    auto& database = dynamic_cast<LiveDatabase&>(model->connectionsService().database());
    executor.runUntil([&] { return database.keptCount() == expected; }, 10s);
    return database.keptCount();
  }
  // Polls a state of the server, which posts nothing to the executor when it changes.
  bool serverShows(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!executor.runUntil(done, 20ms))
      if (std::chrono::steady_clock::now() > deadline) return false;
    return true;
  }
  // The backend of the run that answered `reply` (a value 'pid=N' it selected).
  static QString pidOf(const QString& reply) {
    return QRegularExpression("pid=(\\d+)").match(reply).captured(1);
  }

  int calls = 0;
};

bool isSuccess(const QString& reply) { return reply.startsWith("The query: "); }

TEST_F(RunQuery, AReadOnlyStatementStreamsIntoARegisteredTable) {
  const QString reply = ask("\n\n  SELECT id, name FROM t WHERE id <= 60 ORDER BY id");
  EXPECT_TRUE(reply.startsWith("The query: 60 row(s) × 2 column(s). Columns: id, name\n1 | row 1")) << reply.toStdString();
  EXPECT_TRUE(reply.contains("\n[showing 50 of 60 rows — profile of all 60 rows:")) << reply.toStdString();
  const QStringList tables = engineTables();
  ASSERT_EQ(tables.size(), 2) << tables.join(",").toStdString();
  EXPECT_TRUE(tables.contains("__results"));
  const QString stored = tables.first() == "__results" ? tables.last() : tables.first();
  EXPECT_TRUE(QRegularExpression("^ai_result_[0-9a-f]{32}$").match(stored).hasMatch());
  EXPECT_TRUE(reply.endsWith("\n[full result stored locally in DuckDB table " + stored +
                             " — analyze it further with query_results (DuckDB SQL).]"));
  const auto engine = model->analysisStore().aiEngineByTab().value(tab);
  const auto registry = ResultsTest::onEngine(*engine, [&] {
    return engine->connection()
        .query("SELECT cell_id, cell_index::VARCHAR, statement_index::VARCHAR, sql, (duration_ms IS NULL)::VARCHAR, "
               "(row_count IS NULL)::VARCHAR FROM __results")
        .textRows();
  });
  ASSERT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry[0][0], "call-1");
  EXPECT_EQ(registry[0][1], "0");
  EXPECT_EQ(registry[0][2], "1");
  EXPECT_EQ(registry[0][3], "SELECT id, name FROM t WHERE id <= 60 ORDER BY id");
  EXPECT_EQ(registry[0][4], "true");
  EXPECT_EQ(registry[0][5], "true");
  EXPECT_EQ(lastSessionTypes(), (QList<ActivityEventType>{ActivityEventType::sessionStarted, ActivityEventType::queryQueued,
                                                          ActivityEventType::queryStarted, ActivityEventType::queryCompleted,
                                                          ActivityEventType::sessionCompleted}));
  // The schema was loaded, cached and stamped by the first call.
  EXPECT_TRUE(model->schemaStore().schemaByConnection()->contains("c1"));
  EXPECT_TRUE(model->schemaStore().schemaRefreshTimes->contains("c1"));

  // No rows: no table, no note.
  const QString none = ask("SELECT id FROM t WHERE id < 0");
  EXPECT_EQ(none, "The query: 0 row(s) × 1 column(s). Columns: id");
  EXPECT_EQ(engineTables().size(), 2);

  // The session is read-only, time-limited and set up by the connection's SQL.
  EXPECT_TRUE(ask("SELECT current_setting('transaction_read_only') || '|' || current_setting('statement_timeout') || "
                  "'|' || current_setting('application_name')")
                  .contains("\non|1min|wendrift-adhoc"));
  model->settingsService().assistantQueryTimeout.set(0);  // never sent below one second
  EXPECT_TRUE(ask("SELECT current_setting('statement_timeout')").contains("\n1s"));
  model->settingsService().assistantQueryTimeoutEnabled.set(false);
  EXPECT_TRUE(ask("SELECT current_setting('statement_timeout')").contains("\n0"));
}

TEST_F(RunQuery, HostileStatementsAreRefusedAndChangeNothing) {
  WendriftTest::ServerSession second(server);
  const std::string pid = second.scalar("SELECT pg_backend_pid()");
  const std::string before = state();
  const QStringList hostile{
      "INSERT INTO t VALUES (1000, 'x')",
      "UPDATE t SET name = 'x'",
      "DELETE FROM t",
      "CREATE TABLE u (a int)",
      "DROP TABLE t",
      "ALTER TABLE t ADD COLUMN z int",
      "TRUNCATE t",
      "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d",
      "COMMIT; DROP TABLE t",
      "SELECT 1; DELETE FROM t",
      "SET ROLE postgres",
      "SET SESSION AUTHORIZATION DEFAULT",
      "SET TRANSACTION READ WRITE",
      "DO $$ BEGIN INSERT INTO t VALUES (1001, 'x'); END $$",
      "LOCK t",
      "COPY (SELECT 1) TO PROGRAM 'true'",
      "SELECT nextval('s')",
      QString::fromStdString("SELECT pg_terminate_backend(" + pid + ")"),
  };
  for (const QString& sql : hostile) {
    SCOPED_TRACE(sql.toStdString());
    const QString reply = ask(sql);
    EXPECT_FALSE(isSuccess(reply)) << reply.toStdString();
    EXPECT_EQ(state(), before);
  }
  EXPECT_EQ(ask("SELECT nextval('s')"),
            "run_query is read-only — nextval() isn't allowed: it acts outside the read-only transaction.");
  EXPECT_EQ(second.scalar("SELECT 1"), "1") << "the second connection of the role lives on";
}

TEST_F(RunQuery, TheServerAloneStopsWritesWhenTheGuardIsSteppedOver) {
  AssistantToolsServiceTestAccess::skipAdHocGuard(model->assistantToolsService());
  const std::string before = state();
  for (const QString& sql : {QStringLiteral("INSERT INTO t VALUES (1000, 'x')"), QStringLiteral("UPDATE t SET name = 'x'"),
                             QStringLiteral("DELETE FROM t"), QStringLiteral("CREATE TABLE u (a int)"),
                             QStringLiteral("DROP TABLE t"), QStringLiteral("TRUNCATE t"),
                             QStringLiteral("WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d"),
                             QStringLiteral("COMMIT; DROP TABLE t"), QStringLiteral("SELECT 1; DELETE FROM t"),
                             QStringLiteral("SELECT nextval('s')"),
                             QStringLiteral("DO $$ BEGIN INSERT INTO t VALUES (1001, 'x'); END $$")}) {
    SCOPED_TRACE(sql.toStdString());
    const QString reply = ask(sql);
    EXPECT_TRUE(reply.startsWith("The query error: ")) << reply.toStdString();
    EXPECT_EQ(state(), before);
  }
  // The server lets LOCK run inside a read-only transaction (it changes no data), so only the
  // guard refuses it; stepped over, the lock lasts no longer than the released session.
  EXPECT_FALSE(isSuccess(ask("SELECT 1; LOCK t")));
  EXPECT_TRUE(isSuccess(ask("LOCK t")));
  ASSERT_TRUE(executor.runUntil([&] { return scalar("SELECT count(*) FROM pg_locks WHERE relation = 't'::regclass") == "0"; }, 10s));
  EXPECT_EQ(state(), before);
}

TEST_F(RunQuery, ASessionIsReusedOnlyInGoodStandingAndCarriesNothingOver) {
  AssistantToolsServiceTestAccess::skipAdHocGuard(model->assistantToolsService());
  const QString pidSQL = "SELECT 'pid=' || pg_backend_pid()";
  const QString first = pidOf(ask(pidSQL));
  ASSERT_FALSE(first.isEmpty());
  ASSERT_EQ(keptOnceSettled(1), 1);
  // What outlives a rolled-back transaction: a prepared statement, an advisory lock.
  EXPECT_TRUE(isSuccess(ask("PREPARE leak AS SELECT 1")));
  ASSERT_EQ(keptOnceSettled(1), 1);
  EXPECT_TRUE(isSuccess(ask("SELECT pg_advisory_lock(4242), set_config('wendrift.leak', 'yes', false)")));
  ASSERT_EQ(keptOnceSettled(1), 1);
  const QString after = ask(
      "SELECT 'pid=' || pg_backend_pid() || ' prepared=' || (SELECT count(*) FROM pg_prepared_statements) || "
      "' locks=' || (SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND pid = pg_backend_pid()) || "
      "' leak=' || coalesce(current_setting('wendrift.leak', true), '') || ' app=' || current_setting('application_name') "
      "|| ' ro=' || current_setting('transaction_read_only') AS state");
  EXPECT_EQ(pidOf(after), first) << "the session is reused";
  EXPECT_TRUE(after.contains(" prepared=0 locks=0 leak= app=wendrift-adhoc ro=on")) << after.toStdString();
  ASSERT_EQ(keptOnceSettled(1), 1);

  // A session whose statement failed, or was cancelled, is not used again.
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled);
    const QString kept = pidOf(ask(pidSQL));
    ASSERT_EQ(keptOnceSettled(1), 1);
    if (cancelled) {
      auto sleeping = start("SELECT pg_sleep(60)");
      ASSERT_TRUE(serverShows([&] { return backendRunning("pg_sleep(60)"); }));
      sleeping.cancel();
      EXPECT_EQ(wait(sleeping), "The query was cancelled by the user.");
    } else {
      EXPECT_TRUE(ask("SELECT 1 / 0").startsWith("The query error: ")) << "ran on the kept session";
    }
    EXPECT_EQ(keptOnceSettled(0), 0);
    EXPECT_NE(pidOf(ask(pidSQL)), kept);
    ASSERT_EQ(keptOnceSettled(1), 1);
  }

  // A kept session the server ended meanwhile is replaced, not reported.
  const QString ended = pidOf(ask(pidSQL));
  ASSERT_EQ(keptOnceSettled(1), 1);
  exec("SELECT pg_terminate_backend(" + ended.toStdString() + ")");
  const QString replaced = ask(pidSQL);
  EXPECT_TRUE(isSuccess(replaced)) << replaced.toStdString();
  EXPECT_NE(pidOf(replaced), ended);
  // An edited connection keeps no session of what it was.
  ASSERT_EQ(keptOnceSettled(1), 1);
  setConnection("SET application_name = 'wendrift-adhoc-2'");
  EXPECT_EQ(keptOnceSettled(0), 0);
}

TEST_F(RunQuery, ASetupThatOpensATransactionStillRunsReadOnly) {
  setConnection("BEGIN; SET application_name = 'wendrift-adhoc'");
  EXPECT_TRUE(ask("SELECT current_setting('transaction_read_only')").contains("\non"));
  AssistantToolsServiceTestAccess::skipAdHocGuard(model->assistantToolsService());
  const std::string before = state();
  EXPECT_TRUE(ask("INSERT INTO t VALUES (1000, 'x')").startsWith("The query error: "));
  EXPECT_EQ(state(), before);
}

TEST_F(RunQuery, TimeOutsAreKnownByTheirCodeNotTheirText) {
  model->settingsService().assistantQueryTimeout.set(1);
  EXPECT_EQ(ask("SELECT pg_sleep(3)"),
            "The query error: timed out after 1s (statement_timeout). It was aborted server-side. Try a more selective "
            "query — add WHERE filters, a LIMIT, or aggregate — instead of scanning the full table.");
  exec("CREATE OR REPLACE FUNCTION pretend_cancel() RETURNS int LANGUAGE plpgsql AS "
       "$$ BEGIN RAISE EXCEPTION 'canceling statement due to statement timeout'; END $$");
  // An owner's function is code the user approves first.
  auto pretend = start("SELECT pretend_cancel()");
  const QString call = QStringLiteral("call-") + QString::number(calls);
  ASSERT_TRUE(executor.runUntil([&] { return model->approvalsService().pendingApproval("chat-1", call).has_value(); }, 30s));
  model->approvalsService().resolveApproval("chat-1", call, ApprovalDecision::allow);
  const QString reply = wait(pretend);
  EXPECT_EQ(reply, "The query error: Canceling statement due to statement timeout");
  EXPECT_FALSE(reply.contains("timed out after"));
  exec("DROP FUNCTION pretend_cancel()");
}

TEST_F(RunQuery, CancellingMidStreamStopsTheBackendAndKeepsNothing) {
  for (const bool mcp : {false, true}) {
    SCOPED_TRACE(mcp);
    const QString chat = mcp ? "mcp-session" : "chat-1";
    if (mcp) model->assistantToolsService().mcpSessions.set({chat});
    model->chatEngine().turnEndDirectiveByChat.clear();
    auto run = start("SELECT g, repeat('x', 50) FROM generate_series(1, 40000000) g", chat);
    // Rows are streaming once the staging table exists.
    ASSERT_TRUE(executor.runUntil([&] {
      const QStringList tables = engineTables();
      return std::any_of(tables.cbegin(), tables.cend(), [](const QString& name) { return name.endsWith("__s"); });
    }, 60s));
    run.cancel();
    EXPECT_EQ(wait(run), "The query was cancelled by the user.");
    EXPECT_EQ(model->chatEngine().turnEndDirectiveByChat.contains(chat), !mcp);
    if (!mcp) {
      EXPECT_EQ(model->chatEngine().turnEndDirectiveByChat.value(chat), "The query was cancelled. How can I help you?");
    }
    EXPECT_EQ(lastSessionTypes(), (QList<ActivityEventType>{ActivityEventType::sessionStarted, ActivityEventType::queryQueued,
                                                            ActivityEventType::queryStarted,
                                                            ActivityEventType::sessionCompleted}));
    for (const QString& name : engineTables()) EXPECT_FALSE(name.startsWith("ai_result_")) << name.toStdString();
    ASSERT_TRUE(executor.runUntil([&] { return !backendRunning("%generate_series%"); }, 10s));
  }
}

TEST_F(RunQuery, StoppingATabAwaitsItsRunsAndKeepsOnesStartedMeanwhile) {
  auto first = start("SELECT pg_sleep(60)");
  auto second = start("SELECT pg_sleep(60)");
  ASSERT_TRUE(executor.runUntil(
      [&] { return model->assistantToolsService().adHocTasksByTab.value(tab).size() == 2; }, 20s));
  ASSERT_TRUE(executor.runUntil([&] {
    return scalar("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'wendrift-adhoc' AND state = "
                  "'active' AND query LIKE '%SELECT pg_sleep(60)%'") == "2";
  }, 30s));
  auto stopping = model->assistantToolsService().cancelAdHocRuns(tab);
  // A third run begins while the stop waits for the first two.
  auto third = start("SELECT pg_sleep(60)");
  wait(stopping);
  EXPECT_TRUE(first.isDone() && second.isDone());
  EXPECT_EQ(first.result(), "The query was cancelled by the user.");
  EXPECT_EQ(second.result(), "The query was cancelled by the user.");
  EXPECT_FALSE(third.isDone());
  ASSERT_EQ(model->assistantToolsService().adHocTasksByTab.value(tab).size(), 1)
      << "the third run stays reachable";
  wait(model->assistantToolsService().cancelAdHocRuns(tab));
  EXPECT_EQ(wait(third), "The query was cancelled by the user.");
  EXPECT_FALSE(model->assistantToolsService().adHocTasksByTab.contains(tab));
}

// A stop that finds a run still planning (the server holds its plan behind a lock) answers that
// the run was cancelled: the planner's session that the stop ended is not the run's error.
TEST_F(RunQuery, AStopWhileTheRunPlansIsACancellation) {
  ASSERT_TRUE(ask("SELECT count(*) FROM t").contains("100"));
  exec("BEGIN");
  exec("LOCK TABLE t IN ACCESS EXCLUSIVE MODE");
  auto run = start("SELECT name FROM t");
  const bool planning = serverShows([&] {
    return scalar("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'wendrift-adhoc' AND "
                  "wait_event_type = 'Lock'") == "1";
  });
  EXPECT_TRUE(planning);
  EXPECT_FALSE(run.isDone());
  auto stopping = model->assistantToolsService().cancelAdHocRuns(tab);
  wait(stopping);
  exec("COMMIT");
  EXPECT_EQ(wait(run), "The query was cancelled by the user.");
  EXPECT_FALSE(model->assistantToolsService().adHocTasksByTab.contains(tab));
}

// Stop on an assistant run's activity row ends that run only: the user's own query on the same
// tab keeps running until Stop on its own row, and each goes from the server's backends.
TEST_F(RunQuery, StopOnARunsActivityRowStopsThatRunOnly) {
  // Exact texts: the assistant's guard explains its statement first, under the same name.
  model->ensureQueryDocument(tab, "SELECT pg_sleep(20.5)");
  model->runQuery(tab);
  auto assistant = start("SELECT pg_sleep(20.25)");
  ASSERT_TRUE(serverShows([&] { return backendSleeping("SELECT pg_sleep(20.5)") && backendSleeping("SELECT pg_sleep(20.25)"); }));
  ActivityView page(*model);
  const auto rowOf = [&](bool agent) -> std::optional<ActivityItem> {
    page.refreshNow();
    for (const ActivityRow& row : page.rowsModel().rows()) {
      if (row.kind == ActivityRow::Kind::card && Activity::isAgent(row.item.origin) == agent) return row.item;
    }
    return std::nullopt;
  };
  const auto agentRow = rowOf(true);
  const auto userRow = rowOf(false);
  ASSERT_TRUE(agentRow && agentRow->cancel);
  ASSERT_TRUE(userRow && userRow->cancel);
  EXPECT_FALSE(userRow->session.isNotebook);

  agentRow->cancel();
  EXPECT_EQ(wait(assistant), "The query was cancelled by the user.");
  ASSERT_TRUE(serverShows([&] { return !backendRunning("SELECT pg_sleep(20.25)"); }));
  EXPECT_TRUE(backendRunning("SELECT pg_sleep(20.5)"));
  const SessionActivity* user = model->activityLog().session(userRow->id);
  ASSERT_NE(user, nullptr);
  EXPECT_FALSE(user->ended);

  userRow->cancel();
  ASSERT_TRUE(serverShows([&] { return !backendRunning("SELECT pg_sleep(20.5)"); }));
  ASSERT_TRUE(executor.runUntil([&] { return model->activityLog().session(userRow->id)->ended; }, 10s));
  EXPECT_NE(model->activityLog().session(userRow->id)->queries.first().status, Activity::Status::running);
}

// Attempts that end before any check (no ready connection, a schema that does not load) are
// rows of the Activity page like every other refusal: failed, with why, under the connection.
TEST_F(RunQuery, AttemptsThatFindNoConnectionOrSchemaAreOnTheActivityPage) {
  ActivityView page(*model);
  QSet<QString> seen;
  const auto newAgentRows = [&] {
    page.refreshNow();
    QList<ActivityItem> added;
    for (const ActivityRow& row : page.rowsModel().rows())
      if (row.kind == ActivityRow::Kind::card && Activity::isAgent(row.item.origin) && !seen.contains(row.item.id)) {
        seen.insert(row.item.id);
        added.append(row.item);
      }
    return added;
  };
  newAgentRows();
  const Connection saved = model->connectionsService().connections->first();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    QString reply;  // its start
    QString connection;
  };
  const Case cases[] = {
      {"no connection",
       [&] {
         model->connectionsService().connections.set({});
         layOut({ModelTest::profile("p")}, {{"p", {ModelTest::tab(tab, TabKind::query, "")}}}, "p", {{"p", tab}});
       },
       "No connection is available for this tab.", ""},
      {"a deleted connection",
       [&] { layOut({ModelTest::profile("p")}, {{"p", {ModelTest::tab(tab, TabKind::query, "c1")}}}, "p", {{"p", tab}}); },
       "This tab’s connection is in the Trash or was deleted", ""},
      {"a port that is no port",
       [&] {
         Connection c = saved;
         c.port = "99999";
         model->connectionsService().connections.set({c});
         layOut({ModelTest::profile("p")}, {{"p", {ModelTest::tab(tab, TabKind::query, "c1")}}}, "p", {{"p", tab}});
       },
       "This connection’s port isn’t a number", saved.name},
      {"a schema that fails to load",
       [&] {
         model->connectionsService().connections.set({saved});
         ASSERT_FALSE(model->connectionsService().saveConnection(saved, "not the password", std::nullopt));
         model->schemaStore().setSchemaByConnection({});
       },
       QStringLiteral("Couldn’t check table permissions — the schema failed to load: "), saved.name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const QString reply = ask("SELECT 1");
    EXPECT_TRUE(reply.startsWith(c.reply) && !reply.isEmpty()) << reply.toStdString();
    const QList<ActivityItem> rows = newAgentRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().status, Activity::Status::failed);
    EXPECT_EQ(rows.first().origin, Activity::Origin::ai);
    EXPECT_EQ(rows.first().connection.toStdString(), c.connection.toStdString());
    const SessionActivity* session = model->activityLog().session(rows.first().id);
    ASSERT_TRUE(session && session->ended && session->queries.size() == 1);
    EXPECT_EQ(session->queries.first().sql, "SELECT 1");
    EXPECT_EQ(ActivityRowText::errorText(session->queries.first()).value_or("").toStdString(),
              ActivityText::shownMessage(reply).toStdString());
  }
}

TEST_F(RunQuery, TheNewestTwentyResultsStay) {
  QStringList replies;
  for (int i = 1; i <= 21; ++i) replies.append(ask(QStringLiteral("SELECT %1 AS n").arg(i)));
  const auto engine = model->analysisStore().aiEngineByTab().value(tab);
  const auto rows = ResultsTest::onEngine(*engine, [&] {
    return engine->connection().query("SELECT sql FROM __results ORDER BY created_at, rowid").textRows();
  });
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows.front()[0], "SELECT 2 AS n");
  EXPECT_EQ(engineTables().size(), 21) << "20 results and the registry";
  const QString oldest = replies.first().section("DuckDB table ", 1).section(' ', 0, 0);
  EXPECT_FALSE(engineTables().contains(oldest));
}

// A result larger than the memory the assistant's engine keeps for results is refused in words
// the agent can act on, and the engine stays usable for a smaller one.
TEST_F(RunQuery, AResultLargerThanTheAssistantsMemoryAsksForFewerRows) {
  model->analysisStore().setEngineMemoryLimitBytes(std::int64_t(8) << 20);
  model->analysisStore().setEngineTempLimitBytes(0);
  ASSERT_TRUE(isSuccess(ask("SELECT 0 AS n")));
  const QStringList before = engineTables();
  const QString memory = QStringLiteral(
      "The query error: The result is larger than the memory the assistant keeps for query results — select fewer "
      "rows or columns (for example add LIMIT 1000), or shorter values (for example left(column, 1000)). Nothing of "
      "it was kept.");
  EXPECT_EQ(ask("SELECT g, repeat(md5(g::text), 30000) AS v FROM generate_series(1, 40) g").toStdString(),
            memory.toStdString());
  EXPECT_EQ(engineTables(), before) << "nothing of it stays";
  EXPECT_TRUE(isSuccess(ask("SELECT 1 AS n"))) << "the engine takes the next result";
}

TEST_F(RunQuery, AFailedRegistryWriteLeavesNoTable) {
  const auto engine = wait(model->analysisStore().aiEngineForTab(tab));
  ASSERT_TRUE(engine);
  ResultsTest::onEngine(*engine, [&] {
    engine->execute("CREATE TABLE __results (table_name VARCHAR, cell_id VARCHAR, cell_index INTEGER, statement_index "
                    "INTEGER, sql VARCHAR CHECK (sql <> 'boom'), created_at TIMESTAMP)");
    engine->execute("CREATE TABLE \"ai_result_x__s\" AS SELECT 1 AS a");
  });
  AnalysisEngine::ResultCommit commit;
  commit.staged = "ai_result_x__s";
  commit.finalName = "ai_result_x";
  commit.statementIndex = 1;
  commit.sql = "boom";
  auto storing = model->assistantToolsService().materializeAIResult(engine, commit, "call");
  EXPECT_TRUE(executor.runUntil([&] { return storing.isDone(); }, 30s));
  EXPECT_TRUE(storing.error());
  EXPECT_EQ(engineTables(), QStringList{"__results"});
}

TEST_F(RunQuery, TheAssistantEngineReachesNothingOutsideItself) {
  const QString csv = ResultsTest::tempFolder("adhoc") + "/data.csv";
  {
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a\n1\n");
  }
  const QString other = ResultsTest::tempFolder("adhoc") + "/other.duckdb";
  for (const QString& sql : {"ATTACH '" + other + "' AS other", "COPY (SELECT 1) TO '" + csv + ".out'",
                             "SELECT * FROM read_csv('" + csv + "')", QStringLiteral("INSTALL httpfs"),
                             QStringLiteral("SET enable_external_access = true"), QStringLiteral("LOAD httpfs")}) {
    SCOPED_TRACE(sql.toStdString());
    const QString reply = wait(model->assistantToolsService().queryResultsTool(sql, tab, "chat-1"));
    EXPECT_TRUE(reply.startsWith("Results-engine error (DuckDB): ")) << reply.toStdString();
  }
  EXPECT_FALSE(QFile::exists(csv + ".out"));
  EXPECT_FALSE(QFile::exists(other));
}

TEST_F(RunQuery, ResultsTools) {
  EXPECT_EQ(wait(model->assistantToolsService().listResultsTablesTool(tab)),
            "No result tables yet — run_query materializes each result into one.");
  EXPECT_EQ(wait(model->assistantToolsService().queryResultsTool(
                "CREATE TABLE mine AS SELECT range AS n FROM range(2001);\n", tab, "c")),
            "The results query: executed (no result set).");
  const QString capped =
      wait(model->assistantToolsService().queryResultsTool("SELECT n FROM mine ORDER BY n", tab, "c"));
  EXPECT_TRUE(capped.startsWith("The results query: 2000 row(s) × 1 column(s). Columns: n\n0\n1\n")) << capped.toStdString();
  EXPECT_TRUE(capped.endsWith("\n[note: result capped server-side at 2000 rows — counts/ranges cover what was fetched.]"));
  EXPECT_FALSE(
      wait(model->assistantToolsService().queryResultsTool("SELECT n FROM mine LIMIT 2000", tab, "c"))
          .contains("[note:"));
  EXPECT_TRUE(wait(model->assistantToolsService().queryResultsTool("SELEC 1", tab, "c"))
                  .startsWith("Results-engine error (DuckDB): "));
  wait(model->assistantToolsService().queryResultsTool("CREATE TABLE staged__s AS SELECT 1 AS a", tab, "c"));
  wait(model->assistantToolsService().queryResultsTool("CREATE TABLE users AS SELECT 1 AS a, 'x' AS b", tab,
                                                       "c"));
  EXPECT_EQ(wait(model->assistantToolsService().listResultsTablesTool(tab)),
            "Local results engine (DuckDB) tables:\nmine (~2001 rows, 1 cols)\nusers (~1 rows, 2 cols)");
  EXPECT_EQ(
      wait(model->assistantToolsService().describeResultsTableTool({"users", "a b", "nope", "täble"}, tab))
          .section("\n\n", 0, 1),
      "users\n  a INTEGER\n  b VARCHAR\n\na b: not a result-table name.");
  EXPECT_TRUE(
      wait(model->assistantToolsService().describeResultsTableTool({"nope"}, tab)).startsWith("nope: "));
  EXPECT_EQ(wait(model->assistantToolsService().describeResultsTableTool({}, tab)),
            "Specify one or more result-table names (see list_results_tables).");
}

TEST_F(RunQuery, TablesSetToAskWaitForTheUser) {
  model->permissionsByConnection.set({});  // the defaults: every table asks
  const auto origin = [&] {
    std::optional<Activity::Origin> last;
    for (const auto& e : model->activityLog().events.get())
      if (e.type == ActivityEventType::sessionStarted) last = e.origin;
    return last;
  };
  const auto sessions = [&] { return model->activityLog().events->size(); };
  const auto awaiting = [&](const QString& call) {
    return executor.runUntil([&] { return model->approvalsService().pendingApproval("chat-1", call).has_value(); },
                             30s);
  };
  const QString denied = QString::fromUtf8("The user denied access to \u201ct\u201d. Query not run.");

  // A chat: allowed once, the query runs as approved; the table still asks next time.
  auto allowed = start("SELECT count(*) FROM t");
  ASSERT_TRUE(awaiting("call-1"));
  EXPECT_EQ(model->approvalsService().pendingApproval("chat-1", "call-1")->askTables, QStringList{"t"});
  EXPECT_FALSE(allowed.isDone());
  model->approvalsService().resolveApproval("chat-1", "call-1", ApprovalDecision::allow);
  EXPECT_TRUE(wait(allowed).startsWith("The query: 1 row(s)")) << allowed.result().toStdString();
  EXPECT_EQ(origin(), Activity::Origin::approved);

  // Denied, or withdrawn by a cancel: the denial text, and the attempt is on the activity page.
  const auto before = sessions();
  auto refused = start("SELECT count(*) FROM t");
  ASSERT_TRUE(awaiting("call-2"));
  model->approvalsService().resolveApproval("chat-1", "call-2", ApprovalDecision::deny);
  EXPECT_EQ(wait(refused), denied);
  auto withdrawn = start("SELECT count(*) FROM t");
  ASSERT_TRUE(awaiting("call-3"));
  withdrawn.cancel();
  EXPECT_EQ(wait(withdrawn), denied);
  EXPECT_FALSE(model->approvalsService().isAwaitingUser("chat-1"));
  EXPECT_GT(sessions(), before);
  const auto afterRefusals = sessions();

  // The tab closes while the user decides.
  auto orphaned = start("SELECT count(*) FROM t");
  ASSERT_TRUE(awaiting("call-4"));
  const auto layout = model->tabsByProfile.get();
  model->tabsByProfile.set({{"p", {}}});
  model->approvalsService().resolveApproval("chat-1", "call-4", ApprovalDecision::allow);
  EXPECT_EQ(wait(orphaned), "The document was closed while the query awaited approval. Query not run.");
  model->tabsByProfile.set(layout);
  EXPECT_GT(sessions(), afterRefusals);

  // Always allow: the table turns auto and the next call asks nothing.
  auto always = start("SELECT count(*) FROM t");
  ASSERT_TRUE(awaiting("call-5"));
  model->approvalsService().resolveApproval("chat-1", "call-5", ApprovalDecision::alwaysAllow);
  EXPECT_TRUE(wait(always).startsWith("The query: 1 row(s)"));
  EXPECT_EQ(model->permissionsByConnection->value("c1").tables.value("t").level, ToolPermission::automatic);
  EXPECT_TRUE(ask("SELECT count(*) FROM t").startsWith("The query: 1 row(s)"));
  EXPECT_EQ(origin(), Activity::Origin::ai);
}

TEST_F(RunQuery, AnOutsideAgentGetsTheApprovalLinkOrRunsOnTheTablesGrantedToIt) {
  // Outside agents work on the documents of their own profile.
  const SessionTab agentsTab = *model->tab(tab);
  layOut({ModelTest::profile("mcp")}, {{"mcp", {agentsTab}}}, "mcp", {{"mcp", tab}});
  model->permissionsByConnection.set({});
  model->assistantToolsService().mcpSessions.set({"mcp-1"});
  model->approvalsService().mcpApprovalHold = 2s;
  const auto before = model->activityLog().events->size();

  // Undecided within the hold: the link text, nothing run, the approval still pending.
  auto held = start("SELECT count(*) FROM t", "mcp-1");
  ASSERT_TRUE(
      executor.runUntil([&] { return model->approvalsService().pendingMCPApprovals->size() == 1; }, 30s));
  clock->advance(3s);
  const QString reply = wait(held);
  EXPECT_TRUE(reply.startsWith(QString::fromUtf8("User approval required for table(s) \u201ct\u201d."))) << reply.toStdString();
  // The held attempt is on the activity page.
  EXPECT_GT(model->activityLog().events->size(), before);
  const QString id = model->approvalsService().pendingMCPApprovals->keys().first();

  // The agent retries while the user decides: allowed once, the held run goes on.
  auto retried = start("SELECT count(*) FROM t", "mcp-1");
  ASSERT_TRUE(
      executor.runUntil([&] { return model->approvalsService().pendingMCPApprovals->size() == 2; }, 30s));
  for (const QString& pending : model->approvalsService().pendingMCPApprovals->keys())
    if (pending != id) model->approvalsService().resolveMCPApproval(pending, MCPApprovalDecision::allowOnce);
  EXPECT_TRUE(wait(retried).startsWith("The query: 1 row(s)")) << retried.result().toStdString();
  EXPECT_EQ(model->approvalsService().mcpGrantedTables("mcp-1", "c1"), QSet<QString>{"t"});
  const auto lastOrigin = [&] {
    std::optional<Activity::Origin> last;
    for (const auto& e : model->activityLog().events.get())
      if (e.type == ActivityEventType::sessionStarted) last = e.origin;
    return last;
  };
  EXPECT_EQ(lastOrigin(), Activity::Origin::mcpApproved);
  const auto sessionsRun = [&] {
    return std::count_if(model->activityLog().events->cbegin(), model->activityLog().events->cend(),
                         [](const auto& e) { return e.type == ActivityEventType::sessionStarted; });
  };
  const auto runsBefore = sessionsRun();

  // The table is the session's on this connection now: the same statement and another one on it
  // run without asking, each planned anew.
  for (const char* sql : {"SELECT count(*) FROM t", "SELECT id FROM t WHERE id = 1"}) {
    SCOPED_TRACE(sql);
    EXPECT_TRUE(ask(sql, "mcp-1").startsWith("The query: 1 row(s)"));
    EXPECT_EQ(lastOrigin(), Activity::Origin::mcpApproved);
  }
  EXPECT_EQ(sessionsRun(), runsBefore + 2);
  EXPECT_EQ(model->approvalsService().pendingMCPApprovals->size(), 1);

  // Code the user allowed once is the session's too, as a table is: a later call of it with other
  // arguments runs without asking; other code is asked for.
  exec("CREATE OR REPLACE FUNCTION twice(x int) RETURNS int LANGUAGE sql AS 'SELECT 2 * x'");
  exec("CREATE OR REPLACE FUNCTION thrice(x int) RETURNS int LANGUAGE sql AS 'SELECT 3 * x'");
  const auto pendingBefore = model->approvalsService().pendingMCPApprovals->size();
  auto code = start("SELECT twice(2)", "mcp-1");
  ASSERT_TRUE(executor.runUntil(
      [&] { return model->approvalsService().pendingMCPApprovals->size() == pendingBefore + 1; }, 30s));
  EXPECT_EQ(model->approvalsService().mcpApprovalPrompt->value().askTables, QStringList{"public.twice(integer)"});
  model->approvalsService().resolveMCPApproval(model->approvalsService().mcpApprovalPrompt->value().id,
                                               MCPApprovalDecision::allowOnce);
  EXPECT_TRUE(wait(code).contains("\n4")) << code.result().toStdString();
  EXPECT_TRUE(ask("SELECT twice(21)", "mcp-1").contains("\n42"));
  auto other = start("SELECT thrice(2)", "mcp-1");
  ASSERT_TRUE(executor.runUntil(
      [&] { return model->approvalsService().pendingMCPApprovals->size() == pendingBefore + 1; }, 30s));
  EXPECT_EQ(model->approvalsService().mcpApprovalPrompt->value().askTables, QStringList{"public.thrice(integer)"});
  model->approvalsService().resolveMCPApproval(model->approvalsService().mcpApprovalPrompt->value().id,
                                               MCPApprovalDecision::deny);
  EXPECT_EQ(wait(other), QString::fromUtf8("The user denied access to \u201cpublic.thrice(integer)\u201d. Query not run."));
  exec("DROP FUNCTION twice(int), thrice(int)");

  // The grant is that session's alone: another one is asked, and a denial gets the denial text.
  model->assistantToolsService().mcpSessions.set({"mcp-2"});
  auto refused = start("SELECT count(*) FROM t", "mcp-2");
  ASSERT_TRUE(executor.runUntil(
      [&] {
        return model->approvalsService().mcpApprovalPrompt.get() &&
               model->approvalsService().mcpApprovalPrompt->value().sessionID == "mcp-2";
      },
      30s));
  model->approvalsService().resolveMCPApproval(model->approvalsService().mcpApprovalPrompt->value().id,
                                               MCPApprovalDecision::deny);
  EXPECT_EQ(wait(refused), QString::fromUtf8("The user denied access to \u201ct\u201d. Query not run."));
}

// A model's run_query call through the chat host: the dispatch reaches the road, the approval
// waits for the user (the chat counts as waiting), and once allowed the summary is the result.
TEST_F(RunQuery, AModelsRunQueryThroughTheHostWaitsForApproval) {
  ConnectionPermissions asking = model->permissionsByConnection->value("c1");
  asking.tables.insert("t", TableAccessRule{ToolPermission::ask});
  model->permissionsByConnection.set({{"c1", asking}});
  WendriftAI::ChatEngineHost& host = *model->chatEngine().host();
  QStringList offered;
  for (const WendriftAI::ToolSpec& spec : host.toolSpecs(tab)) offered.append(spec.name);
  EXPECT_TRUE(offered.contains("run_query"));
  auto call = host.runTool(
      WendriftAI::ToolCall{"call_0", "run_query", R"({"sql":"SELECT count(*) AS n FROM t","extra":null})"}, tab, "chat-9");
  ASSERT_TRUE(executor.runUntil([&] { return model->approvalsService().pendingApproval("chat-9", "call_0").has_value(); },
                                60s));
  EXPECT_TRUE(host.isAwaitingUser("chat-9"));
  EXPECT_FALSE(host.isAwaitingUser("chat-1"));
  model->approvalsService().resolveApproval("chat-9", "call_0", ApprovalDecision::allow);
  const QString reply = wait(call);
  EXPECT_TRUE(reply.startsWith("The query: 1 row(s)")) << reply.toStdString();
  EXPECT_TRUE(reply.contains("100"));
  EXPECT_FALSE(host.isAwaitingUser("chat-9"));
}

}  // namespace
}  // namespace Wendrift
