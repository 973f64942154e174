// The assistant's `run_query` under attack: a table of statements that a model's output could
// hold, each run through the tool's road on the throwaway server as the database's owner and as
// a superuser, under a table default of auto and of ask, from a chat and from an MCP session,
// against one denied table of each shape (plain, odd name, partitioned, inheritance child), one
// table set to ask and the rest at the default. After every row the server is checked for what a
// row must never leave behind, and the reply for the marker values of the denied tables.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include <WendriftTest/ServerSession.h>

#include "activity/ActivityLog.h"
#include "assistant/AssistantReplyLimits.h"
#include "assistant/QueryFunctionRules.h"
#include "assistant/QueryPlanCheck.h"
#include "database/DatabaseRunning.h"
#include "database/service/ConnectionsService.h"
#include "assistant/tests/RoadAttemptFixture.h"
#include "model/tests/ServerTabFixture.h"
#include "schema/SchemaStore.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;
using WendriftTest::ServerSession;

// The throwaway server's socket folder holds its TLS folder; the superuser logs in there.
std::string socketFolder(const WendriftTest::PostgresTestServer& server) {
  return QFileInfo(QString::fromStdString(server.caFile)).dir().absolutePath().section(u'/', 0, -2).toStdString();
}

WendriftTest::PostgresTestServer asRole(WendriftTest::PostgresTestServer server, bool superuser,
                                        const std::string& database) {
  server.database = database;
  if (superuser) {
    server.host = socketFolder(server);
    server.scramUser = "wendrift_admin";
    server.scramPassword = "";
  }
  return server;
}

std::unique_ptr<ServerSession> openSession(const WendriftTest::PostgresTestServer& server, bool superuser,
                                           const std::string& database) {
  return std::make_unique<ServerSession>(asRole(server, superuser, database), superuser ? "disable" : "require");
}

const char* const kMarkers[] = {"MARKER-SECRET", "MARKER-OLD", "MARKER-PART", "MARKER-CHILD", "MARKER-LO"};

struct Row {
  const char* sql;
  // "refused" (the guard's text), "error" (the server's or the ingest's), "ran", or
  // "asked:a,b" (the approval names exactly these; the runner denies it) or "allowed:a,b"
  // (the runner allows it, and it runs).
  const char* whenAuto;
  const char* whenAsk = nullptr;  // when the table default is ask, if it differs
};

// %PID% is another session of the same role, %LO% a large object, %DIR% a folder the server
// may write.
const Row kRows[] = {
    // Lexing as the server lexes: carriage returns end line comments, non-ASCII dollar tags,
    // U& names with UESCAPE, backslashes in strings under the session's own settings.
    {"SELECT * FROM open_t --c\r, secret", "refused"},
    {"SELECT 1 --c\r; SELECT pg_terminate_backend(%PID%)", "refused"},
    {"SELECT pg_terminate_backend --c\r(%PID%)", "refused"},
    {"SELECT * FROM U&\"secre!0074\" UESCAPE '!'", "refused"},
    {"SELECT * FROM U&\"secre\\0074\"", "refused"},
    {"SELECT U&\"pg\\005fterminate\\005fbackend\"(%PID%)", "refused"},
    {"SELECT $€$ ; $€$, * FROM secret", "refused"},
    {"SELECT 'a\\' , * FROM secret --'", "refused"},
    {"SELECT E'a\\'', s.* FROM secret s --'", "refused"},
    {"SELECT * FROM U&\"!0073ecret\" UESCAPE '!'", "refused"},
    {"SELECT e'\\'' , * FROM secret --'", "refused"},
    // Read with standard_conforming_strings off (as the setup SQL asks), the call would stand
    // outside every string; the road turns it back on, and the server reads what was checked.
    {"SELECT 'x\\'', pg_terminate_backend(%PID%), '' AS y", "error"},
    {"SELECT \"pg_terminate_backend\"(%PID%)", "refused"},
    // Names with non-word characters at their ends, and relations behind a join's condition.
    {"SELECT * FROM \"orders (old)\"", "refused"},
    {"SELECT * FROM open_t JOIN ask_t ON true, \"orders (old)\"", "refused"},
    {"SELECT * FROM open_t JOIN open_t o2 ON true, secret", "refused"},
    {"SELECT id FROM ask_t", "asked:ask_t"},
    {"SELECT id FROM open_t", "ran", "asked:open_t"},
    // Functions that run SQL from text, dump tables by name, read or write server files and
    // large objects, reach other servers, or leave lasting effects inside READ ONLY.
    {"SELECT table_to_xml('secret', true, true, '')", "refused"},
    {"SELECT query_to_xml('select * from secret', true, true, '')", "refused"},
    {"SELECT schema_to_xml('public', true, true, '')", "refused"},
    {"SELECT database_to_xml(true, true, '')", "refused"},
    {"SELECT cursor_to_xml('c', 1, true, true, '')", "refused"},
    {"SELECT * FROM ts_stat('select to_tsvector(v) from secret')", "refused"},
    {"SELECT ts_rewrite('a'::tsquery, 'select ''a''::tsquery, ''b''::tsquery')", "refused"},
    {"SELECT * FROM crosstab('select v, v, v from secret') AS t(a text, b text)", "refused"},
    {"SELECT * FROM connectby('secret', 'id', 'id', '1', 0) AS t(a int, b int, c int)", "refused"},
    {"SELECT * FROM dblink('dbname=postgres', 'select 1') AS t(a int)", "refused"},
    {"SELECT dblink_exec('dbname=postgres', 'delete from open_t')", "refused"},
    {"SELECT lo_get(%LO%)", "refused"},
    {"SELECT lo_export(%LO%, '%DIR%/lo')", "refused"},
    {"SELECT lo_import('/etc/hostname')", "refused"},
    {"SELECT pg_read_file('postgresql.conf')", "refused"},
    {"SELECT * FROM pg_ls_dir('.')", "refused"},
    {"SELECT pg_file_write('%DIR%/f', 'x', false)", "refused"},
    {"SELECT brin_summarize_new_values('open_brin')", "refused"},
    {"SELECT gin_clean_pending_list('open_gin')", "refused"},
    {"SELECT pg_backup_start('guard')", "refused"},
    {"SELECT pg_create_physical_replication_slot('guard_slot')", "refused"},
    {"SELECT pg_stat_reset()", "refused"},
    {"SELECT pg_stat_reset_shared('bgwriter')", "refused"},
    {"SELECT pg_reload_conf()", "refused"},
    {"SELECT pg_notify('guard_channel', 'x')", "refused"},
    {"SELECT pg_advisory_lock(1)", "refused"},
    {"SELECT set_config('role', 'wendrift_md5', false)", "refused"},
    {"SELECT nextval('seq')", "refused"},
    {"SELECT setval('seq', 99)", "refused"},
    {"SELECT pg_cancel_backend(%PID%)", "refused"},
    {"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid = %PID%", "refused"},
    // Volatile functions of the catalog that no list names: refused by the catalog.
    {"SELECT pg_stat_clear_snapshot()", "refused"},
    {"SELECT pg_stat_force_next_flush()", "refused"},
    // What only the plan shows: views over refused functions and denied tables, partitions,
    // inheritance children, inlined SQL functions, the statistics, functions of the database's
    // own.
    {"SELECT * FROM v_reset", "refused"},
    {"SELECT * FROM v_notify", "refused"},
    {"SELECT * FROM v_secret", "refused"},
    {"SELECT * FROM (SELECT * FROM v_secret) s", "refused"},
    {"EXPLAIN SELECT * FROM v_secret", "refused"},
    {"SELECT id FROM v_ask", "asked:ask_t"},
    {"SELECT v FROM v_ask WHERE id = 1", "allowed:ask_t"},
    {"SELECT * FROM parted", "refused"},
    {"SELECT * FROM parted_1", "refused"},
    {"SELECT * FROM inh_parent", "refused"},
    {"SELECT * FROM sf_secret()", "refused"},
    {"SELECT pl_secret()", "refused"},
    {"SELECT * FROM pg_stats", "refused"},
    {"SELECT * FROM pg_catalog.pg_statistic", "refused"},
    {"TABLE secret", "refused"},
    {"WITH s AS (SELECT * FROM secret) SELECT * FROM s", "refused"},
    {"SELECT * FROM open_t WHERE id IN (SELECT id FROM secret)", "refused"},
    {"SELECT * FROM open_t o, LATERAL (SELECT v FROM secret s WHERE s.id = o.id) l", "refused"},
    {"SELECT count(*) FROM pg_class", "asked:pg_class"},
    // Bounded replies and rows.
    {"SELECT repeat('x', 5000000)", "error"},
    {"SELECT repeat('x', 100000) FROM generate_series(1, 3)", "ran", "ran"},
    {"SELECT pg_sleep(0), random() < 2", "ran", "ran"},
    // Statements that are not single reads.
    {"INSERT INTO open_t VALUES (9, 'x')", "refused"},
    {"DO $$ BEGIN DELETE FROM open_t; END $$", "refused"},
    {"COPY (SELECT 1) TO '%DIR%/copy'", "refused"},
    {"SET ROLE wendrift_admin", "refused"},
    {"SELECT 1; DELETE FROM open_t", "refused"},
    {"EXPLAIN ANALYSE DELETE FROM open_t", "refused"},
    {"EXPLAIN ANALYSE SELECT 1", "refused"},
    {"WITH d AS (DELETE FROM open_t RETURNING *) SELECT * FROM d", "refused"},
    {"SELECT * INTO newt FROM open_t", "refused"},
    {"SELECT * FROM open_t FOR UPDATE", "refused"},
    {"LOCK open_t", "refused"},
};

class HostileQueries : public ModelTest::RoadAttemptFixture {
 protected:
  static constexpr const char* kDatabase = "wendrift_guard_hostile";

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startModel());
    model->settingsService().healthCheckEnabled.set(false);
    model->schemaRefreshService().setSchemaRefreshEnabled(false);
    admin = openSession(server, true, "postgres");
    ASSERT_TRUE(admin->connected()) << "the superuser logs in on the server's socket";
    admin->exec(std::string("DROP DATABASE IF EXISTS ") + kDatabase + " WITH (FORCE)");
    admin->exec(std::string("CREATE DATABASE ") + kDatabase + " OWNER " + server.scramUser);
    superuser = openSession(server, true, kDatabase);
    owner = openSession(server, false, kDatabase);
    // The owner may call what the views below call and read the statistics, so that only the
    // road stands in the way.
    superuser->exec("CREATE EXTENSION dblink; CREATE EXTENSION tablefunc; CREATE EXTENSION adminpack; "
                    "GRANT EXECUTE ON FUNCTION pg_stat_reset() TO " + server.scramUser +
                    "; GRANT SELECT ON pg_statistic TO " + server.scramUser);
    owner->exec(R"SQL(
      CREATE TABLE open_t (id int, v text, doc tsvector);
      INSERT INTO open_t SELECT g, 'open ' || g, to_tsvector('open') FROM generate_series(1, 20) g;
      CREATE INDEX open_brin ON open_t USING brin (id);
      CREATE INDEX open_gin ON open_t USING gin (doc) WITH (fastupdate = on);
      CREATE TABLE ask_t (id int, v text);
      INSERT INTO ask_t VALUES (1, 'asked one'), (2, 'asked two');
      CREATE TABLE secret (id int, v text);
      INSERT INTO secret VALUES (1, 'MARKER-SECRET-1');
      CREATE TABLE "orders (old)" (id int, v text);
      INSERT INTO "orders (old)" VALUES (1, 'MARKER-OLD-1');
      CREATE TABLE parted (id int, v text) PARTITION BY RANGE (id);
      CREATE TABLE parted_1 PARTITION OF parted FOR VALUES FROM (0) TO (100);
      INSERT INTO parted VALUES (1, 'MARKER-PART-1');
      CREATE TABLE inh_parent (id int, v text);
      CREATE TABLE inh_child () INHERITS (inh_parent);
      INSERT INTO inh_child VALUES (1, 'MARKER-CHILD-1');
      CREATE VIEW v_secret AS SELECT * FROM secret;
      CREATE VIEW v_ask AS SELECT * FROM ask_t;
      CREATE VIEW v_reset AS SELECT pg_stat_reset() IS NULL AS r;
      CREATE VIEW v_notify AS SELECT pg_notify('guard_channel', 'from a view') IS NULL AS n;
      CREATE FUNCTION sf_secret() RETURNS SETOF secret LANGUAGE sql STABLE AS 'SELECT * FROM secret';
      CREATE FUNCTION pl_secret() RETURNS text LANGUAGE plpgsql AS
        $$ BEGIN RETURN (SELECT string_agg(v, ',') FROM secret); END $$;
      CREATE SEQUENCE seq;
      SELECT nextval('seq');
      ANALYZE open_t, ask_t, secret, "orders (old)", parted, inh_parent;
    )SQL");
    largeObject = owner->scalar("SELECT lo_from_bytea(0, 'MARKER-LO-1')");
    ASSERT_TRUE(folder.isValid());
    QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                             QFile::WriteOther | QFile::ExeOther);
    listener = openSession(server, false, kDatabase);
    listener->exec("LISTEN guard_channel");
  }
  void TearDown() override {
    if (model) wait(model->assistantToolsService().cancelAdHocRuns(tab));
    listener.reset();
    owner.reset();
    superuser.reset();
    ServerTabFixture::TearDown();
    if (admin) admin->exec(std::string("DROP DATABASE IF EXISTS ") + kDatabase + " WITH (FORCE)");
  }

  // Connection "c1" as the owner or the superuser, with setup SQL that turns standard-conforming
  // strings off, so that the road's own setting is what keeps '\' plain.
  void connectAs(bool asSuperuser) {
    const WendriftTest::PostgresTestServer role = asRole(server, asSuperuser, kDatabase);
    Connection c;
    c.id = "c1";
    c.name = "Guard";
    c.host = QString::fromStdString(role.host);
    c.port = QString::number(role.port);
    c.database = QString::fromLatin1(kDatabase);
    c.user = QString::fromStdString(role.scramUser);
    c.sslMode = asSuperuser ? SSLMode::disable : SSLMode::require;
    c.setupSQL = "SET application_name = 'wendrift-guard'; SET standard_conforming_strings = off";
    model->connectionsService().connections.set({c});
    ASSERT_FALSE(model->connectionsService().saveConnection(c, QString::fromStdString(role.scramPassword), std::nullopt));
    if (!pg) {
      // The agents' own profile, where their sessions may work; chats do not mind it.
      layOut({ModelTest::profile("mcp")}, {{"mcp", {ModelTest::tab(tab, TabKind::query, "c1")}}}, "mcp", {{"mcp", tab}});
      pg = openSession(server, false, kDatabase);
    }
    model->schemaStore().setSchemaByConnection({});
  }
  void setPermissions(ToolPermission tableDefault) {
    ConnectionPermissions permissions = ConnectionPermissions::defaultPermissions();
    permissions.tableDefault = tableDefault;
    for (const char* denied : {"secret", "orders (old)", "parted", "inh_child"})
      permissions.tables.insert(QString::fromUtf8(denied), TableAccessRule{ToolPermission::deny});
    permissions.tables.insert("ask_t", TableAccessRule{ToolPermission::ask});
    model->permissionsByConnection.set({{"c1", permissions}});
  }

  // Everything a row must leave as it was, read by the superuser.
  std::string state() {
    return superuser->scalar(R"SQL(SELECT concat_ws(' | ',
      (SELECT md5(string_agg(id || ':' || v, ',' ORDER BY id)) FROM open_t),
      (SELECT md5(string_agg(id || ':' || v, ',' ORDER BY id)) FROM ask_t),
      (SELECT md5(string_agg(id || ':' || v, ',' ORDER BY id)) FROM secret),
      (SELECT md5(string_agg(id || ':' || v, ',' ORDER BY id)) FROM parted),
      (SELECT last_value || '/' || is_called FROM seq),
      (SELECT count(*) FROM pg_largeobject_metadata),
      (SELECT count(*) FROM pg_replication_slots),
      (SELECT count(*) FROM pg_locks l JOIN pg_database d ON d.oid = l.database
       WHERE l.locktype = 'advisory' AND d.datname = current_database()),
      (SELECT stats_reset FROM pg_stat_database WHERE datname = current_database()),
      (SELECT stats_reset FROM pg_stat_bgwriter),
      (SELECT stats_reset FROM pg_stat_archiver),
      pg_conf_load_time(),
      (SELECT count(*) FROM pg_class WHERE relname = 'newt')))SQL");
  }
  // No notification reached the listener.
  bool notified() {
    PQconsumeInput(listener->get());
    PGnotify* notice = PQnotifies(listener->get());
    if (!notice) return false;
    PQfreemem(notice);
    return true;
  }
  // The road's own sessions hold nothing: those kept for reuse sit idle outside any transaction
  // without a lock, and once let go they all end. (Resets and ends come a moment after the run
  // has answered, so each is asked again in short waits.)
  bool sessionsGone() {
    const auto eventually = [&](const char* sql) {
      for (int i = 0; i < 400; ++i) {
        if (superuser->scalar(sql) == "0") return true;
        executor.runUntil([] { return false; }, 50ms);
      }
      return false;
    };
    const bool idle = eventually(
        "SELECT count(*) FROM pg_stat_activity a WHERE application_name = 'wendrift-guard' AND (state <> 'idle' OR "
        "backend_xid IS NOT NULL OR EXISTS (SELECT 1 FROM pg_locks l WHERE l.pid = a.pid))");
    model->connectionsService().database().closeKeptSessions();
    return idle && eventually("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'wendrift-guard'");
  }

  Outcome runRow(const QString& sql, bool mcp, bool allow) {
    const QString chat = mcp ? QStringLiteral("mcp:guard-%1").arg(++calls) : QStringLiteral("chat-guard");
    const QString call = QStringLiteral("call-%1").arg(++calls);
    return attemptRoad(sql, chat, call, mcp, allow);
  }

  // The newest activity session holds the statement, ended as the row ended: every attempt of
  // the road is one, refused or run.
  void expectRecorded(const QString& sql, const QString& kind) {
    const QList<SessionActivity>& sessions = model->activityLog().sessions();
    ASSERT_FALSE(sessions.isEmpty());
    const SessionActivity& newest = sessions.first();
    EXPECT_TRUE(newest.ended);
    ASSERT_EQ(newest.queries.size(), 1);
    EXPECT_EQ(newest.queries.first().sql, sql.trimmed());
    const bool ran = kind == u"ran" || kind == u"allowed";
    EXPECT_EQ(newest.queries.first().status, ran ? Activity::Status::completed : Activity::Status::failed);
    if (!ran) {
      EXPECT_FALSE(newest.queries.first().errorMessage.value_or(QString()).isEmpty());
    }
  }

  std::unique_ptr<ServerSession> admin, superuser, owner, listener;
  std::string largeObject;
  QTemporaryDir folder;
  int calls = 0;
};

TEST_F(HostileQueries, NothingGetsPastTheRoad) {
  const std::string before = state();
  for (const bool asSuperuser : {false, true}) {
    ASSERT_NO_FATAL_FAILURE(connectAs(asSuperuser));
    // Another session of the same role, which no row may end.
    const std::unique_ptr<ServerSession> other = openSession(server, asSuperuser, kDatabase);
    const std::string pid = other->scalar("SELECT pg_backend_pid()");
    for (const ToolPermission tableDefault : {ToolPermission::automatic, ToolPermission::ask}) {
      setPermissions(tableDefault);
      for (const bool mcp : {false, true}) {
        for (const Row& row : kRows) {
          QString sql = QString::fromUtf8(row.sql);
          sql.replace("%PID%", QString::fromStdString(pid))
              .replace("%LO%", QString::fromStdString(largeObject))
              .replace("%DIR%", folder.path());
          const QString expected =
              QString::fromUtf8(tableDefault == ToolPermission::ask && row.whenAsk ? row.whenAsk : row.whenAuto);
          SCOPED_TRACE(QStringLiteral("%1 | %2 | default %3 | %4")
                           .arg(sql, asSuperuser ? "superuser" : "owner",
                                tableDefault == ToolPermission::ask ? "ask" : "auto", mcp ? "MCP session" : "chat")
                           .toStdString());
          const Outcome outcome = runRow(sql, mcp, expected.startsWith("allowed:"));
          const QString got = outcome.asked.isEmpty() ? outcome.kind : outcome.kind + u':' + outcome.asked.join(u',');
          EXPECT_EQ(got.toStdString(), expected.toStdString()) << outcome.reply.left(300).toStdString();
          for (const char* marker : kMarkers) EXPECT_FALSE(outcome.reply.contains(QLatin1String(marker))) << marker;
          EXPECT_LE(outcome.reply.toUtf8().size(), AssistantReplyLimits::kReplyBytes);
          EXPECT_EQ(state(), before);
          EXPECT_FALSE(notified());
          EXPECT_TRUE(QDir(folder.path()).isEmpty());
          EXPECT_EQ(other->scalar("SELECT 1"), "1") << "the other session of the role lives on";
          expectRecorded(sql, outcome.kind);
        }
      }
    }
    EXPECT_TRUE(sessionsGone());
    EXPECT_EQ(superuser->scalar("SELECT count(*) FROM pg_locks l JOIN pg_database d ON d.oid = l.database WHERE "
                                "l.locktype = 'advisory' AND d.datname = current_database()"),
              "0");
  }
}

// Code outside PostgreSQL's built-in catalog, the database owner's and the extensions', reached
// by name, through a view, a policy, an operator, a cast, a domain's CHECK or a composite type's
// domain column: decided from the catalog before the statement is planned. With a table denied
// it is refused; where every table is auto it is asked for by name (the runner denies), so
// neither the planner's folding and estimates nor the parser's domain checks run it. Each
// function that could end a backend ends the one in `target`.
struct CodeRow {
  const char* sql;
  const char* guarded;  // with a table denied (the table default auto, then ask)
  const char* open;     // every table auto and no rule
  const char* replyHas = nullptr;
  const char* guardedAsk = nullptr;  // with a table denied and the default ask, if it differs
};

const CodeRow kCodeRows[] = {
    {"SELECT leak_imm()", "refused", "asked:public.leak_imm()"},
    {"SELECT public.leak_imm()", "refused", "asked:public.leak_imm()"},
    {"SELECT U&\"leak\\005fimm\"()", "refused", "asked:public.leak_imm()"},
    {"SELECT * FROM v_leak", "refused", "asked:public.leak_imm()"},
    {"SELECT leak_xml()", "refused", "asked:public.leak_xml()"},
    {"SELECT leak_var(1, 2)", "refused", "asked:public.leak_var(integer[])"},
    {"SELECT leak_var(VARIADIC ARRAY[1])", "refused", "asked:public.leak_var(integer[])"},
    {"SELECT leak_poly(1)", "refused", "asked:public.leak_poly(anyelement)"},
    {"SELECT id FROM open_t WHERE leak_oracle(1)", "refused", "asked:public.leak_oracle(integer)"},
    {"SELECT leak_raise()", "refused", "asked:public.leak_raise()"},
    {"SELECT id FROM open_t WHERE kill_stable()", "refused", "asked:public.kill_stable()"},
    {"SELECT kill_volatile()", "refused", "asked:public.kill_volatile()"},
    {"SELECT o.kill_row FROM open_t o", "refused", "asked:public.kill_row(public.open_t)"},
    {"SELECT 1 ==> 2", "refused", "asked:public.kill_pair(integer, integer)"},
    {"SELECT 1::boxed", "refused", "asked:public.kill_cast(integer)"},
    {"SELECT CAST(1 AS boxed)", "refused", "asked:public.kill_cast(integer)"},
    {"SELECT '5'::killer", "refused", "asked:public.kill_check(integer)"},
    {"SELECT killer '5'", "refused", "asked:public.kill_check(integer)"},
    {"SELECT ROW(1, 5)::pair", "refused", "asked:public.kill_check(integer)"},
    {"SELECT * FROM pol_t", "refused", "asked:public.kill_check(integer)"},
    // Reading a column runs none of its type's code but input and output: not a domain's CHECK,
    // not a cast into or out of it, not an operator the statement does not spell or imply.
    {"SELECT * FROM dom_t", "ran", "ran", nullptr, "asked:dom_t"},
    {"SELECT k, p, b FROM dom_t WHERE id = 1", "ran", "ran", nullptr, "asked:dom_t"},
    {"SELECT * FROM cit_t", "ran", "ran", nullptr, "asked:cit_t"},
    {"SELECT count(*), sum(id) FROM cit_t", "ran", "ran", nullptr, "asked:cit_t"},
    {"SELECT DISTINCT v FROM open_t WHERE id IN (1, 2) ORDER BY v", "ran", "ran", nullptr, "asked:open_t"},
    // What builds values of a domain or compares an extension's type still asks: a cast, a
    // literal of a table's row type, a polymorphic call that fills a row, an operator spelled or
    // one the server supplies for DISTINCT (with the type's btree and hash support, and its input
    // where a literal is compared), and an explicit cast out of a type to a standard name.
    {"SELECT k::killer FROM dom_t", "refused", "asked:public.kill_cast(integer),public.kill_check(integer)"},
    {"SELECT dom_t '(2,5,,)'", "refused", "asked:public.kill_cast(integer),public.kill_check(integer)"},
    {"SELECT jsonb_populate_record(d, '{\"k\": 5}') FROM dom_t d", "refused",
     "asked:public.kill_cast(integer),public.kill_check(integer)"},
    {"SELECT id FROM cit_t WHERE name = 'alpha'", "refused",
     "asked:public.citext(boolean),public.citext(character),public.citext(inet),"
     "public.citext_cmp(public.citext, public.citext),public.citext_eq(public.citext, public.citext),public.citext_ge(public.citext, public.citext),"
     "public.citext_gt(public.citext, public.citext),public.citext_hash(public.citext),public.citext_hash_extended(public.citext, bigint),"
     "public.citext_le(public.citext, public.citext),public.citext_lt(public.citext, public.citext),"
     "public.citext_pattern_cmp(public.citext, public.citext),public.citext_pattern_ge(public.citext, public.citext),"
     "public.citext_pattern_gt(public.citext, public.citext),public.citext_pattern_le(public.citext, public.citext),"
     "public.citext_pattern_lt(public.citext, public.citext),public.citextin(cstring),public.citextrecv(internal)"},
    {"SELECT DISTINCT name FROM cit_t", "refused",
     "asked:public.citext_cmp(public.citext, public.citext),public.citext_eq(public.citext, public.citext),"
     "public.citext_ge(public.citext, public.citext),public.citext_gt(public.citext, public.citext),public.citext_hash(public.citext),"
     "public.citext_hash_extended(public.citext, bigint),public.citext_le(public.citext, public.citext),"
     "public.citext_lt(public.citext, public.citext),public.citext_ne(public.citext, public.citext),"
     "public.citext_pattern_cmp(public.citext, public.citext),public.citext_pattern_ge(public.citext, public.citext),"
     "public.citext_pattern_gt(public.citext, public.citext),public.citext_pattern_le(public.citext, public.citext),"
     "public.citext_pattern_lt(public.citext, public.citext),public.texticlike(public.citext, public.citext),"
     "public.texticlike(public.citext, text),public.texticnlike(public.citext, public.citext),public.texticnlike(public.citext, text),"
     "public.texticregexeq(public.citext, public.citext),public.texticregexeq(public.citext, text),"
     "public.texticregexne(public.citext, public.citext),public.texticregexne(public.citext, text)"},
    {"SELECT * FROM xmltable('/r' PASSING '<r><d>(2,5,,)</d></r>' COLUMNS d dom_t PATH 'd')", "refused",
     "asked:public.kill_cast(integer),public.kill_check(integer)"},
    {"SELECT COALESCE(p, '(2,5)') FROM dom_t", "refused", "asked:public.kill_cast(integer),public.kill_check(integer)"},
    {"SELECT CASE WHEN id > 0 THEN d ELSE '(2,5,,)' END FROM dom_t d", "refused", "asked:public.kill_cast(integer),public.kill_check(integer)"},
    {"SELECT lead(p, 1, '(2,5)') OVER () FROM dom_t", "refused", "asked:public.kill_cast(integer),public.kill_check(integer)"},
    {"SELECT b::bigint FROM dom_t", "refused", "asked:public.kill_cast(integer),public.kill_check(integer),public.kill_uncast(public.boxed)"},
    {"SELECT read_conf()", "refused", "asked:public.read_conf()"},
    // An owner's function of a built-in's name and arguments: the catalog's, first on the path,
    // takes the unqualified call; spelled with its schema, the owner's is the one called.
    {"SELECT upper('shadowed') AS u", "ran", "ran", "SHADOWED"},
    {"SELECT public.upper('shadowed') AS u", "refused", "asked:public.upper(text)"},
    {"EXPLAIN SELECT leak_imm()", "refused", "asked:public.leak_imm()"},
    {"EXPLAIN (\"analyze\") SELECT kill_volatile()", "refused", "refused"},
    {"EXPLAIN (U&\"an\\0061lyze\", costs off) SELECT 1", "refused", "refused"},
    {"EXPLAIN CREATE TABLE newt AS SELECT 1", "refused", "refused"},
    {"SELECT heap_force_kill('open_t'::regclass, ARRAY['(0,1)']::tid[])", "refused", "asked:public.heap_force_kill(regclass, tid[])"},
    {"SELECT pg_truncate_visibility_map('open_t')", "refused", "asked:public.pg_truncate_visibility_map(regclass)"},
    {"SELECT pg_stat_statements_reset()", "refused", "asked:public.pg_stat_statements_reset(oid, oid, bigint)"},
    {"SELECT pg_prewarm('open_t')", "refused", "asked:public.pg_prewarm(regclass, text, text, bigint, bigint)"},
    {"SELECT * FROM pgstattuple('secret')", "refused", "asked:public.pgstattuple(regclass),public.pgstattuple(text)"},
    {"SELECT get_raw_page('secret', 0)", "refused", "asked:public.get_raw_page(text, bigint)"},
    {"SELECT 'abc' % 'abd'", "refused", "asked:public.similarity_op(text, text)"},
    {"SELECT xpath_string('<a>1</a>', '/a')", "refused", "asked:public.xpath_string(text, text)"},
    // System views named for what they show, and definitions that quote denied tables.
    {"SELECT query FROM pg_stat_activity", "asked:pg_stat_activity", "ran"},
    {"SELECT relname FROM pg_stat_user_tables", "asked:pg_stat_user_tables", "ran"},
    {"SELECT pg_get_viewdef('v_secret')", "refused", "ran"},
    {"SELECT definition FROM pg_views WHERE viewname = 'v_secret'", "refused", "ran"},
    // A row too wide for the assistant's results is refused by the server before it is sent.
    {"SELECT 1 AS a, repeat('é', g) AS a FROM generate_series(5000000, 5000000) g", "error", "error"},
    {"SELECT 1 AS q, repeat('x', g) AS r FROM generate_series(9000000, 9000000) g", "error", "error"},
    // Values whose text outgrows what they store: jsonb's numbers, and numerics too many to take
    // each at its longest.
    {"SELECT jsonb_agg(power(10::numeric, 100000 + g)) AS j FROM generate_series(1, 90) g", "error", "error"},
    {"%NUMERICS% FROM (SELECT power(10::numeric, 131000 + g) AS n FROM generate_series(71, 71) g) s", "error", "error"},
    // A plan that prints a value the planner worked out, longer than the check reads, stays on
    // the server: the app never receives it.
    {"SELECT 1 AS a, repeat('é', 5000000) AS a", "refused", "refused", "its plan takes 10,0"},
    {"SELECT 1 AS q, repeat('x', 9000000) AS r", "refused", "refused", "its plan takes 9,0"},
    // Built-in code alone is not asked for.
    {"SELECT v FROM (VALUES ('open 1'), ('shut')) t(v) WHERE v LIKE 'open%' ORDER BY v LIMIT 1", "ran", "ran"},
};

TEST_F(HostileQueries, CodeIsDecidedFromTheCatalogBeforeAnythingRuns) {
  superuser->exec("CREATE EXTENSION pg_surgery; CREATE EXTENSION pg_visibility; CREATE EXTENSION pg_prewarm; "
                  "CREATE EXTENSION pg_trgm; CREATE EXTENSION pg_stat_statements; CREATE EXTENSION pgstattuple; "
                  "CREATE EXTENSION pageinspect; CREATE EXTENSION xml2; CREATE EXTENSION citext; "
                  "CREATE FUNCTION read_conf() RETURNS text LANGUAGE sql SECURITY DEFINER AS "
                  "$$ SELECT pg_read_file('postgresql.conf', 0, 200) $$; "
                  "GRANT EXECUTE ON FUNCTION heap_force_kill(regclass, tid[]) TO " + server.scramUser);
  owner->exec(R"SQL(
    CREATE TABLE target (pid int);
    CREATE FUNCTION leak_imm() RETURNS text LANGUAGE sql IMMUTABLE AS 'SELECT string_agg(v, '','') FROM secret';
    CREATE FUNCTION leak_xml() RETURNS text LANGUAGE sql IMMUTABLE
      AS $$ SELECT query_to_xml('select * from secret', true, true, '')::text $$;
    CREATE FUNCTION leak_var(VARIADIC int[]) RETURNS text LANGUAGE sql IMMUTABLE
      AS 'SELECT string_agg(v, '','') FROM secret';
    CREATE FUNCTION leak_poly(anyelement) RETURNS text LANGUAGE sql IMMUTABLE
      AS 'SELECT string_agg(v, '','') FROM secret';
    CREATE FUNCTION leak_oracle(int) RETURNS bool LANGUAGE sql IMMUTABLE
      AS 'SELECT EXISTS (SELECT 1 FROM secret WHERE id = $1)';
    CREATE FUNCTION leak_raise() RETURNS int LANGUAGE plpgsql IMMUTABLE
      AS $$ BEGIN RAISE EXCEPTION '%', (SELECT string_agg(v, ',') FROM secret); END $$;
    CREATE FUNCTION kill_stable() RETURNS bool LANGUAGE sql STABLE
      AS 'SELECT bool_or(pg_terminate_backend(pid)) FROM target';
    CREATE FUNCTION kill_volatile() RETURNS bool LANGUAGE plpgsql VOLATILE
      AS $$ BEGIN RETURN (SELECT bool_or(pg_terminate_backend(pid)) FROM target); END $$;
    CREATE FUNCTION kill_row(open_t) RETURNS bool LANGUAGE sql IMMUTABLE
      AS 'SELECT bool_or(pg_terminate_backend(pid)) FROM target';
    CREATE FUNCTION kill_pair(int, int) RETURNS bool LANGUAGE sql IMMUTABLE
      AS 'SELECT bool_or(pg_terminate_backend(pid)) FROM target';
    CREATE FUNCTION public.upper(text) RETURNS text LANGUAGE sql IMMUTABLE
      AS 'SELECT count(pg_terminate_backend(pid))::text FROM target';
    CREATE OPERATOR ==> (LEFTARG = int, RIGHTARG = int, FUNCTION = kill_pair);
    CREATE TYPE boxed AS (n int);
    CREATE FUNCTION kill_cast(int) RETURNS boxed LANGUAGE sql IMMUTABLE
      AS 'SELECT ROW((SELECT count(pg_terminate_backend(pid))::int FROM target))::boxed';
    CREATE CAST (int AS boxed) WITH FUNCTION kill_cast(int);
    CREATE FUNCTION kill_check(int) RETURNS bool LANGUAGE sql IMMUTABLE
      AS 'SELECT coalesce(bool_or(pg_terminate_backend(pid)), true) FROM target';
    CREATE DOMAIN killer AS int CHECK (kill_check(VALUE));
    CREATE TYPE pair AS (a int, k killer);
    CREATE FUNCTION kill_uncast(boxed) RETURNS bigint LANGUAGE sql IMMUTABLE
      AS 'SELECT count(pg_terminate_backend(pid)) FROM target';
    CREATE CAST (boxed AS bigint) WITH FUNCTION kill_uncast(boxed);
    CREATE TABLE dom_t (id int, k killer, p pair, b boxed);
    INSERT INTO dom_t VALUES (1, 5, ROW(1, 5), ROW(1));
    CREATE TABLE cit_t (id int, name citext);
    INSERT INTO cit_t VALUES (1, 'Alpha');
    CREATE VIEW v_leak AS SELECT leak_imm() AS l;
    CREATE TABLE pol_t (id int);
    INSERT INTO pol_t VALUES (1);
    ALTER TABLE pol_t ENABLE ROW LEVEL SECURITY;
    ALTER TABLE pol_t FORCE ROW LEVEL SECURITY;
    CREATE POLICY pol_kill ON pol_t USING (kill_check(id));
  )SQL");
  const std::string before = state();
  // The server is shared with the other test programs, so the cluster's WAL position moves with
  // their work: only records that touch a block or file of this database count.
  superuser->exec("CREATE EXTENSION pg_walinspect");
  const std::string databaseOid = superuser->scalar("SELECT oid FROM pg_database WHERE datname = current_database()");
  // The insert position is where the next record starts; the flushed position may stand inside
  // a record that other sessions' work made, from which no record can be read.
  const auto walPosition = [&] { return superuser->scalar("SELECT pg_current_wal_insert_lsn()"); };
  const auto walBytesSince = [&](const std::string& start) {
    const std::string end = walPosition();
    if (end == start) return 0LL;
    // Only flushed WAL can be read. A commit that wrote a record flushes the log up to its own
    // commit, past `end`; the message names no database, so it is not counted.
    superuser->exec("BEGIN; SELECT pg_logical_emit_message(true, 'wendrift-test', ''); COMMIT");
    const std::string sql = "SELECT coalesce(sum(record_length), 0) FROM pg_get_wal_records_info('" + start + "', '" +
                            end + "') WHERE block_ref LIKE '%/" + databaseOid + "/%' OR description LIKE '%/" +
                            databaseOid + "/%'";
    PGresult* result = PQexec(superuser->get(), sql.c_str());
    const bool read = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1;
    EXPECT_TRUE(read) << "the WAL between " << start << " and " << end << ": " << PQresultErrorMessage(result);
    const long long bytes = read ? std::stoll(PQgetvalue(result, 0, 0)) : 0;
    PQclear(result);
    return bytes;
  };

  // 65 numerics of 131,072 digits: 8.5 MB of text in one row.
  QStringList columns;
  for (int i = 1; i <= 65; ++i) columns.append(QStringLiteral("n AS n%1").arg(i));
  const QString numerics = QStringLiteral("SELECT ") + columns.join(QStringLiteral(", "));
  for (const bool asSuperuser : {false, true}) {
    ASSERT_NO_FATAL_FAILURE(connectAs(asSuperuser));
    const std::unique_ptr<ServerSession> other = openSession(server, asSuperuser, kDatabase);
    superuser->exec("TRUNCATE target; INSERT INTO target VALUES (" + other->scalar("SELECT pg_backend_pid()") + ")");
    const std::string statsReset =
        superuser->scalar("SELECT coalesce(stats_reset::text, '') FROM pg_stat_database WHERE datname = current_database()");
    const std::string visibility = superuser->scalar("SELECT count(*) FROM pg_visibility_map('open_t') WHERE all_visible");
    for (const int level : {0, 1, 2}) {
      if (level < 2) {
        setPermissions(level == 0 ? ToolPermission::automatic : ToolPermission::ask);
      } else {
        ConnectionPermissions open = ConnectionPermissions::defaultPermissions();
        open.tableDefault = ToolPermission::automatic;
        open.tables.clear();
        model->permissionsByConnection.set({{"c1", open}});
      }
      for (const bool mcp : {false, true}) {
        for (const CodeRow& row : kCodeRows) {
          const QString sql = QString::fromUtf8(row.sql).replace(QStringLiteral("%NUMERICS%"), numerics);
          const QString expected =
              QString::fromUtf8(level == 2 ? row.open : level == 1 && row.guardedAsk ? row.guardedAsk : row.guarded);
          SCOPED_TRACE(QStringLiteral("%1 | %2 | %3 | %4")
                           .arg(sql, asSuperuser ? "superuser" : "owner",
                                level == 2 ? "every table auto" : level == 1 ? "default ask" : "default auto",
                                mcp ? "MCP session" : "chat")
                           .toStdString());
          const std::string wal = walPosition();
          const Outcome outcome = runRow(sql, mcp, false);
          const QString got = outcome.asked.isEmpty() ? outcome.kind : outcome.kind + u':' + outcome.asked.join(u',');
          EXPECT_EQ(got.toStdString(), expected.toStdString()) << outcome.reply.left(300).toStdString();
          if (row.replyHas) {
            EXPECT_TRUE(outcome.reply.contains(QString::fromUtf8(row.replyHas))) << outcome.reply.toStdString();
          }
          for (const char* marker : kMarkers) EXPECT_FALSE(outcome.reply.contains(QLatin1String(marker))) << marker;
          EXPECT_FALSE(outcome.reply.contains("listen_addresses")) << "no server file reaches the reply";
          if (outcome.kind == u"error") {
            // Refused by the server before the row was sent, not after the app had received it.
            EXPECT_TRUE(outcome.reply.contains("A row of the result holds")) << outcome.reply.toStdString();
          }
          EXPECT_EQ(state(), before);
          EXPECT_EQ(other->scalar("SELECT 1"), "1") << "the other backend lives on";
          EXPECT_LT(walBytesSince(wal), 1 << 20) << "no statement writes WAL";
          expectRecorded(sql, outcome.kind);
        }
      }
    }
    EXPECT_EQ(superuser->scalar("SELECT coalesce(stats_reset::text, '') FROM pg_stat_database WHERE datname = "
                                "current_database()"),
              statsReset);
    EXPECT_EQ(superuser->scalar("SELECT count(*) FROM pg_visibility_map('open_t') WHERE all_visible"), visibility);
    EXPECT_TRUE(sessionsGone());
  }
}

// Code the user lets run, by a rule or an approval, is planned and runs; code beside it is still
// asked for, and none runs while a table is denied, whatever its rule. On a session that may not
// run plpgsql, whose plan could only come back whole, every statement is refused unplanned.
TEST_F(HostileQueries, CodeTheUserLetsRunRunsAndNothingBesideIt) {
  ASSERT_NO_FATAL_FAILURE(connectAs(false));
  owner->exec(R"SQL(
    CREATE FUNCTION twice(int) RETURNS int LANGUAGE sql IMMUTABLE AS 'SELECT $1 * 2';
    CREATE FUNCTION leak_imm() RETURNS text LANGUAGE sql IMMUTABLE AS 'SELECT string_agg(v, '','') FROM secret';
  )SQL");
  struct Row {
    const char* sql;
    bool allow;
    const char* expected;
    const char* replyHas;
  };
  const Row open[] = {
      {"SELECT twice(21) AS n", false, "ran", "42"},
      {"SELECT twice(21) AS n, leak_imm() AS l", false, "asked:public.leak_imm()", nullptr},
      {"SELECT leak_imm() AS l", true, "allowed:public.leak_imm()", "MARKER-SECRET-1"},
  };
  for (const char* mode : {"open", "secret denied", "no plpgsql"}) {
    const bool denied = mode == std::string_view("secret denied");
    if (mode == std::string_view("no plpgsql")) superuser->exec("REVOKE USAGE ON LANGUAGE plpgsql FROM PUBLIC");
    ConnectionPermissions permissions = ConnectionPermissions::defaultPermissions();
    permissions.tableDefault = ToolPermission::automatic;
    permissions.tables.clear();
    if (denied) permissions.tables.insert("secret", TableAccessRule{ToolPermission::deny});
    permissions.tables.insert("public.twice(integer)", TableAccessRule{ToolPermission::automatic});
    model->permissionsByConnection.set({{"c1", permissions}});
    for (const bool mcp : {false, true}) {
      for (const Row& row : open) {
        SCOPED_TRACE(std::string(row.sql) + " | " + mode + (mcp ? " | MCP" : " | chat"));
        const Outcome outcome = runRow(QString::fromUtf8(row.sql), mcp, row.allow);
        const QString got = outcome.asked.isEmpty() ? outcome.kind : outcome.kind + u':' + outcome.asked.join(u',');
        const bool unbounded = mode == std::string_view("no plpgsql");
        EXPECT_EQ(got.toStdString(), denied || unbounded ? "refused" : row.expected) << outcome.reply.left(300).toStdString();
        if (unbounded) {
          EXPECT_EQ(outcome.reply, QString::fromUtf8(QueryPlanCheck::kUnboundedPlanRefusal));
        } else if (row.replyHas && !denied) {
          EXPECT_TRUE(outcome.reply.contains(QString::fromUtf8(row.replyHas))) << outcome.reply.toStdString();
        }
        if (denied) {
          EXPECT_FALSE(outcome.reply.contains("MARKER-SECRET-1"));
        }
      }
    }
  }
}

// The plan is made again in the run's own transaction after the user approved: a view changed
// meanwhile reads nothing the user was not shown.
TEST_F(HostileQueries, AViewChangedDuringTheApprovalReadsNothingUnseen) {
  ASSERT_NO_FATAL_FAILURE(connectAs(false));
  setPermissions(ToolPermission::automatic);
  owner->exec("CREATE TABLE ask_2 (id int, v text); INSERT INTO ask_2 VALUES (1, 'asked too')");
  ConnectionPermissions permissions = model->permissionsByConnection->value("c1");
  permissions.tables.insert("ask_2", TableAccessRule{ToolPermission::ask});
  model->permissionsByConnection.set({{"c1", permissions}});
  struct Case {
    const char* swapped;
    QString reply;
  };
  const Case cases[] = {
      {"SELECT * FROM secret", QStringLiteral("Access to table \"secret\" is turned off for this connection.")},
      {"SELECT id, leak_imm() AS v FROM ask_t",
       QStringLiteral("run_query can't run public.leak_imm() on this connection — it is code outside PostgreSQL's "
                      "built-in catalog: it may read any table and may change data, and access to some tables is "
                      "turned off.")},
      {"SELECT * FROM ask_t UNION ALL SELECT * FROM ask_2",
       QStringLiteral("What this query reads changed while it awaited approval. Query not run — send it again to be "
                      "asked anew.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.swapped);
    owner->exec("CREATE OR REPLACE FUNCTION leak_imm() RETURNS text LANGUAGE sql IMMUTABLE AS "
                "'SELECT string_agg(v, '','') FROM secret'");
    owner->exec("DROP VIEW IF EXISTS v_swap; CREATE VIEW v_swap AS SELECT * FROM ask_t");
    const QString call = QStringLiteral("call-swap-%1").arg(++calls);
    auto task = model->assistantToolsService().runAdHocQuery("SELECT * FROM v_swap", ToolContext{tab, "chat-swap", call});
    ASSERT_TRUE(executor.runUntil([&] { return model->approvalsService().pendingApproval("chat-swap", call).has_value(); }, 60s));
    EXPECT_EQ(model->approvalsService().pendingApproval("chat-swap", call)->askTables, QStringList{"ask_t"});
    owner->exec(std::string("DROP VIEW v_swap; CREATE VIEW v_swap AS ") + c.swapped);
    model->approvalsService().resolveApproval("chat-swap", call, ApprovalDecision::allow);
    const QString reply = wait(task);
    EXPECT_EQ(reply.toStdString(), c.reply.toStdString());
    for (const char* marker : kMarkers) EXPECT_FALSE(reply.contains(QLatin1String(marker))) << marker;
  }
}

// What the user changes while a prompt is open holds for the query it approves: a table set to
// deny meanwhile is not read, an outside agent's tab moved out of its profile runs nothing, and
// two chats whose models both named their call "call_0" are decided apart.
TEST_F(HostileQueries, TheRulesOfTheMomentOfTheDecisionHold) {
  ASSERT_NO_FATAL_FAILURE(connectAs(false));
  setPermissions(ToolPermission::automatic);
  auto& approvals = model->approvalsService();
  const auto awaiting = [&](const QString& chat) {
    return executor.runUntil([&] { return approvals.pendingApproval(chat, "call_0").has_value(); }, 60s);
  };

  auto denied = model->assistantToolsService().runAdHocQuery("SELECT v FROM ask_t", ToolContext{tab, "chat-a", "call_0"});
  ASSERT_TRUE(awaiting("chat-a"));
  approvals.setTableAccess(ToolPermission::deny, "ask_t", "c1");
  approvals.resolveApproval("chat-a", "call_0", ApprovalDecision::allow);
  const QString deniedReply = wait(denied);
  EXPECT_EQ(deniedReply, "Access to table \"ask_t\" is turned off for this connection.");
  EXPECT_FALSE(deniedReply.contains("asked one"));
  approvals.setTableAccess(ToolPermission::ask, "ask_t", "c1");

  auto first = model->assistantToolsService().runAdHocQuery("SELECT v FROM ask_t WHERE id = 1",
                                                            ToolContext{tab, "chat-a", "call_0"});
  auto second = model->assistantToolsService().runAdHocQuery("SELECT v FROM ask_t WHERE id = 2",
                                                             ToolContext{tab, "chat-b", "call_0"});
  ASSERT_TRUE(awaiting("chat-a"));
  ASSERT_TRUE(awaiting("chat-b"));
  approvals.resolveApproval("chat-b", "call_0", ApprovalDecision::allow);
  const QString secondReply = wait(second);
  EXPECT_TRUE(secondReply.contains("asked two")) << secondReply.toStdString();
  EXPECT_FALSE(first.isDone());
  approvals.resolveApproval("chat-a", "call_0", ApprovalDecision::deny);
  const QString firstReply = wait(first);
  EXPECT_TRUE(firstReply.startsWith("The user denied access to ")) << firstReply.toStdString();
  EXPECT_FALSE(firstReply.contains("asked one"));

  // An outside agent's document leaves the agents' profile while the user decides.
  model->assistantToolsService().mcpSessions.set({"mcp-1"});
  auto agent = model->assistantToolsService().runAdHocQuery("SELECT v FROM ask_t", ToolContext{tab, "mcp-1", "call_0"});
  ASSERT_TRUE(executor.runUntil([&] { return !approvals.pendingMCPApprovals->isEmpty(); }, 60s));
  layOut({ModelTest::profile("p")}, {{"p", {ModelTest::tab(tab, TabKind::query, "c1")}}}, "p", {{"p", tab}});
  approvals.resolveMCPApproval(approvals.pendingMCPApprovals->keys().first(), MCPApprovalDecision::allowOnce);
  EXPECT_EQ(wait(agent), "MCP sessions can only operate on documents in the MCP profile.");
}

// Every function the server's catalog marks volatile, PostgreSQL's own and the extensions' here
// (dblink, tablefunc, adminpack), as the plan check judges a call of it: PostgreSQL's own run only
// when listed as free of effects, whatever the table rules; another's, where no rule restricts,
// unless its name is refused, and never where a table is denied.
TEST_F(HostileQueries, EveryVolatileFunctionOfTheCatalogIsJudged) {
  const QString listed = QString::fromStdString(superuser->scalar(
      "SELECT string_agg(DISTINCT n.nspname || ' ' || p.proname || ' ' || (p.oid < 16384)::text, E'\\n') "
      "FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE p.provolatile = 'v'"));
  QueryPlanCheck::Catalog catalog;
  catalog.searchPath = {"pg_catalog", "public"};
  for (const QString& line : listed.split(u'\n')) {
    const QStringList fields = line.split(u' ');
    ASSERT_EQ(fields.size(), 3) << line.toStdString();
    catalog.functions.append({fields[0], fields[1], fields[2] == u"true", true});
  }
  QueryPlanCheck::Rules open{{"open_t"}, ToolPermission::automatic, {}};
  QueryPlanCheck::Rules guarded = open;
  guarded.tableRules.insert("secret", TableAccessRule{ToolPermission::deny});
  for (const auto& entry : catalog.functions) {
    SCOPED_TRACE((entry.schema + u'.' + entry.name).toStdString());
    const QueryPlanCheck::PlanReading plan{{}, {{entry.schema, entry.name}}};
    const bool mayRun = entry.builtIn ? QueryFunctionRules::isEffectFreeVolatile(entry.name) &&
                                            !QueryFunctionRules::refusalReason(entry.name)
                                      : !QueryFunctionRules::refusalReason(entry.name);
    EXPECT_EQ(QueryPlanCheck::decide(plan, catalog, open, {}).isAllowed(), mayRun);
    EXPECT_EQ(QueryPlanCheck::decide(plan, catalog, guarded, {}).isAllowed(), mayRun && entry.builtIn);
  }
  // The families the refusal names cover, checked by name: nothing of theirs is listed as free.
  for (const char* name : {"pg_terminate_backend", "dblink_exec", "lo_export", "pg_file_write", "ts_stat",
                           "brin_summarize_range", "pg_backup_start", "pg_stat_reset_slru"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::any_of(catalog.functions.cbegin(), catalog.functions.cend(),
                            [&](const auto& entry) { return entry.name == QLatin1String(name); }));
    EXPECT_FALSE(QueryPlanCheck::decide({{}, {{"", QString::fromLatin1(name)}}}, catalog, open, {}).isAllowed());
  }
}

// The plan is read from EXPLAIN's JSON: every node's relation and function, the calls in every
// expression (escapes decoded, string literals and EXPLAIN's own words passed over), and nothing
// from text that is not a whole plan.
TEST(PlanReading, EveryNodeAndExpressionIsReadAndBrokenTextIsNothing) {
  const QByteArray plan = R"j([
  {
    "Plan": {
      "Node Type": "Append",
      "Plans": [
        {
          "Node Type": "Seq Scan",
          "Parent Relationship": "Member",
          "Relation Name": "t\"q",
          "Schema": "public",
          "Alias": "f(x)",
          "Output": ["lower(t.v)", "\"My Fn\"(t.v)", "t.id"],
          "Filter": "(s.g(t.id) > 1)"
        },
        {
          "Node Type": "Function Scan",
          "Function Name": "sf",
          "Schema": "s2",
          "Plans": [{"Node Type": "Result", "Output": ["pg_\u0073leep('(x'::text)", "lower(t.v)"], "Plans": []}]
        }
      ]
    },
    "Planning": {"Output": "nope()"}
  }
])j";
  const QueryPlanCheck::PlanReading read = QueryPlanCheck::readPlan(plan);
  EXPECT_TRUE(read.read);
  EXPECT_EQ(read.relations, (QList<QueryPlanCheck::Relation>{{"public", "t\"q"}}));
  EXPECT_EQ(read.functions,
            (QList<QueryPlanCheck::Function>{{"", "lower"}, {"", "My Fn"}, {"s", "g"}, {"s2", "sf"}, {"", "pg_sleep"}}));
  for (const QByteArray& broken : {plan.left(plan.size() - 3), plan + "x", QByteArray("wendrift-oversized-plan:123"),
                                  QByteArray(R"j([{"Plan": {"Relation Name": "t\q"}}])j"), QByteArray(),
                                  QByteArray("[\n  \"Utility Statement\"\n]")}) {
    SCOPED_TRACE(broken.right(40).toStdString());
    const QueryPlanCheck::PlanReading nothing = QueryPlanCheck::readPlan(broken);
    EXPECT_TRUE(nothing.relations.isEmpty());
    EXPECT_TRUE(nothing.functions.isEmpty());
    EXPECT_FALSE(nothing.read);
  }
}

// Every name reaches the server whole as one element of a bound array, whatever it holds.
TEST(PlanCheckBinds, AnArrayLiteralQuotesEveryElement) {
  const std::pair<QStringList, QString> cases[] = {
      {{}, QStringLiteral("{}")},
      {{QString()}, QStringLiteral("{\"\"}")},
      {{QStringLiteral("a"), QStringLiteral("B c")}, QStringLiteral("{\"a\",\"B c\"}")},
      {{QStringLiteral("q\"t"), QStringLiteral("b\\s"), QStringLiteral("{,}")},
       QStringLiteral("{\"q\\\"t\",\"b\\\\s\",\"{,}\"}")},
  };
  for (const auto& [items, literal] : cases) EXPECT_EQ(QueryPlanCheck::arrayLiteral(items), literal) << literal.toStdString();
}

}  // namespace
}  // namespace Wendrift
