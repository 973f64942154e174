#include <QPointer>
#include <QUuid>

#include <chrono>
#include <limits>

#include <WendriftAI/ErrorText.h>
#include <WendriftAI/RecordIdentifier.h>
#include <WendriftKit/CancellationParts.h>
#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>
#include <WendriftKit/TextUtilities.h>
#include <WendriftSQL/SQLStatements.h>

#include "activity/ActivityLog.h"
#include "database/DBError.h"
#include "database/DatabaseRunning.h"
#include "database/DatabaseSession.h"
#include "documents/DocumentStore.h"
#include "parameters/ParametersService.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "results/DuckDB.h"
#include "results/EngineResultSink.h"
#include "results/ResultSQL.h"
#include "store/PersistChange.h"

namespace Wendrift {

namespace {

constexpr std::chrono::seconds kAutoRunDebounce{1};

WendriftKit::Task<void> runAfterDebounce(QPointer<ParametersService> service, WendriftKit::Clock* clock,
                                         QString tabID) {
  try {
    co_await WendriftKit::sleep(*clock, kAutoRunDebounce);
  } catch (const WendriftKit::CancellationError&) {
    co_return;
  }
  if (!service) co_return;
  service->runDocument(tabID);
}

bool isLineBreak(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

constexpr std::chrono::seconds kWatchdogGrace{5};

QString upperUUID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// What one option query needs once it has passed its checks.
struct OptionRun {
  QString sessionID;
  QString tabID;
  ConnectionConfig config;
  QStringList statements;
  QString sql;
  QString rawTable;
  QString cacheKey;
  std::int64_t ttlSeconds = 0;
  std::int64_t timeout = 0;
};

ActivityEvent optionEvent(const OptionRun& run, ActivityEventType type, const QDateTime& at) {
  ActivityEvent event;
  event.id = WendriftAI::uuidV7String();
  event.type = type;
  event.at = at;
  event.sessionID = run.sessionID;
  if (type != ActivityEventType::sessionStarted) event.queryID = run.sessionID + QStringLiteral("|param|1");
  return event;
}

// Whether the server said the statement was cancelled: SQLSTATE 57014 (its time-out, or a
// cancel request), else its English text.
bool isStatementCancelled(const std::exception_ptr& failure, const QString& sentence) {
  try {
    std::rethrow_exception(failure);
  } catch (const DBError& error) {
    if (error.sqlState() == u"57014") return true;
  } catch (...) {
  }
  return sentence.contains(u"statement timeout", Qt::CaseInsensitive) ||
         sentence.contains(u"canceling statement", Qt::CaseInsensitive);
}

// The service's seams come in beside it: they outlive it, so they hold while `service` does.
WendriftKit::Task<ParamOptionsOutcome> optionQueryTask(QPointer<ParametersService> service, AnalysisStore& analysis,
                                                       DatabaseRunning& database, ActivityLog& log, OptionRun run) {
  if (!service) co_return ParamOptionsOutcome{};
  std::shared_ptr<AnalysisEngine> engine;
  std::shared_ptr<DatabaseSession> session;
  std::exception_ptr failure;
  std::int64_t rows = 0;
  try {
    engine = co_await analysis.engineForTab(run.tabID);
    if (!service) co_return ParamOptionsOutcome{};
    if (!engine) throw DBError::connection(QStringLiteral("No local analysis engine for this tab."));
    session = co_await database.openSession(run.config, run.statements, ConnectionLimiter::Lane::params);
    EngineResultSink sink(engine, run.rawTable);
    const DatabaseSession::StreamSummary summary = co_await session->stream(run.sql, {}, &sink);
    rows = summary.rowCount;
  } catch (...) {
    failure = std::current_exception();
  }
  if (session) co_await session->release();
  std::optional<std::int64_t> count;
  if (!failure && service) {
    try {
      count = co_await service->cacheParameterOptions(run.rawTable, run.cacheKey, run.tabID, run.ttlSeconds);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!service) co_return ParamOptionsOutcome{};
  const QDateTime now = QDateTime::currentDateTimeUtc();
  if (!failure) {
    ActivityEvent completed = optionEvent(run, ActivityEventType::queryCompleted, now);
    completed.rowCount = rows;
    log.append(completed);
    log.completeSession(run.sessionID);
    co_return ParamOptionsOutcome{count, std::nullopt};
  }
  bool cancelled = WendriftKit::isCancelled();
  try {
    std::rethrow_exception(failure);
  } catch (const WendriftKit::CancellationError&) {
    cancelled = true;
  } catch (...) {
  }
  // Whatever reached the engine goes; the cached list was never touched.
  if (const auto open = analysis.analysisEngineByTab().value(run.tabID)) {
    const QString drop = QStringLiteral("DROP TABLE IF EXISTS ") + ResultSQL::ident(run.rawTable) + u';';
    try {
      co_await open->executor().run([&] { open->connection().tryExecute(drop); }, WendriftKit::RunPolicy::runRegardless);
    } catch (const WendriftKit::CancellationError&) {
      // The engine closed; the raw table went with it.
    }
    if (!service) co_return ParamOptionsOutcome{};
  }
  const QString sentence = WendriftAI::userMessage(failure);
  const QString seconds = QString::number(run.timeout);
  ParamOptionsOutcome outcome;
  // A run we stopped reads as stopped, whatever text the server sent with it.
  if (cancelled) {
    outcome.error = QStringLiteral("The option query was stopped (timed out at %1s or canceled).").arg(seconds);
  } else if (isStatementCancelled(failure, sentence)) {
    outcome.error =
        QStringLiteral("The option query timed out at %1s. Raise the timeout or narrow the query.").arg(seconds);
  } else {
    ActivityEvent failed = optionEvent(run, ActivityEventType::queryFailed, now);
    failed.errorMessage = sentence;
    log.append(failed);
    outcome.error = sentence;
  }
  log.completeSession(run.sessionID);
  co_return outcome;
}

WendriftKit::Task<void> pruneAfterParameterChange(QPointer<ParametersService> service, QString tabID) {
  if (!service) co_return;
  co_await service->pruneParameterOptionCaches(tabID);
}

WendriftKit::Task<void> optionWatchdog(WendriftKit::Clock* clock, std::chrono::seconds after,
                                       WendriftKit::Task<ParamOptionsOutcome> run) {
  try {
    co_await WendriftKit::sleep(*clock, after);
  } catch (const WendriftKit::CancellationError&) {
  }
  run.cancel();
}

}  // namespace

ParametersService::ParametersService(DocumentStore& documents, AnalysisStore& analysis, DatabaseRunning& database,
                                     ActivityLog& activityLog, WendriftKit::Clock& clock, ChangePersisting& persisting,
                                     const WendriftKit::Observable<QSet<QString>>& suggestionReviewTabs,
                                     const WendriftKit::Observable<QSet<QString>>& diffViewTabs, Hooks hooks)
    : m_documents(documents),
      m_analysis(analysis),
      m_database(database),
      m_activityLog(activityLog),
      m_clock(clock),
      m_persisting(persisting),
      m_suggestionReviewTabs(suggestionReviewTabs),
      m_diffViewTabs(diffViewTabs),
      m_hooks(std::move(hooks)) {
  m_documents.runs().runSessions.subscribeAll(this, [this](const QString&) { runSessionsChanged(); });
}

ParametersService::~ParametersService() = default;

WendriftKit::Task<ParamOptionsOutcome> ParametersService::runParameterOptionQuery(DocumentParameter parameter, QString tabID) {
  OptionRun run;
  run.sql = WendriftKit::trimmedWhiteSpaceAndNewlines(parameter.config.querySQL);
  if (run.sql.isEmpty()) co_return ParamOptionsOutcome{std::nullopt, QStringLiteral("Enter a query first.")};
  const auto tabConnection = m_hooks.connection(tabID);
  if (!tabConnection) co_return ParamOptionsOutcome{std::nullopt, QStringLiteral("No connection selected on this tab.")};
  const ConnectionReadiness readiness = m_hooks.connectionReadiness(tabID);
  if (const auto* notReady = std::get_if<ConnectionReadiness::NotReady>(&readiness.value))
    co_return ParamOptionsOutcome{std::nullopt, notReady->reason};
  run.config = std::get<ConnectionReadiness::Ready>(readiness.value).config;
  run.sessionID = upperUUID();
  run.tabID = tabID;
  run.cacheKey = tabConnection->id + QChar(0x0001) + run.sql;
  run.ttlSeconds = parameter.config.cacheNeverExpires ? std::numeric_limits<std::int64_t>::max()
                                                      : parameter.config.cacheTTLSeconds;
  run.timeout = std::clamp(parameter.config.queryTimeoutSeconds, ParamConfig::kMinQueryTimeout, ParamConfig::kMaxQueryTimeout);
  const QString setup = tabConnection->setupSQL;
  for (const std::u16string& statement : WendriftSQL::SQLStatements::split(
           std::u16string_view(reinterpret_cast<const char16_t*>(setup.utf16()), std::size_t(setup.size()))))
    run.statements.append(QString::fromStdU16String(statement));
  run.statements.append(QStringLiteral("SET statement_timeout = '%1s'").arg(run.timeout));
  // The option SQL may come from the assistant or an outside agent: the session only reads.
  run.statements.append(QStringLiteral("BEGIN TRANSACTION READ ONLY"));
  run.rawTable = QStringLiteral("__param_options_raw_") + upperUUID().remove(u'-');

  ActivityLog& log = m_activityLog;
  ActivityEvent started = optionEvent(run, ActivityEventType::sessionStarted, wallDateTime(m_clock));
  started.tabID = tabID;
  started.title = QStringLiteral("Options for :") + parameter.name;
  started.connection = tabConnection->name;
  started.origin = Activity::Origin::params;
  if (const auto profile = m_hooks.profileSnapshot(tabID)) {
    started.profileID = profile->id;
    started.profileName = profile->name;
    started.profileAccentHex = profile->accentHex;
  }
  log.append(started);
  ActivityEvent queued = optionEvent(run, ActivityEventType::queryQueued, wallDateTime(m_clock));
  queued.statementIndex = 1;
  queued.sql = run.sql;
  log.append(queued);
  log.recordQueryStarted(run.sessionID, QStringLiteral("param"), 1);

  const QString sessionID = run.sessionID;
  const std::chrono::seconds watchdogDelay = std::chrono::seconds(run.timeout) + kWatchdogGrace;
  WendriftKit::Task<ParamOptionsOutcome> task =
      optionQueryTask(QPointer<ParametersService>(this), m_analysis, m_database, m_activityLog, std::move(run));
  paramQueryOps.insert(sessionID, ParamQueryOp{tabID, task});
  WendriftKit::ScopedTask watchdog = optionWatchdog(&m_clock, watchdogDelay, task);
  QPointer<ParametersService> self(this);
  // Cancelling our caller cancels the run; the await lasts until the run has ended, and the run
  // turns every failure, its cancellation included, into its outcome.
  const ParamOptionsOutcome outcome = co_await task;
  watchdog.cancel();
  if (self) {
    paramQueryOps.remove(sessionID);
    m_activityLog.completeSession(sessionID);
  }
  co_return outcome;
}

WendriftKit::Task<void> ParametersService::reloadParameterOptions(DocumentParameter parameter, QString tabID) {
  if (parameter.config.optionSource != ParamConfig::OptionSource::query) co_return;
  QPointer<ParametersService> self(this);
  const QString id = parameter.id;
  reloadingParamOptions.modify([&](QSet<QString>& ids) { ids.insert(id); });
  co_await runParameterOptionQuery(std::move(parameter), tabID);
  if (self) reloadingParamOptions.modify([&](QSet<QString>& ids) { ids.remove(id); });
}

void ParametersService::stopParameterOptionQuery(const QString& sessionID) {
  if (const auto op = paramQueryOps.constFind(sessionID); op != paramQueryOps.cend()) op->task.cancel();
}

WendriftKit::Task<void> ParametersService::cancelParameterQueries(QString tabID) {
  QList<std::pair<QString, WendriftKit::Task<ParamOptionsOutcome>>> runs;
  for (auto it = paramQueryOps.cbegin(); it != paramQueryOps.cend(); ++it) {
    if (it->tabID == tabID) runs.append({it.key(), it->task});
  }
  for (const auto& run : std::as_const(runs)) run.second.cancel();
  QPointer<ParametersService> self(this);
  for (const auto& run : std::as_const(runs)) co_await run.second.completion();
  if (!self) co_return;
  for (const auto& run : std::as_const(runs)) paramQueryOps.remove(run.first);
}

void ParametersService::parametersChanged(const QString& tabID) {
  m_parametersChangedTask = pruneAfterParameterChange(QPointer<ParametersService>(this), tabID);
}

void ParametersService::scheduleParameterAutoRun(const QString& tabID, bool debounced) {
  if (!paramAutoRunOverrides->value(tabID, true)) return;
  m_paramAutoRunTasks.erase(tabID);
  if (!debounced) {
    runDocument(tabID);
    return;
  }
  m_paramAutoRunTasks[tabID] = runAfterDebounce(QPointer<ParametersService>(this), &m_clock, tabID);
}

void ParametersService::runDocument(const QString& tabID) {
  // The debounced job that ends here drops its own entry; a direct run cancels nothing else.
  if (auto pending = m_paramAutoRunTasks.find(tabID); pending != m_paramAutoRunTasks.end()) {
    pending->second.release();
    m_paramAutoRunTasks.erase(pending);
  }
  const bool notebook = m_hooks.isNotebook(tabID);
  // A notebook ignores a run-all while one is registered, so the values changed meanwhile would
  // never run: one run-all follows when that one ends, binding whatever the values are then.
  if (notebook) {
    for (const RunSession& session : m_documents.runs().sessionsForTab(tabID)) {
      if (!session.isAll) continue;
      if (session.status == RunSession::Status::running) m_trailingRunAll.insert(tabID);
      return;
    }
  }
  if (m_documentRunner) {
    m_documentRunner(tabID, notebook);
    return;
  }
  // A query tab runs its text, the first cell, until the query tab's own run entry exists.
  if (notebook) {
    m_documents.runs().runAll(tabID);
  } else if (const QList<NotebookCell> cells = m_documents.cells(tabID); !cells.isEmpty()) {
    m_documents.runs().runCell(cells.first().id, tabID);
  }
}

void ParametersService::runSessionsChanged() {
  if (m_trailingRunAll.isEmpty()) return;
  for (const QString& tabID : QSet<QString>(m_trailingRunAll)) {
    bool registered = false;
    bool stopping = false;
    for (const RunSession& session : m_documents.runs().sessionsForTab(tabID)) {
      if (!session.isAll) continue;
      registered = true;
      stopping = stopping || session.status == RunSession::Status::stopping;
    }
    if (stopping) m_trailingRunAll.remove(tabID);
    if (registered) continue;
    m_trailingRunAll.remove(tabID);
    // After the ended run's own bookkeeping, which runs on after this notice.
    QPointer<ParametersService> self(this);
    WendriftKit::Executor::current()->post([self, tabID] {
      if (self) self->runDocument(tabID);
    });
  }
}

void ParametersService::setParameterAutoRun(bool on, const QString& tabID) {
  paramAutoRunOverrides.modify([&](QHash<QString, bool>& overrides) { overrides.insert(tabID, on); });
  if (!on) {
    m_paramAutoRunTasks.erase(tabID);
    m_trailingRunAll.remove(tabID);
  }
  persistParamAutoRun(tabID);
}

void ParametersService::forgetTab(const QString& tabID) {
  m_paramAutoRunTasks.erase(tabID);
  m_trailingRunAll.remove(tabID);
  bool hadOverride = false;
  paramAutoRunOverrides.modify([&](QHash<QString, bool>& overrides) { hadOverride = overrides.remove(tabID) > 0; });
  if (hadOverride) persistParamAutoRun(tabID);
}

void ParametersService::persistParamAutoRun(const QString& tabID) {
  m_persisting.persistChange(Persist::ParamAutoRun{tabID});
}

void ParametersService::applyStagedParameterValues(const QHash<QString, QStringList>& staged, const QString& tabID, bool run) {
  DocumentStore& documents = m_documents;
  for (const DocumentParameter& parameter : documents.parametersByTab->value(tabID)) {
    const auto entry = staged.constFind(parameter.name);
    if (entry == staged.cend()) continue;
    const QHash<QString, QStringList> live = documents.liveParameterValuesByTab->value(tabID);
    const QStringList current = live.value(parameter.name, parameter.defaultValue);
    if (*entry == current && (live.contains(parameter.name) || *entry == parameter.defaultValue)) continue;
    const QStringList values = *entry;
    const QString name = parameter.name;
    documents.liveParameterValuesByTab.modify(
        [&](QHash<QString, QHash<QString, QStringList>>& all) { all[tabID].insert(name, values); });
    scheduleParameterAutoRun(tabID, true);
    documents.queueLiveValueMirror(name, values, tabID);
  }
  if (run) {
    m_paramAutoRunTasks.erase(tabID);
    runDocument(tabID);
  }
}

QStringList ParametersService::inlineOptionValues(const QString& text) {
  QStringList values;
  qsizetype start = 0;
  auto take = [&](qsizetype end) {
    const QString piece = WendriftKit::trimmedHorizontalWhiteSpace(QStringView(text).mid(start, end - start));
    if (!piece.isEmpty()) values.append(piece);
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (!isLineBreak(text[i])) continue;
    take(i);
    start = i + 1;
  }
  take(text.size());
  return values;
}

}  // namespace Wendrift
