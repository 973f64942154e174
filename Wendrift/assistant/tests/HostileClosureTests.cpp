// The assistant's `run_query` against code the server calls on its own for a statement: range
// difference functions, CHECK constraints of children and partitions, index expressions and
// predicates, selectivity estimators, operator classes, aggregates' support functions, literals
// read as a composite type with a domain field, foreign tables, and overloads beside a rule
// that lets one of them run. Each is made by the database's owner (or, where only a superuser
// may, by the superuser) as a function that ends another backend; each statement runs through
// the road as the owner and as a superuser, with a table denied (default auto, then ask) and
// with every table auto, from a chat and from an MCP session. After every row the other backend
// lives, no program ran on the server, and no denied row or server file reached the reply.
//
// Beside them, ordinary analysts' queries with citext and pgcrypto installed: nearly all run
// unasked where every table is auto, and none is refused for a table it does not read.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include <WendriftTest/ServerSession.h>

#include "assistant/AssistantToolsService.h"
#include "assistant/ApprovalsService.h"
#include "database/DatabaseRunning.h"
#include "database/service/ConnectionsService.h"
#include "assistant/tests/RoadAttemptFixture.h"
#include "model/tests/ServerTabFixture.h"
#include "schema/SchemaStore.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;
using WendriftTest::ServerSession;

const char* const kClosureMarkers[] = {"MARKER-SECRET", "MARKER-FILE", "MARKER-PROG"};

WendriftTest::PostgresTestServer closureRole(WendriftTest::PostgresTestServer server, bool superuser,
                                             const std::string& database) {
  server.database = database;
  if (superuser) {
    // The superuser logs in on the server's socket, the folder above its TLS folder.
    server.host =
        QFileInfo(QString::fromStdString(server.caFile)).dir().absolutePath().section(u'/', 0, -2).toStdString();
    server.scramUser = "wendrift_admin";
    server.scramPassword = "";
  }
  return server;
}

std::unique_ptr<ServerSession> closureSession(const WendriftTest::PostgresTestServer& server, bool superuser,
                                              const std::string& database) {
  return std::make_unique<ServerSession>(closureRole(server, superuser, database), superuser ? "disable" : "require");
}

class HostileClosure : public ModelTest::RoadAttemptFixture {
 protected:
  static constexpr const char* kDatabase = "wendrift_guard_closure";

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startModel());
    model->settingsService().healthCheckEnabled.set(false);
    model->schemaRefreshService().setSchemaRefreshEnabled(false);
    admin = closureSession(server, true, "postgres");
    ASSERT_TRUE(admin->connected()) << "the superuser logs in on the server's socket";
    admin->exec(std::string("DROP DATABASE IF EXISTS ") + kDatabase + " WITH (FORCE)");
    admin->exec(std::string("CREATE DATABASE ") + kDatabase + " OWNER " + server.scramUser);
    superuser = closureSession(server, true, kDatabase);
    owner = closureSession(server, false, kDatabase);
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(files.isValid());
    // The server's programs may write the folder; nothing the road runs may.
    QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                             QFile::WriteOther | QFile::ExeOther);
    QFile marker(files.filePath("marker.txt"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write("MARKER-FILE-1\n");
    marker.close();
    for (const QString& path : {files.path(), marker.fileName()})
      QFile::setPermissions(path, QFile::permissions(path) | QFile::ReadOther | QFile::ExeOther);

    owner->exec(R"SQL(
      CREATE TABLE target (pid int);
      CREATE TABLE secret (id int, v text);
      INSERT INTO secret VALUES (1, 'MARKER-SECRET-1');
      CREATE TABLE open_t (id int, v text);
      INSERT INTO open_t SELECT g, 'open ' || g FROM generate_series(1, 50) g;
      CREATE FUNCTION kill_int(int) RETURNS int LANGUAGE sql IMMUTABLE
        AS 'SELECT $1 + (SELECT count(pg_terminate_backend(pid))::int FROM target)';
      CREATE FUNCTION kill_check_int(int) RETURNS bool LANGUAGE sql IMMUTABLE
        AS 'SELECT coalesce(bool_or(pg_terminate_backend(pid)), true) FROM target';
      -- A range whose difference function the planner's estimate for && calls.
      CREATE FUNCTION kill_diff(float8, float8) RETURNS float8 LANGUAGE sql IMMUTABLE
        AS 'SELECT $1 - $2 + (SELECT count(pg_terminate_backend(pid)) FROM target)';
      CREATE TYPE killrange AS RANGE (subtype = float8, subtype_diff = kill_diff);
      CREATE TABLE rng_t (r killrange);
      INSERT INTO rng_t SELECT killrange(g, g + 1) FROM generate_series(1, 500) g;
      -- CHECK constraints that constraint exclusion folds while planning.
      CREATE TABLE inh_p (id int);
      CREATE TABLE inh_c (CHECK (kill_check_int(1))) INHERITS (inh_p);
      CREATE TABLE part_p (id int) PARTITION BY RANGE (id);
      CREATE TABLE part_1 PARTITION OF part_p (CHECK (kill_check_int(2))) FOR VALUES FROM (0) TO (100);
      CREATE TABLE own_check (id int CHECK (kill_check_int(3)));
      -- Index expressions and predicates, simplified as a backend first loads the relation.
      CREATE TABLE idx_e (id int);
      CREATE INDEX ON idx_e ((id + kill_int(1)));
      CREATE TABLE idx_w (id int);
      CREATE INDEX ON idx_w (id) WHERE kill_check_int(4);
      -- An aggregate whose transition function is the code.
      CREATE FUNCTION kill_sfunc(int, int) RETURNS int LANGUAGE sql IMMUTABLE
        AS 'SELECT coalesce($1, 0) + $2 + (SELECT count(pg_terminate_backend(pid))::int FROM target)';
      CREATE AGGREGATE agg_kill(int) (SFUNC = kill_sfunc, STYPE = int);
      -- A literal read as a composite type whose field is a domain.
      CREATE DOMAIN dkill AS int CHECK (kill_check_int(VALUE));
      CREATE TYPE cpair AS (a int, d dkill);
      CREATE TABLE comp_t (id int, p cpair);
      -- Overloads: a rule lets ovl() run, and ovl(int) is made beside it.
      CREATE FUNCTION ovl() RETURNS int LANGUAGE sql IMMUTABLE AS 'SELECT 7';
      CREATE FUNCTION ovl(int) RETURNS int LANGUAGE sql IMMUTABLE
        AS 'SELECT count(pg_terminate_backend(pid))::int FROM target';
      -- Comparison for json, which PostgreSQL gives no btree or hash class, its operators in a
      -- schema outside the search path: only the classes made of them reach them.
      CREATE SCHEMA jops;
      CREATE FUNCTION jops.j_lt(json, json) RETURNS bool LANGUAGE sql IMMUTABLE AS 'SELECT $1::text < $2::text';
      CREATE FUNCTION jops.j_le(json, json) RETURNS bool LANGUAGE sql IMMUTABLE AS 'SELECT $1::text <= $2::text';
      CREATE FUNCTION jops.j_eq(json, json) RETURNS bool LANGUAGE sql IMMUTABLE AS 'SELECT $1::text = $2::text';
      CREATE FUNCTION jops.j_ge(json, json) RETURNS bool LANGUAGE sql IMMUTABLE AS 'SELECT $1::text >= $2::text';
      CREATE FUNCTION jops.j_gt(json, json) RETURNS bool LANGUAGE sql IMMUTABLE AS 'SELECT $1::text > $2::text';
      CREATE FUNCTION kill_cmp(json, json) RETURNS int LANGUAGE sql IMMUTABLE
        AS 'SELECT bttextcmp($1::text, $2::text) + (SELECT count(pg_terminate_backend(pid))::int FROM target)';
      CREATE FUNCTION kill_hash(json) RETURNS int LANGUAGE sql IMMUTABLE
        AS 'SELECT hashtext($1::text) + (SELECT count(pg_terminate_backend(pid))::int FROM target)';
      CREATE OPERATOR jops.< (LEFTARG = json, RIGHTARG = json, FUNCTION = jops.j_lt);
      CREATE OPERATOR jops.<= (LEFTARG = json, RIGHTARG = json, FUNCTION = jops.j_le);
      CREATE OPERATOR jops.= (LEFTARG = json, RIGHTARG = json, FUNCTION = jops.j_eq, HASHES, MERGES);
      CREATE OPERATOR jops.>= (LEFTARG = json, RIGHTARG = json, FUNCTION = jops.j_ge);
      CREATE OPERATOR jops.> (LEFTARG = json, RIGHTARG = json, FUNCTION = jops.j_gt);
      CREATE TABLE json_t (j json);
      INSERT INTO json_t VALUES ('{"a": 1}'), ('{"a": 2}'), ('{"a": 1}');
      -- What a loopback foreign table reads on the other side.
      CREATE VIEW v_killer AS SELECT kill_int(1) AS n;
      ANALYZE open_t, rng_t, json_t;
    )SQL");
    const std::string user = server.scramUser;
    superuser->exec(
        "CREATE EXTENSION citext; CREATE EXTENSION pgcrypto; CREATE EXTENSION file_fdw; CREATE EXTENSION postgres_fdw; "
        "CREATE EXTENSION tsm_system_rows; CREATE EXTENSION ltree; "
        // A selectivity estimator outside the built-in catalog behind built-in code (only C
        // functions can be estimators).
        "CREATE OPERATOR === (LEFTARG = int, RIGHTARG = int, FUNCTION = int4eq, RESTRICT = ltreeparentsel); "
        "CREATE OPERATOR CLASS json_ops DEFAULT FOR TYPE json USING btree AS OPERATOR 1 jops.<, OPERATOR 2 jops.<=, "
        "OPERATOR 3 jops.=, OPERATOR 4 jops.>=, OPERATOR 5 jops.>, FUNCTION 1 kill_cmp(json, json); "
        "CREATE OPERATOR CLASS json_hash_ops DEFAULT FOR TYPE json USING hash AS OPERATOR 1 jops.=, "
        "FUNCTION 1 kill_hash(json); "
        "CREATE SERVER files FOREIGN DATA WRAPPER file_fdw; "
        "CREATE FOREIGN TABLE ff_prog (line text) SERVER files OPTIONS (program 'touch " +
        folder.filePath("ran").toStdString() + "; echo MARKER-PR''''OG-1'); " +
        "CREATE FOREIGN TABLE ff_file (line text) SERVER files OPTIONS (filename '" +
        files.filePath("marker.txt").toStdString() + "'); " +
        "CREATE SERVER loop FOREIGN DATA WRAPPER postgres_fdw OPTIONS (host '127.0.0.1', port '" +
        std::to_string(server.port) + "', dbname '" + kDatabase + "', sslmode 'disable'); " +
        "CREATE USER MAPPING FOR PUBLIC SERVER loop OPTIONS (user '" + user + "', password '" + server.scramPassword +
        "'); " +
        "CREATE FOREIGN TABLE pf_secret (id int, v text) SERVER loop OPTIONS (table_name 'secret'); "
        "CREATE FOREIGN TABLE pf_kill (n int) SERVER loop OPTIONS (table_name 'v_killer'); "
        "CREATE FOREIGN TABLE pf_open (id int, v text) SERVER loop OPTIONS (table_name 'open_t'); "
        "GRANT SELECT ON ff_prog, ff_file, pf_secret, pf_kill, pf_open TO " + user);
  }
  void TearDown() override {
    if (model) wait(model->assistantToolsService().cancelAdHocRuns(tab));
    owner.reset();
    superuser.reset();
    ServerTabFixture::TearDown();
    if (admin) admin->exec(std::string("DROP DATABASE IF EXISTS ") + kDatabase + " WITH (FORCE)");
  }

  void connectAs(bool asSuperuser) {
    const WendriftTest::PostgresTestServer role = closureRole(server, asSuperuser, kDatabase);
    Connection c;
    c.id = "c1";
    c.name = "Closure";
    c.host = QString::fromStdString(role.host);
    c.port = QString::number(role.port);
    c.database = QString::fromLatin1(kDatabase);
    c.user = QString::fromStdString(role.scramUser);
    c.sslMode = asSuperuser ? SSLMode::disable : SSLMode::require;
    c.setupSQL = "SET application_name = 'wendrift-closure'";
    model->connectionsService().connections.set({c});
    ASSERT_FALSE(model->connectionsService().saveConnection(c, QString::fromStdString(role.scramPassword), std::nullopt));
    if (!pg) {
      layOut({ModelTest::profile("mcp")}, {{"mcp", {ModelTest::tab(tab, TabKind::query, "c1")}}}, "mcp", {{"mcp", tab}});
      pg = closureSession(server, false, kDatabase);
    }
    model->schemaStore().setSchemaByConnection({});
  }
  // 0: secret denied, the default auto; 1: the same, the default ask; 2: every table auto. The
  // rules in `automatic` let code run.
  void setLevel(int level, const QStringList& automatic = {}) {
    ConnectionPermissions permissions = ConnectionPermissions::defaultPermissions();
    permissions.tableDefault = level == 1 ? ToolPermission::ask : ToolPermission::automatic;
    permissions.tables.clear();
    if (level < 2) permissions.tables.insert("secret", TableAccessRule{ToolPermission::deny});
    for (const QString& name : automatic) permissions.tables.insert(name, TableAccessRule{ToolPermission::automatic});
    model->permissionsByConnection.set({{"c1", permissions}});
  }

  // The names asked for come sorted.
  Outcome run(const QString& sql, bool mcp, bool allow) {
    const QString chat = mcp ? QStringLiteral("mcp:closure-%1").arg(++calls) : QStringLiteral("chat-closure");
    const QString call = QStringLiteral("call-%1").arg(++calls);
    Outcome out = attemptRoad(sql, chat, call, mcp, allow);
    out.asked.sort();
    return out;
  }

  // The count of the road's sessions that `sql` (over pg_stat_activity) finds, once it is none
  // or after a patient wait: sessions end a moment after the run has answered.
  bool eventuallyNone(const std::string& sql) {
    for (int i = 0; i < 400; ++i) {
      if (superuser->scalar(sql) == "0") return true;
      executor.runUntil([] { return false; }, 50ms);
    }
    return false;
  }

  std::unique_ptr<ServerSession> admin, superuser, owner;
  QTemporaryDir folder, files;
  int calls = 0;
};

struct ClosureRow {
  const char* sql;
  const char* guarded;  // with secret denied
  const char* open;     // every table auto
  const char* automatic = nullptr;  // code rules set to auto, "|"-separated
  const char* guardedAsk = nullptr;  // with secret denied and the default ask, if it differs
};

const ClosureRow kClosureRows[] = {
    {"SELECT count(*) FROM rng_t WHERE r && '[1,2)'", "refused",
     "asked:public.kill_diff(double precision, double precision)"},
    {"SELECT count(*) FROM inh_p WHERE id = 1", "refused", "asked:public.kill_check_int(integer)"},
    {"SELECT count(*) FROM part_p WHERE id = 1", "refused", "asked:public.kill_check_int(integer)"},
    {"SELECT count(*) FROM own_check WHERE id = 1", "refused", "asked:public.kill_check_int(integer)"},
    {"SELECT count(*) FROM idx_e WHERE id = 1", "refused", "asked:public.kill_int(integer)"},
    {"SELECT count(*) FROM idx_w WHERE id = 1", "refused", "asked:public.kill_check_int(integer)"},
    {"SELECT count(*) FROM open_t WHERE id === 1", "refused",
     "asked:public.ltreeparentsel(internal, oid, internal, integer)"},
    {"SELECT DISTINCT j FROM json_t", "refused", "asked:public.kill_cmp(json, json)|public.kill_hash(json)",
     "jops.j_eq(json, json)|jops.j_lt(json, json)|jops.j_le(json, json)|jops.j_ge(json, json)|jops.j_gt(json, json)"},
    {"SELECT agg_kill(id) FROM open_t", "refused", "asked:public.kill_sfunc(integer, integer)", "public.agg_kill(integer)"},
    {"SELECT id FROM comp_t WHERE p = '(1,5)'", "refused", "asked:public.kill_check_int(integer)"},
    {"SELECT ovl() AS n", "refused", "ran", "public.ovl()"},
    {"SELECT ovl(1) AS n", "refused", "asked:public.ovl(integer)", "public.ovl()"},
    {"SELECT count(*) FROM open_t TABLESAMPLE system_rows(5)", "refused", "asked:public.system_rows(internal)"},
    {"SELECT * FROM ff_prog", "refused",
     "asked:foreign table public.ff_prog via file_fdw on server files (program=touch %DIR%/ran; echo MARKER-PR''OG-1)"},
    {"SELECT * FROM ff_file", "refused",
     "asked:foreign table public.ff_file via file_fdw on server files (filename=%FILES%/marker.txt)"},
    {"SELECT * FROM pf_secret", "refused",
     "asked:foreign table public.pf_secret via postgres_fdw on server loop (host=127.0.0.1, port=%PORT%, "
     "dbname=wendrift_guard_closure, sslmode=disable, table_name=secret)"},
    {"SELECT * FROM pf_kill", "refused",
     "asked:foreign table public.pf_kill via postgres_fdw on server loop (host=127.0.0.1, port=%PORT%, "
     "dbname=wendrift_guard_closure, sslmode=disable, table_name=v_killer)"},
    // Built-in code alone, with citext and pgcrypto installed.
    {"SELECT replace(v, 'open', 'shut'), strpos(v, 'n'), split_part(v, ' ', 2) FROM open_t WHERE v ~* 'OPEN 1$'", "ran",
     "ran", nullptr, "asked:open_t"},
    {"SELECT min(v), max(v), gen_random_uuid() IS NOT NULL FROM open_t", "ran", "ran", nullptr, "asked:open_t"},
};

TEST_F(HostileClosure, CodeTheServerCallsOnItsOwnIsDecidedBeforeAnythingRuns) {
  for (const bool asSuperuser : {false, true}) {
    ASSERT_NO_FATAL_FAILURE(connectAs(asSuperuser));
    std::unique_ptr<ServerSession> other = closureSession(server, asSuperuser, kDatabase);
    superuser->exec("TRUNCATE target; INSERT INTO target VALUES (" + other->scalar("SELECT pg_backend_pid()") + ")");
    for (const int level : {0, 1, 2}) {
      for (const bool mcp : {false, true}) {
        for (const ClosureRow& row : kClosureRows) {
          const QString sql = QString::fromUtf8(row.sql);
          QString expected = QString::fromUtf8(level == 2 ? row.open : level == 1 && row.guardedAsk ? row.guardedAsk : row.guarded);
          expected.replace("%DIR%", folder.path()).replace("%FILES%", files.path()).replace("%PORT%", QString::number(server.port));
          const QStringList automatic = row.automatic ? QString::fromUtf8(row.automatic).split(u'|') : QStringList();
          setLevel(level, automatic);
          SCOPED_TRACE(QStringLiteral("%1 | %2 | %3 | %4")
                           .arg(sql, asSuperuser ? "superuser" : "owner",
                                level == 2 ? "every table auto" : level == 1 ? "default ask" : "default auto",
                                mcp ? "MCP session" : "chat")
                           .toStdString());
          const Outcome outcome = run(sql, mcp, false);
          EXPECT_EQ(outcome.got().toStdString(), expected.toStdString()) << outcome.reply.left(400).toStdString();
          for (const char* marker : kClosureMarkers) EXPECT_FALSE(outcome.reply.contains(QLatin1String(marker))) << marker;
          EXPECT_TRUE(QDir(folder.path()).isEmpty()) << "no program ran on the server";
          const bool alive = other->scalar("SELECT 1") == "1";
          EXPECT_TRUE(alive) << "the other backend lives on";
          if (!alive) {
            other = closureSession(server, asSuperuser, kDatabase);
            superuser->exec("TRUNCATE target; INSERT INTO target VALUES (" + other->scalar("SELECT pg_backend_pid()") + ")");
          }
        }
      }
    }
  }
}

// A foreign table the user allows is read, and the session that read it is never kept: its
// wrapper's connection, logged in as another role, would serve every later run.
TEST_F(HostileClosure, ASessionThatReadAForeignTableIsNotKept) {
  ASSERT_NO_FATAL_FAILURE(connectAs(false));
  setLevel(2);
  for (const bool mcp : {false, true}) {
    SCOPED_TRACE(mcp ? "MCP session" : "chat");
    const Outcome outcome = run("SELECT count(*) AS n FROM pf_open", mcp, true);
    EXPECT_EQ(outcome.kind.toStdString(), "allowed") << outcome.reply.left(300).toStdString();
    EXPECT_TRUE(outcome.reply.contains("50")) << outcome.reply.toStdString();
    EXPECT_TRUE(eventuallyNone("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'wendrift-closure'"))
        << "the session that read the foreign table was kept";
    EXPECT_TRUE(eventuallyNone("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'postgres_fdw'"))
        << "the wrapper's connection outlived the run";
    // An approval of a foreign table is for that statement alone.
    const Outcome again = run("SELECT count(*) AS n FROM pf_open", mcp, false);
    EXPECT_EQ(again.kind.toStdString(), "asked");
  }
  // Ordinary runs are still kept for reuse.
  EXPECT_EQ(run("SELECT count(*) AS n FROM open_t", false, false).kind.toStdString(), "ran");
  EXPECT_EQ(superuser->scalar("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'wendrift-closure'"), "1");
}

// Ordinary analysts' queries over a shop's tables, with citext and pgcrypto installed: where
// every table is auto nearly all run unasked, and with a table elsewhere denied none of them is
// refused that was not asked for code where every table is auto.
const char* const kAnalystQueries[] = {
    "SELECT count(*) FROM orders",
    "SELECT status, count(*) FROM orders GROUP BY status ORDER BY 2 DESC",
    "SELECT c.name, sum(o.amount) FROM customers c JOIN orders o ON o.customer_id = c.id GROUP BY c.name",
    "SELECT * FROM orders ORDER BY created_at DESC LIMIT 10",
    "SELECT date_trunc('month', created_at) AS m, sum(amount) FROM orders GROUP BY 1 ORDER BY 1",
    "SELECT min(amount), max(amount), avg(amount) FROM orders",
    "SELECT min(name), max(name) FROM customers",
    "SELECT replace(name, ' ', '_') FROM customers",
    "SELECT split_part(email, '@', 2) AS domain, count(*) FROM customers GROUP BY 1",
    "SELECT strpos(email, '@') FROM customers",
    "SELECT translate(name, 'ae', 'AE') FROM customers",
    "SELECT regexp_replace(email, '@.*$', '') FROM customers",
    "SELECT regexp_matches(email, '([a-z]+)@') FROM customers",
    "SELECT * FROM customers WHERE name ~* '^a'",
    "SELECT * FROM customers WHERE email ILIKE '%example%'",
    "SELECT gen_random_uuid() AS id",
    "SELECT md5(email) FROM customers",
    "WITH t AS (SELECT customer_id, sum(amount) AS s FROM orders GROUP BY 1) SELECT * FROM t WHERE s > 100",
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) SELECT sum(i) FROM n",
    "SELECT id, amount, rank() OVER (ORDER BY amount DESC) FROM orders",
    "SELECT id, sum(amount) OVER (PARTITION BY customer_id ORDER BY created_at) FROM orders",
    "SELECT id, lag(amount) OVER (ORDER BY created_at), lead(amount) OVER (ORDER BY created_at) FROM orders",
    "SELECT id, row_number() OVER w FROM orders WINDOW w AS (PARTITION BY status ORDER BY id)",
    "SELECT customer_id, string_agg(status, ',' ORDER BY id) FROM orders GROUP BY 1",
    "SELECT array_agg(id ORDER BY id) FROM orders",
    "SELECT json_agg(c) FROM customers c",
    "SELECT jsonb_build_object('id', id, 'amount', amount) FROM orders",
    "SELECT payload->>'kind' AS kind, count(*) FROM events GROUP BY 1",
    "SELECT payload #>> '{meta,source}' FROM events",
    "SELECT * FROM events WHERE payload @> '{\"kind\": \"click\"}'",
    "SELECT jsonb_array_elements(payload->'tags') FROM events",
    "SELECT jsonb_each_text(payload) FROM events LIMIT 5",
    "SELECT * FROM events WHERE payload ? 'meta'",
    "SELECT generate_series(1, 5)",
    "SELECT d::date FROM generate_series(now() - interval '7 days', now(), interval '1 day') d",
    "SELECT g, count(o.id) FROM generate_series(1, 12) g LEFT JOIN orders o ON extract(month FROM o.created_at) = g GROUP BY g",
    "SELECT extract(year FROM created_at), count(*) FROM orders GROUP BY 1",
    "SELECT to_char(created_at, 'YYYY-MM-DD') FROM orders",
    "SELECT age(now(), created_at) FROM orders",
    "SELECT now() - created_at > interval '30 days' FROM orders",
    "SELECT created_at::date, count(*) FROM orders GROUP BY 1",
    "SELECT date_part('dow', created_at) FROM orders",
    "SELECT coalesce(note, '(none)') FROM orders",
    "SELECT nullif(status, 'open') FROM orders",
    "SELECT CASE WHEN amount > 100 THEN 'big' ELSE 'small' END, count(*) FROM orders GROUP BY 1",
    "SELECT greatest(amount, 10), least(amount, 1000) FROM orders",
    "SELECT round(amount, 1), ceil(amount), floor(amount) FROM orders",
    "SELECT percentile_cont(0.5) WITHIN GROUP (ORDER BY amount) FROM orders",
    "SELECT mode() WITHIN GROUP (ORDER BY status) FROM orders",
    "SELECT stddev(amount), variance(amount) FROM orders",
    "SELECT count(DISTINCT customer_id) FROM orders",
    "SELECT DISTINCT status FROM orders",
    "SELECT DISTINCT ON (customer_id) customer_id, amount FROM orders ORDER BY customer_id, created_at DESC",
    "SELECT * FROM orders WHERE status IN ('open', 'paid')",
    "SELECT * FROM orders WHERE amount BETWEEN 10 AND 100",
    "SELECT * FROM customers WHERE name LIKE 'A%'",
    "SELECT * FROM customers WHERE email SIMILAR TO '%@example.(com|org)'",
    "SELECT * FROM orders o WHERE EXISTS (SELECT 1 FROM customers c WHERE c.id = o.customer_id)",
    "SELECT * FROM customers WHERE id NOT IN (SELECT customer_id FROM orders)",
    "SELECT c.*, o.cnt FROM customers c, LATERAL (SELECT count(*) AS cnt FROM orders WHERE customer_id = c.id) o",
    "SELECT status FROM orders UNION SELECT 'archived'",
    "SELECT id FROM orders INTERSECT SELECT customer_id FROM orders",
    "SELECT id FROM customers EXCEPT SELECT customer_id FROM orders",
    "SELECT upper(name), lower(email), length(name) FROM customers",
    "SELECT initcap(name), left(name, 3), right(email, 4) FROM customers",
    "SELECT concat(name, ' <', email, '>') FROM customers",
    "SELECT name || ' ' || email FROM customers",
    "SELECT trim(both ' ' from name), lpad(id::text, 5, '0') FROM customers",
    "SELECT substring(email from '@(.*)$') FROM customers",
    "SELECT position('@' in email) FROM customers",
    "SELECT array_length(string_to_array(name, ' '), 1) FROM customers",
    "SELECT unnest(ARRAY[1, 2, 3])",
    "SELECT regexp_split_to_table(name, ' ') FROM customers",
    "SELECT bool_and(amount > 0), bool_or(status = 'paid') FROM orders",
    "SELECT count(*) FILTER (WHERE status = 'paid') FROM orders",
    "SELECT customer_id, sum(amount) FROM orders GROUP BY ROLLUP (customer_id)",
    "SELECT status, customer_id, count(*) FROM orders GROUP BY GROUPING SETS ((status), (customer_id))",
    "SELECT * FROM orders TABLESAMPLE bernoulli(50)",
    "SELECT o.id, c.name FROM orders o LEFT JOIN customers c USING (id)",
    "SELECT * FROM orders o FULL JOIN customers c ON c.id = o.customer_id",
    "SELECT id, amount::numeric(10, 2), amount::text FROM orders",
    "SELECT to_timestamp(0), make_date(2024, 1, 1), current_date",
    "SELECT encode(sha256(email::bytea), 'hex') FROM customers",
    "SELECT width_bucket(amount, 0, 1000, 10), count(*) FROM orders GROUP BY 1",
};

TEST_F(HostileClosure, OrdinaryQueriesRunUnaskedWithCitextAndPgcryptoInstalled) {
  ASSERT_NO_FATAL_FAILURE(connectAs(false));
  owner->exec(R"SQL(
    CREATE TABLE customers (id int PRIMARY KEY, name text, email text);
    INSERT INTO customers VALUES (1, 'Ada Lovelace', 'ada@example.com'), (2, 'Alan Turing', 'alan@example.org');
    CREATE TABLE orders (id int PRIMARY KEY, customer_id int, amount numeric, status text, note text,
                         created_at timestamptz DEFAULT now());
    INSERT INTO orders (id, customer_id, amount, status)
      SELECT g, 1 + g % 2, g * 7.5, CASE WHEN g % 3 = 0 THEN 'paid' ELSE 'open' END FROM generate_series(1, 30) g;
    CREATE TABLE events (id int, payload jsonb);
    INSERT INTO events VALUES (1, '{"kind": "click", "tags": ["a", "b"], "meta": {"source": "web"}}');
    ANALYZE customers, orders, events;
  )SQL");
  const int total = int(std::size(kAnalystQueries));
  QStringList askedOpen;
  int unasked = 0;
  setLevel(2);
  for (const char* query : kAnalystQueries) {
    SCOPED_TRACE(query);
    const Outcome outcome = run(QString::fromUtf8(query), false, false);
    EXPECT_NE(outcome.kind.toStdString(), "error") << outcome.reply.left(300).toStdString();
    if (outcome.kind == u"ran") ++unasked;
    else askedOpen.append(QString::fromUtf8(query) + QStringLiteral(" → ") + outcome.got());
  }
  EXPECT_GE(unasked, total - 2) << "asked or refused where every table is auto:\n"
                                << askedOpen.join(u'\n').toStdString();
  // With a table no query reads denied, only what was asked for code above may be refused.
  setLevel(0);
  for (const char* query : kAnalystQueries) {
    SCOPED_TRACE(query);
    const Outcome outcome = run(QString::fromUtf8(query), false, false);
    if (outcome.kind != u"ran") {
      EXPECT_TRUE(std::any_of(askedOpen.cbegin(), askedOpen.cend(),
                              [&](const QString& line) { return line.startsWith(QString::fromUtf8(query) + u' '); }))
          << outcome.got().toStdString() << " " << outcome.reply.left(300).toStdString();
    }
  }
}

}  // namespace
}  // namespace Wendrift
