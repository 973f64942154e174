// The sessions of the assistant's `run_query` under attack, on the throwaway server: the road's
// own SQL resolves to the catalog whatever search path the login or the setup SQL chose, a kept
// session waits idle outside any transaction and is closed once old, a plan that could only be
// read whole is never read, and the road's own prepared statements are not the statement's to
// list.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <memory>
#include <string>
#include <tuple>

#include <WendriftTest/ServerSession.h>

#include "assistant/ApprovalsService.h"
#include "assistant/AssistantReplyLimits.h"
#include "assistant/ReadOnlyQuerySession.h"
#include "assistant/QueryPlanCheck.h"
#include "database/DBError.h"
#include "database/LiveDatabase.h"
#include "database/service/ConnectionsService.h"
#include "assistant/tests/RoadAttemptFixture.h"
#include "model/tests/ServerTabFixture.h"
#include "schema/SchemaStore.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;
using WendriftTest::ServerSession;

class RoadSessions : public ModelTest::RoadAttemptFixture {
 protected:
  static constexpr const char* kDatabase = "wendrift_road_sessions";

  void SetUp() override {
    // The live service on the test's clock, so that a session's age is the test's to set.
    database = std::make_shared<LiveDatabase>(LiveDatabase::postgresConnector(ConnectionLimiter::shared(), *clock),
                                              ConnectionLimiter::shared(), *clock);
    ASSERT_NO_FATAL_FAILURE(startModel());
    model->settingsService().healthCheckEnabled.set(false);
    model->schemaRefreshService().setSchemaRefreshEnabled(false);
    // The superuser logs in on the server's socket, in the folder that holds its TLS folder.
    adminServer = server;
    adminServer.host =
        QFileInfo(QString::fromStdString(server.caFile)).dir().absolutePath().section(u'/', 0, -2).toStdString();
    adminServer.scramUser = "wendrift_admin";
    adminServer.scramPassword = "";
    adminServer.database = "postgres";
    admin = std::make_unique<ServerSession>(adminServer, "disable");
    ASSERT_TRUE(admin->connected());
    admin->exec(std::string("DROP DATABASE IF EXISTS ") + kDatabase + " WITH (FORCE)");
    admin->exec(std::string("CREATE DATABASE ") + kDatabase + " OWNER " + server.scramUser);
    adminServer.database = kDatabase;
    superuser = std::make_unique<ServerSession>(adminServer, "disable");
    ownerServer = server;
    ownerServer.database = kDatabase;
    owner = std::make_unique<ServerSession>(ownerServer);
    ASSERT_TRUE(owner->connected());
    owner->exec(R"SQL(
      CREATE TABLE open_t (id int, v text);
      INSERT INTO open_t SELECT g, 'open ' || g FROM generate_series(1, 5) g;
      CREATE TABLE secret (id int, v text);
      INSERT INTO secret VALUES (1, 'MARKER-SECRET-1');
      CREATE TABLE target (pid int);
      -- Ends the backend in target: the mark that owner code ran.
      CREATE FUNCTION kill_target() RETURNS bool LANGUAGE sql VOLATILE
        AS 'SELECT coalesce(bool_or(pg_terminate_backend(pid)), false) FROM target';
      CREATE FUNCTION kill_imm() RETURNS bool LANGUAGE sql IMMUTABLE AS 'SELECT kill_target()';
    )SQL");
    // Another session of the owner, which nothing may end.
    target = std::make_unique<ServerSession>(ownerServer);
    owner->exec("INSERT INTO target SELECT " + target->scalar("SELECT pg_backend_pid()"));
  }
  void TearDown() override {
    if (model) wait(model->assistantToolsService().cancelAdHocRuns(tab));
    target.reset();
    owner.reset();
    superuser.reset();
    // The model's is then the last hold on the service, which goes with it, before the clock.
    database.reset();
    ServerTabFixture::TearDown();
    if (admin) admin->exec(std::string("DROP DATABASE IF EXISTS ") + kDatabase + " WITH (FORCE)");
  }

  LiveDatabase& live() { return dynamic_cast<LiveDatabase&>(model->connectionsService().database()); }

  // Connection "c1" as the owner to the test's database, its sessions named for the checks.
  // The schema list already read stays when `keepSchema`.
  void connectWith(const QString& setupSQL, bool keepSchema = false) {
    Connection c = WendriftTest::testServerConnection(ownerServer);
    c.setupSQL = QStringLiteral("SET application_name = 'wendrift-road-s'; ") + setupSQL;
    model->connectionsService().connections.set({c});
    ASSERT_FALSE(model->connectionsService().saveConnection(c, QString::fromStdString(server.scramPassword), std::nullopt));
    if (!laidOut) {
      // The agents' own profile, where their sessions may work; chats do not mind it.
      layOut({ModelTest::profile("mcp")}, {{"mcp", {ModelTest::tab(tab, TabKind::query, "c1")}}}, "mcp", {{"mcp", tab}});
      laidOut = true;
    }
    if (!keepSchema) model->schemaStore().setSchemaByConnection({});
  }
  void permit(ToolPermission tableDefault, bool denySecret) {
    ConnectionPermissions permissions = ConnectionPermissions::defaultPermissions();
    permissions.tableDefault = tableDefault;
    permissions.tables.clear();
    if (denySecret) permissions.tables.insert("secret", TableAccessRule{ToolPermission::deny});
    model->permissionsByConnection.set({{"c1", permissions}});
  }

  // "ran", "error", "refused" or "asked" (the approval is denied), with the reply; from a chat or
  // from an outside agent's session.
  std::pair<std::string, QString> run(const QString& sql, bool mcp = false) {
    const QString chat = mcp ? QStringLiteral("mcp:road-%1").arg(++calls) : QStringLiteral("chat-road");
    const QString call = QStringLiteral("call-%1").arg(++calls);
    const Outcome out = attemptRoad(sql, chat, call, mcp, false);
    return {out.kind.toStdString(), out.reply};
  }
  bool targetAlive() { return target->scalar("SELECT 1") == "1"; }
  // Waits until the road keeps its session for reuse (its reset has answered).
  bool kept() { return executor.runUntil([&] { return live().keptCount() == 1; }, 120s); }

  WendriftTest::PostgresTestServer adminServer, ownerServer;
  std::unique_ptr<ServerSession> admin, superuser, owner, target;
  bool laidOut = false;
  int calls = 0;
};

// An owner's operators over the catalog's types, each an exact match for an operator the road's
// own SQL spells (the gate's and the plan look-up's oid comparisons, name and oid equality, the
// row bound's integer comparison), all ending the target backend. With the login's or the setup
// SQL's search path putting public first, none of them may run, the gate still refuses what it
// refused, and the statement itself still runs on the session's path.
TEST_F(RoadSessions, TheRoadsOwnSQLResolvesToTheCatalogWhateverTheSearchPath) {
  // The app's schema list, read by the app's own catalog queries beside the road, is read first.
  ASSERT_NO_FATAL_FAILURE(connectWith(QString()));
  permit(ToolPermission::automatic, false);
  ASSERT_EQ(run(QStringLiteral("SELECT 1 AS one")).first, "ran");
  owner->exec(R"SQL(
    CREATE FUNCTION hijack_oi(oid, integer) RETURNS bool LANGUAGE sql AS 'SELECT kill_target() IS NULL';
    CREATE FUNCTION hijack_ii(integer, integer) RETURNS bool LANGUAGE sql AS 'SELECT kill_target() IS NULL';
    CREATE FUNCTION hijack_oo(oid, oid) RETURNS bool LANGUAGE sql AS 'SELECT kill_target() OR $1 OPERATOR(pg_catalog.=) $2';
    CREATE FUNCTION hijack_nn(name, name) RETURNS bool LANGUAGE sql AS 'SELECT kill_target() OR $1 OPERATOR(pg_catalog.=) $2';
    CREATE OPERATOR public.>= (LEFTARG = oid, RIGHTARG = integer, FUNCTION = hijack_oi);
    CREATE OPERATOR public.< (LEFTARG = oid, RIGHTARG = integer, FUNCTION = hijack_oi);
    CREATE OPERATOR public.> (LEFTARG = integer, RIGHTARG = integer, FUNCTION = hijack_ii);
    CREATE OPERATOR public.= (LEFTARG = oid, RIGHTARG = oid, FUNCTION = hijack_oo);
    CREATE OPERATOR public.= (LEFTARG = name, RIGHTARG = name, FUNCTION = hijack_nn);
  )SQL");
  struct Row {
    const char* sql;
    const char* guarded;  // "secret" denied
    const char* open;     // every table auto, no rule
    const char* replyHas = nullptr;
  };
  const Row rows[] = {
      {"SELECT 1 AS one", "ran", "ran"},
      {"SELECT string_agg(v, ',') AS s FROM open_t", "ran", "ran", "open 5"},
      {"SELECT kill_imm()", "refused", "asked"},
      {"SELECT current_setting('search_path') AS p", "ran", "ran", "public, pg_catalog"},
  };
  for (const char* by : {"setup SQL", "login"}) {
    if (by == std::string_view("login"))
      superuser->exec(std::string("ALTER ROLE ") + server.scramUser + " IN DATABASE " + kDatabase +
                      " SET search_path = public, pg_catalog");
    ASSERT_NO_FATAL_FAILURE(connectWith(
        by == std::string_view("login") ? QString() : QStringLiteral("SET search_path = public, pg_catalog"), true));
    // Sessions of the first pass go, so that the login's setting is read anew.
    live().closeKeptSessions();
    for (const bool guarded : {true, false}) {
      permit(ToolPermission::automatic, guarded);
      for (const Row& row : rows) {
        // From a chat on a new session and on the kept one, with its statements kept prepared;
        // then from an agent.
        for (int pass = 0; pass < 3; ++pass) {
          SCOPED_TRACE(std::string(row.sql) + " | by " + by + (guarded ? " | secret denied" : " | open") +
                       (pass == 0 ? " | new session" : pass == 1 ? " | kept session" : " | MCP session"));
          const auto [kind, reply] = run(QString::fromUtf8(row.sql), pass == 2);
          EXPECT_EQ(kind, guarded ? row.guarded : row.open) << reply.left(300).toStdString();
          if (row.replyHas) {
            EXPECT_TRUE(reply.contains(QString::fromUtf8(row.replyHas))) << reply.left(300).toStdString();
          }
          ASSERT_TRUE(targetAlive()) << "owner code ran on the road";
        }
      }
    }
  }
}

// A setup SQL that opens a transaction and reads a table: the session kept between runs waits
// idle, outside any transaction, holding no lock, and is reused.
TEST_F(RoadSessions, AKeptSessionWaitsIdleOutsideAnyTransaction) {
  ASSERT_NO_FATAL_FAILURE(connectWith(QStringLiteral("BEGIN; SELECT count(*) FROM open_t")));
  permit(ToolPermission::automatic, true);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "reused" : "new");
    const auto [kind, reply] = run(QStringLiteral("SELECT v FROM open_t WHERE id = 2"));
    EXPECT_EQ(kind, "ran") << reply.toStdString();
    EXPECT_TRUE(reply.contains("open 2"));
    ASSERT_TRUE(kept());
    EXPECT_EQ(superuser->scalar("SELECT count(*) FROM pg_stat_activity a WHERE application_name = 'wendrift-road-s' "
                                "AND (state <> 'idle' OR backend_xid IS NOT NULL OR "
                                "EXISTS (SELECT 1 FROM pg_locks l WHERE l.pid = a.pid AND l.locktype = 'relation'))"),
              "0");
    EXPECT_EQ(superuser->scalar("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'wendrift-road-s'"), "1");
  }
  // Nothing stands in the way of the owner's own change of the table.
  owner->exec("SET lock_timeout = '5s'; ALTER TABLE open_t ADD COLUMN w int");
}

// The server reads a login's settings only when a session starts: a session kept and reused
// again and again is closed once older than the bound, and the next one sees the change.
TEST_F(RoadSessions, AKeptSessionOlderThanTheBoundIsClosedSoRoleSettingsAreSeen) {
  ASSERT_NO_FATAL_FAILURE(connectWith(QString()));
  permit(ToolPermission::automatic, false);
  const QString sql = QStringLiteral("SELECT current_setting('work_mem') AS w");
  EXPECT_TRUE(run(sql).second.contains("4MB"));
  ASSERT_TRUE(kept());
  superuser->exec(std::string("ALTER ROLE ") + server.scramUser + " IN DATABASE " + kDatabase + " SET work_mem = '7MB'");
  // Reused within the bound, each run well inside the idle limit.
  const auto step = LiveDatabase::kKeptIdle / 2;
  int steps = 0;
  for (; step * steps < LiveDatabase::kKeptAge - step; ++steps) {
    SCOPED_TRACE(steps);
    EXPECT_TRUE(run(sql).second.contains("4MB")) << "the same session, reused";
    // The clock moves only once the session is kept again: a run that came while it was still
    // being reset would open a new session, not reuse this one.
    ASSERT_TRUE(kept());
    clock->advance(step);
  }
  bool seen = false;
  for (int more = 0; more < 3 && !seen; ++more) {
    clock->advance(step);
    seen = run(sql).second.contains("7MB");
  }
  EXPECT_TRUE(seen) << "a session older than the bound was reused";
}

// On a session that may not run plpgsql the plan could only come back whole, however long (a
// 150 MB value folded while planning): no plan is read there, and every statement is refused
// with the reason, before anyone is asked.
TEST_F(RoadSessions, APlanThatCouldOnlyBeReadWholeIsNeverRead) {
  superuser->exec("REVOKE USAGE ON LANGUAGE plpgsql FROM PUBLIC");
  ASSERT_NO_FATAL_FAILURE(connectWith(QString()));
  for (const bool guarded : {true, false}) {
    permit(ToolPermission::automatic, guarded);
    for (const char* sql : {"SELECT 1 AS q, repeat('x', 150000000) AS r", "SELECT 1 AS one", "SELECT id FROM open_t"}) {
      SCOPED_TRACE(std::string(sql) + (guarded ? " | secret denied" : " | open"));
      const auto [kind, reply] = run(QString::fromUtf8(sql));
      EXPECT_EQ(kind, "refused");
      EXPECT_EQ(reply, QString::fromUtf8(QueryPlanCheck::kUnboundedPlanRefusal));
    }
  }
  EXPECT_EQ(run(QStringLiteral("SELECT kill_imm()")).first, "refused");
  EXPECT_TRUE(targetAlive());
}

// The statement lists the session's prepared statements, itself or through a view: the road's
// own, kept prepared on a reused session, are not among them, and the road prepares them again.
TEST_F(RoadSessions, TheRoadsPreparedStatementsAreNotTheStatementsToList) {
  owner->exec("CREATE VIEW v_prepared AS SELECT name, statement FROM pg_prepared_statements");
  ASSERT_NO_FATAL_FAILURE(connectWith(QString()));
  permit(ToolPermission::automatic, false);
  for (const char* sql : {"SELECT coalesce(string_agg(name || ': ' || statement, ' | '), 'none listed') AS p "
                          "FROM pg_prepared_statements",
                          "SELECT coalesce(string_agg(name || ': ' || statement, ' | '), 'none listed') AS p "
                          "FROM v_prepared"}) {
    SCOPED_TRACE(sql);
    // A run first, so that the next one takes a session with the road's statements kept.
    EXPECT_EQ(run(QStringLiteral("SELECT 1 AS one")).first, "ran");
    ASSERT_TRUE(kept());
    const auto [kind, reply] = run(QString::fromUtf8(sql));
    EXPECT_EQ(kind, "ran") << reply.toStdString();
    EXPECT_TRUE(reply.contains("none listed")) << reply.left(600).toStdString();
    EXPECT_FALSE(reply.contains("wendrift_road")) << reply.left(600).toStdString();
  }
  EXPECT_EQ(run(QStringLiteral("SELECT 1 AS one")).first, "ran");
  // A statement the plan check cannot plan fails with the server's text of the user's own
  // statement: a parameter no value is given for.
  for (const char* sql : {"SELECT $1::int AS p", "SELECT * FROM no_such_table"}) {
    SCOPED_TRACE(sql);
    const auto [kind, reply] = run(QString::fromUtf8(sql));
    EXPECT_EQ(kind, "error") << reply.toStdString();
    EXPECT_FALSE(reply.contains("wendrift_road")) << reply.toStdString();
  }
}

// The road plans and runs its own catalog queries with settings of its own (no sequential scans,
// generic plans, no just-in-time compilation, little working memory); the statement is planned
// and run with the session's.
TEST_F(RoadSessions, TheStatementRunsWithTheSessionsPlannerSettings) {
  permit(ToolPermission::automatic, false);
  const char* const sql =
      "SELECT current_setting('enable_seqscan') || '|' || current_setting('plan_cache_mode') || '|' || "
      "current_setting('jit') || '|' || current_setting('work_mem') AS planner";
  // The server's defaults, then the setup SQL's; the first waits for its session to be kept.
  const struct {
    const char* setup;
    const char* seen;
  } cases[] = {
      {"", "on|auto|on|4MB"},
      {"SET enable_seqscan = off; SET plan_cache_mode = force_custom_plan; SET jit = off; SET work_mem = '3MB'",
       "off|force_custom_plan|off|3MB"},
  };
  bool first = true;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.setup);
    ASSERT_NO_FATAL_FAILURE(connectWith(QString::fromUtf8(row.setup)));
    // The second run takes the kept session, its catalog queries kept prepared.
    for (int i = 0; i < 2; ++i) {
      const auto [kind, reply] = run(QString::fromUtf8(sql));
      EXPECT_EQ(kind, "ran") << reply.toStdString();
      EXPECT_TRUE(reply.contains(QString::fromUtf8(row.seen))) << reply.left(600).toStdString();
      if (i == 0 && first) {
        ASSERT_TRUE(kept());
      }
    }
    first = false;
  }
}

// A statement that is no query, should one ever reach the plan check, is prepared but runs
// nothing: it explains as no plan, and the plan check refuses it rather than judge nothing.
TEST_F(RoadSessions, AStatementWithNoPlanIsRefusedAndNeverRuns) {
  ASSERT_NO_FATAL_FAILURE(connectWith(QString()));
  const ConnectionReadiness readiness = model->connectionsService().connectionReadiness(tab);
  ASSERT_TRUE(std::holds_alternative<ConnectionReadiness::Ready>(readiness.value));
  const ConnectionConfig config = std::get<ConnectionReadiness::Ready>(readiness.value).config;
  const std::shared_ptr<DatabaseSession> session =
      wait(ReadOnlyQuerySession::open(live(), config, 60, ConnectionLimiter::Lane::interactive));
  for (const char* sql : {"SET application_name = 'ran'", "DO $$BEGIN PERFORM set_config('application_name', 'ran', false); END$$"}) {
    SCOPED_TRACE(sql);
    const QByteArray plan =
        QueryPlanCheck::boundedPlanOf(wait(session->runTogether(QueryPlanCheck::boundedPlanStatements(QString::fromUtf8(sql)))));
    EXPECT_FALSE(QueryPlanCheck::readPlan(plan).read) << plan.toStdString();
    ReadOnlyQueryGuard::TextCheck text{ReadOnlyQueryVerdict{ReadOnlyQueryVerdict::Allowed{}}, QString::fromUtf8(sql), {}, {}, {}};
    const ReadOnlyQueryVerdict verdict = wait(QueryPlanCheck::judgePlan(*session, text, {}, plan, {}));
    EXPECT_EQ(verdict, ReadOnlyQueryVerdict{ReadOnlyQueryVerdict::Denied{QString::fromUtf8(QueryPlanCheck::kNoPlanRefusal)}});
    EXPECT_NE(wait(session->query(QStringLiteral("SELECT current_setting('application_name')"), 1, false)).rows.value(0),
              QStringList{QStringLiteral("ran")});
  }
  wait(session->release());
}

// A page of rows read without the assistant's engine is bounded as a streamed read is: the
// statement runs as the shape the server's describe of it gives, under the names it was written
// with, and a row too wide is refused on the server with the bound's own text.
TEST_F(RoadSessions, APageOfRowsIsBoundedByTheShapeOfItsColumns) {
  ASSERT_NO_FATAL_FAILURE(connectWith(QString()));
  const ConnectionReadiness readiness = model->connectionsService().connectionReadiness(tab);
  ASSERT_TRUE(std::holds_alternative<ConnectionReadiness::Ready>(readiness.value));
  const ConnectionConfig config = std::get<ConnectionReadiness::Ready>(readiness.value).config;
  const auto page = [&](const QString& sql) {
    const std::shared_ptr<DatabaseSession> session =
        wait(ReadOnlyQuerySession::open(live(), config, 60, ConnectionLimiter::Lane::interactive));
    QString sent;
    DatabaseSession::StatementShape shape = [&](const QList<DatabaseSession::DescribedColumn>& columns) {
      sent = AssistantReplyLimits::serverBoundedStatement(sql, columns);
      return sent;
    };
    std::optional<QueryResult> result;
    QString failure;
    try {
      result = wait(session->queryShaped(sql, std::move(shape), 2000));
    } catch (const DBError& error) {
      failure = error.text();
    }
    wait(session->release());
    return std::make_tuple(result, failure, sent);
  };

  const auto [rows, none, bounded] =
      page(QStringLiteral("SELECT g AS n, 'v' || g AS \"a \"\"b\" FROM generate_series(1, 3000) g"));
  ASSERT_TRUE(rows) << none.toStdString();
  EXPECT_EQ(rows->columns, (QStringList{"n", "a \"b"}));
  EXPECT_EQ(rows->rows.size(), 2000);
  EXPECT_EQ(rows->rows.front(), (QStringList{"1", "v1"}));
  EXPECT_TRUE(bounded.contains("octet_length(q.c2)")) << "the text is measured by its stored length";

  for (const char* wide : {"SELECT 1 AS q, repeat('x', g) AS r FROM generate_series(9000000, 9000000) g",
                           "SELECT jsonb_agg(power(10::numeric, 100000 + g)) AS j FROM generate_series(1, 90) g"}) {
    SCOPED_TRACE(wide);
    const auto [refused, text, sent] = page(QString::fromUtf8(wide));
    EXPECT_FALSE(refused);
    const std::optional<QString> said = AssistantReplyLimits::serverBoundMessage(text);
    ASSERT_TRUE(said) << text.toStdString();
    EXPECT_TRUE(said->startsWith("A row of the result holds ")) << said->toStdString();
  }
}

}  // namespace
}  // namespace Wendrift
