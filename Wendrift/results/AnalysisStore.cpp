#include "results/AnalysisStore.h"

#include <tuple>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <WendriftKit/Executor.h>
#include <WendriftKit/LoggingParts.h>
#include <WendriftKit/UserFacingError.h>

#include "results/AnalysisEngine.h"

namespace Wendrift {

namespace {

const QLoggingCategory& analysisLog() { return WendriftKit::logCategory("analysis"); }

QString errorText(const std::exception& error) {
  if (const auto* user = dynamic_cast<const WendriftKit::UserFacingError*>(&error)) {
    if (user->errorDescription()) return *user->errorDescription();
  }
  return QString::fromUtf8(error.what());
}

std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(path.toStdString()); }

void removeQuietly(const QString& path) {
  std::error_code ignored;
  std::filesystem::remove(fsPath(path), ignored);
}

bool exists(const QString& path) {
  std::error_code ignored;
  return std::filesystem::exists(fsPath(path), ignored);
}

std::int64_t fileSize(const QString& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(fsPath(path), error);
  return error ? 0 : std::int64_t(size);
}

// Moves an unopenable results file and its log aside as a pair DuckDB could still open, so the
// user's data is not destroyed by a failed open. The new names are not results files. A file that
// holds nothing (an open on a full disk could not even write its header) is removed instead: a
// copy of it keeps no data, and each later open on the full disk would add another.
void setAside(const QString& path) {
  const QString wal = path + QStringLiteral(".wal");
  if (fileSize(path) == 0 && fileSize(wal) == 0) {
    removeQuietly(path);
    removeQuietly(wal);
    return;
  }
  const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
  const QString aside = path + QStringLiteral(".unreadable-") + stamp;
  std::error_code ignored;
  std::filesystem::rename(fsPath(path), fsPath(aside), ignored);
  if (exists(path + QStringLiteral(".wal"))) {
    std::filesystem::rename(fsPath(path + QStringLiteral(".wal")), fsPath(aside + QStringLiteral(".wal")), ignored);
  }
}

// DuckDB's file header: three blocks of 4 KiB, the first holding "DUCK" at byte 8 and then the
// storage version as a little-endian 64-bit number. Files of version 67 and later (the format the
// engines create) write logs that name their database, and DuckDB refuses a log naming another.
constexpr std::int64_t kDuckDBHeaderBytes = 3 * 4096;
constexpr std::uint64_t kFirstLogNamingVersion = 67;

std::optional<std::uint64_t> duckdbStorageVersion(const QString& path) {
  std::ifstream in(fsPath(path), std::ios::binary);
  std::array<char, 20> header{};
  if (!in.read(header.data(), header.size()) || std::memcmp(header.data() + 8, "DUCK", 4) != 0) return std::nullopt;
  std::uint64_t version = 0;
  for (int i = 7; i >= 0; --i) version = (version << 8) | std::uint8_t(header[std::size_t(12 + i)]);
  return version;
}

// A file of an older storage format, whose logs name no database. A file that is no DuckDB file is
// left for the open to judge.
bool namesItsLogs(const QString& path) {
  const auto version = duckdbStorageVersion(path);
  return !version || *version >= kFirstLogNamingVersion;
}

// Whether the log at `walPath` is one that names no database. A log begins with its version
// entry: field 100 (the entry's kind) and field 101 (the log's version), each a varint, then
// either field 102 (the identifier of the database that wrote it) or the entry's end (0xFFFF).
bool isUnnamedLog(const QString& walPath) {
  std::ifstream in(fsPath(walPath), std::ios::binary);
  std::array<unsigned char, 32> bytes{};
  in.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
  const auto read = std::size_t(in.gcount());
  std::size_t at = 0;
  const auto field = [&](unsigned id) {
    if (at + 2 > read || bytes[at] != id || bytes[at + 1] != 0) return false;
    at += 2;
    while (at < read && (bytes[at] & 0x80) != 0) ++at;  // the varint's continued bytes
    return ++at <= read;
  };
  if (!field(100) || !field(101) || at + 2 > read) return false;
  return bytes[at] == 0xFF && bytes[at + 1] == 0xFF;
}

// Only a results file's own log is ever replayed. DuckDB checks a log that names its database; one
// that names none cannot be told from another database's (DuckDB would replay any such log into
// any file), so it is removed and the file opens as last checkpointed. The engines write such logs
// only for a file of the older format, which the first open rewrites in the current one.
void dropUnnamedLog(const QString& path) {
  const QString wal = path + QStringLiteral(".wal");
  if (!exists(wal) || !isUnnamedLog(wal)) return;
  removeQuietly(wal);
  qCWarning(analysisLog(), "removed a write-ahead log that names no database beside %s",
            qUtf8Printable(QFileInfo(path).fileName()));
}

// A results engine with the store's limits, on `filePath` or in memory.
AnalysisEngine::Options resultsEngineOptions(std::int64_t memoryLimit, std::int64_t tempLimit,
                                             std::optional<QString> filePath) {
  AnalysisEngine::Options options;
  options.memoryLimitBytes = memoryLimit;
  options.tempLimitBytes = tempLimit;
  options.filePath = std::move(filePath);
  return options;
}

template <class F>
auto onPool(F fn) {
  return WendriftKit::ThreadPoolExecutor::shared().run(std::move(fn));
}

// An engine opened with `options`, or the sentence of why it could not be; a cancellation passes.
WendriftKit::Task<std::pair<AnalysisStore::EnginePtr, std::optional<QString>>> openEngineOrFailure(
    AnalysisEngine::Options options) {
  try {
    co_return std::pair<AnalysisStore::EnginePtr, std::optional<QString>>{co_await AnalysisEngine::openAsync(options),
                                                                          std::nullopt};
  } catch (const WendriftKit::CancellationError&) {
    throw;
  } catch (const std::exception& error) {
    co_return std::pair<AnalysisStore::EnginePtr, std::optional<QString>>{nullptr, errorText(error)};
  }
}

}  // namespace

AnalysisStore::AnalysisStore(WendriftKit::Clock& clock) : m_clock(clock) {}

AnalysisStore::~AnalysisStore() {
  for (auto& task : m_opening) task.cancel();
  for (auto& task : m_aiOpening) task.cancel();
}

bool AnalysisStore::isValidTabID(const QString& tabID) {
  // Anchored at both ends: a plain "$" would also match before a trailing line feed.
  static const QRegularExpression form(QRegularExpression::anchoredPattern(
      QStringLiteral("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}")));
  return form.match(tabID).hasMatch();
}

AnalysisStore::OpenRefusal AnalysisStore::openRefusal(const QString& message) {
  const auto has = [&](const char* text) { return message.contains(QLatin1String(text), Qt::CaseInsensitive); };
  if (has("Could not set lock on file") || has("Conflicting lock")) return OpenRefusal::inUse;
  if (has("newer version of DuckDB") || has("Trying to read a database file with version number")) {
    return OpenRefusal::newerVersion;
  }
  // A log that names another database: the file itself is whole.
  if (has("WAL does not match database file")) return OpenRefusal::foreignLog;
  // What DuckDB says of a file whose bytes are wrong: not a database, a bad checksum, cut short,
  // or a log that does not replay onto it.
  if (has("not a valid DuckDB database file") || has("Corrupt database file") || has("Could not read enough bytes") ||
      has("replaying WAL")) {
    return OpenRefusal::damaged;
  }
  return OpenRefusal::other;
}

QString AnalysisStore::refusalSentence(OpenRefusal refusal, const QString& message) {
  switch (refusal) {
    case OpenRefusal::inUse:
      return QStringLiteral("This tab’s results file is in use by another program.");
    case OpenRefusal::newerVersion:
      return QStringLiteral("This tab’s results file was written by a newer version.");
    case OpenRefusal::damaged:
    case OpenRefusal::foreignLog:
    case OpenRefusal::other:
      break;
  }
  // DuckDB names the file and then the system's reason; the reason is what the user can act on.
  QString reason = message;
  if (reason.startsWith(QLatin1String("IO Error: "))) reason = reason.mid(10);
  static const QRegularExpression namedFile(QStringLiteral("^Cannot open file \"[^\"]*\": "));
  reason.remove(namedFile);
  reason = reason.trimmed();
  if (reason.endsWith(QLatin1Char('.'))) reason.chop(1);
  return QStringLiteral("This tab’s results file can’t be read: ") + reason + QLatin1Char('.');
}

std::optional<QString> AnalysisStore::resultsFilePath(const QString& tabID) const {
  if (!m_root || !isValidTabID(tabID)) return std::nullopt;
  return QDir(*m_root).filePath(tabID + QStringLiteral(".duckdb"));
}

void AnalysisStore::touch(const QString& tabID) { m_lastUsed.insert(tabID, m_clock.now()); }

void AnalysisStore::detachOpen(const QString& tabID) { ++m_epochs[tabID]; }

WendriftKit::Task<AnalysisStore::EnginePtr> AnalysisStore::openResults(QString tabID, bool onlyExisting) {
  QPointer<AnalysisStore> self(this);
  const std::uint64_t epoch = m_epochs.value(tabID);
  const std::optional<QString> target = resultsFilePath(tabID);
  if (onlyExisting) {
    if (!target) co_return nullptr;
    const QString path = *target;
    auto probe = [path] { return exists(path); };
    const bool present = co_await onPool(std::move(probe));
    if (!present) co_return nullptr;
    if (!self) co_return nullptr;
  }
  AnalysisEngine::Options options = resultsEngineOptions(m_memoryLimit, m_tempLimit, target);
  if (target) {
    co_await prepareFile(tabID, *target);
    if (!self) co_return nullptr;
  }
  auto [engine, failure] = co_await openEngineOrFailure(options);
  if (!self) co_return nullptr;
  if (failure && target && openRefusal(*failure) == OpenRefusal::foreignLog) {
    // Only the file's own log is replayed: one another database wrote is removed, and the file
    // opens as it was last checkpointed.
    qCWarning(analysisLog(), "tab %s: removed a write-ahead log of another database beside its results file",
              qUtf8Printable(tabID));
    const QString path = *target;
    auto dropLog = [path] {
      AnalysisEngine::waitUntilReleased(path);
      removeQuietly(path + QStringLiteral(".wal"));
    };
    co_await onPool(std::move(dropLog));
    if (!self) co_return nullptr;
    std::tie(engine, failure) = co_await openEngineOrFailure(options);
    if (!self) co_return nullptr;
  }
  if (failure) {
    qCCritical(analysisLog(), "DuckDB engine init failed for tab %s: %s", qUtf8Printable(tabID), qUtf8Printable(*failure));
    if (!target) co_return nullptr;
    const QString path = *target;
    const OpenRefusal refusal = openRefusal(*failure);
    if (refusal == OpenRefusal::damaged) {
      auto aside = [path] {
        AnalysisEngine::waitUntilReleased(path);
        setAside(path);
      };
      co_await onPool(std::move(aside));
    } else {
      // A healthy file refused for now (read-only, locked, out of handles, too new) stays as it is:
      // the tab works in memory meanwhile, and says why.
      options.filePath = std::nullopt;
      unopenedFiles.modify([&](QHash<QString, QString>& map) { map.insert(tabID, refusalSentence(refusal, *failure)); });
    }
    try {
      engine = co_await AnalysisEngine::openAsync(options);
    } catch (const WendriftKit::CancellationError&) {
      throw;
    } catch (const std::exception&) {
      co_return nullptr;
    }
    if (!self) co_return nullptr;
    if (refusal == OpenRefusal::damaged) {
      qCCritical(analysisLog(), "recovered tab %s by discarding an unopenable results file", qUtf8Printable(tabID));
    }
  } else if (target && unopenedFiles->contains(tabID)) {
    unopenedFiles.modify([&](QHash<QString, QString>& map) { map.remove(tabID); });
  }
  // Closed, cleared or forgotten meanwhile: the engine is released, never stored.
  if (m_epochs.value(tabID) != epoch) co_return nullptr;
  m_analysisEngines.insert(tabID, engine);
  co_return engine;
}

WendriftKit::Task<void> AnalysisStore::prepareFile(QString tabID, QString path) {
  QPointer<AnalysisStore> self(this);
  auto inspect = [path] {
    if (!exists(path)) return false;
    dropUnnamedLog(path);
    return !namesItsLogs(path);
  };
  const bool olderFormat = co_await onPool(std::move(inspect));
  if (!self || !olderFormat) co_return;
  AnalysisEngine::Options options = resultsEngineOptions(m_memoryLimit, m_tempLimit, path);
  auto [engine, failure] = co_await openEngineOrFailure(options);
  if (!self || !engine) co_return;  // the tab's own open meets the same refusal and handles it
  const auto [noRoom, swapFailure] = co_await copyAndSwap(std::move(engine), path);
  if (!self) co_return;
  if (swapFailure.isEmpty()) {
    qCInfo(analysisLog(), "rewrote the results file of tab %s in the current storage format", qUtf8Printable(tabID));
  } else {
    qCWarning(analysisLog(), "results file of tab %s stays in the older storage format: %s", qUtf8Printable(tabID),
              qUtf8Printable(swapFailure));
  }
}

WendriftKit::Task<AnalysisStore::EnginePtr> AnalysisStore::joinOpen(QString tabID) {
  WendriftKit::Task<EnginePtr> task = m_opening.value(tabID);
  // Waiting without passing cancellation on: other callers share the open.
  co_await task.completion();
  co_return task.result();
}

WendriftKit::Task<AnalysisStore::EnginePtr> AnalysisStore::resultsEngine(QString tabID, bool onlyExisting) {
  touch(tabID);
  if (auto engine = m_analysisEngines.value(tabID)) co_return engine;
  if (m_compacting.contains(tabID)) co_return nullptr;
  if (m_opening.contains(tabID)) {
    EnginePtr joined = co_await joinOpen(tabID);
    co_return joined;
  }
  QPointer<AnalysisStore> self(this);
  auto task = openResults(tabID, onlyExisting);
  m_opening.insert(tabID, task);
  co_await task.completion();
  if (self && m_opening.contains(tabID) && m_opening.value(tabID).isDone()) m_opening.remove(tabID);
  co_return task.result();
}

WendriftKit::Task<AnalysisStore::EnginePtr> AnalysisStore::engineForTab(QString tabID) {
  return resultsEngine(std::move(tabID), false);
}

WendriftKit::Task<AnalysisStore::EnginePtr> AnalysisStore::persistedEngine(QString tabID) {
  return resultsEngine(std::move(tabID), true);
}

std::int64_t AnalysisStore::aiEngineMemoryLimit(std::int64_t engineLimit) {
  return engineLimit > 0 ? std::min(engineLimit, kAIEngineMemoryBytes) : kAIEngineMemoryBytes;
}

WendriftKit::Task<AnalysisStore::EnginePtr> AnalysisStore::aiEngineForTab(QString tabID) {
  touch(tabID);
  if (auto engine = m_aiEngines.value(tabID)) co_return engine;
  QPointer<AnalysisStore> self(this);
  if (m_aiOpening.contains(tabID)) {
    auto task = m_aiOpening.value(tabID);
    co_await task.completion();
    co_return task.result();
  }
  const std::uint64_t epoch = m_epochs.value(tabID);
  AnalysisEngine::Options options;
  options.memoryLimitBytes = aiEngineMemoryLimit(m_memoryLimit);
  options.tempLimitBytes = m_tempLimit;
  options.restrictExternalAccess = true;
  auto task = AnalysisEngine::openAsync(options);
  m_aiOpening.insert(tabID, task);
  co_await task.completion();
  if (!self) co_return nullptr;
  if (m_aiOpening.value(tabID).isDone()) m_aiOpening.remove(tabID);
  EnginePtr engine;
  try {
    engine = task.result();
  } catch (const WendriftKit::CancellationError&) {
    throw;
  } catch (const std::exception& error) {
    qCCritical(analysisLog(), "DuckDB AI engine init failed for tab %s: %s", qUtf8Printable(tabID),
               qUtf8Printable(errorText(error)));
    co_return nullptr;
  }
  if (m_epochs.value(tabID) != epoch) co_return nullptr;
  if (auto stored = m_aiEngines.value(tabID)) co_return stored;
  m_aiEngines.insert(tabID, engine);
  co_return engine;
}

WendriftKit::Task<void> AnalysisStore::removeResultsFile(QString tabID) {
  const std::optional<QString> path = resultsFilePath(tabID);
  if (!path) co_return;
  const QString file = *path;
  auto remove = [file] {
    AnalysisEngine::waitUntilReleased(file);
    removeQuietly(file);
    removeQuietly(file + QStringLiteral(".wal"));
  };
  co_await onPool(std::move(remove));
}

WendriftKit::Task<void> AnalysisStore::clearResults(QString tabID) {
  QPointer<AnalysisStore> self(this);
  detachOpen(tabID);
  EnginePtr engine = m_analysisEngines.take(tabID);
  if (engine) co_await engine->close();
  engine.reset();
  if (!self) co_return;
  // The file is deleted only once an open in flight has let go of it.
  if (m_opening.contains(tabID)) {
    auto opening = m_opening.value(tabID);
    co_await opening.completion();
    if (!self) co_return;
  }
  co_await removeResultsFile(tabID);
  if (!self) co_return;
  localSchemaByTab.modify([&](QHash<QString, QList<LocalTable>>& map) { map.remove(tabID); });
}

WendriftKit::Task<void> AnalysisStore::closeEngines(QString tabID) {
  detachOpen(tabID);
  EnginePtr results = m_analysisEngines.take(tabID);
  EnginePtr assistant = m_aiEngines.take(tabID);
  localSchemaByTab.modify([&](QHash<QString, QList<LocalTable>>& map) { map.remove(tabID); });
  m_lastUsed.remove(tabID);
  if (results) co_await results->close();
  if (assistant) co_await assistant->close();
}

void AnalysisStore::forgetTab(const QString& tabID) {
  detachOpen(tabID);
  m_analysisEngines.remove(tabID);
  m_aiEngines.remove(tabID);
  localSchemaByTab.modify([&](QHash<QString, QList<LocalTable>>& map) { map.remove(tabID); });
  m_lastUsed.remove(tabID);
}

WendriftKit::Task<void> AnalysisStore::applyLimits() {
  QPointer<AnalysisStore> self(this);
  for (const auto* map : {&m_analysisEngines, &m_aiEngines}) {
    const QList<EnginePtr> engines = map->values();
    for (const EnginePtr& engine : engines) {
      if (!self) co_return;
      const std::int64_t memory = map == &m_aiEngines ? aiEngineMemoryLimit(m_memoryLimit) : m_memoryLimit;
      const std::int64_t temp = m_tempLimit;
      try {
        auto job = [engine, memory, temp] { engine->applyLimits(memory, temp); };
        co_await engine->executor().run(std::move(job));
      } catch (const WendriftKit::CancellationError&) {
        throw;
      } catch (...) {
      }
    }
  }
}

namespace {

WendriftKit::Task<QHash<QString, std::int64_t>> sumProbe(QList<std::pair<QString, AnalysisStore::EnginePtr>> engines,
                                                        bool memory) {
  QHash<QString, std::int64_t> out;
  for (const auto& [tabID, engine] : engines) {
    std::int64_t value = 0;
    try {
      auto job = [engine, memory] { return memory ? engine->memoryBytes() : engine->tempFileBytes(); };
      value = co_await WendriftKit::ThreadPoolExecutor::shared().run(std::move(job));
    } catch (const WendriftKit::CancellationError&) {
      throw;
    } catch (...) {
    }
    out[tabID] += value;
  }
  co_return out;
}

QList<std::pair<QString, AnalysisStore::EnginePtr>> allEngines(const QHash<QString, AnalysisStore::EnginePtr>& a,
                                                               const QHash<QString, AnalysisStore::EnginePtr>& b) {
  QList<std::pair<QString, AnalysisStore::EnginePtr>> out;
  for (auto it = a.cbegin(); it != a.cend(); ++it) out.append({it.key(), it.value()});
  for (auto it = b.cbegin(); it != b.cend(); ++it) out.append({it.key(), it.value()});
  return out;
}

}  // namespace

WendriftKit::Task<QHash<QString, std::int64_t>> AnalysisStore::memoryBytesByTab() {
  return sumProbe(allEngines(m_analysisEngines, m_aiEngines), true);
}

WendriftKit::Task<QHash<QString, std::int64_t>> AnalysisStore::tempFileBytesByTab() {
  return sumProbe(allEngines(m_analysisEngines, m_aiEngines), false);
}

bool AnalysisStore::lastUsedEarlier(const QString& a, const QString& b) const {
  const auto ta = m_lastUsed.constFind(a);
  const auto tb = m_lastUsed.constFind(b);
  if (tb == m_lastUsed.cend()) return false;
  if (ta == m_lastUsed.cend()) return true;
  return *ta < *tb;
}

WendriftKit::Task<QString> AnalysisStore::rewriteThroughMemory(QString path) {
  const AnalysisEngine::Options options = resultsEngineOptions(m_memoryLimit, m_tempLimit, std::nullopt);
  EnginePtr held;
  QString failure;
  try {
    held = co_await AnalysisEngine::openAsync(options);
    auto hold = [held, path] { held->holdDatabase(path); };
    co_await held->executor().run(std::move(hold));
  } catch (const WendriftKit::CancellationError&) {
    throw;
  } catch (const std::exception& error) {
    failure = QStringLiteral("the tables could not be held in memory: ") + errorText(error);
  }
  if (failure.isEmpty()) {
    // From here until the new file is written the tab's results exist in memory only.
    auto removeOld = [path] {
      removeQuietly(path);
      removeQuietly(path + QStringLiteral(".wal"));
    };
    co_await onPool(std::move(removeOld));
    try {
      auto write = [held, path] { held->writeHeldDatabase(path); };
      co_await held->executor().run(std::move(write));
    } catch (const WendriftKit::CancellationError&) {
      throw;
    } catch (const std::exception& error) {
      failure = QStringLiteral("the file could not be written again: ") + errorText(error);
    }
  }
  if (held) co_await held->close();
  co_return failure;
}

WendriftKit::Task<void> AnalysisStore::compactResultsFile(QString tabID, Compaction when) {
  QPointer<AnalysisStore> self(this);
  // A second database on one file in one process would corrupt it: never while an engine of
  // the tab is stored, opening or compacting.
  if (m_analysisEngines.contains(tabID) || m_opening.contains(tabID) || m_compacting.contains(tabID)) co_return;
  const std::optional<QString> target = resultsFilePath(tabID);
  if (!target) co_return;
  const QString path = *target;
  // Marked before the first suspension, so no getter opens the file from here on.
  m_compacting.insert(tabID);
  struct Unmark {
    QPointer<AnalysisStore> store;
    QString tabID;
    ~Unmark() {
      if (store) store->m_compacting.remove(tabID);
    }
  } unmark{self, tabID};
  const std::int64_t floor = compactionFloorBytes.get();
  auto measure = [path]() -> std::pair<std::int64_t, bool> {
    if (!exists(path)) return {-1, false};
    dropUnnamedLog(path);
    return {fileSize(path), !namesItsLogs(path)};
  };
  const auto [size, olderFormat] = co_await onPool(std::move(measure));
  if (!self || size < 0 || (when == Compaction::ifWorthIt && size < floor && !olderFormat)) co_return;

  AnalysisEngine::Options options = resultsEngineOptions(m_memoryLimit, m_tempLimit, path);
  EnginePtr engine;
  try {
    engine = co_await AnalysisEngine::openAsync(options);
  } catch (const WendriftKit::CancellationError&) {
    throw;
  } catch (...) {
    co_return;
  }
  if (!self) co_return;
  const double fraction = compactionFreeFraction.get();
  auto sizeJob = [engine] { return std::pair{engine->databaseSize(), engine->lightlyCompressed()}; };
  const auto [dbSize, light] = co_await engine->executor().run(std::move(sizeJob));
  if (!self) co_return;
  // Blocks past the ones the database counts are what an ingest cut short by a kill or a full
  // disk wrote: reopened, DuckDB neither counts nor reuses them as free, and only a copy gives
  // them back. (In the session of a failed ingest it even counts them as used.) A file whose
  // strings a streamed ingest stored lightly compressed shrinks in the copy whatever its blocks.
  const std::int64_t uncounted =
      dbSize ? std::max<std::int64_t>(0, size - kDuckDBHeaderBytes - dbSize->totalBytes) : 0;
  const bool leftByACutIngest = dbSize && dbSize->blockBytes > 0 && uncounted >= dbSize->blockBytes;
  const bool worthIt =
      light || (dbSize && double(dbSize->totalBytes - dbSize->usedBytes + uncounted) >= double(size) * fraction);
  const bool rewrite = when == Compaction::always || olderFormat ||
                       (when == Compaction::ifWasteful && (leftByACutIngest || worthIt)) ||
                       (when == Compaction::ifWorthIt && worthIt);
  if (!rewrite) {
    co_await engine->close();
    co_return;
  }
  const auto [noRoom, failure] = co_await copyAndSwap(std::move(engine), path);
  if (!self) co_return;
  QString swapFailure = failure;
  if (noRoom && (when == Compaction::always || leftByACutIngest)) {
    // No room on the disk for a copy (the disk a failed ingest filled): the tables go through
    // memory, and the file is written anew once the old one is gone.
    swapFailure = co_await rewriteThroughMemory(path);
    if (!self) co_return;
  }
  if (swapFailure.isEmpty()) {
    qCInfo(analysisLog(), "compacted results file for tab %s", qUtf8Printable(tabID));
  } else {
    qCWarning(analysisLog(), "results file of tab %s was not compacted: %s", qUtf8Printable(tabID),
              qUtf8Printable(swapFailure));
  }
}

WendriftKit::Task<std::pair<bool, QString>> AnalysisStore::copyAndSwap(EnginePtr engine, QString path) {
  const QString work = path + QStringLiteral(".compacting");
  auto clearWork = [work] {
    removeQuietly(work);
    removeQuietly(work + QStringLiteral(".wal"));
  };
  co_await onPool(std::move(clearWork));
  bool copied = true;
  try {
    auto copy = [engine, work] { engine->copyDatabase(work); };
    co_await engine->executor().run(std::move(copy));
  } catch (const WendriftKit::CancellationError&) {
    throw;
  } catch (...) {
    copied = false;
  }
  co_await engine->close();
  engine.reset();
  // Swap only once the temporary database has let go of the file, and only with no log beside
  // either file: DuckDB would replay a stale log into the new file and fail to open it.
  auto swap = [path, work, copied]() -> std::pair<bool, QString> {
    AnalysisEngine::waitUntilReleased(path);
    // A copy cut short, or one whose log could not be checkpointed: the disk had no room for it.
    const bool noRoom = !copied || exists(work + QStringLiteral(".wal"));
    if (!copied) {
      removeQuietly(work);
      removeQuietly(work + QStringLiteral(".wal"));
      return {noRoom, QStringLiteral("the copy failed")};
    }
    if (exists(work + QStringLiteral(".wal")) || exists(path + QStringLiteral(".wal"))) {
      removeQuietly(work);
      removeQuietly(work + QStringLiteral(".wal"));
      return {noRoom, QStringLiteral("a write-ahead log was left beside the file")};
    }
    std::error_code error;
    std::filesystem::rename(fsPath(work), fsPath(path), error);
    if (error) {
      removeQuietly(work);
      return {noRoom, QString::fromStdString(error.message())};
    }
    return {noRoom, QString()};
  };
  co_return co_await onPool(std::move(swap));
}

}  // namespace Wendrift
