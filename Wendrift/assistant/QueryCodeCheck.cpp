#include "assistant/QueryCodeCheck.h"

#include <QUuid>

#include <algorithm>
#include <vector>

#include "database/DatabaseSession.h"

namespace Wendrift {

namespace {

// One round trip over the catalog's indexes. The seeds are what the statement names, each name
// in every schema of the search path (and in the schemas it names); the recursive part follows
// what reading or casting them reaches. Operators count by the names the statement spells and
// the ones the server supplies itself (IN, BETWEEN, LIKE, CASE); an operator added over built-in
// types wherever it stands, one over another type when that type is reached. Casts added over
// built-in types may apply anywhere; others when their type is reached. A type's input and output
// functions are found through the type's dependency on them (an index), not by reading every
// type: in a database of 10,000 tables that read took 70–100 ms.
const char* const kCodeQuery = R"SQL(WITH RECURSIVE
nsp AS (
  SELECT n.oid FROM pg_catalog.pg_namespace n
   WHERE n.nspname = ANY (pg_catalog.current_schemas(true)) OR n.nspname = ANY ($1::pg_catalog.name[])),
ops AS (
  SELECT pg_catalog.unnest($3::pg_catalog.name[]) AS name
  UNION SELECT pg_catalog.unnest('{=,<>,<,>,<=,>=,~~,~~*,!~~,!~~*}'::pg_catalog.name[])),
reach(kind, id) AS (
  SELECT 'c'::text, c.oid FROM pg_catalog.pg_class c
   WHERE c.relname = ANY ($1::pg_catalog.name[]) AND c.relnamespace IN (SELECT oid FROM nsp)
  UNION
  SELECT 't', t.oid FROM pg_catalog.pg_type t
   WHERE t.typname = ANY ($1::pg_catalog.name[]) AND t.typnamespace IN (SELECT oid FROM nsp)
  UNION
  SELECT 'f', p.oid FROM pg_catalog.pg_proc p
   WHERE p.pronamespace IN (SELECT oid FROM nsp)
     AND (p.proname = ANY ($2::pg_catalog.name[]) OR (p.pronargs = 1 AND p.proname = ANY ($1::pg_catalog.name[])))
  UNION
  SELECT 'o', o.oid FROM pg_catalog.pg_operator o
   WHERE o.oid >= 16384 AND o.oprname IN (SELECT name FROM ops) AND o.oprnamespace IN (SELECT oid FROM nsp)
     AND o.oprleft < 16384 AND o.oprright < 16384
  UNION
  SELECT 'f', k.castfunc FROM pg_catalog.pg_cast k
   WHERE k.oid >= 16384 AND k.castfunc <> 0 AND k.castsource < 16384 AND k.casttarget < 16384
  UNION
  SELECT e.kind, e.id FROM reach r CROSS JOIN LATERAL (
    SELECT %KIND% AS kind,
           d.refobjid AS id
      FROM pg_catalog.pg_rewrite w
      JOIN pg_catalog.pg_depend d ON d.classid = 'pg_catalog.pg_rewrite'::pg_catalog.regclass AND d.objid = w.oid
     WHERE r.kind = 'c' AND w.ev_class = r.id AND w.ev_type = '1'
    UNION ALL
    SELECT %KIND%,
           d.refobjid
      FROM pg_catalog.pg_policy p
      JOIN pg_catalog.pg_depend d ON d.classid = 'pg_catalog.pg_policy'::pg_catalog.regclass AND d.objid = p.oid
     WHERE r.kind = 'c' AND p.polrelid = r.id AND p.polcmd IN ('r', '*')
    UNION ALL
    SELECT 't', a.atttypid FROM pg_catalog.pg_attribute a
     WHERE r.kind = 'c' AND a.attrelid = r.id AND a.attnum > 0 AND NOT a.attisdropped
    UNION ALL
    SELECT 't', t.typbasetype FROM pg_catalog.pg_type t WHERE r.kind = 't' AND t.oid = r.id AND t.typbasetype <> 0
    UNION ALL
    SELECT 't', t.typelem FROM pg_catalog.pg_type t WHERE r.kind = 't' AND t.oid = r.id AND t.typelem <> 0
    UNION ALL
    SELECT 'c', t.typrelid FROM pg_catalog.pg_type t WHERE r.kind = 't' AND t.oid = r.id AND t.typrelid <> 0
    UNION ALL
    SELECT %KIND%,
           d.refobjid
      FROM pg_catalog.pg_constraint k
      JOIN pg_catalog.pg_depend d ON d.classid = 'pg_catalog.pg_constraint'::pg_catalog.regclass AND d.objid = k.oid
     WHERE r.kind = 't' AND k.contypid = r.id
    UNION ALL
    SELECT 'f', k.castfunc FROM pg_catalog.pg_cast k
     WHERE r.kind = 't' AND k.oid >= 16384 AND k.castfunc <> 0 AND k.casttarget = r.id
    UNION ALL
    SELECT 'o', o.oid FROM pg_catalog.pg_operator o
     WHERE r.kind = 't' AND o.oid >= 16384 AND (o.oprleft = r.id OR o.oprright = r.id)
       AND o.oprname IN (SELECT name FROM ops)
    UNION ALL
    SELECT 'f', f.id FROM pg_catalog.pg_operator o
     CROSS JOIN LATERAL (VALUES (o.oprcode::pg_catalog.oid), (o.oprrest::pg_catalog.oid), (o.oprjoin::pg_catalog.oid)) f(id)
     WHERE r.kind = 'o' AND o.oid = r.id AND f.id <> 0
  ) e WHERE e.kind IS NOT NULL)
SELECT DISTINCT n.nspname::text, p.proname::text
  FROM reach r
  JOIN pg_catalog.pg_proc p ON p.oid = r.id
  JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace
 WHERE r.kind = 'f' AND p.oid >= 16384
   AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_depend d
                     JOIN pg_catalog.pg_type t ON t.oid = d.objid
                    WHERE d.refclassid = 'pg_catalog.pg_proc'::pg_catalog.regclass AND d.refobjid = p.oid
                      AND d.classid = 'pg_catalog.pg_type'::pg_catalog.regclass
                      AND p.oid IN (t.typinput::pg_catalog.oid, t.typoutput::pg_catalog.oid, t.typreceive::pg_catalog.oid,
                                    t.typsend::pg_catalog.oid, t.typmodin::pg_catalog.oid, t.typmodout::pg_catalog.oid,
                                    t.typanalyze::pg_catalog.oid))
 ORDER BY 1, 2)SQL";

// What a dependency reaches, by the catalog it lives in; other catalogs reach nothing here.
const char* const kReachedKind = "CASE d.refclassid WHEN 'pg_catalog.pg_class'::pg_catalog.regclass THEN 'c' "
                                 "WHEN 'pg_catalog.pg_type'::pg_catalog.regclass THEN 't' "
                                 "WHEN 'pg_catalog.pg_proc'::pg_catalog.regclass THEN 'f' "
                                 "WHEN 'pg_catalog.pg_operator'::pg_catalog.regclass THEN 'o' END";

// Whether the session may run an anonymous plpgsql block (QueryPlanCheck bounds the plan's reply
// with one), and just-in-time compilation off for the transaction, its setting kept to go back
// to; servers without the setting keep none.
const char* const kBeforeCodeQuery =
    "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_language l WHERE l.lanname = 'plpgsql' "
    "AND pg_catalog.has_language_privilege(l.oid, 'USAGE')), "
    "CASE WHEN pg_catalog.current_setting('jit', true) IS NOT NULL THEN "
    "pg_catalog.set_config('wendrift.road_jit', pg_catalog.current_setting('jit', true), true) END, "
    "CASE WHEN pg_catalog.current_setting('jit', true) IS NOT NULL THEN pg_catalog.set_config('jit', 'off', true) END";
// On a session that keeps the catalog queries prepared, also their one generic plan from the first
// run on: planning them costs about 4 ms, a run of the generic plan well under one (the server
// would otherwise plan anew for the first five runs).
const char* const kGenericPlans =
    ", CASE WHEN pg_catalog.current_setting('plan_cache_mode', true) IS NOT NULL THEN "
    "pg_catalog.set_config('wendrift.road_plans', pg_catalog.current_setting('plan_cache_mode', true), true) END, "
    "CASE WHEN pg_catalog.current_setting('plan_cache_mode', true) IS NOT NULL THEN "
    "pg_catalog.set_config('plan_cache_mode', 'force_generic_plan', true) END";
const char* const kAfterCodeQuery =
    "SELECT CASE WHEN pg_catalog.current_setting('wendrift.road_jit', true) <> '' THEN "
    "pg_catalog.set_config('jit', pg_catalog.current_setting('wendrift.road_jit', true), true) END, "
    "CASE WHEN pg_catalog.current_setting('wendrift.road_plans', true) <> '' THEN "
    "pg_catalog.set_config('plan_cache_mode', pg_catalog.current_setting('wendrift.road_plans', true), true) END";

// The name a catalog query is kept prepared under: this process's own, so that no statement a
// connection's setup SQL prepares can be taken for it.
QString keptName(const QString& purpose) {
  static const QString suffix = QUuid::createUuid().toString(QUuid::Id128).left(12);
  return QStringLiteral("wendrift_road_") + purpose + u'_' + suffix;
}

ReadOnlyQueryVerdict refusedCode(const QString& message) {
  return ReadOnlyQueryVerdict{ReadOnlyQueryVerdict::Denied{message}};
}

}  // namespace

QString QueryCodeCheck::key(const Code& code) { return code.schema + u'.' + code.name + QStringLiteral("()"); }

QString QueryCodeCheck::catalogQuery() {
  static const QString query = QString::fromUtf8(kCodeQuery).replace(QStringLiteral("%KIND%"), QString::fromUtf8(kReachedKind));
  return query;
}

QueryCodeCheck::Judgement QueryCodeCheck::decide(const QList<Code>& reached, const QueryPlanCheck::Rules& rules,
                                                 const QSet<QString>& textAsks) {
  Judgement out{ReadOnlyQueryVerdict{ReadOnlyQueryVerdict::Allowed{textAsks}}, {}, false, {}};
  if (reached.isEmpty()) return out;
  QStringList keys;
  for (const Code& code : reached) keys.append(key(code));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (QueryPlanCheck::anyTableDenied(rules))
    return {refusedCode(QStringLiteral("run_query can't run ") + keys.first() +
                        QStringLiteral(" on this connection — it is ") + QString::fromUtf8(kCodeWarning) +
                        QStringLiteral(", and access to some tables is turned off.")),
            {},
            false,
            {}};
  QSet<QString> asks = textAsks;
  for (const QString& name : std::as_const(keys)) {
    const ToolPermission level = ReadOnlyQueryGuard::levelOf(name, ToolPermission::ask, rules.tableRules);
    if (level == ToolPermission::deny)
      return {refusedCode(QStringLiteral("run_query can't run ") + name +
                          QStringLiteral(" — it is turned off for this connection.")),
              {},
              false,
              {}};
    if (level == ToolPermission::ask) {
      asks.insert(name);
      out.codeAsks.insert(name);
    }
  }
  out.verdict = ReadOnlyQueryVerdict{ReadOnlyQueryVerdict::Allowed{asks}};
  return out;
}

WendriftKit::Task<QueryCodeCheck::Judgement> QueryCodeCheck::check(DatabaseSession& session,
                                                                   ReadOnlyQueryGuard::NamedObjects named,
                                                                   QueryPlanCheck::Rules rules, QSet<QString> textAsks) {
  std::vector<SQLValue> binds;
  binds.push_back(SQLValue::text(QueryPlanCheck::arrayLiteral(named.names)));
  binds.push_back(SQLValue::text(QueryPlanCheck::arrayLiteral(named.calls)));
  binds.push_back(SQLValue::text(QueryPlanCheck::arrayLiteral(named.operators)));
  // One round trip: the catalog query and the facts the plan check needs about the names spelled,
  // between the statements that switch just-in-time compilation off for them and back (their
  // estimate is high, their run short, and compiling them would cost more than the whole check),
  // the first also with whether the plan's reply can be bounded on the server.
  QList<DatabaseSession::OwnStatement> statements;
  QString before = QString::fromUtf8(kBeforeCodeQuery);
  if (session.keepsStatements()) before += QString::fromUtf8(kGenericPlans);
  statements.append({before, {}});
  static const QString codeName = keptName(QStringLiteral("code"));
  static const QString factsName = keptName(QStringLiteral("facts"));
  statements.append({catalogQuery(), std::move(binds), codeName});
  QStringList spelled = named.names + named.calls;
  spelled.removeDuplicates();
  statements.append({QueryPlanCheck::namedFactsQuery(), {SQLValue::text(QueryPlanCheck::arrayLiteral(spelled))},
                     factsName});
  statements.append({QString::fromUtf8(kAfterCodeQuery), {}});
  const QList<QueryResult> answers = co_await session.runTogether(std::move(statements));
  QList<Code> reached;
  if (answers.size() > 1)
    for (const QStringList& row : answers[1].rows)
      if (row.size() >= 2) reached.append({row[0], row[1]});
  Judgement out = decide(reached, rules, textAsks);
  out.plansBounded = !answers.isEmpty() && !answers[0].rows.isEmpty() && answers[0].rows[0].value(0) == u"t";
  if (answers.size() > 2) {
    out.facts = QueryPlanCheck::parseCatalog(answers[2].rows);
    out.facts.coveredNames = QSet<QString>(spelled.cbegin(), spelled.cend());
  }
  co_return out;
}

}  // namespace Wendrift
