#pragma once

#include <QString>

namespace Wendrift {

// The four session settings the connection editor shows as fields, kept as a generated block of
// SET statements at the top of a connection's setup SQL. Empty means not set. Pure; any thread.
struct SessionDefaults {
  QString statementTimeout;
  QString role;
  QString searchPath;  // written as SQL, as the user types it
  QString applicationName;

  bool operator==(const SessionDefaults&) const = default;

  // The settings read back from the first complete block of `setupSQL`; all empty without one.
  static SessionDefaults fromSetupSQL(const QString& setupSQL);
  // `setupSQL` with its block replaced by one for these values (none when all are empty), then
  // an empty line and the rest of the script, trimmed.
  QString render(const QString& setupSQL) const;

  static const QString kHeader;
  static const QString kFooter;
};

}  // namespace Wendrift
