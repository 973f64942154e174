// The assistant's `run_query`: checks, the read-only session, streaming into the tab's assistant
// engine and the registered result tables.

#include <QPointer>
#include <QUuid>

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <WendriftAI/ErrorText.h>
#include <WendriftAI/RecordIdentifier.h>
#include <WendriftKit/CancellationParts.h>
#include <WendriftKit/IsCancellation.h>
#include <WendriftKit/LoggingParts.h>
#include <WendriftKit/TextUtilities.h>

#include "activity/ActivityLog.h"
#include "assistant/ApprovalsService.h"
#include "assistant/QueryApprovalNames.h"
#include "assistant/AssistantReplyLimits.h"
#include "assistant/AssistantToolsService.h"
#include "assistant/QueryCodeCheck.h"
#include "assistant/QueryPlanCheck.h"
#include "assistant/ReadOnlyQueryGuard.h"
#include "assistant/ReadOnlyQuerySession.h"
#include "database/DBError.h"
#include "database/DatabaseRunning.h"
#include "database/DatabaseSession.h"
#include "mcp/ConnectionPermissions.h"
#include "mcp/QuotedTableList.h"
#include "query/AssistantRunSummary.h"
#include "records/ProfileSnapshot.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "results/HoldingResultSink.h"
#include "schema/SchemaStore.h"
#include "store/PersistChange.h"

namespace Wendrift {

struct AssistantToolsService::AdHocRun {
  QString sql;
  QString trimmed;
  QString sessionID;
  QString tabID;
  QString chatID;
  QString toolCallID;
  Connection connection;
  ConnectionConfig config;
  bool mcp = false;
  // The read-only session the checks planned the statement on, when nobody had to approve it;
  // else the run opens its own and plans again.
  std::shared_ptr<DatabaseSession> session;
  std::exception_ptr openFailure;
  bool planned = false;
  ReadOnlyQueryGuard::TextCheck text;
  QueryPlanCheck::Rules rules;
  // The tables (and functions) the user approved; a plan that asks for more does not run.
  QSet<QString> approved;
};

namespace {

constexpr auto kCaption = "The query";
constexpr std::int64_t kKeptAIResults = 20;

using WendriftKit::isCancellation;

QStringList sortedNames(const QSet<QString>& names) {
  QStringList sorted = names.values();
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

QString denialText(const QSet<QString>& tables) {
  return QStringLiteral("The user denied access to ") + quotedTableList(sortedNames(tables)) + QStringLiteral(". Query not run.");
}

ActivityEvent adHocEvent(ActivityEventType type, const QString& sessionID, const QDateTime& at) {
  ActivityEvent event;
  event.id = WendriftAI::uuidV7String();
  event.type = type;
  event.at = at;
  event.sessionID = sessionID;
  if (type != ActivityEventType::sessionStarted) event.queryID = sessionID + QStringLiteral("|adhoc|1");
  return event;
}

const QString kCancelledReply = QStringLiteral("The query was cancelled by the user.");

const QString kChangedReply = QString::fromUtf8(QueryCodeCheck::kChangedWhileAsked);

bool grantedAll(const QSet<QString>& asked, const QSet<QString>& granted) {
  return std::all_of(asked.cbegin(), asked.cend(), [&](const QString& table) { return granted.contains(table); });
}

// The rows and plans a run read went through the process's heap: freed, they stay resident
// until the allocator gives them back (250 rows of 4 MB left close to 190 MiB), so they are given
// back once the run has replied.
void giveBackFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

WendriftKit::Task<void> releaseQuietly(std::shared_ptr<DatabaseSession> session) {
  if (!session) co_return;
  try {
    co_await session->release();
  } catch (...) {
  }
}

// Drops a table (with its registry row when `registered`) on the engine's executor even from a
// cancelled run; failures are ignored.
WendriftKit::Task<void> dropQuietly(std::shared_ptr<AnalysisEngine> engine, QString table, bool registered = false) {
  AnalysisEngine* raw = engine.get();
  const QString* name = &table;
  try {
    auto job = [raw, name, registered] {
      try {
        if (registered) raw->dropResultTable(*name);
        else raw->dropTableIfExists(*name);
      } catch (...) {
      }
    };
    co_await raw->executor().run(std::move(job), WendriftKit::RunPolicy::runRegardless);
  } catch (...) {
  }
}

}  // namespace

WendriftKit::Task<QList<SchemaTable>> AssistantToolsService::loadAndCacheSchema(Connection connection, ConnectionConfig config) {
  const std::shared_ptr<DatabaseRunning> database = m_database;
  QPointer<AssistantToolsService> self(this);
  QList<SchemaTable> tables = co_await database->loadSchema(std::move(config));
  if (!self) co_return tables;
  SchemaStore& store = m_schemaStore;
  QHash<QString, QList<SchemaTable>> cache = store.schemaByConnection().get();
  cache.insert(connection.id, tables);
  store.setSchemaByConnection(std::move(cache));
  const QDateTime now = wallDateTime(m_clock);
  store.schemaRefreshTimes.modify([&](QHash<QString, QDateTime>& times) { times.insert(connection.id, now); });
  m_persisting.persistChange(Persist::Schema{connection.id});
  co_return tables;
}

QStringList AssistantToolsService::tableNamesOf(const QString& connectionID, const QList<SchemaTable>& tables) {
  // A schema the store no longer holds is not kept alive here.
  const QHash<QString, QList<SchemaTable>>& cached = m_schemaStore.schemaByConnection().get();
  m_tableNamesByConnection.removeIf([&](const auto& entry) {
    const auto held = cached.constFind(entry.key());
    return entry.key() != connectionID && (held == cached.cend() || !held->isSharedWith(entry.value().tables));
  });
  TableNames& kept = m_tableNamesByConnection[connectionID];
  if (!kept.tables.isSharedWith(tables) || kept.names.size() != tables.size()) {
    kept.tables = tables;
    kept.names.clear();
    kept.names.reserve(tables.size());
    for (const SchemaTable& table : tables) kept.names.append(table.name);
  }
  return kept.names;
}

bool AssistantToolsService::isStatementTimeout(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const DBError& db) {
    return db.sqlState() == u"57014";
  } catch (...) {
    return false;
  }
}

QString AssistantToolsService::errorReply(const QString& message, const QString& tabID, const QString& chatID) const {
  Q_UNUSED(tabID);
  Q_UNUSED(chatID);
  CellOutput output;
  output.message = message;
  output.isError = true;
  return AssistantRunSummary::text({output, QString::fromLatin1(kCaption)});
}

QString AssistantToolsService::timeoutReply(const QString& tabID, const QString& chatID) const {
  return errorReply(QStringLiteral("timed out after %1s (statement_timeout). It was aborted server-side. "
                                   "Try a more selective query — add WHERE filters, a LIMIT, or aggregate — "
                                   "instead of scanning the full table.")
                        .arg(std::max(1, m_assistantQueryTimeout.get())),
                    tabID, chatID);
}

WendriftKit::Task<std::shared_ptr<DatabaseSession>> AssistantToolsService::openAdHocSession(ConnectionConfig config) {
  const std::shared_ptr<DatabaseRunning> database = m_database;
  const std::optional<int> timeout =
      m_assistantQueryTimeoutEnabled.get() ? std::optional<int>(m_assistantQueryTimeout.get()) : std::nullopt;
  co_return co_await ReadOnlyQuerySession::open(*database, std::move(config), timeout,
                                                ConnectionLimiter::Lane::interactive);
}

void AssistantToolsService::keepAdHocSession(std::shared_ptr<DatabaseSession> session, ConnectionConfig config) {
  if (session) ReadOnlyQuerySession::keep(*m_database, std::move(session), std::move(config), ConnectionLimiter::Lane::interactive);
}

struct AssistantToolsService::AdHocPlan {
  // Open only when the plan was made and allows the statement.
  std::shared_ptr<DatabaseSession> session;
  bool opened = false;
  bool planned = false;
  std::optional<ReadOnlyQueryVerdict> verdict;
  std::exception_ptr failure;
};

WendriftKit::Task<AssistantToolsService::AdHocPlan> AssistantToolsService::planAdHocQuery(
    ConnectionConfig config, ReadOnlyQueryGuard::TextCheck text, QueryPlanCheck::Rules rules) {
  AdHocPlan plan;
  try {
    plan.session = co_await openAdHocSession(config);
    plan.opened = true;
    const QueryCodeCheck::Road judged = co_await QueryCodeCheck::judge(*plan.session, std::move(text), std::move(rules), std::nullopt);
    plan.verdict = judged.verdict;
    plan.planned = judged.planned;
  } catch (...) {
    plan.failure = std::current_exception();
  }
  if (plan.session && plan.failure) co_await releaseQuietly(std::exchange(plan.session, nullptr));
  // A refusal is no fault of the session's.
  else if (plan.session && !plan.verdict->isAllowed()) keepAdHocSession(std::exchange(plan.session, nullptr), config);
  co_return plan;
}

WendriftKit::Task<QString> AssistantToolsService::runAdHocQuery(QString sql, ToolContext context) {
  QString reply = AssistantReplyLimits::cappedReply(co_await adHocReply(std::move(sql), std::move(context)));
  giveBackFreedMemory();
  co_return reply;
}

WendriftKit::Task<QString> AssistantToolsService::adHocReply(QString sql, ToolContext context) {
  QPointer<AssistantToolsService> self(this);
  const bool mcp = mcpSessions->contains(context.chatID);
  Activity::Origin origin = mcp ? Activity::Origin::mcp : Activity::Origin::ai;
  const ConnectionReadiness readiness = m_hooks.connectionReadiness(context.tabID);
  if (const auto* notReady = std::get_if<ConnectionReadiness::NotReady>(&readiness.value)) {
    // Still an attempt of the road, under the tab's connection when it has one.
    // The model reads of a tab without any connection in its own words; the other reasons name
    // what the user must mend and stay as they are.
    const QString reason = notReady->reason == QStringLiteral("No connection selected.")
                               ? QStringLiteral("No connection is available for this tab.")
                               : notReady->reason;
    recordRefusedAttempt(context.tabID, m_hooks.connection(context.tabID).value_or(Connection{}), origin, sql, reason);
    co_return reason;
  }
  const auto& ready = std::get<ConnectionReadiness::Ready>(readiness.value);
  const Connection connection = ready.connection;
  const ConnectionConfig config = ready.config;
  // Every attempt that ends before it runs is an activity of its own, with why it ended.
  const AdHocRefusal refused{
      [&](const QString& outcome) { recordRefusedAttempt(context.tabID, connection, origin, sql, outcome); }};

  QStringList tableNames;
  std::optional<QList<SchemaTable>> tables;
  if (const auto cached = m_schemaStore.schemaByConnection()->constFind(connection.id);
      cached != m_schemaStore.schemaByConnection()->cend()) {
    tables = *cached;
  } else {
    QString failure;
    try {
      tables = co_await loadAndCacheSchema(connection, config);
    } catch (...) {
      failure = WendriftAI::userMessage(std::current_exception());
    }
    if (!self) co_return QString();
    if (!tables)
      co_return refused(QStringLiteral("Couldn’t check table permissions — the schema failed to load: ") + failure);
  }
  tableNames = tableNamesOf(connection.id, *tables);

  const ConnectionPermissions rules = storedPermissions(m_permissionsByConnection, connection.id);
  AdHocRun run;
  run.connection = connection;
  run.config = config;
  run.rules = QueryPlanCheck::Rules{tableNames, rules.tableDefault, rules.tables};
  run.text.verdict = ReadOnlyQueryVerdict{ReadOnlyQueryVerdict::Allowed{}};
  if (!adHocGuardSkippedForTesting)
    run.text = ReadOnlyQueryGuard::checkText(sql, tableNames, rules.tableDefault, rules.tables,
                                             ReadOnlyQueryGuard::Relations::fromPlan);
  if (!run.text.verdict.isAllowed()) co_return refused(run.text.verdict.message());

  // What the server will read: the plan, in the read-only transaction the run goes on in when
  // nobody has to approve it.
  ReadOnlyQueryVerdict verdict = run.text.verdict;
  if (!adHocGuardSkippedForTesting) {
    if (const std::optional<QString> reply = co_await planAdHocRun(run, verdict, context, refused)) co_return *reply;
  }

  if (const std::optional<QString> reply =
          co_await approveAdHocRun(run, origin, verdict.askTables(), sql, context, mcp, refused))
    co_return *reply;
  if (!m_hooks.tab(context.tabID)) {
    co_await releaseQuietly(std::exchange(run.session, nullptr));
    co_return refused(QStringLiteral("The document was closed while the query awaited approval. Query not run."));
  }
  if (!run.planned && !run.approved.isEmpty()) {
    if (const std::optional<QString> reply = recheckApprovedText(run, sql, tableNames, mcp, context.tabID, refused))
      co_return *reply;
  }

  run.sql = sql;
  run.trimmed = WendriftKit::trimmedWhiteSpaceAndNewlines(sql);
  run.tabID = context.tabID;
  run.chatID = context.chatID;
  run.toolCallID = context.toolCallID;
  run.mcp = mcp;

  run.sessionID = startAdHocActivity(run.tabID, connection, origin, run.trimmed);

  const QString sessionID = run.sessionID;
  const QString tabID = run.tabID;
  const QUuid key = QUuid::createUuid();
  WendriftKit::Task<QString> task = executeAdHocQuery(std::move(run));
  if (!task.isDone()) adHocTasksByTab[tabID].insert(key, task);
  // Cancelling the tool call cancels the run; the await lasts until the run has replied.
  const QString reply = co_await task;
  if (!self) co_return reply;
  if (const auto entry = adHocTasksByTab.find(tabID); entry != adHocTasksByTab.end()) entry->remove(key);
  m_activityLog.completeSession(sessionID);
  co_return reply;
}

// Plans the statement on the run's own session, kept with the tab's runs so that stopping them
// stops it too: the reply the attempt ends on when it may not go on.
WendriftKit::Task<std::optional<QString>> AssistantToolsService::planAdHocRun(AdHocRun& run,
                                                                             ReadOnlyQueryVerdict& verdict,
                                                                             const ToolContext& context,
                                                                             const AdHocRefusal& refused) {
  QPointer<AssistantToolsService> self(this);
  WendriftKit::Task<AdHocPlan> planning = planAdHocQuery(run.config, run.text, run.rules);
  const QUuid planKey = QUuid::createUuid();
  if (!planning.isDone()) adHocTasksByTab[context.tabID].insert(planKey, planning);
  AdHocPlan plan = co_await planning;
  if (!self) co_return kCancelledReply;
  if (const auto entry = adHocTasksByTab.find(context.tabID); entry != adHocTasksByTab.end()) entry->remove(planKey);
  // A stop of the tab's runs may reach the planning alone (it is the tab's entry while it
  // plans): the session it ended is then no failure of the run but its cancellation.
  if (WendriftKit::isCancelled() || planning.isCancelled() || (plan.failure && isCancellation(plan.failure))) {
    co_await releaseQuietly(std::exchange(plan.session, nullptr));
    co_return kCancelledReply;
  }
  run.session = std::move(plan.session);
  run.planned = plan.planned;
  // A session that did not open is the run's failure to report. A statement the server cannot
  // plan would fail the same way: nobody is asked to approve it.
  if (!plan.opened) run.openFailure = plan.failure;
  else if (plan.failure) {
    const QString message = QueryPlanCheck::withoutRoadNames(WendriftAI::userMessage(plan.failure));
    co_return refused(errorReply(message, context.tabID, context.chatID), message);
  }
  if (plan.verdict) verdict = *plan.verdict;
  if (!verdict.isAllowed()) co_return refused(verdict.message());
  co_return std::nullopt;
}

// Asks for the tables the plan reads that nobody granted yet: the chat's user through the
// approval prompt, an outside agent through its held approval. The reply the attempt ends on when
// it is not approved; else the run goes on under `origin`.
WendriftKit::Task<std::optional<QString>> AssistantToolsService::approveAdHocRun(AdHocRun& run, Activity::Origin& origin,
                                                                                QSet<QString> asked, const QString& sql,
                                                                                const ToolContext& context, bool mcp,
                                                                                const AdHocRefusal& refused) {
  const Connection& connection = run.connection;
  QPointer<AssistantToolsService> self(this);
  if (asked.isEmpty()) co_return std::nullopt;
  if (mcp && grantedAll(asked, m_approvals.mcpGrantedTables(context.chatID, connection.id))) {
    // "Allow once" granted every table this plan reads to the session on this connection: the run
    // goes on in the transaction it was planned in.
    run.approved = asked;
    origin = Activity::Origin::mcpApproved;
  } else {
    // No transaction stays open while the user decides; the run plans again on its own session.
    keepAdHocSession(std::exchange(run.session, nullptr), run.config);
    run.planned = false;
    run.approved = asked;
    if (!mcp) {
      // Cancelling the tool call while the user decides withdraws the approval: a denial.
      const ApprovalDecision decision =
          co_await m_approvals.requestApproval(sql, asked, connection.id, context.chatID, context.toolCallID);
      if (!self) co_return QString();
      if (decision == ApprovalDecision::deny) co_return refused(denialText(asked));
      origin = Activity::Origin::approved;
    } else {
      // The whole set is asked for, granted tables too: the user sees everything the query reads.
      const ApprovalsService::MCPApprovalRequest request =
          m_approvals.requestMCPApproval(sql, asked, connection.id, context.chatID);
      const std::optional<MCPApprovalDecision> decision =
          co_await m_approvals.awaitMCPApproval(request.id, m_approvals.mcpApprovalHold);
      if (!self) co_return QString();
      if (WendriftKit::isCancelled()) co_return kCancelledReply;
      if (!decision)
        co_return refused(request.reply, QStringLiteral("Awaiting the user's approval of ") +
                                             QueryApprovalNames::describedList(sortedNames(asked)) +
                                             QStringLiteral(". Query not run."));
      if (*decision == MCPApprovalDecision::deny) co_return refused(denialText(asked));
      origin = Activity::Origin::mcpApproved;
    }
  }
  co_return std::nullopt;
}

// The user may have changed the rules while the prompt was open: the statement is checked again
// against the permissions of this moment, on the connection it was approved for, and an outside
// agent's tab must still be in its profile. The reply the attempt ends on when it may not run.
std::optional<QString> AssistantToolsService::recheckApprovedText(AdHocRun& run, const QString& sql,
                                                                  const QStringList& tableNames, bool mcp,
                                                                  const QString& tabID, const AdHocRefusal& refused) {
  if (mcp) {
    const std::optional<ProfileSnapshot> profile = m_hooks.profileSnapshot(tabID);
    if (!profile || profile->id != QLatin1String("mcp"))
      return refused(QStringLiteral("MCP sessions can only operate on documents in the MCP profile."));
  }
  const ConnectionPermissions now = storedPermissions(m_permissionsByConnection, run.connection.id);
  run.rules = QueryPlanCheck::Rules{tableNames, now.tableDefault, now.tables};
  run.text = ReadOnlyQueryGuard::checkText(sql, tableNames, now.tableDefault, now.tables,
                                           ReadOnlyQueryGuard::Relations::fromPlan);
  if (!run.text.verdict.isAllowed()) return refused(run.text.verdict.message());
  return std::nullopt;
}

QString AssistantToolsService::startAdHocActivity(const QString& tabID, const Connection& connection,
                                                 Activity::Origin origin, const QString& sql) {
  const QString sessionID = WendriftAI::uuidV7String();
  ActivityEvent started = adHocEvent(ActivityEventType::sessionStarted, sessionID, wallDateTime(m_clock));
  started.tabID = tabID;
  if (const auto tab = m_hooks.tab(tabID)) started.title = tab->title;
  started.connection = connection.name;
  started.origin = origin;
  if (const auto profile = m_hooks.profileSnapshot(tabID)) {
    started.profileID = profile->id;
    started.profileName = profile->name;
    started.profileAccentHex = profile->accentHex;
  }
  m_activityLog.append(started);
  ActivityEvent queued = adHocEvent(ActivityEventType::queryQueued, sessionID, wallDateTime(m_clock));
  queued.statementIndex = 1;
  queued.sql = sql;
  m_activityLog.append(queued);
  return sessionID;
}

void AssistantToolsService::recordRefusedAttempt(const QString& tabID, const Connection& connection,
                                                 Activity::Origin origin, const QString& sql, const QString& outcome) {
  const QString sessionID = startAdHocActivity(tabID, connection, origin, WendriftKit::trimmedWhiteSpaceAndNewlines(sql));
  ActivityEvent failed = adHocEvent(ActivityEventType::queryFailed, sessionID, wallDateTime(m_clock));
  failed.errorMessage = outcome;
  m_activityLog.append(failed);
  m_activityLog.completeSession(sessionID);
}

WendriftKit::Task<void> AssistantToolsService::cancelAdHocRuns(QString tabID) {
  const QHash<QUuid, WendriftKit::AnyTask> tasks = adHocTasksByTab.value(tabID);
  for (const auto& task : tasks) task.cancel();
  QPointer<AssistantToolsService> self(this);
  for (const auto& task : tasks) co_await task.completion();
  if (!self) co_return;
  // Only what was cancelled here goes: a run started during the wait keeps its handle, so a later
  // stop or engine close still reaches it.
  const auto entry = adHocTasksByTab.find(tabID);
  if (entry == adHocTasksByTab.end()) co_return;
  for (auto it = tasks.cbegin(); it != tasks.cend(); ++it) entry->remove(it.key());
  if (entry->isEmpty()) adHocTasksByTab.erase(entry);
}

namespace {

// Why a statement planned again after an approval may not run, if it may not.
std::optional<QString> planRefusal(const std::optional<ReadOnlyQueryVerdict>& verdict, const QSet<QString>& approved) {
  if (!verdict) return std::nullopt;
  if (!verdict->isAllowed()) return verdict->message();
  if (!grantedAll(verdict->askTables(), approved)) return kChangedReply;
  return std::nullopt;
}

// A read is measured by the server row by row, so that a row too wide for the assistant's
// results is refused before it reaches the app. Of these the statement planned is the statement
// itself (not one behind EXPLAIN).
bool serverBounded(const ReadOnlyQueryGuard::TextCheck& text, bool guardSkipped) {
  const QString& keyword = text.keyword;
  return !guardSkipped && !text.planned.isEmpty() &&
         (keyword == u"SELECT" || keyword == u"WITH" || keyword == u"TABLE" || keyword == u"VALUES");
}

// What a failed or refused read tells: the engine's memory, the server's row bound, or its own error.
QString streamFailureText(const std::exception_ptr& failure) {
  const QString message = WendriftAI::userMessage(failure);
  return AssistantReplyLimits::engineMemoryMessage(failure).value_or(
      AssistantReplyLimits::serverBoundMessage(message).value_or(message));
}

// Runs the statement on the session: into the engine's staging table through `holding` when there
// is an engine, else as a page of rows held in memory. Throws what the run failed with.
WendriftKit::Task<QueryResult> readAdHocResult(std::shared_ptr<DatabaseSession> session, QString runnable, bool bounded,
                                               std::shared_ptr<AnalysisEngine> engine, QString staged,
                                               std::optional<HoldingResultSink>& holding) {
  QueryResult result;
  // The bound is shaped from the columns the server describes of the statement, on either road.
  DatabaseSession::StatementShape shape;
  if (bounded)
    shape = [runnable](const QList<DatabaseSession::DescribedColumn>& columns) {
      return AssistantReplyLimits::serverBoundedStatement(runnable, columns);
    };
  // Each await a statement of its own: written as the two arms of a conditional expression,
  // GCC 12's coroutine code corrupted the heap.
  if (engine) {
    holding.emplace(engine, staged);
    RowSizeLimitedSink limited(*holding);
    DatabaseSession::StreamSummary summary;
    if (bounded) summary = co_await session->streamShaped(runnable, std::move(shape), &limited);
    else summary = co_await session->stream(runnable, {}, &limited);
    result.columns = summary.columns;
    result.duration = summary.duration;
    result.totalRows = summary.rowCount;
  } else {
    if (bounded) result = co_await session->queryShaped(runnable, std::move(shape), 2000);
    else result = co_await session->query(runnable, 2000, false);
    AssistantReplyLimits::capRows(result.rows);
  }
  co_return result;
}

AssistantRunSummary::Input runSummaryInput(const QueryResult& result, bool rowsVisible) {
  CellOutput output;
  output.result = result;
  output.duration = result.duration;
  return {output, QString::fromLatin1(kCaption), rowsVisible};
}

}  // namespace

QString AssistantToolsService::adHocCancelledReply(const AdHocRun& run) {
  if (!run.mcp) m_hooks.setTurnEndDirective(QStringLiteral("The query was cancelled. How can I help you?"), run.chatID);
  return kCancelledReply;
}

void AssistantToolsService::recordAdHocOutcome(const QString& sessionID, std::optional<QString> failure,
                                               std::int64_t rowCount) {
  ActivityEvent event = adHocEvent(failure ? ActivityEventType::queryFailed : ActivityEventType::queryCompleted,
                                   sessionID, wallDateTime(m_clock));
  if (failure) event.errorMessage = *failure;
  else event.rowCount = rowCount;
  m_activityLog.append(event);
}

WendriftKit::Task<std::optional<QString>> AssistantToolsService::recheckAdHocPlan(AdHocRun run,
                                                                                  std::shared_ptr<DatabaseSession> session) {
  QPointer<AssistantToolsService> self(this);
  std::exception_ptr failure;
  std::optional<QString> refusal;
  try {
    refusal = planRefusal((co_await QueryCodeCheck::judge(*session, run.text, run.rules, run.approved)).verdict,
                          run.approved);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure && !refusal) co_return std::nullopt;
  if (failure) co_await releaseQuietly(session);
  else keepAdHocSession(session, run.config);
  if (!self) co_return kCancelledReply;
  if (failure && (WendriftKit::isCancelled() || isCancellation(failure))) co_return adHocCancelledReply(run);
  const QString message = failure ? QueryPlanCheck::withoutRoadNames(WendriftAI::userMessage(failure)) : *refusal;
  recordAdHocOutcome(run.sessionID, message, 0);
  co_return failure ? errorReply(message, run.tabID, run.chatID) : message;
}

WendriftKit::Task<QString> AssistantToolsService::executeAdHocQuery(AdHocRun run) {
  QPointer<AssistantToolsService> self(this);
  const auto recordFailure = [&](const QString& message) { recordAdHocOutcome(run.sessionID, message, 0); };

  std::shared_ptr<AnalysisEngine> engine;
  try {
    engine = co_await m_analysisStore.aiEngineForTab(run.tabID);
  } catch (...) {
  }
  if (!self) co_return kCancelledReply;
  if (WendriftKit::isCancelled()) {
    co_await releaseQuietly(std::exchange(run.session, nullptr));
    co_return adHocCancelledReply(run);
  }
  const QString id = WendriftAI::uuidV7String().remove(u'-').toLower();
  const QString finalName = QStringLiteral("ai_result_") + id;
  const QString staged = finalName + QStringLiteral("__s");

  std::shared_ptr<DatabaseSession> session = std::exchange(run.session, nullptr);
  std::exception_ptr failure = run.openFailure;
  if (!session && !failure) {
    try {
      session = co_await openAdHocSession(run.config);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!self) co_return kCancelledReply;
  if (failure) {
    if (WendriftKit::isCancelled() || isCancellation(failure)) co_return adHocCancelledReply(run);
    const QString message = WendriftAI::userMessage(failure);
    recordFailure(message);
    co_return errorReply(message, run.tabID, run.chatID);
  }
  m_activityLog.recordQueryStarted(run.sessionID, QStringLiteral("adhoc"), 1);

  // After an approval the plan is made again in this transaction: what runs is what was shown.
  if (!run.planned && !adHocGuardSkippedForTesting) {
    if (std::optional<QString> refused = co_await recheckAdHocPlan(run, session)) co_return *refused;
  }

  const bool bounded = serverBounded(run.text, adHocGuardSkippedForTesting);
  const QString runnable = bounded ? run.text.planned : run.sql;
  QueryResult result;
  std::optional<HoldingResultSink> holding;
  try {
    result = co_await readAdHocResult(session, runnable, bounded, engine, staged, holding);
  } catch (...) {
    failure = std::current_exception();
  }
  // A session whose statement failed or was stopped is never used again.
  if (failure || WendriftKit::isCancelled() || !self) co_await releaseQuietly(std::move(session));
  else keepAdHocSession(std::move(session), run.config);
  if (!self) co_return kCancelledReply;

  // A result of one batch is held in memory: only a longer one made a staging table.
  const bool stagingMade = holding && holding->isStreaming();
  if (failure) {
    if (stagingMade) co_await dropQuietly(engine, staged);
    if (!self) co_return kCancelledReply;
    if (WendriftKit::isCancelled() || isCancellation(failure)) co_return adHocCancelledReply(run);
    const QString said = streamFailureText(failure);
    recordFailure(said);
    co_return isStatementTimeout(failure) ? timeoutReply(run.tabID, run.chatID) : errorReply(said, run.tabID, run.chatID);
  }

  const std::int64_t rowCount = result.totalRows.value_or(result.rows.size());
  const bool rowsVisible = capabilities(storedPermissions(m_permissionsByConnection, run.connection.id)).runQueries;
  const AssistantRunSummary::Input plain = runSummaryInput(result, rowsVisible);
  if (!engine) {
    recordAdHocOutcome(run.sessionID, std::nullopt, rowCount);
    co_return AssistantRunSummary::text(plain);
  }
  if (result.columns.isEmpty() || rowCount == 0) {
    if (stagingMade) co_await dropQuietly(engine, staged);
    if (!self) co_return kCancelledReply;
    recordAdHocOutcome(run.sessionID, std::nullopt, rowCount);
    co_return AssistantRunSummary::text(plain);
  }

  AnalysisEngine::ResultCommit commit;
  commit.staged = stagingMade ? staged : QString();
  commit.finalName = finalName;
  commit.statementIndex = 1;
  commit.sql = run.trimmed;
  commit.held = holding->held();
  co_return co_await storeAdHocResult(std::move(run), std::move(engine), std::move(commit), plain, rowCount);
}

WendriftKit::Task<QString> AssistantToolsService::storeAdHocResult(AdHocRun run, std::shared_ptr<AnalysisEngine> engine,
                                                                   AnalysisEngine::ResultCommit commit,
                                                                   AssistantRunSummary::Input plain,
                                                                   std::int64_t rowCount) {
  QPointer<AssistantToolsService> self(this);
  const QString finalName = commit.finalName;
  std::exception_ptr failure;
  std::optional<std::pair<std::int64_t, QList<ColumnAggregate>>> profile;
  try {
    profile = co_await materializeAIResult(engine, std::move(commit), run.toolCallID);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return kCancelledReply;
  if (WendriftKit::isCancelled()) {
    // Stopped while its result was being stored: nothing of it stays.
    if (!failure) co_await dropQuietly(engine, finalName, true);
    co_return self ? adHocCancelledReply(run) : kCancelledReply;
  }
  if (failure) {
    if (const std::optional<QString> memory = AssistantReplyLimits::engineMemoryMessage(failure)) {
      recordAdHocOutcome(run.sessionID, *memory, 0);
      co_return errorReply(*memory, run.tabID, run.chatID);
    }
    const QString reason =
        QStringLiteral("the query executed, but materializing its result into the local analysis engine failed: ") +
        WendriftAI::userMessage(failure);
    recordAdHocOutcome(run.sessionID, reason, 0);
    co_return errorReply(QStringLiteral("run_query failed — ") + reason + QStringLiteral(". Nothing was kept; retry the call."),
                         run.tabID, run.chatID);
  }
  recordAdHocOutcome(run.sessionID, std::nullopt, rowCount);

  AssistantRunSummary::Input stored = std::move(plain);
  if (profile) {
    stored.totalRows = profile->first;
    stored.aggregates = std::move(profile->second);
    AssistantReplyLimits::capAggregates(*stored.aggregates);
  }
  try {
    stored.page = co_await engine->fetchPage(finalName, 0, 50, std::nullopt, std::nullopt);
    AssistantReplyLimits::capRows(*stored.page);
  } catch (...) {
  }
  if (!self) co_return kCancelledReply;
  co_return AssistantRunSummary::text(stored) + QStringLiteral("\n[full result stored locally in DuckDB table ") +
      finalName + QStringLiteral(" — analyze it further with query_results (DuckDB SQL).]");
}

WendriftKit::Task<std::optional<std::pair<std::int64_t, QList<ColumnAggregate>>>>
AssistantToolsService::materializeAIResult(std::shared_ptr<AnalysisEngine> engine, AnalysisEngine::ResultCommit commit,
                                           QString cellID) {
  AnalysisEngine* raw = engine.get();
  const AnalysisEngine::ResultCommit* made = &commit;
  const QString* cell = &cellID;
  // One hop to the engine for the whole of it: each statement already costs a round through its
  // scheduler.
  auto job = [raw, made, cell] {
    try {
      // The final name is new (a fresh UUID): nothing to replace.
      raw->commitNewResult(*made, *cell);
    } catch (const std::exception& error) {
      for (const QString* name : {&made->staged, &made->finalName}) {
        try {
          if (!name->isEmpty()) raw->dropTableIfExists(*name);
        } catch (...) {
        }
      }
      qCCritical(WendriftKit::logCategory("analysis"), "run_query result materialization failed for %s: %s",
                 qUtf8Printable(made->finalName), qUtf8Printable(WendriftAI::userMessage(error)));
      throw;
    }
    try {
      raw->pruneAIResults(kKeptAIResults);
    } catch (...) {
      // More than 20 may stay until a later pruning succeeds.
    }
    std::optional<std::pair<std::int64_t, QList<ColumnAggregate>>> profile;
    try {
      profile = raw->columnAggregates(made->finalName);
    } catch (...) {
      // The summary then profiles the rows at hand.
    }
    return profile;
  };
  co_return co_await raw->executor().run(std::move(job), WendriftKit::RunPolicy::runRegardless);
}

}  // namespace Wendrift
