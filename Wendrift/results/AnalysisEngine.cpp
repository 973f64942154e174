#include "results/AnalysisEngine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QUuid>

#include <vector>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <WendriftKit/LoggingParts.h>

#include "results/AnalysisEngineImpl.h"
#include "results/ResultSQL.h"

namespace Wendrift {

using namespace ResultSQL;

namespace {

// Engines being opened or released, and the files releases hold, so that a new open of the same
// file waits (DuckDB must not hold one file twice in one process) and the process does not end
// while a database is being opened or closed: exit destroys DuckDB's own statics under the work
// in progress (an open abandoned by its caller still runs to its end on the pool).
class ReleaseTracker {
 public:
  static ReleaseTracker& shared() {
    // Never destroyed: releases may still end while the process exits.
    static auto* tracker = new ReleaseTracker;
    return *tracker;
  }
  void begin(const std::optional<QString>& path) {
    std::lock_guard lock(m_mutex);
    ++m_inFlight;
    if (path) ++m_pending[*path];
  }
  void end(const std::optional<QString>& path) {
    {
      std::lock_guard lock(m_mutex);
      --m_inFlight;
      if (path && --m_pending[*path] <= 0) m_pending.erase(*path);
    }
    m_changed.notify_all();
  }
  void wait(const QString& path) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_pending.find(path) == m_pending.end(); });
  }
  // Waits, at most `limit`, until no release is in flight.
  void waitForAll(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, limit, [&] { return m_inFlight == 0; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::unordered_map<QString, int> m_pending;
  int m_inFlight = 0;
};

// Lets the opens and releases in flight end before the process's statics go; registered before
// the first of them starts.
void waitForEnginesAtExit() {
  static const bool registered = [] {
    std::atexit([] { AnalysisEngine::waitForAllReleases(std::chrono::seconds(30)); });
    return true;
  }();
  (void)registered;
}

// Where released engines let go of their databases: one thread of its own, so a release never
// waits behind an open that waits for it.
WendriftKit::SerialExecutor& releaseExecutor() {
  waitForEnginesAtExit();
  static auto* executor = new WendriftKit::SerialExecutor("duckdb-release");
  return *executor;
}

// Counts an open as work in flight for as long as it runs, however it ends.
class OpenInFlight {
 public:
  OpenInFlight() {
    waitForEnginesAtExit();
    ReleaseTracker::shared().begin(std::nullopt);
  }
  ~OpenInFlight() { ReleaseTracker::shared().end(std::nullopt); }
  OpenInFlight(const OpenInFlight&) = delete;
  OpenInFlight& operator=(const OpenInFlight&) = delete;
};

QString canonicalKey(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

int workerThreads(bool restricted) {
  const int wanted = restricted ? 2 : 4;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? wanted : std::max(1, std::min<int>(wanted, int(cores)));
}

QString pathLiteralBody(const QString& path) {
  QString out = path;
  out.replace(QLatin1Char('\''), QLatin1String("''"));
  return out;
}

}  // namespace

std::optional<std::int64_t> parseInteger(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok);
  if (!ok) return std::nullopt;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.isDigit()) continue;
    if (i == 0 && (c == QLatin1Char('+') || c == QLatin1Char('-'))) continue;
    return std::nullopt;
  }
  return value;
}

AnalysisEngine::AnalysisEngine(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

AnalysisEngine::~AnalysisEngine() {
  if (!m_impl) return;
  // Letting go of the database may checkpoint: never on the caller's thread, which may be the
  // main thread or the engine's own worker.
  std::optional<QString> file = m_impl->options.filePath;
  if (file) file = canonicalKey(*file);
  WendriftKit::SerialExecutor& executor = releaseExecutor();
  ReleaseTracker::shared().begin(file);
  struct Release {
    std::unique_ptr<Impl> impl;
    std::optional<QString> file;
    bool done = false;
    Release(std::unique_ptr<Impl> i, std::optional<QString> f) : impl(std::move(i)), file(std::move(f)) {}
    // A moved-from release has nothing left to end.
    Release(Release&& other) noexcept : impl(std::move(other.impl)), file(std::move(other.file)), done(other.done) {
      other.done = true;
    }
    void finish() {
      if (done) return;
      done = true;
      impl.reset();
      ReleaseTracker::shared().end(file);
    }
    void operator()() { finish(); }
    void onDropped() { finish(); }
  };
  executor.post(Release{std::move(m_impl), file});
}

void AnalysisEngine::waitUntilReleased(const QString& filePath) {
  ReleaseTracker::shared().wait(canonicalKey(filePath));
}

void AnalysisEngine::waitForAllReleases(std::chrono::milliseconds limit) { ReleaseTracker::shared().waitForAll(limit); }

std::shared_ptr<AnalysisEngine> AnalysisEngine::open(const Options& options) {
  const OpenInFlight inFlight;
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  if (options.filePath) {
    waitUntilReleased(*options.filePath);
    const QString folder = QFileInfo(*options.filePath).absolutePath();
    if (!QDir().mkpath(folder)) {
      throw DuckDBError(QStringLiteral("Couldn’t create the results folder ") + folder + QLatin1Char('.'));
    }
  }
  const bool restricted = options.restrictExternalAccess;
  std::vector<std::pair<QString, QString>> config{
      {QStringLiteral("threads"), QString::number(workerThreads(restricted))},
      {QStringLiteral("autoinstall_known_extensions"), QStringLiteral("false")},
      {QStringLiteral("autoload_known_extensions"), QStringLiteral("false")},
      {QStringLiteral("allocator_background_threads"), QStringLiteral("true")}};
  // Files made in this storage format (attached ones too) write logs that name their database, and
  // DuckDB refuses to replay a log of another one ("WAL does not match database file"); older files
  // keep theirs.
  config.emplace_back(QStringLiteral("storage_compatibility_version"), QStringLiteral("v1.4.0"));
  impl->database = Duck::Database::open(options.filePath, config);
  impl->connection = Duck::Connection::open(impl->database);
  const Duck::Connection& con = impl->connection;

  const QString tempRoot = QDir(QDir::tempPath()).filePath(QStringLiteral("wendrift-duckdb"));
  QDir().mkpath(tempRoot);
  impl->tempDirectory =
      QDir(tempRoot).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());

  if (!restricted) {
    // The progress is tracked only around an export, the one statement whose progress is read:
    // kept on, DuckDB would track it for every small statement of every run. Setting its delay
    // switches it on, so it goes off again last.
    con.tryExecute(QStringLiteral("SET enable_progress_bar_print = false;"));
    con.tryExecute(QStringLiteral("SET progress_bar_time = 0;"));
    con.tryExecute(QStringLiteral("SET enable_progress_bar = false;"));
  }
  con.tryExecute(QStringLiteral("SET temp_directory = '") + pathLiteralBody(impl->tempDirectory) +
                 QStringLiteral("';"));
  if (options.memoryLimitBytes > 0) {
    con.tryExecute(memoryLimitStatement(QStringLiteral("max_memory"), options.memoryLimitBytes));
  }
  if (options.tempLimitBytes > 0) {
    con.tryExecute(memoryLimitStatement(QStringLiteral("max_temp_directory_size"), options.tempLimitBytes));
  }
  if (restricted) {
    // The spill folder must be allowed before external access goes off (DuckDB refuses to
    // change temp_directory afterwards), and the lock keeps the assistant's SQL from undoing it.
    con.execute(QStringLiteral("SET allowed_directories = ['") + pathLiteralBody(impl->tempDirectory) +
                QStringLiteral("/'];"));
    con.execute(QStringLiteral("SET enable_external_access = false;"));
  }

  impl->lightIngests.capsPool = options.filePath.has_value() && !restricted;
  impl->lightIngests.ceilingBytes = std::max<std::int64_t>(options.memoryLimitBytes, 0);
  impl->reader = std::make_unique<ResultReader>(impl->database, restricted);
  impl->probe = Duck::Connection::open(impl->database);
  if (restricted) con.execute(QStringLiteral("SET lock_configuration = true;"));
  impl->executor = std::make_unique<WendriftKit::SerialExecutor>("duckdb-engine");
  std::shared_ptr<AnalysisEngine> engine(new AnalysisEngine(std::move(impl)));
  if (options.filePath && !restricted) {
    // A registry edited or damaged outside the app must not break every run or show what its
    // tables do not hold; a check that fails leaves it to the registry's own statements.
    try {
      engine->checkResultsRegistry();
    } catch (const DuckDBError& error) {
      qCWarning(WendriftKit::logCategory("analysis"), "results registry not checked: %s", error.what());
    }
  }
  return engine;
}

WendriftKit::Task<std::shared_ptr<AnalysisEngine>> AnalysisEngine::openAsync(Options options) {
  auto job = [options] { return open(options); };
  auto engine = co_await WendriftKit::ThreadPoolExecutor::shared().run(std::move(job));
  co_return engine;
}

WendriftKit::SerialExecutor& AnalysisEngine::executor() const { return *m_impl->executor; }

const Duck::Connection& AnalysisEngine::connection() const { return m_impl->connection; }
const std::optional<QString>& AnalysisEngine::filePath() const { return m_impl->options.filePath; }
const QString& AnalysisEngine::tempDirectory() const { return m_impl->tempDirectory; }
std::int64_t AnalysisEngine::probeInteger(const QString& sql) {
  std::lock_guard lock(m_impl->probeMutex);
  try {
    Duck::Result result = m_impl->probe.query(sql);
    const std::vector<Duck::TextRow> rows = result.renderedRows();
    if (rows.empty() || rows.front().empty() || !rows.front().front()) return 0;
    return parseInteger(*rows.front().front()).value_or(0);
  } catch (...) {
    return 0;
  }
}

std::int64_t AnalysisEngine::memoryBytes() {
  return probeInteger(QStringLiteral("SELECT COALESCE(sum(memory_usage_bytes), 0)::BIGINT AS m FROM duckdb_memory()"));
}

std::int64_t AnalysisEngine::tempFileBytes() {
  return probeInteger(QStringLiteral("SELECT COALESCE(sum(size), 0)::BIGINT AS s FROM duckdb_temporary_files()"));
}

std::optional<AnalysisEngine::DatabaseSize> AnalysisEngine::databaseSize() {
  if (!m_impl->options.filePath) return std::nullopt;
  try {
    const QueryResult result =
        query(QStringLiteral("SELECT used_blocks, total_blocks, block_size FROM pragma_database_size()"));
    if (result.rows.isEmpty() || result.rows.first().size() < 3) return std::nullopt;
    const QStringList& row = result.rows.first();
    const auto used = parseInteger(row[0]);
    const auto total = parseInteger(row[1]);
    const auto block = parseInteger(row[2]);
    if (!used || !total || !block) return std::nullopt;
    return DatabaseSize{*used * *block, *total * *block, *block};
  } catch (...) {
    return std::nullopt;
  }
}

WendriftKit::Task<void> AnalysisEngine::close() {
  const auto self = shared_from_this();
  Impl* impl = m_impl.get();
  try {
    auto closeReader = [impl] { impl->reader->close(); };
    co_await impl->reader->executor().run(std::move(closeReader), WendriftKit::RunPolicy::runRegardless);
    auto closeEngine = [this, impl] {
          impl->ingests.clear();
          if (!impl->options.filePath) {
            try {
              const QueryResult tables = query(
                  QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = 'main'"));
              for (const QStringList& row : tables.rows) {
                if (!row.isEmpty()) impl->connection.tryExecute(QStringLiteral("DROP TABLE IF EXISTS ") + ident(row.first()) + QLatin1Char(';'));
              }
            } catch (...) {
            }
          } else {
            impl->connection.tryExecute(QStringLiteral("CHECKPOINT;"));
          }
    };
    co_await impl->executor->run(std::move(closeEngine), WendriftKit::RunPolicy::runRegardless);
  } catch (const WendriftKit::ExecutorClosedError&) {
  }
}

QueryResult AnalysisEngine::query(const QString& sql, std::optional<std::int64_t> limit) {
  m_impl->registryReady = false;
  QElapsedTimer timer;
  timer.start();
  const Duck::Connection& con = m_impl->connection;
  const QString statement = trimmedStatement(sql);
  QueryResult out;
  out.columns = con.query(QStringLiteral("SELECT * FROM (\n") + statement + QStringLiteral("\n) AS _q LIMIT 0")).columnNames();
  if (out.columns.isEmpty()) {
    out.duration = double(timer.nsecsElapsed()) / 1e9;
    return out;
  }
  QStringList list;
  for (const QString& c : out.columns) list.append(QStringLiteral("CAST(") + ident(c) + QStringLiteral(" AS VARCHAR) AS ") + ident(c));
  QString text = QStringLiteral("SELECT ") + list.join(QStringLiteral(", ")) + QStringLiteral(" FROM (\n") + statement +
                 QStringLiteral("\n) AS _q");
  if (limit) text += QStringLiteral(" LIMIT ") + num(*limit + 1);
  Duck::Result result = con.query(text);
  for (Duck::TextRow& row : result.textRows()) {
    QStringList cells;
    cells.reserve(qsizetype(row.size()));
    for (auto& cell : row) cells.append(cell ? std::move(*cell) : QStringLiteral("NULL"));
    out.rows.append(std::move(cells));
  }
  if (limit && out.rows.size() > *limit) {
    out.rows.resize(qsizetype(std::max<std::int64_t>(0, *limit)));
    out.truncated = true;
  }
  out.duration = double(timer.nsecsElapsed()) / 1e9;
  return out;
}

void AnalysisEngine::execute(const QString& sql) {
  // Any SQL may have dropped or changed the registry.
  m_impl->registryReady = false;
  m_impl->connection.execute(sql);
}

void AnalysisEngine::dropTableIfExists(const QString& name) {
  m_impl->connection.execute(QStringLiteral("DROP TABLE IF EXISTS ") + ident(name) + QLatin1Char(';'));
}

void AnalysisEngine::applyLimits(std::int64_t memoryLimitBytes, std::int64_t tempLimitBytes) {
  const Duck::Connection& con = m_impl->connection;
  LightIngests& light = m_impl->lightIngests;
  light.ceilingBytes = std::max<std::int64_t>(memoryLimitBytes, 0);
  applyPoolLimit(con, light, light.holders > 0 ? streamingPoolLimit(light) : light.ceilingBytes);
  con.tryExecute(tempLimitBytes < 1 ? QStringLiteral("RESET max_temp_directory_size;")
                                    : memoryLimitStatement(QStringLiteral("max_temp_directory_size"), tempLimitBytes));
}

void AnalysisEngine::holdDatabase(const QString& path) {
  const Duck::Connection& con = m_impl->connection;
  con.tryExecute(QStringLiteral("DETACH DATABASE IF EXISTS __wend_hold;"));
  con.execute(QStringLiteral("ATTACH ':memory:' AS __wend_hold;"));
  con.execute(QStringLiteral("ATTACH '") + pathLiteralBody(path) + QStringLiteral("' AS __wend_source (READ_ONLY);"));
  try {
    con.execute(QStringLiteral("COPY FROM DATABASE __wend_source TO __wend_hold;"));
  } catch (...) {
    con.tryExecute(QStringLiteral("DETACH __wend_source;"));
    throw;
  }
  con.tryExecute(QStringLiteral("DETACH __wend_source;"));
}

void AnalysisEngine::writeHeldDatabase(const QString& path) {
  const Duck::Connection& con = m_impl->connection;
  con.execute(QStringLiteral("ATTACH '") + pathLiteralBody(path) + QStringLiteral("' AS __wend_target;"));
  try {
    con.execute(QStringLiteral("COPY FROM DATABASE __wend_hold TO __wend_target;"));
  } catch (...) {
    con.tryExecute(QStringLiteral("DETACH __wend_target;"));
    throw;
  }
  con.execute(QStringLiteral("DETACH __wend_target;"));
}

void AnalysisEngine::copyDatabase(const QString& targetPath) {
  const QString folder = QFileInfo(targetPath).absolutePath();
  if (!QDir().mkpath(folder)) {
    throw DuckDBError(QStringLiteral("Couldn’t create the folder ") + folder + QLatin1Char('.'));
  }
  QString current = QStringLiteral("memory");
  try {
    const QueryResult result = query(QStringLiteral("SELECT current_database()"));
    if (!result.rows.isEmpty() && !result.rows.first().isEmpty()) current = result.rows.first().first();
  } catch (...) {
  }
  const Duck::Connection& con = m_impl->connection;
  con.execute(QStringLiteral("ATTACH '") + pathLiteralBody(targetPath) + QStringLiteral("' AS __wend_migrate;"));
  try {
    con.execute(QStringLiteral("COPY FROM DATABASE ") + ident(current) + QStringLiteral(" TO __wend_migrate;"));
    // The copy was written with every compression this engine has (no ingest of it streams).
    con.tryExecute(QStringLiteral("COMMENT ON TABLE __wend_migrate.") + ident(QStringLiteral("__results")) +
                   QStringLiteral(" IS NULL;"));
  } catch (...) {
    con.tryExecute(QStringLiteral("DETACH __wend_migrate;"));
    throw;
  }
  con.tryExecute(QStringLiteral("DETACH __wend_migrate;"));
}

}  // namespace Wendrift
