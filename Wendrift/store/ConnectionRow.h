#pragma once

#include <optional>

#include "records/Connection.h"
#include "store/RowCodingParts.h"

namespace Wendrift {

// One row of table "connection": a saved connection without its secrets, live or in the trash
// (`deletedAt`, seconds since 1970). `kind` is always "PG"; `sslMode` holds the TLS mode's word.
// The table lists its columns in another order (…, position, setupSQL, maxConnections, sslMode,
// hasRootCA, deletedAt); nothing relies on it. CHECK limits in characters: name 256, host 512,
// database 256, port 8, user 256, setupSQL 100000.
struct ConnectionRow {
#define WENDRIFT_CONNECTION_ROW_FIELDS(FIELD) \
  FIELD(name, QString)                        \
  FIELD(kind, QString)                        \
  FIELD(host, QString)                        \
  FIELD(database, QString)                    \
  FIELD(port, QString)                        \
  FIELD(user, QString)                        \
  FIELD(sslMode, QString)                     \
  FIELD(hasRootCA, bool)                      \
  FIELD(position, std::int64_t)               \
  FIELD(setupSQL, QString)                    \
  FIELD(maxConnections, std::int64_t)         \
  FIELD(deletedAt, std::optional<double>)
  WENDRIFT_BUILDER_TABLE(ConnectionRow, "connection", WENDRIFT_CONNECTION_ROW_FIELDS)
#undef WENDRIFT_CONNECTION_ROW_FIELDS

  static constexpr qsizetype kNameLimit = 256;
  static constexpr qsizetype kHostLimit = 512;
  static constexpr qsizetype kDatabaseLimit = 256;
  static constexpr qsizetype kPortLimit = 8;
  static constexpr qsizetype kUserLimit = 256;
  static constexpr qsizetype kSetupSQLLimit = 100000;

  // The row of a connection at `position` of the live list: the six limited texts cut to their
  // limits in UTF-16 units, dropping whole characters from the end; `deletedAt` as given.
  static ConnectionRow make(const Connection& connection, std::int64_t position,
                            std::optional<double> deletedAt);

  // The connection the row holds: the one database kind whatever `kind` says, and the TLS mode
  // named by `sslMode`, `require` for any other text.
  Connection connection() const;
};

}  // namespace Wendrift
