// A sync pass that takes in 10,000 rows of another device, set beside one bare transaction that
// writes the same rows into the same kind of store; and how long a one-row save waits while a
// first pass sends 10,000 rows of this device to a sync folder.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <WendriftKit/Executor.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RatioReporter.h"
#include "sync/folder/FolderSyncContainer.h"
#include "sync/folder/SyncContainer.h"
#include "store/Store.h"
#include "sync/engine/SyncEngine.h"
#include "sync/engine/SyncRecord.h"
#include "../BenchGuard.h"

using namespace Wendrift;

namespace {

constexpr int kRows = 10000;

std::filesystem::path syncBenchDir() {
  static const auto dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("wendrift-sync-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

QString syncBenchStore() {
  static int next = 0;
  return QString::fromStdString((syncBenchDir() / ("store-" + std::to_string(next++) + ".sqlite")).string());
}

// The other device's records: cells of a few notebooks, each a line or two of SQL.
const QList<SyncRecord>& remoteRows() {
  static const QList<SyncRecord> rows = [] {
    QList<SyncRecord> made;
    for (int i = 0; i < kRows; ++i) {
      SyncRecord record;
      record.table = QStringLiteral("cellContent");
      record.id = QStringLiteral("cell-%1").arg(i);
      record.fields = {{QStringLiteral("id"), record.id},
                       {QStringLiteral("documentID"), QStringLiteral("doc-%1").arg(i % 50)},
                       {QStringLiteral("source"), QStringLiteral("SELECT id, name, created_at FROM orders WHERE id = %1").arg(i)}};
      record.device = QStringLiteral("remote");
      record.seq = i + 1;
      record.modifiedAt = 1.0e9 + i;
      made.append(std::move(record));
    }
    return made;
  }();
  return rows;
}

// The rows in one prepared statement, as a bare transaction writes them.
void syncBenchInsertRows(SQLite::Database& db, const QList<SyncRecord>& rows) {
  SQLite::Statement insert(db, "INSERT OR REPLACE INTO cellContent (id, documentID, source) VALUES (?, ?, ?)");
  for (const SyncRecord& record : rows) {
    insert.reset();
    insert.bind(1, std::get<QString>(record.fields.value(QStringLiteral("id"))).toStdString());
    insert.bind(2, std::get<QString>(record.fields.value(QStringLiteral("documentID"))).toStdString());
    insert.bind(3, std::get<QString>(record.fields.value(QStringLiteral("source"))).toStdString());
    insert.exec();
  }
}

template <class T>
T syncBenchWait(WendriftKit::ManualExecutor& main, WendriftKit::Task<T> task) {
  main.runUntil([&] { return task.isDone(); }, std::chrono::minutes(5));
  return task.result();
}

void syncBenchWait(WendriftKit::ManualExecutor& main, WendriftKit::Task<void> task) {
  main.runUntil([&] { return task.isDone(); }, std::chrono::minutes(5));
  task.result();
}

// One pass over `container`, which holds the other device's 10,000 record files.
void syncBenchPasses(benchmark::State& state, const std::shared_ptr<SyncContainer>& container) {
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope(main);
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<Store>(syncBenchStore());
    auto engine = std::make_unique<SyncEngine>(*store, SyncEngine::Options{QStringLiteral("here"), container, {}});
    syncBenchWait(main, engine->attach());
    state.ResumeTiming();
    const SyncEngine::PassResult result = syncBenchWait(main, engine->runPass());
    state.PauseTiming();
    if (result.applied != kRows) state.SkipWithError("the pass did not take every row in");
    engine.reset();
    store.reset();
    state.ResumeTiming();
  }
}

void SyncPassOfRemoteRows(benchmark::State& state) {
  auto container = std::make_shared<MemorySyncContainer>();
  for (const SyncRecord& record : remoteRows()) container->put(record.device, SyncRecord::fileName(record.recordName()), record.encode());
  syncBenchPasses(state, container);
}
WENDRIFT_BENCHMARK(SyncPassOfRemoteRows)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The same files in a sync folder, as the app reads them.
void SyncPassOfRemoteRowsFromAFolder(benchmark::State& state) {
  const QString folder = QString::fromStdString((syncBenchDir() / "folder").string());
  std::filesystem::create_directories(folder.toStdString());
  auto container = std::make_shared<FolderSyncContainer>(folder);
  for (const SyncRecord& record : remoteRows()) container->write(record.device, SyncRecord::fileName(record.recordName()), record.encode());
  syncBenchPasses(state, container);
}
WENDRIFT_BENCHMARK(SyncPassOfRemoteRowsFromAFolder)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The bare twin: the same record files, each parsed as JSON and its row written, all in one
// transaction on the store's connection with one prepared statement. It starts where the pass
// starts, from the files' bytes, so the ratio counts the pass's reading and decoding as well as
// its writes.
void bareTransactionOfTheFiles(benchmark::State& state,
                               const std::function<const std::vector<std::string>&()>& files) {
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope(main);
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<Store>(syncBenchStore());
    state.ResumeTiming();
    auto write = [&files](SQLite::Database& db) {
      SQLite::Statement insert(db, "INSERT OR REPLACE INTO cellContent (id, documentID, source) VALUES (?, ?, ?)");
      for (const std::string& bytes : files()) {
        const nlohmann::json record = nlohmann::json::parse(bytes);
        const nlohmann::json& fields = record.at("fields");
        insert.reset();
        insert.bind(1, fields.at("id").get_ref<const std::string&>());
        insert.bind(2, fields.at("documentID").get_ref<const std::string&>());
        insert.bind(3, fields.at("source").get_ref<const std::string&>());
        insert.exec();
      }
    };
    syncBenchWait(main, store->runDirectTransaction(write));
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
}

void BareTransactionOfTheSameRows(benchmark::State& state) {
  static const std::vector<std::string> encoded = [] {
    std::vector<std::string> files;
    for (const SyncRecord& record : remoteRows()) files.push_back(record.encode().toStdString());
    return files;
  }();
  bareTransactionOfTheFiles(state, []() -> const std::vector<std::string>& { return encoded; });
}
WENDRIFT_BENCHMARK(BareTransactionOfTheSameRows)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The folder's files, listed and read as plain files.
void BareTransactionOfTheSameFolder(benchmark::State& state) {
  const auto device = syncBenchDir() / "folder" / "remote";
  if (!std::filesystem::is_directory(device)) return state.SkipWithError("run SyncPassOfRemoteRowsFromAFolder first");
  std::vector<std::string> files;
  bareTransactionOfTheFiles(state, [device, &files]() -> const std::vector<std::string>& {
    files.clear();
    for (const auto& entry : std::filesystem::directory_iterator(device)) {
      std::ifstream in(entry.path(), std::ios::binary);
      files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
  });
}
WENDRIFT_BENCHMARK(BareTransactionOfTheSameFolder)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();


// The first pass of a store of 10,000 cells into an empty sync folder, and one-row saves queued one
// after another while it runs: the longest and the mean wait of a save, from its queuing to its
// completion, and apart the longest wait before it starts (what the pass holds it up by; the rest
// is its own commit, which a machine busy writing waits for in any case). The pass's own time is
// not what counts here.
void OneRowSaveWhileTheFirstUploadOf10000RowsRuns(benchmark::State& state) {
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope(main);
  double longest = 0, total = 0, passSeconds = 0, longestQueued = 0;
  int saves = 0, over = 0, round = 0;
  for (auto _ : state) {
    const QString folder = QString::fromStdString((syncBenchDir() / ("upload-" + std::to_string(round++))).string());
    std::filesystem::create_directories(folder.toStdString());
    auto store = std::make_unique<Store>(syncBenchStore());
    auto fill = [](SQLite::Database& db) { syncBenchInsertRows(db, remoteRows()); };
    syncBenchWait(main, store->runDirectTransaction(fill));
    auto engine = std::make_unique<SyncEngine>(*store, SyncEngine::Options{QStringLiteral("here"), std::make_shared<FolderSyncContainer>(folder), {}});
    syncBenchWait(main, engine->attach());
    const auto passStart = std::chrono::steady_clock::now();
    WendriftKit::Task<SyncEngine::PassResult> pass = engine->runPass();
    for (int n = 0; !pass.isDone(); ++n) {
      bool saved = false;
      const auto queued = std::chrono::steady_clock::now();
      auto started = std::make_shared<std::chrono::steady_clock::time_point>();
      store->enqueueWrite(
          [n, started](SQLite::Database& db) {
            *started = std::chrono::steady_clock::now();
            SQLite::Statement update(db, "UPDATE cellContent SET source = ? WHERE id = 'cell-0'");
            update.bind(1, "SELECT " + std::to_string(n));
            update.exec();
          },
          [&saved](const std::optional<QString>&) { saved = true; });
      main.runUntil([&] { return saved; }, std::chrono::minutes(5));
      const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - queued).count();
      longest = std::max(longest, waited);
      longestQueued = std::max(longestQueued, std::chrono::duration<double>(*started - queued).count());
      total += waited;
      ++saves;
      if (waited > 0.1) ++over;
    }
    passSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - passStart).count();
    if (pass.result().uploaded != kRows) state.SkipWithError("the pass did not send every row");
    engine.reset();
    store.reset();
  }
  state.counters["longest_save_ms"] = longest * 1000.0;
  state.counters["mean_save_ms"] = saves > 0 ? total * 1000.0 / saves : 0.0;
  state.counters["saves"] = saves;
  state.counters["saves_over_100ms"] = over;
  state.counters["longest_start_ms"] = longestQueued * 1000.0;
  state.counters["pass_s"] = passSeconds / double(std::max<std::int64_t>(state.iterations(), 1));
}
WENDRIFT_BENCHMARK(OneRowSaveWhileTheFirstUploadOf10000RowsRuns)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("sync pass of 10,000 remote rows vs bare transaction", "SyncPassOfRemoteRows/iterations:5/real_time",
                      "BareTransactionOfTheSameRows/iterations:5/real_time", 2.0);
  reporter.printRatio("the same from a sync folder vs bare transaction", "SyncPassOfRemoteRowsFromAFolder/iterations:5/real_time",
                      "BareTransactionOfTheSameFolder/iterations:5/real_time", 2.0);
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(syncBenchDir(), ignored);
  return 0;
}
