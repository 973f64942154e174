#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

#include <WendriftKit/Task.h>

#include "database/ResultSink.h"
#include "records/QueryResult.h"
#include "records/SQLValue.h"

namespace Wendrift {

// One open server session holding a slot of the connection limiter until `release()`. Its owner
// runs statements one after another and must release it on every path (destroying an unreleased
// session releases it). `cancel()` and `release()` may also come from another task while a
// statement runs. A statement on a released session throws DBError "This database session has
// already ended."; a statement whose task is cancelled releases the session, asks the server to
// cancel it and throws CancellationError.
//
// Threads: statements are awaited from one task at a time; `release()` and `cancel()` from any
// task. The sink is not owned and must outlive the call.
class DatabaseSession {
 public:
  struct StreamSummary {
    QStringList columns;
    std::int64_t rowCount = 0;
    double duration = 0;
  };

  // A statement of the app's own for `runTogether`. One the app sends again and again may name
  // itself (`keptAs`, unique to that text): a session that stays on one server process keeps it
  // prepared there from its first run on, so that it is parsed and planned once, not on every
  // run; other sessions parse it each time.
  // A gate answers by failing: when it fails, the statements after it are not run (a pipeline's
  // server skips them unread), and the failure is thrown as DBError::closedGate. That is an
  // answer, not a fault of the session's: it stays usable, its transaction aborted.
  // One that names `preparedAs` only prepares `sql` under that name, for a later statement to
  // use, and runs nothing; its answer is empty. The server still parses exactly one statement of
  // it, as PREPARE would, without the copies of the statement that a PREPARE sent as a statement
  // of its own costs (on a long statement, half a millisecond a time). A session that cannot
  // prepare it that way runs "PREPARE name AS sql".
  struct OwnStatement {
    QString sql;
    std::vector<SQLValue> binds;
    QString keptAs;
    bool gate = false;
    QString preparedAs;
  };

  // A column of a statement as the server describes it before running it.
  struct DescribedColumn {
    QString name;
    std::uint32_t type = 0;  // the type's oid
    int modifier = -1;       // the type modifier (varchar's length, numeric's precision and scale)
  };
  // The text that runs in place of a statement, made from the columns the server describes of it;
  // it must give the same columns.
  using StatementShape = std::function<QString(const QList<DescribedColumn>& columns)>;

  virtual ~DatabaseSession() = default;

  // False once the session has run something that may leave state behind that no reset clears
  // (a foreign data wrapper's connections to another server, code of unknown effect): such a
  // session is never given back for reuse.
  bool reusable = true;

  // One statement with typed binds; keeps at most 2,000 display rows, streams every row into the
  // sink when one is given.
  virtual WendriftKit::Task<QueryResult> run(QString sql, std::vector<SQLValue> binds, ResultSink* sink) = 0;
  // One statement without binds or sink; keeps at most `rowCap` rows unless `uncapped`.
  virtual WendriftKit::Task<QueryResult> query(QString sql, int rowCap, bool uncapped) = 0;
  // One statement whose rows all go into the sink; no rows are kept. The row count is 0 when the
  // run reports none.
  virtual WendriftKit::Task<StreamSummary> stream(QString sql, std::vector<SQLValue> binds, ResultSink* sink) = 0;
  // The same without binds, the statement that runs being `shape`'s text for the columns of
  // `sql`: the describe that every run makes first is of `sql`, so that shaping costs no round
  // trip. A session that cannot describe statements throws DBError.
  virtual WendriftKit::Task<StreamSummary> streamShaped(QString sql, StatementShape shape, ResultSink* sink);
  // `query` of `shape`'s text for the columns of `sql`, described as `streamShaped` describes it;
  // keeps at most `rowCap` rows. A session that cannot describe statements throws DBError.
  virtual WendriftKit::Task<QueryResult> queryShaped(QString sql, StatementShape shape, int rowCap);
  // The app's own statements, sent together and answered in one round trip: each statement's
  // rows as the server's text (at most 2,000 kept), in order. The first failure is thrown, and
  // the statements after it do not run. Each statement is still parsed on its own, never as a
  // script. A session that cannot send them together runs them one after another.
  virtual WendriftKit::Task<QList<QueryResult>> runTogether(QList<OwnStatement> statements);
  // The server's version as server_version_num reads it (150004), known since the connection
  // started; 0 for a session that cannot tell.
  virtual int serverVersionNumber() const { return 0; }
  // Closes the connection and gives the slot back, once; later calls do nothing. Never throws.
  virtual WendriftKit::Task<void> release() = 0;
  // Asks the server, over a second connection, to cancel the running statement. Throws
  // ConnectionTimedOut or DBError when that connection cannot be made.
  virtual WendriftKit::Task<void> cancel() = 0;
  // Whether the session keeps the app's own statements prepared (OwnStatement::keptAs); false
  // until its first pipeline with such a statement has shown that it may.
  virtual bool keepsStatements() const { return false; }
  // Deallocates the app's own kept statements on the server, so that a statement that lists the
  // session's prepared statements finds none of them; each is prepared again on its next use.
  // Throws the server's error (the session is then spoiled).
  virtual WendriftKit::Task<void> forgetKeptStatements() { co_return; }
  // Whether the session is inside a transaction block (or a failed one) between statements; a
  // session that cannot tell answers false.
  virtual WendriftKit::Task<bool> isInTransaction() { co_return false; }
  // Makes the session, between statements, what a new one opened with `setup` would be: its
  // transaction ended, then DISCARD ALL (settings, role, temporary objects, prepared statements,
  // cursors, advisory locks, listens; the app's own kept statements stay), then the setup
  // statements, and a transaction they leave open rolled back. False, with nothing sent, for a
  // session that is released, was cancelled or had a statement fail, and for one that cannot be
  // reset or is still in a transaction after it; throws when a step fails. Either way a session
  // that did not answer true is released.
  virtual WendriftKit::Task<bool> resetForReuse(QStringList setup) {
    (void)setup;
    co_return false;
  }
};

}  // namespace Wendrift
