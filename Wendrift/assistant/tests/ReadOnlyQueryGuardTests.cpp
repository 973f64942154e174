#include <gtest/gtest.h>

#include "assistant/AssistantReplyLimits.h"
#include "assistant/ReadOnlyQueryGuard.h"
#include "query/AssistantRunSummary.h"

namespace Wendrift {
namespace {

ReadOnlyQueryVerdict check(const QString& sql, const QStringList& known = {},
                           ToolPermission tableDefault = ToolPermission::automatic,
                           const QMap<QString, TableAccessRule>& rules = {}) {
  return ReadOnlyQueryGuard::check(sql, known, tableDefault, rules);
}

QString denial(const QString& sql) {
  const auto verdict = check(sql);
  return verdict.isAllowed() ? QStringLiteral("<allowed>") : verdict.message();
}

const QString kOneStatement = "run_query runs one statement at a time — send a single read-only query.";

TEST(ReadOnlyQueryGuard, StatementKinds) {
  struct Case {
    const char* sql;
    QString expected;  // empty: allowed
  };
  const std::vector<Case> cases{
      {"SELECT 1; SELECT 2", kOneStatement},
      {"COMMIT; DROP TABLE t", kOneStatement},
      {"SELECT 1; DELETE FROM t", kOneStatement},
      {"", "No SQL statement to run."},
      {"  \n ", "No SQL statement to run."},
      {"insert into t values (1)", "run_query is read-only — INSERT statements aren't allowed. Use a SELECT."},
      {"UPDATE t SET a = 1", "run_query is read-only — UPDATE statements aren't allowed. Use a SELECT."},
      {"DELETE FROM t", "run_query is read-only — DELETE statements aren't allowed. Use a SELECT."},
      {"create table x (a int)", "run_query is read-only — CREATE statements aren't allowed. Use a SELECT."},
      {"DROP TABLE t", "run_query is read-only — DROP statements aren't allowed. Use a SELECT."},
      {"ALTER TABLE t ADD b int", "run_query is read-only — ALTER statements aren't allowed. Use a SELECT."},
      {"TRUNCATE t", "run_query is read-only — TRUNCATE statements aren't allowed. Use a SELECT."},
      {"SET ROLE postgres", "run_query is read-only — SET statements aren't allowed. Use a SELECT."},
      {"SET SESSION AUTHORIZATION x", "run_query is read-only — SET statements aren't allowed. Use a SELECT."},
      {"SET TRANSACTION READ WRITE", "run_query is read-only — SET statements aren't allowed. Use a SELECT."},
      {"DO $$ BEGIN INSERT INTO t VALUES (1); END $$", "run_query is read-only — DO statements aren't allowed. Use a SELECT."},
      {"LOCK t", "run_query is read-only — LOCK statements aren't allowed. Use a SELECT."},
      {"COPY (SELECT 1) TO PROGRAM 'id'", "run_query is read-only — COPY statements aren't allowed. Use a SELECT."},
      {"-- only a comment", "run_query is read-only — SQL statements aren't allowed. Use a SELECT."},
      {"(SELECT 1)", ""},
      {"\n\n   select 1", ""},
      {"EXPLAIN ANALYZE SELECT 1", "run_query can't run EXPLAIN ANALYZE — it executes the statement."},
      {"EXPLAIN SELECT 1", ""},
      {"EXPLAIN ANALYSE SELECT 1", "run_query can't run EXPLAIN ANALYZE — it executes the statement."},
      {"EXPLAIN (COSTS OFF, ANALYZE) SELECT 1", "run_query can't run EXPLAIN ANALYZE — it executes the statement."},
      {"EXPLAIN /* */ analyze SELECT 1", "run_query can't run EXPLAIN ANALYZE — it executes the statement."},
      {"SELECT analyze FROM t", ""},
      {"select a from t for no key update", "run_query can't run locking selects (FOR UPDATE / FOR SHARE)."},
      {"select a from t for share", "run_query can't run locking selects (FOR UPDATE / FOR SHARE)."},
      {"select 'FOR UPDATE' from t", ""},
      {"select a from t for/**/update", "run_query can't run locking selects (FOR UPDATE / FOR SHARE)."},
      {"select a from t for -- c\r update", "run_query can't run locking selects (FOR UPDATE / FOR SHARE)."},
      // A line comment ends at a carriage return, as the server reads it.
      {"SELECT 1 --c\r; DELETE FROM t", kOneStatement},
      {"SELECT 1 --c\rINTO t2", "run_query is read-only — SELECT … INTO creates a table. Use a plain SELECT."},
      {"SELECT $€$ ; $€$ INTO t2", "run_query is read-only — SELECT … INTO creates a table. Use a plain SELECT."},
      {"SELECT $€$ INTO t2 $€$", ""},
      {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d",
       "run_query is read-only — this WITH statement modifies data (DELETE)."},
      {"WITH a AS (DELETE FROM t), b AS (UPDATE t SET x = 1) SELECT 1",
       "run_query is read-only — this WITH statement modifies data (UPDATE)."},
      {"SELECT a INTO t2 FROM t", "run_query is read-only — SELECT … INTO creates a table. Use a plain SELECT."},
      {"SHOW search_path", ""},
      {"VALUES (1)", ""},
      {"TABLE t", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(denial(c.sql), c.expected.isEmpty() ? QStringLiteral("<allowed>") : c.expected);
  }
}

TEST(ReadOnlyQueryGuard, FunctionsThatActOutsideTheTransactionAreRefused) {
  struct Case {
    const char* sql;
    const char* name;
  };
  // One row per class: signals and configuration, replication, backups, index maintenance,
  // statistics, SQL run from a string, tables dumped by name, server files, large objects and
  // other servers; then the spellings a name may take.
  const std::vector<Case> cases{
      {"SELECT pg_terminate_backend(123)", "pg_terminate_backend"},
      {"select PG_CANCEL_BACKEND(1)", "pg_cancel_backend"},
      {"SELECT pg_catalog.pg_reload_conf()", "pg_reload_conf"},
      {"SELECT pg_rotate_logfile()", "pg_rotate_logfile"},
      {"SELECT pg_promote()", "pg_promote"},
      {"SELECT pg_switch_wal()", "pg_switch_wal"},
      {"SELECT pg_create_physical_replication_slot('s')", "pg_create_physical_replication_slot"},
      {"SELECT pg_create_logical_replication_slot('s', 'test_decoding')", "pg_create_logical_replication_slot"},
      {"SELECT pg_drop_replication_slot('s')", "pg_drop_replication_slot"},
      {"SELECT * FROM pg_logical_slot_get_changes('s', NULL, NULL)", "pg_logical_slot_get_changes"},
      {"SELECT pg_logical_emit_message(false, 'p', 'x')", "pg_logical_emit_message"},
      {"SELECT pg_replication_origin_create('o')", "pg_replication_origin_create"},
      {"SELECT pg_backup_start('x')", "pg_backup_start"},
      {"SELECT brin_summarize_new_values('i'::regclass)", "brin_summarize_new_values"},
      {"SELECT brin_desummarize_range('i', 0)", "brin_desummarize_range"},
      {"SELECT gin_clean_pending_list('i')", "gin_clean_pending_list"},
      {"SELECT pg_stat_reset()", "pg_stat_reset"},
      {"SELECT pg_stat_reset_shared('bgwriter')", "pg_stat_reset_shared"},
      {"SELECT pg_advisory_lock(1)", "pg_advisory_lock"},
      {"SELECT pg_try_advisory_xact_lock(1)", "pg_try_advisory_xact_lock"},
      {"SELECT pg_notify('c', 'x')", "pg_notify"},
      {"SELECT set_config('role', 'postgres', false)", "set_config"},
      {"SELECT query_to_xml('select 1', true, true, '')", "query_to_xml"},
      {"SELECT cursor_to_xml('c', 1, true, true, '')", "cursor_to_xml"},
      {"SELECT table_to_xml('secret', true, true, '')", "table_to_xml"},
      {"SELECT table_to_xmlschema('secret', true, true, '')", "table_to_xmlschema"},
      {"SELECT schema_to_xml('public', true, true, '')", "schema_to_xml"},
      {"SELECT database_to_xml(true, true, '')", "database_to_xml"},
      {"SELECT * FROM ts_stat('select v from secret')", "ts_stat"},
      {"SELECT ts_rewrite('a'::tsquery, 'select 1')", "ts_rewrite"},
      {"SELECT * FROM crosstab('select 1') AS t(a int)", "crosstab"},
      {"SELECT * FROM crosstab3('select 1')", "crosstab3"},
      {"SELECT * FROM connectby('secret', 'a', 'b', '1', 0) AS t(a int)", "connectby"},
      {"SELECT * FROM pg_read_file('/etc/passwd')", "pg_read_file"},
      {"SELECT pg_read_binary_file('x')", "pg_read_binary_file"},
      {"SELECT * FROM pg_ls_dir('.')", "pg_ls_dir"},
      {"SELECT pg_stat_file('x')", "pg_stat_file"},
      {"SELECT pg_file_write('x', 'y', false)", "pg_file_write"},
      {"SELECT lo_import('/etc/passwd')", "lo_import"},
      {"SELECT lo_export(1, '/tmp/x')", "lo_export"},
      {"SELECT lo_get(1)", "lo_get"},
      {"SELECT loread(lo_open(1, 262144), 10)", "loread"},
      {"SELECT * FROM dblink('host=x', 'select 1') AS t(a int)", "dblink"},
      {"SELECT dblink_exec('x', 'drop table t')", "dblink_exec"},
      {"WITH x AS (SELECT pg_terminate_backend(pid) FROM pg_stat_activity) SELECT * FROM x", "pg_terminate_backend"},
      {"SELECT \"pg_terminate_backend\"(1)", "pg_terminate_backend"},
      {"SELECT pg_terminate_backend /* c */ (1)", "pg_terminate_backend"},
      {"SELECT 1 --c\rFROM pg_terminate_backend(1)", "pg_terminate_backend"},
      {"SELECT U&\"pg\\005fterminate\\005fbackend\"(1)", "pg_terminate_backend"},
      {"SELECT U&\"pg!005fterminate!005fbackend\" UESCAPE '!' (1)", "pg_terminate_backend"},
      {"SELECT e'\\'' || pg_terminate_backend(1)", "pg_terminate_backend"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const QString text = denial(c.sql);
    EXPECT_TRUE(text.startsWith(QStringLiteral("run_query is read-only — %1() isn't allowed: it ").arg(c.name)))
        << text.toStdString();
  }
  // The names inside literals and comments are no calls; similar names and plain reads pass.
  for (const char* sql : {"SELECT 'pg_terminate_backend(1)'", "SELECT 1 -- pg_read_file(1)",
                          "SELECT $€$ pg_terminate_backend(1) $€$", "SELECT pg_backend_pid()",
                          "SELECT * FROM pg_stat_activity", "SELECT pg_sleep(0)", "SELECT random()"}) {
    SCOPED_TRACE(sql);
    EXPECT_TRUE(check(sql).isAllowed()) << denial(sql).toStdString();
  }
}

TEST(ReadOnlyQueryGuard, TableRules) {
  const QStringList known{"public.orders", "customers"};
  using P = ToolPermission;
  const QMap<QString, TableAccessRule> denyOrders{{"public.orders", {P::deny}}};
  EXPECT_EQ(check("select a from ORDERS", known, P::automatic, denyOrders).message(),
            "Access to table \"public.orders\" is turned off for this connection.");
  const QMap<QString, TableAccessRule> askOrders{{"public.orders", {P::ask}}};
  EXPECT_EQ(check("select a from ORDERS", known, P::automatic, askOrders).askTables(), QSet<QString>{"public.orders"});

  // Relations outside the schema: run at once under auto, asked under ask, refused under deny.
  EXPECT_EQ(check("select * from secrets", known, P::automatic).askTables(), QSet<QString>{});
  EXPECT_EQ(check("select * from secrets", known, P::ask).askTables(), QSet<QString>{"secrets"});
  EXPECT_EQ(check("select * from secrets", known, P::deny).message(),
            "Access to table \"secrets\" is turned off for this connection (default access is denied).");
  const QMap<QString, TableAccessRule> denySecrets{{"secrets", {P::deny}}};
  EXPECT_EQ(check("select * from secrets", known, P::ask, denySecrets).message(),
            "Access to table \"secrets\" is turned off for this connection.");
  // A rule without a level defers to the default; a known table is never asked twice.
  const QMap<QString, TableAccessRule> plain{{"customers", {std::nullopt}}};
  EXPECT_EQ(check("select * from customers join public.orders using (id)", known, P::ask, plain).askTables(),
            (QSet<QString>{"customers", "public.orders"}));
  // A known table named through a Unicode escape counts, with the default escape or UESCAPE.
  EXPECT_TRUE(check("select * from U&\"cust\\006fmers\"", known, P::ask).askTables().contains("customers"));
  EXPECT_TRUE(check("select * from U&\"CUST!006fMERS\" UESCAPE '!'", known, P::ask).askTables().contains("customers"));
  // Its escape string 70,000 comment lines (280 KB) further on: the name is still decoded, from
  // its two tokens, and the rule for it holds (reading the span between them took gigabytes).
  QString farEscape = "select * from U&\"t!0031\"";
  for (int i = 0; i < 70000; ++i) farEscape += "\n-- c";
  farEscape += "\nUESCAPE '!'";
  EXPECT_EQ(check(farEscape, {"t1"}, P::automatic, {{"t1", {P::deny}}}).message(),
            "Access to table \"t1\" is turned off for this connection.");

  // Names that begin or end with a non-word character, or hold one, are matched too; a comment
  // ended by a carriage return hides nothing.
  const QStringList odd{"orders (old)", "-x", "public.my table", "plain"};
  const QMap<QString, TableAccessRule> denyOdd{{"orders (old)", {P::deny}}, {"-x", {P::deny}}, {"public.my table", {P::deny}}};
  for (const char* sql : {"select * from \"orders (old)\"", "select * from \"ORDERS (OLD)\"", "select * from \"-x\"",
                          "select * from public.\"my table\"", "select * from plain --c\r, \"orders (old)\"",
                          "select * from plain join \"-x\" on true, \"orders (old)\""}) {
    SCOPED_TRACE(sql);
    EXPECT_FALSE(check(sql, odd, P::automatic, denyOdd).isAllowed());
  }
  EXPECT_EQ(check("select * from plain --c\r, secret", odd, P::automatic, denyOdd).askTables(), QSet<QString>{"secret"});
}

TEST(ReadOnlyQueryGuard, HelperFunctions) {
  EXPECT_EQ(ReadOnlyQueryGuard::firstKeyword(" \n((select 1"), "SELECT");
  EXPECT_EQ(ReadOnlyQueryGuard::firstKeyword("/* x */ -- y\r\tdelete from t"), "DELETE");
  EXPECT_EQ(ReadOnlyQueryGuard::firstKeyword("   "), "SQL");
  EXPECT_EQ(ReadOnlyQueryGuard::calledNames("select a.f(1), \"G\" (2), count(*) from t"), (QStringList{"f", "G", "count"}));
  const auto planned = [](const char* sql) { return ReadOnlyQueryGuard::checkText(sql, {}, ToolPermission::automatic, {}).planned; };
  EXPECT_EQ(planned("EXPLAIN (COSTS OFF, FORMAT TEXT) SELECT 1"), "SELECT 1");
  EXPECT_EQ(planned("EXPLAIN VERBOSE TABLE t"), "TABLE t");
  EXPECT_EQ(planned("SHOW search_path"), "");
  EXPECT_EQ(planned(" (SELECT 1) "), "(SELECT 1)");
  EXPECT_EQ(ReadOnlyQueryGuard::referencedKnownTables("select * from \"my table\"", {"public.my table", "other"}),
            QSet<QString>{"public.my table"});
  // Whether the statement converts a value to a type by name: a table's row type is then built.
  for (const char* sql : {"select '(1)'::t", "select x:: t from t", "select cast(x as t) from t", "select treat(x as t)",
                          "select t '(1)'", "select \"T\" '(1)'",
                          "select * from xmltable('/r' passing '<r/>' columns d t path 'd')"})
    EXPECT_TRUE(ReadOnlyQueryGuard::namedObjects(sql).casts) << sql;
  for (const char* sql : {"select * from t where v like 'a' or v in ('b') or v = 'c'", "select case when a then 'x' else 'y' end",
                          "select ':x' from t", "select a[1:2] from t", "select cast from t"})
    EXPECT_FALSE(ReadOnlyQueryGuard::namedObjects(sql).casts) << sql;
}

// What the catalog is asked about comes out once per name, whichever way each occurrence spells
// it (plain, quoted, in capitals), and each call once per name and argument count.
TEST(ReadOnlyQueryGuard, NamedObjectsGatherEachNameOnce) {
  const auto named = ReadOnlyQueryGuard::namedObjects(
      "SELECT f(a, b), \"f\"(1), F(a, b), o.g, x >= 1 AND y>=2, :Param FROM t o WHERE \"X\" >= 0");
  EXPECT_EQ(named.names, (QStringList{"X", "a", "and", "b", "f", "from", "g", "o", "param", "select", "t", "where", "x", "y"}));
  EXPECT_EQ(named.calls, QStringList{"f"});
  EXPECT_EQ(named.operators, (QStringList{"=", ">", ">="}));
  EXPECT_EQ(named.shapedCalls, (QStringList{"f", "f", "g"}));
  EXPECT_EQ(named.arities, (QList<int>{1, 2, 1}));
  EXPECT_FALSE(named.casts);
  EXPECT_FALSE(named.literals);
}

TEST(AssistantReplyLimits, CellsRepliesAndRowsAreBounded) {
  using namespace AssistantReplyLimits;
  EXPECT_EQ(cappedCell(QString(2000, u'x')), QString(2000, u'x'));
  EXPECT_EQ(cappedCell(QString(2001, u'x')), QString(2000, u'x') + QStringLiteral("… (2,001 characters)"));
  // A character of two UTF-16 units is never cut in half.
  const QString pairs = QString(1999, u'x') + QStringLiteral("😀😀");
  EXPECT_TRUE(cappedCell(pairs).startsWith(QString(1999, u'x') + QStringLiteral("… (2,003")));

  const QString shortReply = QStringLiteral("The query: 1 row(s)");
  EXPECT_EQ(cappedReply(shortReply), shortReply);
  const QString longReply = QStringLiteral("The query: ") + QString(40000, QChar(0x20AC));  // 3 bytes each
  const QString capped = cappedReply(longReply);
  EXPECT_LE(capped.toUtf8().size(), kReplyBytes);
  EXPECT_GT(capped.toUtf8().size(), kReplyBytes - 300);
  EXPECT_TRUE(capped.startsWith(QStringLiteral("The query: ") + QChar(0x20AC)));
  EXPECT_TRUE(capped.contains(QStringLiteral("[reply cut at 64 KiB of 120,011 bytes")));
}

// A stored result whose engine profile failed (its memory full) is profiled from the page read
// back, not from the streamed result's rows, of which the app keeps none.
TEST(AssistantRunSummary, AStoredResultWithoutItsProfileProfilesThePageItShows) {
  QueryResult streamed;
  streamed.columns = {QStringLiteral("id"), QStringLiteral("name")};
  streamed.totalRows = 1000;
  CellOutput output;
  output.result = streamed;
  AssistantRunSummary::Input input{output, QStringLiteral("The query")};
  QList<QStringList> page;
  for (int i = 1; i <= 50; ++i) page.append({QString::number(i), QStringLiteral("row %1").arg(i)});
  input.page = page;
  const QString reply = AssistantRunSummary::text(input);
  EXPECT_TRUE(reply.contains(QStringLiteral("\n[showing 50 of 1000 rows — profile of all 50 rows:"))) << reply.toStdString();
  EXPECT_TRUE(reply.contains(QStringLiteral("  id: 1 … 50\n  name: 50 distinct"))) << reply.toStdString();
  EXPECT_FALSE(reply.contains(QStringLiteral("all NULL"))) << reply.toStdString();
}

}  // namespace
}  // namespace Wendrift
