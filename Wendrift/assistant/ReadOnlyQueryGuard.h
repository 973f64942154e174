#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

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
// read-only statement, no function that acts outside the transaction (ends sessions, reads server
// files, manages replication, reaches other servers), and the connection's table rules. Pure:
// reads nothing but its arguments; any thread.
//
// The server session still runs the statement inside a read-only transaction over the extended
// protocol; this is the first of the two fences, not the only one.
class ReadOnlyQueryGuard final {
 public:
  static const QStringList& allowedKeywords();

  static ReadOnlyQueryVerdict check(const QString& sql, const QStringList& knownTables, ToolPermission tableDefault,
                                    const QMap<QString, TableAccessRule>& tableRules);

  // The first run of letters after leading blanks and "(", upper-cased; "SQL" when there is none.
  static QString firstKeyword(const QString& text);
  // The maximal runs of letters, digits and "_".
  static QStringList words(const QString& text);
  // U& escapes ("\+XXXXXX", then "\XXXX") replaced by their characters where they are scalar values.
  static QString decodeUnicodeEscapes(const QString& text);
  // The known tables a masked statement names, spelled as in the list.
  static QSet<QString> referencedKnownTables(const QString& maskedText, const QStringList& knownTables);
  // The first function named in a masked statement that must never run from the assistant, in
  // lower case; empty when there is none.
  static QString forbiddenFunction(const QString& maskedText);
};

}  // namespace Wendrift
