#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include <WendriftKit/Task.h>

#include "records/ConnectionConfig.h"
#include "database/ConnectionLimiter.h"

namespace Wendrift {

class DatabaseRunning;
class DatabaseSession;

// The session on which SQL that came from the assistant or an outside agent runs: the
// connection's setup SQL, then, whatever that left open rolled back, standard-conforming strings
// (the guard reads '\' as PostgreSQL does with them on), the statement time-out and a read-only
// transaction that is checked to be in force. The statement itself must then go through the
// session's statement run (extended protocol: one statement, never a script).
namespace ReadOnlyQuerySession {

// The time-out text sent for `seconds`: never below one second, since 0 would switch it off.
QString timeoutStatement(int seconds);

// A session in `lane` after the connection's setup statements: an idle one kept for this config
// when there is one (reset, so the same as a new one), else a new one. Then, in one round trip,
// rolls back an open transaction and sends "BEGIN TRANSACTION READ ONLY", "SET
// standard_conforming_strings = on", the time-out (when given) and the check that
// transaction_read_only is on. A kept session that fails this is released and a new one opened;
// every failure of a new one releases it and is thrown (a transaction that is not read-only as
// DBError).
WendriftKit::Task<std::shared_ptr<DatabaseSession>> open(DatabaseRunning& database, ConnectionConfig config,
                                                         std::optional<int> timeoutSeconds,
                                                         ConnectionLimiter::Lane lane);
// Gives a session `open` made back for a later `open` of the same config: only one in good
// standing (nothing of it failed or was cancelled), between statements. The transaction ends
// and the session is reset before anyone may take it (DatabaseRunning::keepSession).
void keep(DatabaseRunning& database, std::shared_ptr<DatabaseSession> session, ConnectionConfig config,
          ConnectionLimiter::Lane lane);

}  // namespace ReadOnlyQuerySession

}  // namespace Wendrift
