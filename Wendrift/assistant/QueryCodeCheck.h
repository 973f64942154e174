#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

#include <WendriftKit/Task.h>

#include "assistant/QueryPlanCheck.h"
#include "assistant/ReadOnlyQueryGuard.h"
#include "database/DatabaseSession.h"

namespace Wendrift {

// The road's decision on code, made from the server's catalog before anything of the statement
// is parsed, planned or run. Planning already runs code: a call with constant arguments is
// folded, a stable call is run for an estimate, a literal cast to a domain runs the domain's CHECK
// while the statement is parsed; and what the planner folded is no longer in the plan to judge.
//
// Every function, operator, type and relation the statement names is resolved in the catalog,
// and followed to everything the server's parser, planner and executor may call for it: views'
// SELECT rules, row-level-security policies, the CHECK constraints, index expressions and
// predicates and access methods of each relation and of all its inheritance children and
// partitions, column types, domains, composite fields, array elements and range subtypes (with
// the range's difference and canonical functions), casts, operators with their selectivity
// estimators, the btree and hash support functions of the operator classes and families a
// comparison, sort or hash uses, aggregates' and planner support functions, and the input
// functions of every type the statement builds values of. Reading a column runs none of its
// type's code but input and output, so a domain's CHECK counts where the statement builds values
// of the domain (a cast, a literal it compares, a polymorphic call), and a type's operators where
// the statement spells them or compares by itself.
//
// Of a called name, the candidates the server resolves to count: one hidden behind a built-in
// function of the same arguments earlier in the search path does not, and one that the server
// takes only for arguments of its own non-built-in types (citext's replace beside pg_catalog's)
// counts only where the statement reaches such a type. A function outside PostgreSQL's built-in
// catalog (an owner's function, an extension's, or one behind such an operator, cast, constraint
// or index) is code of unknown effect: it may read any table and may change data. It is refused
// while any table of the connection is denied, and otherwise asked at every level, under its
// signature "schema.function(argument types)". A foreign table runs its wrapper's code, which
// may read the server's files, run a program there or reach another server: it is refused while
// any table is denied and otherwise asked every time, whatever the rules, by the wrapper, server
// and options it reaches. The output functions of installed types are left out: only a
// superuser creates them, and every read of such a column runs them.
// Threads: main thread (the session's statements hop to its own executor).
namespace QueryCodeCheck {

// What the statement reaches that runs code: a function, by the name an approval asks for
// ("schema.function(argument types)"), or a foreign table ("foreign table schema.name via
// wrapper on server name (options)").
struct Code {
  QString key;
  bool foreign = false;
  bool operator==(const Code&) const = default;
};

// (ReadOnlyQueryGuard::isCodeName tells these names from tables'.)

struct Judgement {
  ReadOnlyQueryVerdict verdict;
  // The code the verdict asks the user about; nothing may be planned before it is approved.
  QSet<QString> codeAsks;
  // Whether the session can bound the plan's reply on the server (QueryPlanCheck::PlanReply).
  bool plansBounded = false;
  // The catalog's facts about the functions and partitions of the names the statement spells,
  // for the plan check.
  QueryPlanCheck::Catalog facts;
};

// The verdict over the code the statement reaches, the asks of the text pass carried along. Pure.
Judgement decide(const QList<Code>& reached, const QueryPlanCheck::Rules& rules, const QSet<QString>& textAsks);

// Asks the session's catalog what the statement's names reach, then decides. Throws the
// server's error when the catalog cannot be read.
WendriftKit::Task<Judgement> check(DatabaseSession& session, ReadOnlyQueryGuard::NamedObjects named,
                                   QueryPlanCheck::Rules rules, QSet<QString> textAsks);

// The same, its statements sent after `first` in one round trip (their answers are not read).
WendriftKit::Task<Judgement> checkAfter(DatabaseSession& session, QList<DatabaseSession::OwnStatement> first,
                                        ReadOnlyQueryGuard::NamedObjects named, QueryPlanCheck::Rules rules,
                                        QSet<QString> textAsks);

// The code that runs without asking: functions the rules let run automatically and, after an
// approval, the functions and foreign tables it allowed; none while a table is denied.
QStringList runsUnasked(const QueryPlanCheck::Rules& rules, const std::optional<QSet<QString>>& approved);

struct Road {
  ReadOnlyQueryVerdict verdict;
  // Whether the statement was planned: not while code it reaches waits for the user's approval.
  bool planned = false;
};

// The road's whole decision on the session: the catalog's facts about the code the statement
// reaches first, before anything of it is planned; then, unless code waits for the user's
// approval, the plan. After an approval (`approved`), code beyond what the user approved plans
// nothing. Usually one round trip: a gate over the catalog that fails unless every code reached
// runs unasked, with the plan behind it, which the server skips when the gate fails; only then
// the whole check, which names what to ask, and the plan after it. Throws the server's error.
WendriftKit::Task<Road> judge(DatabaseSession& session, ReadOnlyQueryGuard::TextCheck text, QueryPlanCheck::Rules rules,
                              std::optional<QSet<QString>> approved);

// The catalog query and its seven binds: the arrays of names, called names and operators, whether
// the statement casts by name and whether it holds a string literal, and the calls' names and
// argument counts (NamedObjects::shapedCalls, arities).
QString catalogQuery();

// The refusal of a statement that reaches more than the user approved.
inline constexpr const char* kChangedWhileAsked =
    "What this query reads changed while it awaited approval. Query not run — send it again to be asked anew.";

// What an approval says of code: the user allows it to read any table and change data.
inline constexpr const char* kCodeWarning =
    "code outside PostgreSQL's built-in catalog: it may read any table and may change data";
// What an approval says of a foreign table.
inline constexpr const char* kForeignWarning =
    "a foreign table: its wrapper's code may read the server's files, run a program there or reach another server";

}  // namespace QueryCodeCheck

}  // namespace Wendrift
