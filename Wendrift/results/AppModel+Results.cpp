// The model's side of the results engines: memory polling and eviction, the results files on
// disk (launch reconcile, Storage rows, deletion, the compaction sweep), the engine settings and
// hydration of outputs from results files.

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>
#include <WendriftKit/Logging.h>

#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "results/AnalysisStore.h"
#include "store/PersistChange.h"

namespace Wendrift {

namespace {

const QLoggingCategory& memoryLog() { return WendriftKit::logCategory("memory"); }

constexpr std::int64_t kGiB = 1073741824;
constexpr qsizetype kEvictionsKept = 10;

QString titleOrUntitled(const QString& title) { return title.isEmpty() ? QStringLiteral("Untitled") : title; }

// A results file is "<tab id>.duckdb" directly in the root; its extension is compared exactly.
bool isResultsFile(const QString& fileName) { return QFileInfo(fileName).suffix() == QLatin1String("duckdb"); }

QString tabIDOfFile(const QString& filePath) { return QFileInfo(filePath).completeBaseName(); }

struct ListedFile {
  QString path;
  std::int64_t bytes = 0;     // the file alone
  std::int64_t walBytes = 0;  // its log beside it
};

// The results files at the top of the root, in listing order; none when it cannot be listed.
std::optional<std::vector<ListedFile>> listResultsFiles(const QString& root) {
  std::error_code error;
  std::filesystem::directory_iterator it(root.toStdString(), error);
  if (error) return std::nullopt;
  std::vector<ListedFile> out;
  for (const auto& entry : it) {
    const QString path = QString::fromStdString(entry.path().string());
    if (!isResultsFile(path)) continue;
    std::error_code ignored;
    const auto size = std::filesystem::file_size(entry.path(), ignored);
    std::error_code walError;
    const auto walSize = std::filesystem::file_size(entry.path().string() + ".wal", walError);
    out.push_back({path, ignored ? 0 : std::int64_t(size), walError ? 0 : std::int64_t(walSize)});
  }
  return out;
}

WendriftKit::Task<std::optional<std::vector<ListedFile>>> listOffMain(std::optional<QString> root) {
  if (!root) co_return std::vector<ListedFile>{};
  const QString folder = *root;
  auto job = [folder] { return listResultsFiles(folder); };
  auto listed = co_await WendriftKit::ThreadPoolExecutor::shared().run(std::move(job));
  co_return listed;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shell and neighbours

QSet<QString> AppModel::visibleTabIDs() const {
  // Each window's tab for the active profile, and the model's.
  QSet<QString> visible;
  const QString profile = activeProfileID.get();
  for (const auto& window : windowStates) {
    if (window && window->activeTabByProfile->contains(profile)) visible.insert(window->activeTabByProfile->value(profile));
  }
  if (activeTabByProfile->contains(profile)) visible.insert(activeTabByProfile->value(profile));
  visible.remove(QString());
  return visible;
}

void AppModel::notifyResultsEvicted(const QString& tabID, const QString& title) {
  // The notifications store posts "Results cleared" ("<title> was cleared to free memory") here.
  Q_UNUSED(tabID);
  Q_UNUSED(title);
}

WendriftKit::Task<void> AppModel::cancelAdHocRuns(QString tabID) {
  const QHash<QUuid, WendriftKit::AnyTask> tasks = adHocTasksByTab.value(tabID);
  for (const auto& task : tasks) task.cancel();
  QPointer<AppModel> self(this);
  for (const auto& task : tasks) co_await task.completion();
  if (!self) co_return;
  // Only what was cancelled here goes: a run started during the wait keeps its handle, so a later
  // stop or engine close still reaches it.
  const auto entry = adHocTasksByTab.find(tabID);
  if (entry == adHocTasksByTab.end()) co_return;
  for (auto it = tasks.cbegin(); it != tasks.cend(); ++it) entry->remove(it.key());
  if (entry->isEmpty()) adHocTasksByTab.erase(entry);
}

// ---------------------------------------------------------------------------------------------
// Memory polling and eviction

namespace {

QSet<QString> tabsWithEngines(const AnalysisStore& store) {
  QSet<QString> ids;
  for (const auto* map : {&store.analysisEngineByTab(), &store.aiEngineByTab()}) {
    for (auto it = map->keyBegin(); it != map->keyEnd(); ++it) ids.insert(*it);
  }
  return ids;
}

// Stops what runs for the tab, closes its engines (the file stays) and polls memory again.
WendriftKit::Task<void> stopAndClose(QPointer<AppModel> model, QString tabID) {
  if (!model) co_return;
  co_await model->documentStore().cancelRuns(tabID);
  if (!model) co_return;
  co_await model->cancelAdHocRuns(tabID);
  if (!model) co_return;
  co_await model->analysisStore().closeEngines(tabID);
  if (!model) co_return;
  co_await model->refreshMemoryUsage();
}

WendriftKit::Task<void> memoryPollLoop(QPointer<AppModel> model, WendriftKit::Clock* clock) {
  while (!WendriftKit::isCancelled()) {
    if (!model) co_return;
    co_await model->refreshMemoryUsage();
    try {
      co_await WendriftKit::sleep(*clock, std::chrono::seconds(1));
    } catch (const WendriftKit::CancellationError&) {
      co_return;
    }
  }
}

}  // namespace

void AppModel::startMemoryPolling() { m_memoryPollTask.replace(memoryPollLoop(QPointer<AppModel>(this), m_clock)); }

WendriftKit::Task<void> AppModel::refreshMemoryUsage() {
  QPointer<AppModel> self(this);
  const QHash<QString, std::int64_t> memory = co_await m_analysisStore->memoryBytesByTab();
  if (!self) co_return;
  const QHash<QString, std::int64_t> temp = co_await m_analysisStore->tempFileBytesByTab();
  if (!self) co_return;
  std::int64_t memoryTotal = 0;
  std::int64_t tempTotal = 0;
  for (std::int64_t v : memory) memoryTotal += v;
  for (std::int64_t v : temp) tempTotal += v;
  duckdbMemoryBytes.set(memoryTotal);
  duckdbTempBytes.set(tempTotal);
  duckdbMemoryRows.set(buildMemoryRows(memory, temp));
  const QDateTime now = wallNow();
  duckdbMemoryHistory.modify([&](QList<MemorySample>& history) { appendMemorySample(history, memoryTotal, now); });
  duckdbTempHistory.modify([&](QList<MemorySample>& history) { appendMemorySample(history, tempTotal, now); });
  co_await enforceMemoryLimits(memory, temp, memoryTotal, tempTotal);
}

QList<DBMemoryRow> AppModel::buildMemoryRows(const QHash<QString, std::int64_t>& memory,
                                             const QHash<QString, std::int64_t>& temp) const {
  QList<DBMemoryRow> rows;
  for (auto it = memory.cbegin(); it != memory.cend(); ++it) {
    const auto found = tab(it.key());
    if (!found) continue;
    rows.append({it.key(), titleOrUntitled(found->title), found->kind == TabKind::notebook, it.value(),
                 temp.value(it.key(), 0)});
  }
  sortMemoryRows(rows);
  return rows;
}

WendriftKit::Task<void> AppModel::enforceMemoryLimits(QHash<QString, std::int64_t> memory,
                                                      QHash<QString, std::int64_t> temp, std::int64_t memoryTotal,
                                                      std::int64_t tempTotal) {
  QPointer<AppModel> self(this);
  const std::int64_t memoryLimit = effectiveMemoryLimitBytes();
  const std::int64_t tempLimit = m_settingsService->duckdbTempLimitBytes.get();
  const auto overLimit = [&](std::int64_t m, std::int64_t t) {
    return (memoryLimit > 0 && m > memoryLimit) || (tempLimit > 0 && t > tempLimit);
  };
  if (!overLimit(memoryTotal, tempTotal)) co_return;
  const QSet<QString> ids = tabsWithEngines(*m_analysisStore);
  QStringList candidates(ids.cbegin(), ids.cend());
  sortTabIDsByLastUse(candidates, *m_analysisStore);
  std::int64_t runningMemory = memoryTotal;
  std::int64_t runningTemp = tempTotal;
  for (const QString& tabID : candidates) {
    if (!self) co_return;
    if (!overLimit(runningMemory, runningTemp)) break;
    if (visibleTabIDs().contains(tabID) || !m_documentStore->sessionsForTab(tabID).isEmpty() ||
        !adHocTasksByTab.value(tabID).isEmpty()) {
      continue;
    }
    const std::int64_t bytes = memory.value(tabID, 0);
    const QString title = titleOrUntitled(tab(tabID) ? tab(tabID)->title : QString());
    co_await m_analysisStore->closeEngines(tabID);
    if (!self) co_return;
    m_documentStore->clearCellOutputs(tabID);
    runningMemory -= bytes;
    runningTemp -= temp.value(tabID, 0);
    EvictionEntry entry{QUuid::createUuid(), wallNow(), title, bytes};
    duckdbEvictions.modify([&](QList<EvictionEntry>& list) {
      list.prepend(entry);
      if (list.size() > kEvictionsKept) list.resize(kEvictionsKept);
    });
    notifyResultsEvicted(tabID, title);
  }
}

WendriftKit::Task<void> AppModel::closeAllEngines() {
  QPointer<AppModel> self(this);
  const QSet<QString> ids = tabsWithEngines(*m_analysisStore);
  for (const QString& tabID : ids) {
    if (!self) co_return;
    co_await stopAndClose(self, tabID);
  }
}

// ---------------------------------------------------------------------------------------------
// Results files on disk

namespace {

// The tab with that id, open in a profile or in the tab trash.
std::optional<SessionTab> liveOrTrashedTab(const AppModel& model, const QString& tabID) {
  if (auto found = model.tab(tabID)) return found;
  for (const TrashedTab& trashed : model.trashedTabs.get()) {
    if (trashed.tab.id == tabID) return trashed.tab;
  }
  return std::nullopt;
}

}  // namespace

std::optional<QString> AppModel::discardableTabID(const QString& filePath) const {
  const QString tabID = tabIDOfFile(filePath);
  if (!liveOrTrashedTab(*this, tabID)) return tabID;
  const auto& overrides = resultsDiskOverrides.get();
  if (const auto it = overrides.constFind(tabID); it != overrides.cend()) return *it ? std::nullopt : std::optional(tabID);
  return m_settingsService->persistResultsToDisk.get() ? std::nullopt : std::optional(tabID);
}

WendriftKit::Task<QStringList> AppModel::discardableResultsTabIDs() {
  QPointer<AppModel> self(this);
  const auto listed = co_await listOffMain(m_analysisStore->resultsDiskRoot());
  QStringList out;
  if (!self || !listed) co_return out;
  for (const ListedFile& file : *listed) {
    if (auto id = discardableTabID(file.path)) out.append(*id);
  }
  co_return out;
}

WendriftKit::Task<void> AppModel::reconcileResultsFiles() {
  QPointer<AppModel> self(this);
  const QStringList ids = co_await discardableResultsTabIDs();
  for (const QString& tabID : ids) {
    if (!self) co_return;
    co_await m_analysisStore->removeResultsFile(tabID);
    qCInfo(memoryLog(), "reconcile: wiped results file for %s", qUtf8Printable(tabID));
  }
}

WendriftKit::Task<void> AppModel::discardResultsFilesAtQuit() {
  QPointer<AppModel> self(this);
  // A session that writes nothing has no root and keeps every file.
  if (!m_analysisStore->resultsDiskRoot()) co_return;
  const QStringList ids = co_await discardableResultsTabIDs();
  for (const QString& tabID : ids) {
    if (!self) co_return;
    co_await m_analysisStore->closeEngines(tabID);
    if (!self) co_return;
    co_await m_analysisStore->removeResultsFile(tabID);
  }
}

AppModel::PersistedDatabase AppModel::persistedDatabase(const QString& filePath, std::int64_t bytes) const {
  PersistedDatabase row;
  row.tabID = tabIDOfFile(filePath);
  row.bytes = bytes;
  if (const auto found = liveOrTrashedTab(*this, row.tabID)) {
    row.title = titleOrUntitled(found->title);
    row.isNotebook = found->kind == TabKind::notebook;
    row.tabExists = true;
    row.isPersisted =
        resultsDiskOverrides.get().value(row.tabID, m_settingsService->persistResultsToDisk.get());
  } else {
    row.title = QStringLiteral("Deleted tab");
  }
  return row;
}

WendriftKit::Task<QList<AppModel::PersistedDatabase>> AppModel::persistedDatabases() {
  QPointer<AppModel> self(this);
  const auto listed = co_await listOffMain(m_analysisStore->resultsDiskRoot());
  QList<PersistedDatabase> rows;
  if (!self || !listed) co_return rows;
  for (const ListedFile& file : *listed) rows.append(persistedDatabase(file.path, file.bytes + file.walBytes));
  sortPersistedDatabases(rows);
  co_return rows;
}

WendriftKit::Task<void> AppModel::deletePersistedResults(QString tabID) {
  QPointer<AppModel> self(this);
  if (m_analysisStore->analysisEngineByTab().contains(tabID)) {
    co_await stopAndClose(self, tabID);
    if (!self) co_return;
  }
  co_await m_analysisStore->removeResultsFile(tabID);
}

namespace {

WendriftKit::Task<void> compactionSweepLoop(QPointer<AppModel> model, WendriftKit::Clock* clock) {
  for (;;) {
    try {
      co_await WendriftKit::sleep(*clock, std::chrono::seconds(60));
    } catch (const WendriftKit::CancellationError&) {
      co_return;
    }
    if (!model) co_return;
    co_await model->runCompactionSweep();
    if (WendriftKit::isCancelled()) co_return;
  }
}

WendriftKit::Task<void> compactionJob(QPointer<AppModel> model, QString tabID) {
  if (!model) co_return;
  co_await model->analysisStore().closeEngines(tabID);
  if (!model) co_return;
  model->documentStore().clearCellOutputs(tabID);
  co_await model->analysisStore().compactResultsFile(tabID);
}

}  // namespace

void AppModel::startCompactionSweep() {
  m_compactionSweepTask.replace(compactionSweepLoop(QPointer<AppModel>(this), m_clock));
}

WendriftKit::Task<void> AppModel::runCompactionSweep() {
  QPointer<AppModel> self(this);
  const auto listed = co_await listOffMain(m_analysisStore->resultsDiskRoot());
  if (!self || !listed || !m_analysisStore->resultsDiskRoot()) co_return;
  for (const ListedFile& file : *listed) {
    if (!self || WendriftKit::isCancelled()) co_return;
    if (file.bytes < m_analysisStore->compactionFloorBytes.get()) continue;
    const QString tabID = tabIDOfFile(file.path);
    if (visibleTabIDs().contains(tabID) || !m_documentStore->sessionsForTab(tabID).isEmpty() ||
        !adHocTasksByTab.value(tabID).isEmpty() || compactingTabs.get().contains(tabID)) {
      continue;
    }
    compactingTabs.modify([&](QSet<QString>& tabs) { tabs.insert(tabID); });
    QPointer<AppModel> weak(this);
    auto job = [weak, tabID] { return compactionJob(weak, tabID); };
    co_await m_documentStore->enqueueRun(tabID, false, std::move(job)).completion();
    if (!self) co_return;
    compactingTabs.modify([&](QSet<QString>& tabs) { tabs.remove(tabID); });
  }
}

// ---------------------------------------------------------------------------------------------
// Settings

void AppModel::applyEngineLimits() {
  if (!m_analysisStore) return;
  m_analysisStore->setEngineMemoryLimitBytes(effectiveMemoryLimitBytes());
  m_analysisStore->setEngineTempLimitBytes(m_settingsService->duckdbTempLimitBytes.get());
  m_applyLimitsTask = m_analysisStore->applyLimits();
}

void AppModel::setDuckDBMemoryLimit(int gib) {
  setDuckdbMemoryLimitBytes(std::int64_t(std::max(gib, 0)) * kGiB);
  persistChange(Persist::AppMeta{});
}

void AppModel::setDuckDBTempLimit(int gib) {
  setDuckdbTempLimitBytes(std::int64_t(std::max(gib, 0)) * kGiB);
  persistChange(Persist::AppMeta{});
}

void AppModel::setPersistResultsToDisk(bool value, bool pinExistingTabs) {
  if (value == m_settingsService->persistResultsToDisk.get()) return;
  if (pinExistingTabs) {
    const bool old = m_settingsService->persistResultsToDisk.get();
    QStringList pinned;
    resultsDiskOverrides.modify([&](QHash<QString, bool>& overrides) {
      for (const QList<SessionTab>& list : tabsByProfile.get()) {
        for (const SessionTab& t : list) {
          if ((t.kind == TabKind::query || t.kind == TabKind::notebook) && !overrides.contains(t.id)) {
            overrides.insert(t.id, old);
            pinned.append(t.id);
          }
        }
      }
    });
    for (const QString& id : pinned) persistChange(Persist::ResultsDiskOverride{id});
  }
  m_settingsService->persistResultsToDisk.set(value);
  persistChange(Persist::AppMeta{});
}

void AppModel::setResultsDiskOverride(const QString& tabID, std::optional<bool> value) {
  resultsDiskOverrides.modify([&](QHash<QString, bool>& overrides) {
    if (value) {
      overrides.insert(tabID, *value);
    } else {
      overrides.remove(tabID);
    }
  });
  persistChange(Persist::ResultsDiskOverride{tabID});
}

// ---------------------------------------------------------------------------------------------
// Hydration

WendriftKit::Task<bool> AppModel::needsHydration(QString tabID) {
  if (m_documentStore->hydratedTabs.get().contains(tabID)) co_return false;
  const auto path = m_analysisStore->resultsFilePath(tabID);
  if (!path) co_return false;
  const QString file = *path;
  auto probe = [file] {
    std::error_code ignored;
    return std::filesystem::exists(file.toStdString(), ignored);
  };
  const bool present = co_await WendriftKit::ThreadPoolExecutor::shared().run(std::move(probe));
  co_return present;
}

WendriftKit::Task<void> AppModel::hydrateTabIfNeeded(QString tabID) {
  QPointer<AppModel> self(this);
  if (m_launchReconcileTask) {
    auto reconcile = *m_launchReconcileTask;
    co_await reconcile.completion();
    if (!self) co_return;
  }
  const bool needed = co_await needsHydration(tabID);
  if (!self || !needed) co_return;
  hydratingTabs.modify([&](QSet<QString>& tabs) { tabs.insert(tabID); });
  struct Unmark {
    QPointer<AppModel> model;
    QString tabID;
    ~Unmark() {
      if (model) model->hydratingTabs.modify([&](QSet<QString>& tabs) { tabs.remove(tabID); });
    }
  } unmark{self, tabID};
  co_await m_documentStore->restoreOutputs(tabID);
  if (!self) co_return;
  co_await pruneParameterOptionCaches(tabID);
}

WendriftKit::Task<void> AppModel::hydrateVisibleTabs() {
  QPointer<AppModel> self(this);
  const QSet<QString> tabs = visibleTabIDs();
  for (const QString& tabID : tabs) {
    if (!self) co_return;
    co_await hydrateTabIfNeeded(tabID);
  }
}

}  // namespace Wendrift
