// The tab's run chain and the stopping of runs.

#include <QPointer>

#include <chrono>

#include <WendriftKit/Clock.h>

#include "documents/run/DocumentRunHost.h"
#include "documents/run/DocumentRuns.h"
#include "documents/run/DocumentStoreHost.h"

namespace Wendrift {

WendriftKit::Task<void> DocumentRuns::enqueueRun(const QString& tabID, bool runEvenIfCancelled,
                                                  std::function<WendriftKit::Task<void>()> job) {
  auto task = m_runChain.enqueue(tabID, std::move(job),
                                 runEvenIfCancelled ? WendriftKit::JobChainPolicy::runRegardless
                                                    : WendriftKit::JobChainPolicy::skipIfCancelled);
  m_chainTail.insert(tabID, task);
  return task;
}

QList<WendriftKit::Task<void>> DocumentRuns::sessionTasks(const QString& tabID) const {
  QList<WendriftKit::Task<void>> tasks;
  for (const auto& [id, session] : runSessions.entries()) {
    if (session.tabID != tabID) continue;
    if (const auto it = sessionTask.find(id); it != sessionTask.end()) tasks.append(it->second);
  }
  return tasks;
}

WendriftKit::Task<void> DocumentRuns::cancelRuns(QString tabID) {
  QPointer<DocumentRuns> self(this);
  QList<WendriftKit::Task<void>> tasks = sessionTasks(tabID);
  std::optional<WendriftKit::Task<void>> chainTask;
  if (const auto it = m_chainTail.constFind(tabID); it != m_chainTail.cend()) {
    chainTask = *it;
    tasks.append(*it);
  }
  QStringList sessionIDs;
  QSet<QString> cellIDs;
  for (const RunSession& session : sessionsForTab(tabID)) {
    sessionIDs.append(session.id);
    for (const QString& id : session.cellIDs) cellIDs.insert(id);
    runSessions.modify(session.id, [](RunSession& s) { s.status = RunSession::Status::stopping; });
  }
  // Marked stopping before the cancel: a run that ends at once from it must not get ahead of
  // the mark, or its controls never say it was stopping.
  for (const auto& task : tasks) task.cancel();
  for (const auto& task : tasks) {
    if (!task.isDone()) co_await task.completion();
    if (!self) co_return;
  }
  for (const QString& id : sessionIDs) finishRunSession(id);
  QSet<QString> stillRunning;
  for (const RunSession& session : sessionsForTab(tabID)) {
    for (const QString& id : session.cellIDs) stillRunning.insert(id);
  }
  for (const NotebookCell& cell : m_document.cells(tabID)) {
    if (!cellIDs.contains(cell.id) || stillRunning.contains(cell.id)) continue;
    if (const CellOutput* output = cellOutputs.find(cell.id); output && output->running) {
      cellOutputs.modify(cell.id, [](CellOutput& o) { o.running = false; });
    }
  }
  // A job queued while this waited is still to come; a finished tail only held the chain.
  if (const auto tail = m_chainTail.constFind(tabID); tail != m_chainTail.cend() && tail->isDone()) {
    m_chainTail.remove(tabID);
  }
}

void DocumentRuns::stopActiveSessions(const QString& cellID) {
  for (const auto& [id, session] : runSessions.entries()) {
    if (session.isAll || session.cellIDs != QStringList{cellID}) continue;
    if (const auto it = sessionTask.find(id); it != sessionTask.end()) it->second.cancel();
  }
}

void DocumentRuns::stopAllRuns() {
  QStringList ids;
  for (const auto& [id, session] : runSessions.entries()) ids.append(id);
  for (const QString& id : ids) {
    runSessions.modify(id, [](RunSession& s) { s.status = RunSession::Status::stopping; });
  }
  for (const auto& [id, task] : sessionTask) task.cancel();
}

WendriftKit::Task<void> DocumentRuns::stopAllRunsAndWait() {
  QPointer<DocumentRuns> self(this);
  stopAllRuns();
  WendriftKit::Clock& clock = app()->clock();
  for (int i = 0; i < 20 && self && runSessions.size() > 0; ++i) {
    co_await WendriftKit::sleep(clock, std::chrono::milliseconds(50));
  }
}

bool DocumentRuns::hasStoppingRun(const QString& tabID) const {
  for (const RunSession& session : sessionsForTab(tabID)) {
    if (session.status == RunSession::Status::stopping) return true;
  }
  return false;
}

}  // namespace Wendrift
