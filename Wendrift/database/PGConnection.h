#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>

#include <WendriftKit/Executor.h>
#include <WendriftKit/Task.h>

#include "database/PostgresTypes.h"
#include "records/ConnectionConfig.h"

struct pg_conn;
struct pg_cancel;
struct pg_result;

namespace Wendrift {

// One libpq connection on its own serial executor: libpq is called only there. A wait for the
// server (connect, results) polls the socket and an eventfd, so `interrupt()` and `close()` from
// any thread end it at once.
//
// Threads: `interrupt`, `isClosing`, `backendPID`, `cancelKey` and `oneProcess` from any thread;
// `raw`, `waitResult`, `drain`, `cancelAndDrain` and `keptStatements` only on `executor()`;
// `close` and the destructor from any thread but the executor's own.
class PGConnection {
 public:
  // Thrown on the executor when a wait was interrupted.
  struct Interrupted {};

  ~PGConnection();
  PGConnection(const PGConnection&) = delete;
  PGConnection& operator=(const PGConnection&) = delete;

  // Connects as configured under libpq's own 10 s limit (TLS, private root certificate; never a
  // connection string, no password file, no client certificate). Throws DBError.connection with
  // the failure text of every attempt; refuses a config whose port is no port before any traffic.
  static WendriftKit::Task<std::unique_ptr<PGConnection>> connect(ConnectionConfig config);

  WendriftKit::Executor& executor() { return *m_executor; }
  pg_conn* raw() const { return m_conn; }

  // Set once by connect: the backend's process, and the server's version as server_version_num
  // reads (150004), both from the start-up exchange.
  int backendPID() const { return m_backendPID; }
  int serverVersionNumber() const { return m_serverVersion; }
  // The cancel key taken when the connection was made; stays valid after the close.
  std::shared_ptr<pg_cancel> cancelKey() const { return m_cancel; }

  // Wakes a wait in progress (and the next one) until `clearInterrupt()`. Any thread.
  void interrupt();
  void clearInterrupt();  // executor only
  bool isClosing() const { return m_closing.load(); }

  // The next result of the statement in flight, waiting for the server (null when there is none
  // left). Throws Interrupted, or DBError when the connection fails.
  pg_result* waitResult();
  // The next message of a COPY TO STDOUT in flight, waiting for the server: its length, with
  // `*data` to free with PQfreemem, or -1 once the copy has ended (its closing result is then
  // waitResult's). Throws as waitResult does.
  int waitCopyData(char** data);
  // Reads and drops every result left, and the rest of a COPY in flight.
  void drain();
  // Asks the server to stop the statement in flight, then drains (early stops, cancellation).
  void cancelAndDrain();

  // Marks the connection closing, wakes any wait and closes it on its executor. Idempotent; any
  // thread but the executor's own.
  WendriftKit::Task<void> close();

  // The text of libpq's current error for the connection.
  QString errorText() const;

  // What the connection has learned of the server's types that are not built in. Executor only.
  PGTypeCatalog& types() { return m_types; }

  // Whether the connection stays on the one server process it reported when it was made (a
  // pooler in between answers with a process of its own, and may hand each transaction to
  // another): only then may the app's own statements stay prepared from one transaction to the
  // next. Learned from the first pipeline that has such a statement. Any thread.
  enum class OneProcess { unknown, yes, no };
  OneProcess oneProcess() const { return m_oneProcess.load(); }
  void setOneProcess(OneProcess value) { m_oneProcess.store(value); }
  // The app's own statements prepared on the server (DatabaseSession::OwnStatement::keptAs).
  // Executor only.
  QSet<QByteArray>& keptStatements() { return m_kept; }

 private:
  PGConnection();
  void finishOnExecutor();

  PGTypeCatalog m_types;  // before the executor, whose jobs read it
  std::unique_ptr<WendriftKit::SerialExecutor> m_executor;
  pg_conn* m_conn = nullptr;
  int m_wakeFD = -1;
  int m_backendPID = 0;
  int m_serverVersion = 0;
  std::shared_ptr<pg_cancel> m_cancel;
  std::atomic<bool> m_closing{false};
  std::atomic<OneProcess> m_oneProcess{OneProcess::unknown};
  QSet<QByteArray> m_kept;
};

}  // namespace Wendrift
