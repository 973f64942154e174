// A query tab's run entry and the reads through which its views show the last output.

#include <WendriftKit/TextUtilities.h>

#include "activity/ActivityLog.h"
#include <WendriftKit/FormatDuration.h>
#include "documents/DocumentStore.h"
#include "export/ExportService.h"
#include "model/AppModel.h"
#include "store/PersistChange.h"

namespace Wendrift {

namespace {

// The tab's first cell and its output; none when the document has no cell.
std::optional<std::pair<NotebookCell, std::optional<CellOutput>>> firstCellOutput(const DocumentStore& documents,
                                                                                   const QString& tabID) {
  const QList<NotebookCell> cells = documents.cells(tabID);
  if (cells.isEmpty()) return std::nullopt;
  return std::make_pair(cells.first(), documents.runs().cellOutput(cells.first().id));
}

}  // namespace

void AppModel::runQuery(const std::optional<QString>& tabID) { startQueryRun(tabID, std::nullopt); }

void AppModel::runStatement(std::int64_t statement, const std::optional<QString>& tabID) {
  startQueryRun(tabID, statement);
}

void AppModel::startQueryRun(const std::optional<QString>& tabID, std::optional<std::int64_t> statement) {
  if (!tabID) return;
  DocumentStore& documents = *m_documentStore;
  const QList<NotebookCell> cells = documents.cells(*tabID);
  if (cells.isEmpty()) return;
  const NotebookCell& first = cells.first();
  if (WendriftKit::trimmedWhiteSpaceAndNewlines(first.source).isEmpty()) return;
  if (service<ExportService>().hasRunningExport(*tabID)) return;
  const ConnectionReadiness readiness = m_connectionsService->connectionReadiness(*tabID);
  if (const auto* notReady = std::get_if<ConnectionReadiness::NotReady>(&readiness.value)) {
    // The earlier result stays on screen under the reason.
    CellOutput output = documents.runs().cellOutput(first.id).value_or(CellOutput{});
    output.message = notReady->reason;
    output.isError = true;
    documents.runs().cellOutputs.set(first.id, output);
    return;
  }
  documents.runs().runCell(first.id, *tabID, statement);
}

WendriftKit::Task<void> AppModel::stopRun(QString tabID) { co_await m_documentStore->runs().cancelRuns(tabID); }

std::optional<QueryResult> AppModel::queryResult(const QString& tabID) const {
  const auto first = firstCellOutput(*m_documentStore, tabID);
  if (!first || !first->second) return std::nullopt;
  return first->second->result;
}

QList<StatementResult> AppModel::resultStatements(const QString& tabID) const {
  const auto first = firstCellOutput(*m_documentStore, tabID);
  QList<StatementResult> out;
  if (!first || !first->second) return out;
  for (const StatementResult& statement : first->second->statements)
    if (statement.result) out.append(statement);
  return out;
}

QString AppModel::lastRunSummary(const QString& tabID) const {
  const auto first = firstCellOutput(*m_documentStore, tabID);
  if (!first || !first->second || !first->second->duration) return QStringLiteral("—");
  return WendriftKit::formatDuration(*first->second->duration);
}

QString AppModel::queryChartCellID(const QString& tabID) {
  const QList<NotebookCell> cells = m_documentStore->cells(tabID);
  for (const NotebookCell& cell : cells)
    if (cell.kind == NotebookCellKind::chart) return cell.id;
  const std::optional<QString> anchor = cells.isEmpty() ? std::nullopt : std::optional<QString>(cells.first().id);
  return m_documentStore->insertCell(NotebookCellKind::chart, tabID, anchor).id;
}

void AppModel::openInNewQueryTab(const QString& sessionID) {
  ActivityLog& log = activityLog();
  const QList<ActivityEvent> events = log.sessionEvents(sessionID);
  std::optional<QString> tabID;
  QStringList sql;
  for (const ActivityEvent& event : events) {
    if (event.type == ActivityEventType::sessionStarted && event.tabID) tabID = event.tabID;
    if (event.type == ActivityEventType::queryQueued && event.sql) sql.append(*event.sql);
  }
  if (tabID) {
    if (const auto owner = profileID(*tabID)) {
      activeProfileID.set(*owner);
      setActiveTab(*tabID, *owner);
      persistChange(Persist::ActiveProfile{});
      persistChange(Persist::ActiveTab{*owner});
      log.markSeen(*tabID);
      return;
    }
  }
  createQueryTab(QStringLiteral("Untitled"), sql.join(QStringLiteral(";\n")), false);
}

}  // namespace Wendrift
