// The results engines' side of the application: memory polling and eviction, the results files on
// disk (launch reconcile, Storage rows, deletion, the compaction sweep), the engine settings and
// hydration of outputs from results files.

#include "results/service/ResultsService.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QUuid>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <WendriftKit/ByteText.h>
#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>
#include <WendriftKit/LoggingParts.h>

#include "documents/DocumentStore.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "store/PersistChange.h"
#include "settings/SettingRanges.h"

namespace Wendrift {

namespace {

const QLoggingCategory& memoryLog() { return WendriftKit::logCategory("memory"); }

constexpr std::int64_t kGiB = 1073741824;
constexpr qsizetype kEvictionsKept = 10;

QString titleOrUntitled(const QString& title) { return title.isEmpty() ? QStringLiteral("Untitled") : title; }

// A results file is "<tab id>.duckdb" directly in the root; its extension is compared exactly.
bool isResultsFile(const QString& fileName) { return QFileInfo(fileName).suffix() == QLatin1String("duckdb"); }

QString tabIDOfFile(const QString& filePath) { return QFileInfo(filePath).completeBaseName(); }

// A set-aside copy of a damaged results file (AnalysisStore): "<tab id>.duckdb.unreadable-<time>".
const QRegularExpression& setAsideName() {
  static const QRegularExpression form(QRegularExpression::anchoredPattern(
      QStringLiteral("([0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})\\.duckdb\\."
                     "unreadable-[0-9TZ]+")));
  return form;
}

// What a compaction killed between its steps leaves beside a results file.
const QStringList kCompactionLeftovers = {QStringLiteral(".compacting"), QStringLiteral(".compacting.wal")};

std::int64_t sizeOr0(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : std::int64_t(size);
}

struct ListedFile {
  QString path;
  std::int64_t bytes = 0;     // the file alone
  std::int64_t walBytes = 0;  // its log beside it
  // A compaction's work file and its log, left by a compaction that did not finish.
  std::int64_t leftoverBytes = 0;
  bool setAside = false;  // a damaged copy set aside (its own log counted in walBytes)
};

// The results files at the top of the root and the damaged copies set aside there, in listing
// order; none when it cannot be listed.
std::optional<std::vector<ListedFile>> listResultsFiles(const QString& root) {
  std::error_code error;
  std::filesystem::directory_iterator it(root.toStdString(), error);
  if (error) return std::nullopt;
  std::vector<ListedFile> out;
  for (const auto& entry : it) {
    const QString path = QString::fromStdString(entry.path().string());
    const bool setAside = setAsideName().match(QFileInfo(path).fileName()).hasMatch();
    if (!setAside && !isResultsFile(path)) continue;
    const std::string file = entry.path().string();
    ListedFile listed{path, sizeOr0(file), sizeOr0(file + ".wal"), 0, setAside};
    if (!setAside) {
      for (const QString& suffix : kCompactionLeftovers) listed.leftoverBytes += sizeOr0(file + suffix.toStdString());
    }
    out.push_back(listed);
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

ResultsService::ResultsService(WendriftKit::Clock& clock, ResultsServiceHost& host, ChangePersisting& persisting,
                               const TabsByProfile& tabsByProfile,
                               const WendriftKit::Observable<QList<TrashedTab>>& trashedTabs,
                               const WendriftKit::Observable<QList<TrashedProfile>>& trashedProfiles,
                               WendriftKit::Observable<bool>& persistResultsToDisk,
                               WendriftKit::Observable<std::int64_t>& duckdbMemoryLimitBytes,
                               WendriftKit::Observable<std::int64_t>& duckdbTempLimitBytes)
    : m_clock(clock),
      m_host(host),
      m_persisting(persisting),
      m_tabsByProfile(tabsByProfile),
      m_trashedTabs(trashedTabs),
      m_trashedProfiles(trashedProfiles),
      m_persistResultsToDisk(persistResultsToDisk),
      m_duckdbMemoryLimitBytes(duckdbMemoryLimitBytes),
      m_duckdbTempLimitBytes(duckdbTempLimitBytes),
      m_analysisStore(std::make_unique<AnalysisStore>(clock)) {}

ResultsService::~ResultsService() = default;

QDateTime ResultsService::wallNow() const {
  const auto since = m_clock.wallNow().time_since_epoch();
  return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(since).count(), Qt::UTC);
}

void ResultsService::notifyResultsEvicted(const QString& tabID, const QString& title) {
  if (onResultsEvicted) onResultsEvicted(tabID, title);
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

// Stops what runs for the tab, closes its engines (the file stays) and polls memory again. The
// host outlives the service.
WendriftKit::Task<void> stopAndClose(QPointer<ResultsService> service, ResultsServiceHost* host, QString tabID) {
  if (!service) co_return;
  co_await host->documentStore().runs().cancelRuns(tabID);
  if (!service) co_return;
  co_await host->cancelAdHocRuns(tabID);
  if (!service) co_return;
  co_await service->analysisStore().closeEngines(tabID);
  if (!service) co_return;
  co_await service->refreshMemoryUsage();
}

WendriftKit::Task<void> memoryPollLoop(QPointer<ResultsService> service, WendriftKit::Clock* clock) {
  while (!WendriftKit::isCancelled()) {
    if (!service) co_return;
    co_await service->refreshMemoryUsage();
    try {
      co_await WendriftKit::sleep(*clock, std::chrono::seconds(1));
    } catch (const WendriftKit::CancellationError&) {
      co_return;
    }
  }
}

}  // namespace

void ResultsService::startMemoryPolling() {
  m_memoryPollTask.replace(memoryPollLoop(QPointer<ResultsService>(this), &m_clock));
}

WendriftKit::Task<void> ResultsService::refreshMemoryUsage() {
  QPointer<ResultsService> self(this);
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
  const auto engines = m_analysisStore->analysisEngineByTab();
  for (auto it = engines.cbegin(); it != engines.cend(); ++it) {
    const bool running = m_spaceCompactions.contains(it.key()) && !m_spaceCompactions.value(it.key()).isDone();
    if (!running && it.value()->takeOutOfSpace()) m_spaceCompactions.insert(it.key(), compactAfterSpaceFailure(it.key()));
  }
  co_await enforceMemoryLimits(memory, temp, memoryTotal, tempTotal);
}

QList<DBMemoryRow> ResultsService::buildMemoryRows(const QHash<QString, std::int64_t>& memory,
                                                   const QHash<QString, std::int64_t>& temp) const {
  QList<DBMemoryRow> rows;
  for (auto it = memory.cbegin(); it != memory.cend(); ++it) {
    const auto found = m_host.tab(it.key());
    if (!found) continue;
    rows.append({it.key(), titleOrUntitled(found->title), found->kind == TabKind::notebook, it.value(),
                 temp.value(it.key(), 0)});
  }
  sortMemoryRows(rows);
  return rows;
}

WendriftKit::Task<void> ResultsService::enforceMemoryLimits(QHash<QString, std::int64_t> memory,
                                                            QHash<QString, std::int64_t> temp,
                                                            std::int64_t memoryTotal, std::int64_t tempTotal) {
  QPointer<ResultsService> self(this);
  const std::int64_t memoryLimit = effectiveMemoryLimitBytes();
  const std::int64_t tempLimit = m_duckdbTempLimitBytes.get();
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
    if (m_host.visibleTabIDs().contains(tabID) || !m_host.documentStore().runs().sessionsForTab(tabID).isEmpty() ||
        m_host.hasAdHocRuns(tabID)) {
      continue;
    }
    const std::int64_t bytes = memory.value(tabID, 0);
    const auto found = m_host.tab(tabID);
    const QString title = titleOrUntitled(found ? found->title : QString());
    co_await m_analysisStore->closeEngines(tabID);
    if (!self) co_return;
    m_host.documentStore().clearCellOutputs(tabID);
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

WendriftKit::Task<void> ResultsService::closeAllEngines() {
  QPointer<ResultsService> self(this);
  const QSet<QString> ids = tabsWithEngines(*m_analysisStore);
  for (const QString& tabID : ids) {
    if (!self) co_return;
    co_await stopAndClose(self, &m_host, tabID);
  }
}

// ---------------------------------------------------------------------------------------------
// Results files on disk

std::optional<SessionTab> ResultsService::liveOrTrashedTab(const QString& tabID) const {
  if (auto found = m_host.tab(tabID)) return found;
  for (const TrashedTab& trashed : m_trashedTabs.get()) {
    if (trashed.tab.id == tabID) return trashed.tab;
  }
  for (const TrashedProfile& profile : m_trashedProfiles.get()) {
    for (const SessionTab& tab : profile.tabs) {
      if (tab.id == tabID) return tab;
    }
    for (const TrashedTab& trashed : profile.trashed) {
      if (trashed.tab.id == tabID) return trashed.tab;
    }
  }
  return std::nullopt;
}

std::optional<QString> ResultsService::discardableTabID(const QString& filePath) const {
  const QString tabID = tabIDOfFile(filePath);
  if (!liveOrTrashedTab(tabID)) return tabID;
  const auto& overrides = resultsDiskOverrides.get();
  if (const auto it = overrides.constFind(tabID); it != overrides.cend()) return *it ? std::nullopt : std::optional(tabID);
  return m_persistResultsToDisk.get() ? std::nullopt : std::optional(tabID);
}

WendriftKit::Task<QStringList> ResultsService::discardableResultsTabIDs() {
  QPointer<ResultsService> self(this);
  const auto listed = co_await listOffMain(m_analysisStore->resultsDiskRoot());
  QStringList out;
  if (!self || !listed) co_return out;
  for (const ListedFile& file : *listed) {
    if (file.setAside) continue;
    if (auto id = discardableTabID(file.path)) out.append(*id);
  }
  co_return out;
}

WendriftKit::Task<void> ResultsService::reconcileResultsFiles() {
  QPointer<ResultsService> self(this);
  // No compaction runs yet at launch: a work file beside a results file is what a compaction cut
  // short left, and only takes space.
  if (const auto root = m_analysisStore->resultsDiskRoot()) {
    const QString folder = *root;
    auto sweep = [folder] {
      std::error_code error;
      std::filesystem::directory_iterator it(folder.toStdString(), error);
      if (error) return;
      for (const auto& entry : it) {
        const QString name = QString::fromStdString(entry.path().filename().string());
        for (const QString& suffix : kCompactionLeftovers) {
          if (name.endsWith(QStringLiteral(".duckdb") + suffix)) {
            std::error_code ignored;
            std::filesystem::remove(entry.path(), ignored);
          }
        }
        // A copy set aside that holds nothing (an open on a full disk left an empty file) keeps
        // no data worth a row of its own.
        const std::string path = entry.path().string();
        if (setAsideName().match(name).hasMatch() && sizeOr0(path) == 0 && sizeOr0(path + ".wal") == 0) {
          std::error_code ignored;
          std::filesystem::remove(path, ignored);
          std::filesystem::remove(path + ".wal", ignored);
        }
      }
    };
    co_await WendriftKit::ThreadPoolExecutor::shared().run(std::move(sweep));
    if (!self) co_return;
  }
  const QStringList ids = co_await discardableResultsTabIDs();
  for (const QString& tabID : ids) {
    if (!self) co_return;
    co_await m_analysisStore->removeResultsFile(tabID);
    qCInfo(memoryLog(), "reconcile: wiped results file for %s", qUtf8Printable(tabID));
  }
  // A kill may have cut an ingest or its compaction short in an earlier session: each file left is
  // checked once, whatever its size, as soon as its tab is idle.
  if (!self) co_return;
  const auto listed = co_await listOffMain(m_analysisStore->resultsDiskRoot());
  if (!self || !listed) co_return;
  for (const ListedFile& file : *listed) {
    if (!file.setAside) m_uncheckedFiles.insert(tabIDOfFile(file.path));
  }
}

namespace {

WendriftKit::Task<void> launchReconcile(QPointer<ResultsService> service) {
  if (!service || !service->analysisStore().resultsDiskRoot()) co_return;
  co_await service->reconcileResultsFiles();
}

}  // namespace

void ResultsService::startLaunchReconcile() { m_launchReconcileTask = launchReconcile(QPointer<ResultsService>(this)); }

WendriftKit::Task<void> ResultsService::discardResultsFilesAtQuit() {
  QPointer<ResultsService> self(this);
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

ResultsService::PersistedDatabase ResultsService::persistedDatabase(const QString& filePath, std::int64_t bytes) const {
  PersistedDatabase row;
  const QString name = QFileInfo(filePath).fileName();
  if (const auto match = setAsideName().match(name); match.hasMatch()) {
    row.tabID = match.captured(1);
    row.setAsideFile = name;
  } else {
    row.tabID = tabIDOfFile(filePath);
  }
  row.bytes = bytes;
  if (const auto found = liveOrTrashedTab(row.tabID)) {
    row.title = titleOrUntitled(found->title);
    row.isNotebook = found->kind == TabKind::notebook;
    row.tabExists = true;
    row.isPersisted = resultsDiskOverrides.get().value(row.tabID, m_persistResultsToDisk.get());
  } else {
    row.title = QStringLiteral("Deleted tab");
  }
  return row;
}

WendriftKit::Task<QList<ResultsService::PersistedDatabase>> ResultsService::persistedDatabases() {
  QPointer<ResultsService> self(this);
  const auto listed = co_await listOffMain(m_analysisStore->resultsDiskRoot());
  QList<PersistedDatabase> rows;
  if (!self || !listed) co_return rows;
  for (const ListedFile& file : *listed) {
    rows.append(persistedDatabase(file.path, file.bytes + file.walBytes + file.leftoverBytes));
  }
  sortPersistedDatabases(rows);
  co_return rows;
}

WendriftKit::Task<void> ResultsService::deletePersistedResults(QString tabID) {
  QPointer<ResultsService> self(this);
  if (m_analysisStore->analysisEngineByTab().contains(tabID)) {
    co_await stopAndClose(self, &m_host, tabID);
    if (!self) co_return;
  }
  co_await m_analysisStore->removeResultsFile(tabID);
}

WendriftKit::Task<void> ResultsService::deleteSetAsideCopy(QString fileName) {
  // Only a name of the set-aside form, directly in the root, is ever removed.
  const auto root = m_analysisStore->resultsDiskRoot();
  if (!root || !setAsideName().match(fileName).hasMatch()) co_return;
  const std::string path = QDir(*root).filePath(fileName).toStdString();
  auto remove = [path] {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::filesystem::remove(path + ".wal", ignored);
  };
  co_await WendriftKit::ThreadPoolExecutor::shared().run(std::move(remove));
}

namespace {

WendriftKit::Task<void> compactionSweepLoop(QPointer<ResultsService> service, WendriftKit::Clock* clock) {
  for (;;) {
    try {
      co_await WendriftKit::sleep(*clock, std::chrono::seconds(60));
    } catch (const WendriftKit::CancellationError&) {
      co_return;
    }
    if (!service) co_return;
    co_await service->runCompactionSweep();
    if (WendriftKit::isCancelled()) co_return;
  }
}

WendriftKit::Task<void> compactionJob(QPointer<ResultsService> service, ResultsServiceHost* host, QString tabID,
                                      AnalysisStore::Compaction when) {
  if (!service) co_return;
  co_await service->analysisStore().closeEngines(tabID);
  if (!service) co_return;
  host->documentStore().clearCellOutputs(tabID);
  co_await service->analysisStore().compactResultsFile(tabID, when);
}

}  // namespace

WendriftKit::Task<void> ResultsService::compactAfterSpaceFailure(QString tabID) {
  QPointer<ResultsService> self(this);
  const auto path = m_analysisStore->resultsFilePath(tabID);
  if (!path || compactingTabs->contains(tabID)) co_return;
  const std::string file = path->toStdString();
  compactingTabs.modify([&](QSet<QString>& tabs) { tabs.insert(tabID); });
  auto measure = [file] { return sizeOr0(file); };
  std::int64_t before = 0;
  ResultsServiceHost* host = &m_host;
  auto job = [self, host, tabID, file, &before]() -> WendriftKit::Task<void> {
    return [](QPointer<ResultsService> service, ResultsServiceHost* h, QString id, std::string f,
              std::int64_t* size) -> WendriftKit::Task<void> {
      if (!service) co_return;
      co_await service->analysisStore().closeEngines(id);
      if (!service) co_return;
      auto released = [f] {
        AnalysisEngine::waitUntilReleased(QString::fromStdString(f));
        return sizeOr0(f);
      };
      *size = co_await WendriftKit::ThreadPoolExecutor::shared().run(std::move(released));
      if (!service) co_return;
      co_await compactionJob(service, h, id, AnalysisStore::Compaction::always);
    }(self, host, tabID, file, &before);
  };
  co_await m_host.documentStore().runs().enqueueRun(tabID, false, std::move(job)).completion();
  if (!self) co_return;
  compactingTabs.modify([&](QSet<QString>& tabs) { tabs.remove(tabID); });
  const std::int64_t after = co_await WendriftKit::ThreadPoolExecutor::shared().run(std::move(measure));
  if (!self) co_return;
  if (before > 0 && after >= before) {
    // No room even for the copy: the user learns which file holds the space.
    const QString sentence = QStringLiteral("The results file “%1” takes %2 and couldn’t be compacted for lack of space.")
                                 .arg(QFileInfo(*path).fileName(), WendriftKit::byteText(after));
    qCWarning(memoryLog(), "%s", qUtf8Printable(sentence));
    spaceNotices.modify([&](QHash<QString, QString>& notices) { notices.insert(tabID, sentence); });
  } else {
    spaceNotices.modify([&](QHash<QString, QString>& notices) { notices.remove(tabID); });
  }
  co_await hydrateTabIfNeeded(tabID);
}

void ResultsService::startCompactionSweep() {
  m_compactionSweepTask.replace(compactionSweepLoop(QPointer<ResultsService>(this), &m_clock));
}

WendriftKit::Task<void> ResultsService::runCompactionSweep() {
  QPointer<ResultsService> self(this);
  const auto listed = co_await listOffMain(m_analysisStore->resultsDiskRoot());
  if (!self || !listed || !m_analysisStore->resultsDiskRoot()) co_return;
  for (const ListedFile& file : *listed) {
    if (!self || WendriftKit::isCancelled()) co_return;
    if (file.setAside) continue;
    const QString tabID = tabIDOfFile(file.path);
    const bool unchecked = m_uncheckedFiles.contains(tabID);
    if (!unchecked && file.bytes < m_analysisStore->compactionFloorBytes.get()) continue;
    if (m_host.visibleTabIDs().contains(tabID) || !m_host.documentStore().runs().sessionsForTab(tabID).isEmpty() ||
        m_host.hasAdHocRuns(tabID) || compactingTabs.get().contains(tabID)) {
      continue;
    }
    compactingTabs.modify([&](QSet<QString>& tabs) { tabs.insert(tabID); });
    QPointer<ResultsService> weak(this);
    ResultsServiceHost* host = &m_host;
    const auto when = unchecked ? AnalysisStore::Compaction::ifWasteful : AnalysisStore::Compaction::ifWorthIt;
    auto job = [weak, host, tabID, when] { return compactionJob(weak, host, tabID, when); };
    co_await m_host.documentStore().runs().enqueueRun(tabID, false, std::move(job)).completion();
    if (!self) co_return;
    compactingTabs.modify([&](QSet<QString>& tabs) { tabs.remove(tabID); });
    m_uncheckedFiles.remove(tabID);
  }
}

// ---------------------------------------------------------------------------------------------
// Limits and settings

ResultsService::AutomaticMemoryLimits ResultsService::automaticMemoryLimits(std::int64_t physicalBytes) {
  if (physicalBytes <= 0) return {};
  // A quarter of the machine for every engine together, never below 512 MiB unless the machine
  // itself is that small. Each engine keeps at most the streaming pool's size of blocks (see
  // AnalysisEngine::kStreamingPoolBytes; a 10M-row cell held about 700 MiB at 90 % of the machine,
  // ingesting no faster), and reads past the pool spill to the engine's temp folder.
  constexpr std::int64_t kMiB = 1048576;
  constexpr std::int64_t kTotalFloor = 512 * kMiB;
  constexpr std::int64_t kEngineCap = AnalysisEngine::kStreamingPoolBytes;
  const std::int64_t total = std::min(std::max(physicalBytes / 4, kTotalFloor), physicalBytes);
  return {total, std::min(total, kEngineCap)};
}

namespace {

const ResultsService::AutomaticMemoryLimits& automaticLimitsOfThisMachine() {
  static const ResultsService::AutomaticMemoryLimits limits = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return ResultsService::AutomaticMemoryLimits{};
    return ResultsService::automaticMemoryLimits(std::int64_t(pages) * std::int64_t(pageSize));
  }();
  return limits;
}

}  // namespace

std::int64_t ResultsService::effectiveMemoryLimitBytes() const {
  const std::int64_t setting = m_duckdbMemoryLimitBytes.get();
  if (setting >= 1) return setting;
  return automaticLimitsOfThisMachine().totalBytes;
}

std::int64_t ResultsService::engineMemoryLimitBytes() const {
  const std::int64_t setting = m_duckdbMemoryLimitBytes.get();
  if (setting >= 1) return setting;
  return automaticLimitsOfThisMachine().perEngineBytes;
}

void ResultsService::setDuckdbMemoryLimitBytes(std::int64_t bytes) {
  m_duckdbMemoryLimitBytes.set(bytes);
  applyEngineLimits();
}

void ResultsService::setDuckdbTempLimitBytes(std::int64_t bytes) {
  m_duckdbTempLimitBytes.set(bytes);
  applyEngineLimits();
}

void ResultsService::applyEngineLimits() {
  if (!m_analysisStore) return;
  m_analysisStore->setEngineMemoryLimitBytes(engineMemoryLimitBytes());
  m_analysisStore->setEngineTempLimitBytes(m_duckdbTempLimitBytes.get());
  m_applyLimitsTask = m_analysisStore->applyLimits();
}

void ResultsService::setDuckDBMemoryLimit(int gib) {
  setDuckdbMemoryLimitBytes(SettingRanges::duckdbMemoryLimitGiB.clamp(gib) * kGiB);
  m_persisting.persistChange(Persist::AppMeta{});
}

void ResultsService::setDuckDBTempLimit(int gib) {
  setDuckdbTempLimitBytes(SettingRanges::duckdbTempLimitGiB.clamp(gib) * kGiB);
  m_persisting.persistChange(Persist::AppMeta{});
}

void ResultsService::setPersistResultsToDisk(bool value, bool pinExistingTabs) {
  if (value == m_persistResultsToDisk.get()) return;
  if (pinExistingTabs) {
    const bool old = m_persistResultsToDisk.get();
    QStringList pinned;
    // Trashed editors too, those of trashed profiles included: their results files follow the
    // tab's setting like an open tab's, so the old default must stay theirs as well, or turning it
    // off would delete their kept results at the next launch.
    resultsDiskOverrides.modify([&](QHash<QString, bool>& overrides) {
      const auto pin = [&](const SessionTab& t) {
        if ((t.kind == TabKind::query || t.kind == TabKind::notebook) && !overrides.contains(t.id)) {
          overrides.insert(t.id, old);
          pinned.append(t.id);
        }
      };
      for (const QList<SessionTab>& list : m_tabsByProfile.get())
        for (const SessionTab& t : list) pin(t);
      for (const TrashedTab& t : m_trashedTabs.get()) pin(t.tab);
      for (const TrashedProfile& p : m_trashedProfiles.get()) {
        for (const SessionTab& t : p.tabs) pin(t);
        for (const TrashedTab& t : p.trashed) pin(t.tab);
      }
    });
    for (const QString& id : pinned) m_persisting.persistChange(Persist::ResultsDiskOverride{id});
  }
  m_persistResultsToDisk.set(value);
  m_persisting.persistChange(Persist::AppMeta{});
}

void ResultsService::setResultsDiskOverride(const QString& tabID, std::optional<bool> value) {
  resultsDiskOverrides.modify([&](QHash<QString, bool>& overrides) {
    if (value) {
      overrides.insert(tabID, *value);
    } else {
      overrides.remove(tabID);
    }
  });
  m_persisting.persistChange(Persist::ResultsDiskOverride{tabID});
}

// ---------------------------------------------------------------------------------------------
// Hydration

WendriftKit::Task<bool> ResultsService::needsHydration(QString tabID) {
  if (m_host.documentStore().runs().hydratedTabs.get().contains(tabID)) co_return false;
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

WendriftKit::Task<void> ResultsService::hydrateTabIfNeeded(QString tabID) {
  QPointer<ResultsService> self(this);
  if (m_launchReconcileTask) {
    auto reconcile = *m_launchReconcileTask;
    co_await reconcile.completion();
    if (!self) co_return;
  }
  const bool needed = co_await needsHydration(tabID);
  if (!self || !needed) co_return;
  hydratingTabs.modify([&](QSet<QString>& tabs) { tabs.insert(tabID); });
  struct Unmark {
    QPointer<ResultsService> service;
    QString tabID;
    ~Unmark() {
      if (service) service->hydratingTabs.modify([&](QSet<QString>& tabs) { tabs.remove(tabID); });
    }
  } unmark{self, tabID};
  co_await m_host.documentStore().runs().restoreOutputs(tabID);
  if (!self) co_return;
  co_await m_host.pruneParameterOptionCaches(tabID);
}

WendriftKit::Task<void> ResultsService::hydrateVisibleTabs() {
  QPointer<ResultsService> self(this);
  const QSet<QString> tabs = m_host.visibleTabIDs();
  for (const QString& tabID : tabs) {
    if (!self) co_return;
    co_await hydrateTabIfNeeded(tabID);
  }
}

void ResultsService::startVisibleHydration() { m_visibleHydrationTask = hydrateVisibleTabs(); }

}  // namespace Wendrift
