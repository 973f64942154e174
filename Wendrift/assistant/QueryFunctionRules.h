#pragma once

#include <QString>

#include <optional>

namespace Wendrift {

// Which functions SQL from the assistant or an outside agent may call. PostgreSQL's read-only
// transaction holds back writes to tables, but not a function that signals other backends,
// resets statistics, reloads the configuration, manages replication or backups, summarises an
// index, reads or writes the server's files and large objects, reaches another server, or runs a
// SQL text it was given as a string (whose own calls no check here ever sees). Those are refused
// by name wherever they stand. Of PostgreSQL's own volatile functions only the listed ones,
// known to leave nothing behind and to read only what the statement names, may run: the server's
// catalog (provolatile 'v') then decides the rest, so a volatile function added by a later
// server version is refused until it is listed here. Pure; any thread.
namespace QueryFunctionRules {

// Why the function (its name as the server resolves it, case kept for quoted names) must never
// run, or nothing when its name alone does not refuse it. Matching is on the name in any schema:
// an extension's dblink_exec is refused wherever it was installed.
std::optional<QString> refusalReason(const QString& name);

// True for a volatile function of PostgreSQL's own catalog that may run all the same.
bool isEffectFreeVolatile(const QString& name);

// True for a function that prints the definition of a view, rule, function, trigger, index,
// constraint or policy: a definition quotes the tables it reads, denied ones as well.
bool showsDefinitions(const QString& name);
inline constexpr const char* kDefinitionsReason =
    "shows the definitions of views and functions, which may quote tables whose access is turned off";

// The text given back to the assistant for a refused function; `reason` completes "it …".
QString refusalText(const QString& name, const QString& reason);

// The reason given for a volatile function of the server's own catalog that is not listed.
inline constexpr const char* kUnlistedVolatileReason = "may change the server's state, and only listed ones may run";

}  // namespace QueryFunctionRules

}  // namespace Wendrift
