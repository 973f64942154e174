#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <WendriftAI/Capabilities.h>
#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "assistant/QueryPlanCheck.h"
#include "assistant/ReadOnlyQueryGuard.h"
#include "assistant/ToolContext.h"
#include "records/Activity.h"
#include "records/Connection.h"
#include "records/ConnectionConfig.h"
#include "records/ConnectionPermissions.h"
#include "records/ProfileSnapshot.h"
#include "records/SchemaTable.h"
#include "records/SessionTab.h"
#include "results/AnalysisEngine.h"

namespace WendriftKit {
class Clock;
}

namespace Wendrift {

class ActivityLog;
class AnalysisStore;
class ApprovalsService;
class ChangePersisting;
class DatabaseRunning;
class DatabaseSession;
class SchemaStore;
namespace AssistantRunSummary {
struct Input;
}

// The tools the assistant's chats and outside agents call: `run_query` on the tab's connection
// (checked, approved where a table asks, streamed into the tab's assistant engine), the tools
// over that engine's result tables, the schema tools over the cached schema, and what the
// assistant may do on a tab's connection. It owns the running `run_query` calls of each tab and
// the live MCP session ids; the approvals are the ApprovalsService's.
//
// Threads: main thread only. A call that may outlive the service holds a QPointer and checks it
// after each resume.
//
// Built over hooks into the model's tabs and connections (`Hooks`), the database service (shared,
// so that a run in flight keeps it), the results engines, the schema cache, the activity log, the
// model's clock, the write-behind seam, the approvals, the permissions per connection and the
// assistant query time-out settings (the model's observables, read at each run).
class AssistantToolsService final : public QObject {
 public:
  struct Hooks {
    // The tab with that id in any live profile.
    std::function<std::optional<SessionTab>(const QString& tabID)> tab;
    // The saved connection the tab runs against.
    std::function<std::optional<Connection>(const QString& tabID)> connection;
    // The tab's connection and the config to open it with, or the reason it cannot run.
    std::function<ConnectionReadiness(const QString& tabID)> connectionReadiness;
    // The config to open the connection with, its secrets from the model's caches.
    std::function<ConnectionConfig(const Connection& connection)> connectionConfig;
    // The profile that owns the tab, for the activity session.
    std::function<std::optional<ProfileSnapshot>(const QString& tabID)> profileSnapshot;
    // The connection whose permissions apply where no tab names one: the active tab's, else the
    // default connection, else none (empty).
    std::function<QString()> permissionsConnectionID;
    // What the chat says after a cancelled query ends its turn.
    std::function<void(const QString& text, const QString& chatID)> setTurnEndDirective;
  };

  AssistantToolsService(Hooks hooks, std::shared_ptr<DatabaseRunning> database, AnalysisStore& analysisStore,
                        SchemaStore& schemaStore, ActivityLog& activityLog, WendriftKit::Clock& clock,
                        ChangePersisting& persisting, ApprovalsService& approvals,
                        const WendriftKit::Observable<QHash<QString, ConnectionPermissions>>& permissionsByConnection,
                        const WendriftKit::Observable<bool>& assistantQueryTimeoutEnabled,
                        const WendriftKit::Observable<int>& assistantQueryTimeout);
  ~AssistantToolsService() override;

  AssistantToolsService(const AssistantToolsService&) = delete;
  AssistantToolsService& operator=(const AssistantToolsService&) = delete;

  // ---- The assistant's query road (assistant/AssistantToolsService+RunQuery.cpp) ----
  // The live MCP session ids; a tool call whose chat id is one of them comes from an outside agent.
  WendriftKit::Observable<QSet<QString>> mcpSessions;
  // `run_query`: one read-only statement on the tab's connection, checked by the read-only guard
  // and the table rules, run on a session of its own (reused when an earlier run left it in
  // good standing, reset to a new one's state) inside a read-only transaction with the
  // statement time-out, its rows streamed into the tab's assistant engine and kept there as a
  // registered table. The text guard checks the statement first, then the server's plan of it in
  // the run's own read-only transaction (QueryPlanCheck); an approval lists what the plan reads.
  // Every outcome is the reply text, bounded by AssistantReplyLimits; never throws.
  WendriftKit::Task<QString> runAdHocQuery(QString sql, ToolContext context);
  // True for a statement the server stopped at its statement time-out (SQLSTATE 57014).
  static bool isStatementTimeout(const std::exception_ptr& error);
  QString timeoutReply(const QString& tabID, const QString& chatID) const;
  QString errorReply(const QString& message, const QString& tabID, const QString& chatID) const;
  // Makes the result table `commit.finalName` (from its held rows, or by renaming its staged
  // table) with its registry row under the tool call id `cellID`, in one transaction; keeps the
  // newest 20; then profiles the table (its row count and columns; none when that fails). On a
  // failure of the commit both tables are dropped and the error thrown.
  WendriftKit::Task<std::optional<std::pair<std::int64_t, QList<ColumnAggregate>>>> materializeAIResult(
      std::shared_ptr<AnalysisEngine> engine, AnalysisEngine::ResultCommit commit, QString cellID);
  // The running assistant queries of each tab, each under its own id while it runs.
  QHash<QString, QHash<QUuid, WendriftKit::AnyTask>> adHocTasksByTab;
  // Cancels the tab's assistant queries and returns when they have ended; a run started while it
  // waits stays registered (and reachable by the next stop).
  WendriftKit::Task<void> cancelAdHocRuns(QString tabID);

  // ---- Results-engine tools for the assistant (assistant/AssistantToolsService+ResultsTools.cpp) ----
  WendriftKit::Task<QString> queryResultsTool(QString sql, QString tabID, QString chatID);
  WendriftKit::Task<QString> listResultsTablesTool(QString tabID);
  WendriftKit::Task<QString> describeResultsTableTool(QStringList tables, QString tabID);

  // ---- Schema tools for the assistant (assistant/AssistantToolsService+SchemaTools.cpp) ----
  struct SchemaLookup {
    std::optional<Connection> connection;  // set when found
    QList<SchemaTable> tables;
    QString message;  // set when failed
  };
  // The tab's connection and its cached tables, loaded (and cached) when missing.
  WendriftKit::Task<SchemaLookup> schemaForTool(QString tabID);
  WendriftKit::Task<QString> listTablesTool(QString tabID);
  WendriftKit::Task<QString> describeTableTool(QStringList tables, QString tabID);
  WendriftKit::Task<QString> searchPartitionsTool(QString table, std::optional<QString> query, QString tabID);

  // ---- What the assistant may do on a tab's connection (assistant/AssistantToolsService.cpp) ----
  // The permissions of the tab's connection apply; for a tab without one, those of the connection
  // of the moment (`Hooks::permissionsConnectionID`); a connection without stored permissions has
  // the defaults.
  QString permissionsConnectionID(const QString& tabID) const;
  // Each capability is on unless its effective level is deny.
  WendriftAI::Capabilities toolCapabilities(const QString& tabID) const;
  // The effective "writeEditor" level: auto applies edits at once, ask stages them for review.
  ToolPermission canWriteEditor(const QString& tabID) const;

 private:
  friend struct AssistantToolsServiceTestAccess;

  struct AdHocRun;
  struct AdHocPlan;
  WendriftKit::Task<QString> adHocReply(QString sql, ToolContext context);
  // Records an attempt that ends before it runs and gives back the reply it ends on. The activity
  // says the reply, or the outcome given with it when that is not empty.
  struct AdHocRefusal {
    std::function<void(const QString& outcome)> record;
    QString operator()(const QString& reply) const {
      record(reply);
      return reply;
    }
    QString operator()(const QString& reply, const QString& outcome) const {
      record(outcome.isEmpty() ? reply : outcome);
      return reply;
    }
  };
  // The steps of adHocReply, each giving the reply the attempt ends on when it may not go on.
  WendriftKit::Task<std::optional<QString>> planAdHocRun(AdHocRun& run, ReadOnlyQueryVerdict& verdict,
                                                         const ToolContext& context, const AdHocRefusal& refused);
  WendriftKit::Task<std::optional<QString>> approveAdHocRun(AdHocRun& run, Activity::Origin& origin,
                                                            QSet<QString> asked, const QString& sql,
                                                            const ToolContext& context, bool mcp,
                                                            const AdHocRefusal& refused);
  std::optional<QString> recheckApprovedText(AdHocRun& run, const QString& sql, const QStringList& tableNames,
                                             bool mcp, const QString& tabID, const AdHocRefusal& refused);
  // Opens the run's session and plans the statement on it; never throws.
  WendriftKit::Task<AdHocPlan> planAdHocQuery(ConnectionConfig config, ReadOnlyQueryGuard::TextCheck text,
                                              QueryPlanCheck::Rules rules);
  WendriftKit::Task<QString> executeAdHocQuery(AdHocRun run);
  // Plans the statement again on the run's session after an approval: the reply when it may not run.
  WendriftKit::Task<std::optional<QString>> recheckAdHocPlan(AdHocRun run, std::shared_ptr<DatabaseSession> session);
  // Keeps a streamed result as the run's own table and answers with its profile and first page.
  WendriftKit::Task<QString> storeAdHocResult(AdHocRun run, std::shared_ptr<AnalysisEngine> engine,
                                              AnalysisEngine::ResultCommit commit, AssistantRunSummary::Input plain,
                                              std::int64_t rowCount);
  // The reply to a run the user stopped; a chat's turn ends on it.
  QString adHocCancelledReply(const AdHocRun& run);
  // The run's activity event: failed with the message, else completed with its rows.
  void recordAdHocOutcome(const QString& sessionID, std::optional<QString> failure, std::int64_t rowCount);
  // Opens the activity session of one attempt of the road (its start and its statement) and
  // returns the session's id.
  QString startAdHocActivity(const QString& tabID, const Connection& connection, Activity::Origin origin,
                             const QString& sql);
  // An attempt that ends before it runs: its activity session, ended with the outcome.
  void recordRefusedAttempt(const QString& tabID, const Connection& connection, Activity::Origin origin,
                            const QString& sql, const QString& outcome);
  // A session of the interactive lane under the read-only transaction and the time-out setting.
  WendriftKit::Task<std::shared_ptr<DatabaseSession>> openAdHocSession(ConnectionConfig config);
  // Gives a session of the road in good standing back for a later run on the same config.
  void keepAdHocSession(std::shared_ptr<DatabaseSession> session, ConnectionConfig config);
  // Loads the connection's tables for a tool and caches them (stamp, refresh time, persisted);
  // throws the load's error.
  WendriftKit::Task<QList<SchemaTable>> loadAndCacheSchema(Connection connection, ConnectionConfig config);
  ConnectionPermissions permissions(const QString& connectionID) const;
  // The names of a connection's tables, the same shared list while its schema stays the same (the
  // guard indexes a list once, and a schema may hold 10,000 tables).
  QStringList tableNamesOf(const QString& connectionID, const QList<SchemaTable>& tables);

  // Tests only: sends the statement without the read-only guard and the plan check, so that the server's own fences
  // (the read-only transaction, the one-statement protocol) can be shown to hold alone.
  bool adHocGuardSkippedForTesting = false;

  Hooks m_hooks;
  std::shared_ptr<DatabaseRunning> m_database;
  AnalysisStore& m_analysisStore;
  SchemaStore& m_schemaStore;
  ActivityLog& m_activityLog;
  WendriftKit::Clock& m_clock;
  ChangePersisting& m_persisting;
  ApprovalsService& m_approvals;
  const WendriftKit::Observable<QHash<QString, ConnectionPermissions>>& m_permissionsByConnection;
  const WendriftKit::Observable<bool>& m_assistantQueryTimeoutEnabled;
  const WendriftKit::Observable<int>& m_assistantQueryTimeout;
  struct TableNames {
    QList<SchemaTable> tables;
    QStringList names;
  };
  QHash<QString, TableNames> m_tableNamesByConnection;
};

}  // namespace Wendrift
