#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include <WendriftKit/Task.h>

#include "records/ConnectionConfig.h"
#include "database/DatabaseSession.h"
#include "database/PGConnection.h"
#include "database/ResultSink.h"
#include "records/QueryResult.h"
#include "records/SQLValue.h"

namespace Wendrift {

// The PostgreSQL driver for one config: connect with the configured TLS mode, the connection
// test, and statement runs on an open connection. Holds no state beyond its config.
//
// Threads: any task; libpq runs only on each connection's own executor. Nothing here logs a
// password or a bind value.
class PostgresDriver {
 public:
  explicit PostgresDriver(ConnectionConfig config) : m_config(std::move(config)) {}

  const ConnectionConfig& config() const { return m_config; }

  // One authenticated connection; the caller owns it. Throws DBError.connection: the two
  // root-certificate texts (nothing sent), a port that is no port (nothing sent), or the failure
  // text of each attempt.
  WendriftKit::Task<std::unique_ptr<PGConnection>> connect() const;

  // Connects, runs the setup SQL's statements (empty ones skipped) and "SELECT 1", closes. Every
  // failure is a DBError.connection with the server's message.
  WendriftKit::Task<void> testConnection() const;

  // Runs one statement on `connection`: parsed and described first (one round trip), then read
  // in binary when every column's type decodes from binary, else as the server's text (the
  // connection learns the types that are not built in from the catalog once); a query that
  // only reads comes through its copyStatement where it may. Keeps at most
  // `rowCap` display rows unless `uncapped`;
  // with a sink, every row goes into it in batches of 2048 (begin, append…, finish; abort on any
  // failure). Without a sink, reading stops at the first row past the cap (the server is asked
  // to stop and the connection stays usable). Binds: int as int8, double as float8, bool as bool
  // (binary), text untyped (the server infers its type), null untyped. Throws DBError.connection
  // with the server's message, the sink's error unchanged, or CancellationError when the task is
  // cancelled. The connection and sink stay owned by the caller.
  // With a `shape`, what runs is its text for the columns described of `sql`
  // (DatabaseSession::streamShaped).
  static WendriftKit::Task<QueryResult> runStatement(PGConnection* connection, QString sql, std::vector<SQLValue> binds,
                                                     int rowCap, bool uncapped, ResultSink* sink,
                                                     DatabaseSession::StatementShape shape = {});

  // The statement as the binary COPY its rows are read through when it runs outside a
  // transaction block with no binds and every column in binary: only a query that reads (SELECT,
  // VALUES, TABLE, WITH) with no word that may write (INSERT, UPDATE, DELETE, MERGE, INTO), no
  // parameter and nothing after its semicolon; none for any other.
  static std::optional<QByteArray> copyStatement(const QString& sql);

  // The statements in one pipeline, each parsed on its own with its binds, results as text; one
  // round trip (see DatabaseSession::runTogether). Throws the first failure as DBError.server,
  // DBError.connection when the session ended, or CancellationError.
  static WendriftKit::Task<QList<QueryResult>> runPipeline(PGConnection* connection,
                                                           QList<DatabaseSession::OwnStatement> statements);

  // Sends `sql` as a plain query (several statements allowed) and reads none of its rows. Throws
  // DBError.connection with the server's message, its first character capitalised unless
  // `serverMessageAsSent` (a message that follows a sentence's start of its own).
  static WendriftKit::Task<void> execute(PGConnection* connection, QString sql, bool serverMessageAsSent = false);

  // Outside a transaction: DISCARD ALL (cursors, role, settings, prepared statements, listens,
  // advisory locks, cached plans, temporary objects, sequence caches). On a connection that keeps
  // the app's own statements (DatabaseSession::OwnStatement::keptAs) the same steps one by one,
  // but those statements stay prepared and no cached plan is dropped, since theirs are what
  // keeping them saves (the server checks every cached plan against the catalog before it uses
  // it). Throws DBError.connection with the server's message.
  static WendriftKit::Task<void> discardAllButKept(PGConnection* connection);
  // Deallocates the app's own kept statements (DatabaseSession::forgetKeptStatements). Throws
  // DBError.connection with the server's message.
  static WendriftKit::Task<void> deallocateKept(PGConnection* connection);

  // Whether the text holds one or more PEM certificates and nothing unreadable.
  static bool isValidPEM(const QByteArray& pem);
  // The trust store of verify modes without a private root certificate.
  static void setSystemTrustBundle(const QString& path);
  static QString systemTrustBundle();

  static constexpr int kBatchSize = 2048;
  // How many batches a streamed statement reads ahead of its sink at most, and the bytes they may
  // hold: enough narrow rows to keep reading while the results engine writes a full row group.
  static constexpr std::size_t kReadAhead = 64;
  static constexpr std::size_t kReadAheadBytes = std::size_t(8) << 20;

 private:
  ConnectionConfig m_config;
};

}  // namespace Wendrift
