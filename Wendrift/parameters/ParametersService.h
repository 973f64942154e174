#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "parameters/ParamChange.h"
#include "parameters/ParamQueryOp.h"
#include "parameters/ParamToolError.h"
#include "records/Connection.h"
#include "records/ConnectionConfig.h"
#include "records/DocumentParameter.h"
#include "records/ParamOptionsSheet.h"
#include "records/ProfileSnapshot.h"
#include "store/PersistChange.h"

namespace Wendrift {

class ActivityLog;
class AnalysisStore;
class DatabaseRunning;
class DocumentStore;

// The parameters concern of the open documents: each tab's auto-run switch and its debounced
// run, the palette's staged values, the assistant's parameter specs and change sets, the option
// queries and the option lists cached in each tab's results engine.
//
// Threads: main thread only. Every member, observable value and job started here is read,
// written and resumed on the main thread; a job that may outlive the service checks a QPointer
// to it after each resume.
//
// Built by the model's initializer over what it uses: the document store (the documents and
// their parameters), the results-engine store (the option caches live in the engines), the
// database service (the option queries' sessions), the activity log (their run history), the
// model's clock, the write-behind seam, the model's review and diff-view tab sets, and hooks for
// the model's lookups of a tab.
class ParametersService final : public QObject {
 public:
  // What the service asks the model about a tab.
  struct Hooks {
    // The saved connection the tab runs against; none without one.
    std::function<std::optional<Connection>(const QString& tabID)> connection;
    // Whether the tab can run: its connection's config, or the reason it cannot.
    std::function<ConnectionReadiness(const QString& tabID)> connectionReadiness;
    // The profile that owns the tab, else the active profile; none without profiles.
    std::function<std::optional<ProfileSnapshot>(const QString& tabID)> profileSnapshot;
    // Whether the tab is a live notebook tab.
    std::function<bool(const QString& tabID)> isNotebook;
  };

  ParametersService(DocumentStore& documents, AnalysisStore& analysis, DatabaseRunning& database,
                    ActivityLog& activityLog, WendriftKit::Clock& clock, ChangePersisting& persisting,
                    const WendriftKit::Observable<QSet<QString>>& suggestionReviewTabs,
                    const WendriftKit::Observable<QSet<QString>>& diffViewTabs, Hooks hooks);
  ~ParametersService() override;

  ParametersService(const ParametersService&) = delete;
  ParametersService& operator=(const ParametersService&) = delete;

  // The tab's auto-run switch; a tab without an entry runs on its changes.
  WendriftKit::Observable<QHash<QString, bool>> paramAutoRunOverrides;
  // The parameters whose options are being reloaded, by id.
  WendriftKit::Observable<QSet<QString>> reloadingParamOptions;

  // ---- Document store host ----
  // Starts a job on the main thread that drops the tab's cached parameter option lists that its
  // parameters no longer use; returns at once.
  void parametersChanged(const QString& tabID);
  // The newest job parametersChanged started, so that tests can await it.
  const std::optional<WendriftKit::Task<void>>& parametersChangedTask() const { return m_parametersChangedTask; }
  // Keeps only the option lists the tab's query-backed parameters still use in its results
  // engine's cache.
  WendriftKit::Task<void> pruneParameterOptionCaches(QString tabID);

  // ---- Auto-run and staged values ----
  // The parameter whose options editor is shown; none while it is closed.
  WendriftKit::Observable<std::optional<ParamOptionsSheet>> paramOptionsSheet;
  // After a live value changed: nothing while the tab's auto-run is off; otherwise the tab's
  // pending auto-run is cancelled and the document runs now, or, `debounced`, one second after
  // the last of a run of changes (on the model's clock).
  void scheduleParameterAutoRun(const QString& tabID, bool debounced);
  // Runs the tab's document now: a notebook all its cells, any other tab (or an unknown id) its
  // query.
  void runDocument(const QString& tabID);
  // Sets the tab's auto-run switch (an explicit entry, persisted); off cancels a pending run.
  void setParameterAutoRun(bool on, const QString& tabID);
  // The palette's "Save & Run": every staged list that differs from the parameter's current value
  // becomes its live value (scheduling the debounced auto-run and queueing the mirror); with
  // `run` the document runs now whatever changed and whatever the switch says.
  void applyStagedParameterValues(const QHash<QString, QStringList>& staged, const QString& tabID, bool run);
  // An inline option text's values: one per line (any line break), trimmed, blank ones dropped.
  static QStringList inlineOptionValues(const QString& text);
  // Whether the tab has a debounced auto-run waiting.
  bool hasPendingParameterAutoRun(const QString& tabID) const { return m_paramAutoRunTasks.contains(tabID); }
  // Whether a notebook's run-all waits for the run-all in flight to end (a value changed while
  // it ran); Stop drops it.
  bool hasTrailingRunAll(const QString& tabID) const { return m_trailingRunAll.contains(tabID); }
  // A tab closed for good: its pending auto-run goes, and its switch with its stored entry.
  void forgetTab(const QString& tabID);

  // ---- The assistant's specs and change sets ----
  // The specs validated in order, keeping the id of the tab's parameter of the same name; the
  // first failure (also a name that an earlier spec produced) is the result.
  ParamToolResult<QList<DocumentParameter>> validatedParameters(const QList<nlohmann::json>& specs,
                                                                const QString& tabID) const;
  // Makes the specs the tab's whole parameter set (removing, adding, updating and ordering
  // through the document store) and returns the summary; on a failure nothing changes and the
  // failure is the result.
  ParamToolResult<QString> applyParameterSpecs(const QList<nlohmann::json>& specs, const QString& tabID);
  // The tab's parameters as specs, one JSON object text each, in panel order.
  QList<QString> parameterSpecs(const QString& tabID) const;
  // "\n\nParameters:\n" and one line per parameter; empty without parameters.
  QString parametersDescription(const QString& tabID) const;
  // Whether the valid specs among `specs` would change the tab's parameters.
  bool parameterSpecsChangeParameters(const QList<nlohmann::json>& specs, const QString& tabID) const;
  // What the parameter cards mark: against a pending suggestion's specs while the tab is under
  // review, against its base version while it is in diff view; none when nothing differs.
  std::optional<ParameterChangeSet> parameterChanges(const QString& tabID) const;
  // What an undo or redo did to the parameters, as its toast says it.
  static QString parameterChangeSummary(const QList<DocumentParameter>& before, const QList<DocumentParameter>& after);

  // ---- Option queries ----
  // The runs in flight by their activity session id, each from its start until its outcome is in.
  QHash<QString, ParamQueryOp> paramQueryOps;
  // Runs the parameter's option query on the tab's connection now, as one read-only statement
  // with the statement time-out of the parameter (5 to 300 seconds) after the connection's
  // setup statements, streams its rows into a scratch table of the tab's results engine and
  // hands them to the option cache. Records an activity session "Options for :name". Never
  // fails: a failure is the outcome's sentence, and the cached list stays as it was.
  WendriftKit::Task<ParamOptionsOutcome> runParameterOptionQuery(DocumentParameter parameter, QString tabID);
  // The panel's "Reload options": runs a query-sourced parameter's option query, marking the
  // parameter in reloadingParamOptions meanwhile.
  WendriftKit::Task<void> reloadParameterOptions(DocumentParameter parameter, QString tabID);
  // Stops the run of that activity session, if one is in flight.
  void stopParameterOptionQuery(const QString& sessionID);
  // Cancels every run of the tab and waits for them.
  WendriftKit::Task<void> cancelParameterQueries(QString tabID);

  // ---- Option lists cached in the tab's results engine ----
  // The connection's id, U+0001 and the trimmed option SQL; none unless the parameter's options
  // come from a query and the tab has a connection.
  std::optional<QString> parameterOptionsCacheKey(const DocumentParameter& parameter, const QString& tabID) const;
  // Moves the first column of `rawTable` (non-empty texts, in row order) into the cache under
  // `key` with its lifetime, and drops the raw table, all in one transaction; returns how many
  // options the key now holds (0 without an engine). Throws the engine's error, and then the
  // previous list and its freshness stand.
  WendriftKit::Task<std::int64_t> cacheParameterOptions(QString rawTable, QString key, QString tabID,
                                                        std::int64_t ttlSeconds);
  // Whether the key's list is younger than its lifetime (a lifetime of 0 never is).
  WendriftKit::Task<bool> parameterOptionsAreFresh(QString key, QString tabID);
  // Runs the option query when the parameter's cached list is missing or stale; waits for it.
  WendriftKit::Task<void> refreshParameterOptionsIfStale(QString tabID, DocumentParameter parameter);
  // One page of options in list order (a search keeps those containing it, case-insensitively)
  // and the number of options the search keeps. Failures give the empty page and 0.
  WendriftKit::Task<QStringList> parameterOptionsPage(QString tabID, DocumentParameter parameter, QString search,
                                                      std::int64_t offset, std::int64_t limit);
  WendriftKit::Task<std::int64_t> parameterOptionsCount(QString tabID, DocumentParameter parameter, QString search);

  // Where runDocument sends a run until the run engine takes them; tests count runs through it.
  // The parameter specs of the suggestion pending for a tab under review (an empty list when it
  // carries none; none when nothing is pending); set by the assistant's suggestions.
  void setPendingSuggestionSpecs(std::function<std::optional<QList<nlohmann::json>>(const QString& tabID)> specs) {
    m_pendingSuggestionSpecs = std::move(specs);
  }
  void setDocumentRunner(std::function<void(const QString& tabID, bool notebook)> runner) {
    m_documentRunner = std::move(runner);
  }

 private:
  // One write-behind change of the tab's auto-run switch.
  void persistParamAutoRun(const QString& tabID);
  // An inline option list after the picker's search (not trimmed; case-insensitive).
  static QStringList inlineOptions(const DocumentParameter& parameter, const QString& search);

  DocumentStore& m_documents;
  AnalysisStore& m_analysis;
  DatabaseRunning& m_database;
  ActivityLog& m_activityLog;
  WendriftKit::Clock& m_clock;
  ChangePersisting& m_persisting;
  const WendriftKit::Observable<QSet<QString>>& m_suggestionReviewTabs;
  const WendriftKit::Observable<QSet<QString>>& m_diffViewTabs;
  Hooks m_hooks;

  std::unordered_map<QString, WendriftKit::ScopedTask> m_paramAutoRunTasks;
  std::optional<WendriftKit::Task<void>> m_parametersChangedTask;
  std::function<void(const QString&, bool)> m_documentRunner;
  std::function<std::optional<QList<nlohmann::json>>(const QString&)> m_pendingSuggestionSpecs;
  // Notebooks whose run-all follows the one in flight, with the latest values.
  QSet<QString> m_trailingRunAll;
  void runSessionsChanged();
};

}  // namespace Wendrift
