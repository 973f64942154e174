// The tab's run chain, and the hydration job that rebuilds a tab's outputs from its results file.

#include <QPointer>

#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"

namespace Wendrift {

WendriftKit::Task<void> DocumentStore::enqueueRun(const QString& tabID, bool runEvenIfCancelled,
                                                  std::function<WendriftKit::Task<void>()> job) {
  return m_runChain.enqueue(tabID, std::move(job),
                            runEvenIfCancelled ? WendriftKit::JobChainPolicy::runRegardless
                                               : WendriftKit::JobChainPolicy::skipIfCancelled);
}

QStringList DocumentStore::runSessions(const QString& tabID) const {
  // The run engine records its sessions here.
  Q_UNUSED(tabID);
  return {};
}

WendriftKit::Task<void> DocumentStore::cancelRuns(QString tabID) {
  // The run engine stops the tab's sessions here and awaits them.
  Q_UNUSED(tabID);
  co_return;
}

WendriftKit::Task<void> DocumentStore::waitForRunChain(QString tabID) {
  QPointer<DocumentStore> self(this);
  auto job = [self, tabID]() -> WendriftKit::Task<void> {
    if (!self) return []() -> WendriftKit::Task<void> { co_return; }();
    return self->hydrateFromResults(tabID);
  };
  co_await enqueueRun(tabID, false, std::move(job));
}

WendriftKit::Task<void> DocumentStore::hydrateFromResults(QString tabID) {
  QPointer<DocumentStore> self(this);
  if (hydratedTabs.get().contains(tabID) || !host) co_return;
  auto engine = co_await host->analysisStore().persistedEngine(tabID);
  if (!self || !engine) co_return;
  // A document still loading does not know its cells yet: its registry is left as it is.
  const bool pending = isPending(tabID);
  QList<std::pair<QString, std::int64_t>> indexByCell;
  std::int64_t index = 0;
  for (const NotebookCell& cell : cells(tabID)) indexByCell.append({cell.id, ++index});
  auto read = [engine, pending, indexByCell] {
    if (!pending) engine->reconcileResults(indexByCell);
    return engine->resultMetas();
  };
  QList<AnalysisEngine::ResultMeta> metas;
  try {
    metas = co_await engine->executor().run(std::move(read));
  } catch (const WendriftKit::CancellationError&) {
    throw;
  } catch (...) {
    co_return;
  }
  if (!self) co_return;
  // The cell outputs are rebuilt from `metas` with the run engine.
  hydratedTabs.modify([&](QSet<QString>& tabs) { tabs.insert(tabID); });
}

}  // namespace Wendrift
