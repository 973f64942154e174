#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

#include "records/ConnectionPermissions.h"

namespace Wendrift {

// The guard's answer: the statement may run (after the user approves the tables in `askTables`),
// or it must not, and `message` is what the assistant is told.
struct ReadOnlyQueryVerdict {
  struct Allowed {
    QSet<QString> askTables;
    bool operator==(const Allowed&) const = default;
  };
  struct Denied {
    QString message;
    bool operator==(const Denied&) const = default;
  };
  std::variant<Allowed, Denied> value;

  bool isAllowed() const { return std::holds_alternative<Allowed>(value); }
  const QSet<QString>& askTables() const { return std::get<Allowed>(value).askTables; }
  const QString& message() const { return std::get<Denied>(value).message; }
  bool operator==(const ReadOnlyQueryVerdict&) const = default;
};

// Checks SQL that came from the assistant or an outside agent before it reaches the server: one
// read-only statement, no function that acts outside the transaction or past the table rules
// (QueryFunctionRules), and the connection's table rules over the tables the text names. Every
// reading of the text is the SQL toolkit's (statements, tokens with their decoded names,
// relations), so the guard sees comments, strings, dollar quotes and U& names exactly where the
// server does. Pure: reads nothing but its arguments; any thread.
//
// This is the first filter. The road then plans the statement on the server inside the run's
// read-only transaction (QueryPlanCheck), which sees through views, partitions and functions.
class ReadOnlyQueryGuard final {
 public:
  // What a statement names that the server resolves in its catalog: every name (folded as the
  // server folds an unquoted one), the names it calls, and every operator it may spell; and
  // whether it may convert a value to a type by name (`::`, CAST, TREAT, XMLTABLE's columns, or a
  // name before a string, as in `killer '5'`), which is when the rows of a table it names may be built anew
  // (a literal of a table's row type runs its columns' domain checks) and an explicit cast may
  // apply.
  struct NamedObjects {
    QStringList names;
    QStringList calls;
    QStringList operators;
    bool casts = false;
    // Whether it holds a string literal, which the server reads as whatever type it is compared
    // with or passed as (a composite column's literal runs its fields' domain checks).
    bool literals = false;
    // Each call with the number of arguments it passes (-1 when the text does not tell), and
    // each name after a dot with 1 (o.f calls f(o)): the overloads a call can reach.
    QStringList shapedCalls;
    QList<int> arities;
  };
  static NamedObjects namedObjects(const QString& statement);

  // The text pass's verdict and what the plan check goes on from.
  struct TextCheck {
    ReadOnlyQueryVerdict verdict;
    // The statement to plan: the statement itself, the one behind EXPLAIN and its options, or
    // empty for SHOW (which reads no table).
    QString planned;
    // The known tables the text names, spelled as in the list.
    QSet<QString> knownTables;
    // What the whole statement names, for the catalog's check of the code it reaches.
    NamedObjects named;
    // The statement's first keyword, upper-cased (firstKeyword).
    QString keyword;
  };

  static const QStringList& allowedKeywords();

  static ReadOnlyQueryVerdict check(const QString& sql, const QStringList& knownTables, ToolPermission tableDefault,
                                    const QMap<QString, TableAccessRule>& tableRules);
  // Where the relations outside the known tables come from: the toolkit's reading of the text
  // (the second table pass), or the server's plan that follows (QueryPlanCheck sees every
  // relation the statement reads, views expanded, so the text's reading adds nothing there).
  enum class Relations { fromText, fromPlan };
  static TextCheck checkText(const QString& sql, const QStringList& knownTables, ToolPermission tableDefault,
                             const QMap<QString, TableAccessRule>& tableRules, Relations relations = Relations::fromText);

  // True when some table may not be read freely: the default is not auto, or a rule asks or
  // denies.
  static bool restricts(ToolPermission tableDefault, const QMap<QString, TableAccessRule>& tableRules);
  // True when the default denies tables or a rule denies one (rules of code do not count).
  static bool anyTableDenied(ToolPermission tableDefault, const QMap<QString, TableAccessRule>& tableRules);
  // The refusal of a call of `name` (as it is told, any case): a function refused by name
  // (QueryFunctionRules), or one that shows definitions while `someTableDenied`.
  static std::optional<QString> refusedCall(const QString& name, bool someTableDenied);
  // Whether a rule's or an approval's name is code's rather than a table's: a function's
  // signature, "schema.function(argument types)", or a foreign table's, "foreign table …".
  static bool isCodeName(const QString& name);
  static bool isForeignName(const QString& name);
  // The level of a table: its rule's when the rule has one, else `fallback`.
  static ToolPermission levelOf(const QString& name, ToolPermission fallback,
                                const QMap<QString, TableAccessRule>& tableRules);
  static QString deniedTableText(const QString& name, bool defaultDenied);

  // The first keyword of a statement (behind comments and "("), upper-cased; "SQL" when the
  // statement does not begin with a word.
  static QString firstKeyword(const QString& statement);
  // The known tables a statement names, spelled as in the list: a name matches when a name
  // token of the statement (unquoted, quoted or U&, compared case-folded) equals the table's
  // name or, for a dotted name, its last part.
  static QSet<QString> referencedKnownTables(const QString& statement, const QStringList& knownTables);
  // The names among `names` that are known tables, spelled exactly as in the list.
  static QSet<QString> knownAmong(const QSet<QString>& names, const QStringList& knownTables);
  // The names the statement calls as functions (a name right before "("), as the toolkit reads
  // them.
  static QStringList calledNames(const QString& statement);
};

}  // namespace Wendrift
