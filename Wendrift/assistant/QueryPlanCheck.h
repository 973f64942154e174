#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include <WendriftKit/Task.h>

#include "assistant/ReadOnlyQueryGuard.h"
#include "database/DatabaseSession.h"
#include "records/ConnectionPermissions.h"

namespace Wendrift {

// The second filter of the assistant's query road: what the server will really read. The
// statement that passed the text guard is planned, never run, with EXPLAIN (VERBOSE, FORMAT JSON)
// inside the run's own read-only transaction; every relation a plan node scans (views expanded
// to their base tables, inheritance and partition children, the tables of inlined SQL functions)
// and every function the plan calls is checked against the server's catalog and the connection's
// rules:
// - a function refused by name, or a volatile function of the server's own catalog that is not
//   known to be free of effects (QueryFunctionRules), refuses;
// - where any rule restricts: a function outside the built-in catalog (it may read any table)
//   refuses when any table is denied and otherwise asks under the name "schema.function()"; a
//   relation takes the level of the table the user knows it by (a partition its partitioned
//   root's, besides any rule of its own), one outside the schema the level of relations outside
//   it; pg_statistic (behind pg_stats) counts as reading every known table.
// Threads: main thread (the session's statements hop to its own executor).
namespace QueryPlanCheck {

struct Relation {
  QString schema;
  QString name;
  bool operator==(const Relation&) const = default;
};

struct Function {
  QString schema;  // empty when the plan names it unqualified (found by the search path)
  QString name;
  bool operator==(const Function&) const = default;
};

// What a plan reads and calls, in plan order without repeats.
struct PlanReading {
  QList<Relation> relations;
  QList<Function> functions;
  // Whether the text was a plan at all.
  bool read = false;
};
// Reads EXPLAIN (FORMAT JSON) output; text that is no plan reads as nothing, not `read`.
PlanReading readPlan(const QByteArray& explainJSON);
// The refusal of a statement whose explanation is no plan: the server prepares any one statement,
// and one that is not a query (DO, CALL, COPY, LOAD) explains as no plan of nodes to judge.
inline constexpr const char* kNoPlanRefusal =
    "run_query can't check this statement — the server gives no query plan for it. Use a SELECT.";

// The server's answers about a plan's names.
struct Catalog {
  struct Entry {
    QString schema;
    QString name;
    bool builtIn = false;  // PostgreSQL's own (object id below 16384)
    bool isVolatile = false;
    QString arguments;  // the argument types, as "schema.function(arguments)" names them
  };
  QStringList searchPath;     // current_schemas(true)
  QList<Entry> functions;     // every function of each called name, in any schema
  QHash<QString, Relation> partitionRoots;  // "schema\x1fname" of a partition → its root
  // The names whose functions and partitions, in every schema, are all above: a plan that
  // calls and reads only these needs no further look-up.
  QSet<QString> coveredNames;
  // The functions outside the built-in catalog that the catalog's check of the code reached
  // ("schema.function(arguments)"), which decided them, when it ran: a candidate of a called
  // name that it did not reach is one the server does not call for the statement while a
  // built-in function of the name is there to take the call.
  std::optional<QSet<QString>> judgedCode;
};

// The road's own statements run with only the catalog on the search path, so that no operator or
// function of another schema (an owner's public.>=(oid, integer) is an exact match, wherever the
// path puts it) can stand in for the catalog's; the statement itself keeps the session's path.
// `enterOwnPath` keeps the session's path and its schemas (current_schemas(true)) in the
// transaction's settings and switches to the catalog alone; `leaveOwnPath` switches back. Both
// are transaction-local: a rollback to a savepoint taken before them undoes them too.
DatabaseSession::OwnStatement enterOwnPath();
DatabaseSession::OwnStatement leaveOwnPath();
// `statements` between the two.
QList<DatabaseSession::OwnStatement> onOwnPath(QList<DatabaseSession::OwnStatement> statements);
// The schemas of the session's own search path, as an expression over what enterOwnPath kept:
// the road's catalog queries judge names as the statement will resolve them, not as the road's
// own path would.
inline constexpr const char* kSessionSchemas =
    "pg_catalog.current_setting('wendrift.road_schemas')::pg_catalog.name[]";
// `query` with every current_schemas(true) read from the session's path kept by enterOwnPath.
QString onSessionSchemas(QString query);

// The catalog's answers for names a statement spells, asked before the plan (QueryCodeCheck
// sends it with its own query): one bound array of names; rows for parseCatalog.
QString namedFactsQuery();
Catalog parseCatalog(const QList<QStringList>& rows);

struct Rules {
  QStringList knownTables;
  ToolPermission tableDefault = ToolPermission::ask;
  QMap<QString, TableAccessRule> tableRules;
};

// The name the user knows a plan relation by: bare for the public schema (as the schema list
// names tables) and for the system catalog, "schema.name" elsewhere.
QString userName(const Relation& relation);

// The verdict over one plan, the asks of the text pass carried along. Pure.
ReadOnlyQueryVerdict decide(const PlanReading& plan, const Catalog& catalog, const Rules& rules,
                            const QSet<QString>& textAsks);

// True when the default denies tables or a rule denies one (rules of functions, "schema.f()",
// do not count).
bool anyTableDenied(const Rules& rules);

// A text array literal of the items, each element double-quoted with its quotes and backslashes
// escaped, so that any name arrives whole as a bound parameter.
QString arrayLiteral(const QStringList& items);

// The SQL that plans a statement, its plan the reply (PlanReply::whole).
QString explainStatement(const QString& planned);

// How the plan comes back. A plan prints the values the planner worked out, so that one of
// SELECT repeat('x', 500000000) is as long as the value. Bounded, the statement is prepared and
// planned inside an anonymous plpgsql block, and the plan comes back only when it is at most
// kPlanBytes long; else only its length does. Without plpgsql the plan could only come back
// whole, however long (a 150 MB folded value cost the app over a gigabyte to read): on such a
// session no plan is read and the statement is refused (kUnboundedPlanRefusal).
enum class PlanReply { bounded, whole };
inline constexpr const char* kUnboundedPlanRefusal =
    "run_query can't check queries on this connection — its login may not run PL/pgSQL, which the check needs to "
    "read a query's plan within a bound. Ask the database's owner to grant USAGE on LANGUAGE plpgsql to this "
    "login.";
inline constexpr std::int64_t kPlanBytes = std::int64_t(8) << 20;
// The block that plans the prepared statement `prepared`, deallocates it and leaves the plan (or
// the mark of an oversized one) in the transaction's setting wendrift.road_plan.
QString boundedPlanBlock(const QString& prepared);
// The length of the plan a bounded reply left on the server; none for a plan itself.
std::optional<std::int64_t> oversizedPlanBytes(const QByteArray& reply);
QString oversizedPlanMessage(std::int64_t bytes);

// A server's error text with the names of the road's own prepared statements (the statement is
// planned under one) taken out, so that the user reads of their own statement only: "prepared
// statement "wendrift_road_…"" reads "the query".
QString withoutRoadNames(QString message);

// The statements that plan `planned` with a bounded reply, for a pipeline of the caller's (on the
// session's own search path), and the plan (or the mark of an oversized one) in their three answers.
QList<DatabaseSession::OwnStatement> boundedPlanStatements(const QString& planned);
QByteArray boundedPlanOf(const QList<QueryResult>& answers);

// Plans `text.planned` on the session and decides; an allowed text verdict comes back widened
// by the plan's asks or turned into a refusal (always one for PlanReply::whole, unplanned). Throws the server's error when the statement
// cannot be planned (the transaction is then aborted).
// `known` holds what the catalog already said; only the plan's other names are looked up.
WendriftKit::Task<ReadOnlyQueryVerdict> check(DatabaseSession& session, ReadOnlyQueryGuard::TextCheck text, Rules rules,
                                              PlanReply reply = PlanReply::bounded, Catalog known = {});
// The same decision over a plan already made (`planText`, as a bounded or whole reply gives it).
WendriftKit::Task<ReadOnlyQueryVerdict> judgePlan(DatabaseSession& session, ReadOnlyQueryGuard::TextCheck text,
                                                  Rules rules, QByteArray planText, Catalog known);

}  // namespace QueryPlanCheck

}  // namespace Wendrift
