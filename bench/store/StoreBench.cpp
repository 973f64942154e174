#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <WendriftKit/Executor.h>

#include <sys/resource.h>

#include <filesystem>

#include "StoreBenchFixture.h"
#include "records/SchemaTable.h"
#include "store/ConnectionRow.h"
#include "store/LoadedState.h"
#include "store/ProfileRow.h"
#include "store/RecordQueries.h"
#include "store/Store.h"
#include "store/StoreSQL.h"
#include "store/TabRow.h"
#include "../BenchGuard.h"
#include "../PeakMemory.h"

using namespace Wendrift;

namespace {

std::filesystem::path benchDir() {
  static const auto dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("wendrift-store-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

QString largeStorePath() {
  static const QString path = [] {
    const auto p = QString::fromStdString((benchDir() / "large.sqlite").string());
    StoreBench::fillLargeStore(p);
    return p;
  }();
  return path;
}

QString freshPath(const std::string& name) {
  static int n = 0;
  return QString::fromStdString((benchDir() / (name + std::to_string(n++) + ".sqlite")).string());
}

void LaunchLoad(benchmark::State& state) {
  const auto path = largeStorePath();
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope(main);
  Wendrift::Bench::resetPeakResident();
  const std::int64_t before = Wendrift::Bench::residentKiB();
  for (auto _ : state) {
    Store store(path);
    auto loaded = store.load(true);
    benchmark::DoNotOptimize(loaded.tabsByProfile.size());
  }
  state.counters["peakRSS_MiB"] = double(Wendrift::Bench::peakResidentKiB()) / 1024.0;
  state.counters["peakRSSGrowth_MiB"] = double(Wendrift::Bench::peakResidentKiB() - before) / 1024.0;
}
WENDRIFT_BENCHMARK(LaunchLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

// The profile, tab and connection rows, each column read by its position into the model values,
// as the launch load read them before it went through the row records: the baseline of
// WorkspaceRowsThroughRecords.
void WorkspaceRowsByColumn(benchmark::State& state) {
  const auto path = largeStorePath();
  SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
  const auto text = StoreSQL::columnText;
  const auto optionalText = StoreSQL::optionalColumnText;
  const auto optionalReal = StoreSQL::optionalColumnReal;
  for (auto _ : state) {
    QList<Profile> profiles;
    QList<SessionTab> tabs;
    QList<Connection> connections;
    SQLite::Statement profile(db, "SELECT id, name, accentHex, defaultConnection, activeTabID, deletedAt, lastOpenedAt "
                                  "FROM profile ORDER BY position ASC");
    while (profile.executeStep()) {
      Profile p;
      p.id = text(profile.getColumn(0));
      p.name = text(profile.getColumn(1));
      p.accentHex = std::uint32_t(profile.getColumn(2).getInt64());
      p.defaultConnection = optionalText(profile.getColumn(3));
      benchmark::DoNotOptimize(optionalText(profile.getColumn(4)));
      benchmark::DoNotOptimize(optionalReal(profile.getColumn(5)));
      if (auto opened = optionalReal(profile.getColumn(6))) p.lastOpenedAt = dateFromSecondsSince1970(*opened);
      profiles.append(std::move(p));
    }
    SQLite::Statement tab(db, "SELECT id, profileID, kind, title, connectionName, assistantOpen, notebookSetup, "
                              "deletedAt FROM tab ORDER BY position ASC");
    while (tab.executeStep()) {
      SessionTab t;
      t.id = text(tab.getColumn(0));
      benchmark::DoNotOptimize(text(tab.getColumn(1)));
      if (const auto kind = tabKindFromRawValue(text(tab.getColumn(2)))) t.kind = *kind;
      t.title = text(tab.getColumn(3));
      t.connectionName = text(tab.getColumn(4));
      t.assistantOpen = tab.getColumn(5).getInt64() != 0;
      benchmark::DoNotOptimize(text(tab.getColumn(6)));
      benchmark::DoNotOptimize(optionalReal(tab.getColumn(7)));
      tabs.append(std::move(t));
    }
    SQLite::Statement connection(db, "SELECT id, name, host, database, port, user, sslMode, hasRootCA, setupSQL, "
                                     "maxConnections, deletedAt FROM connection ORDER BY position ASC");
    while (connection.executeStep()) {
      Connection c;
      c.id = text(connection.getColumn(0));
      c.name = text(connection.getColumn(1));
      c.host = text(connection.getColumn(2));
      c.database = text(connection.getColumn(3));
      c.port = text(connection.getColumn(4));
      c.user = text(connection.getColumn(5));
      c.sslMode = sslModeFromRawValue(text(connection.getColumn(6))).value_or(SSLMode::require);
      c.hasRootCA = connection.getColumn(7).getInt64() != 0;
      c.setupSQL = text(connection.getColumn(8));
      c.maxConnections = connection.getColumn(9).getInt64();
      benchmark::DoNotOptimize(optionalReal(connection.getColumn(10)));
      connections.append(std::move(c));
    }
    benchmark::DoNotOptimize(profiles.size() + tabs.size() + connections.size());
  }
}
WENDRIFT_BENCHMARK(WorkspaceRowsByColumn)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same rows as the launch load reads them now: decoded by column name into the row records,
// one row at a time, then turned into the model values.
void WorkspaceRowsThroughRecords(benchmark::State& state) {
  const auto path = largeStorePath();
  SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
  for (auto _ : state) {
    QList<Profile> profiles;
    QList<SessionTab> tabs;
    QList<Connection> connections;
    Records::forEach<ProfileRow>(db, {{"position"}}, [&](const ProfileRow& row) {
      benchmark::DoNotOptimize(row.activeTabID);
      profiles.append(row.profile());
    });
    Records::forEach<TabRow>(db, {{"position"}}, [&](const TabRow& row) {
      benchmark::DoNotOptimize(row.notebookSetup);
      tabs.append(row.tab().value_or(SessionTab{}));
    });
    Records::forEach<ConnectionRow>(db, {{"position"}},
                                    [&](const ConnectionRow& row) { connections.append(row.connection()); });
    benchmark::DoNotOptimize(profiles.size() + tabs.size() + connections.size());
  }
}
WENDRIFT_BENCHMARK(WorkspaceRowsThroughRecords)->Unit(benchmark::kMillisecond)->Iterations(20);

// The check made after the launch load, off the main thread, before the deferred phase reads.
void QuickCheck(benchmark::State& state) {
  const auto path = largeStorePath();
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope(main);
  Store store(path);
  for (auto _ : state) {
    auto check = store.checkIntegrity();
    main.runUntil([&] { return check.isDone(); }, std::chrono::minutes(5));
  }
  state.counters["failed"] = store.failedCount();
}
WENDRIFT_BENCHMARK(QuickCheck)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void DeferredLoad(benchmark::State& state) {
  const auto path = largeStorePath();
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope(main);
  Store store(path);
  for (auto _ : state) {
    auto deferred = store.readBlocking<StoreDeferred>([](SQLite::Database& db) { return Store::readDeferred(db); });
    benchmark::DoNotOptimize(deferred.notebookCellsByTab.size());
  }
}
WENDRIFT_BENCHMARK(DeferredLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

void QueuedSmallWrites(benchmark::State& state) {
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope(main);
  for (auto _ : state) {
    Store store(freshPath("queued"));
    for (int i = 0; i < 10000; ++i) {
      store.enqueueWrite([i](SQLite::Database& db) { Store::writeMeta(db, QStringLiteral("k%1").arg(i), QStringLiteral("v")); });
    }
    main.runUntil([&] { return !store.hasPending(); }, std::chrono::minutes(5));
  }
  state.counters["writes_per_s"] = benchmark::Counter(10000.0 * state.iterations(), benchmark::Counter::kIsRate);
}
WENDRIFT_BENCHMARK(QueuedSmallWrites)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same 10,000 inserts straight through SQLite, one transaction each, for comparison.
void DirectSQLiteWrites(benchmark::State& state) {
  for (auto _ : state) {
    SQLite::Database db(freshPath("direct").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("PRAGMA journal_mode = WAL");
    db.exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    for (int i = 0; i < 10000; ++i) {
      SQLite::Transaction t(db, SQLite::TransactionBehavior::IMMEDIATE);
      SQLite::Statement s(db, "INSERT INTO meta (key, value) VALUES (?, 'v')");
      s.bind(1, "k" + std::to_string(i));
      s.exec();
      t.commit();
    }
  }
  state.counters["writes_per_s"] = benchmark::Counter(10000.0 * state.iterations(), benchmark::Counter::kIsRate);
}
WENDRIFT_BENCHMARK(DirectSQLiteWrites)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The queue's own writes (a save: update, then insert) made straight through SQLite, one
// transaction each: what the queue adds is the difference to QueuedSmallWrites.
void DirectStoreSaves(benchmark::State& state) {
  for (auto _ : state) {
    const auto path = freshPath("saves");
    { Store migrated(path); }
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
    for (int i = 0; i < 10000; ++i) {
      SQLite::Transaction t(db, SQLite::TransactionBehavior::IMMEDIATE);
      Store::writeMeta(db, QStringLiteral("k%1").arg(i), QStringLiteral("v"));
      t.commit();
    }
  }
  state.counters["writes_per_s"] = benchmark::Counter(10000.0 * state.iterations(), benchmark::Counter::kIsRate);
}
WENDRIFT_BENCHMARK(DirectStoreSaves)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The schema snapshot of a large catalog (10,000 tables of 8 columns and 2 indexes) written in
// one transaction, as a schema refresh saves it.
void SchemaSnapshotWrite(benchmark::State& state) {
  QList<SchemaTable> snapshot;
  for (int t = 0; t < 10000; ++t) {
    SchemaTable table;
    table.name = QStringLiteral("table_%1").arg(t);
    for (int c = 0; c < 8; ++c) table.columns.append({QStringLiteral("column_%1").arg(c), QStringLiteral("int4")});
    for (int i = 0; i < 2; ++i) {
      SchemaIndex index;
      index.name = QStringLiteral("table_%1_index_%2").arg(t).arg(i);
      index.columns = QStringLiteral("column_%1").arg(i);
      table.indexes.append(index);
    }
    snapshot.append(table);
  }
  const auto path = freshPath("schema");
  { Store migrated(path); }
  SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
  for (auto _ : state) {
    SQLite::Transaction t(db, SQLite::TransactionBehavior::IMMEDIATE);
    Store::writeSchema(db, QStringLiteral("conn"), snapshot, QDateTime::currentDateTimeUtc());
    t.commit();
  }
}
WENDRIFT_BENCHMARK(SchemaSnapshotWrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// 1,000 pending cell saves written synchronously, as the quit flush writes them.
void FlushOfPendingCellSaves(benchmark::State& state) {
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope(main);
  Store store(freshPath("flush"));
  int round = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      const auto source = QStringLiteral("SELECT %1, %2").arg(i).arg(round);
      store.write(true, [i, source](SQLite::Database& db) {
        Store::writeCellContent(db, QStringLiteral("c%1").arg(i), QStringLiteral("t%1").arg(i % 20), source);
      });
    }
    ++round;
  }
}
WENDRIFT_BENCHMARK(FlushOfPendingCellSaves)->Unit(benchmark::kMillisecond)->Iterations(5);

// The shutdown flush: a queue of 1,000 writes behind, then the wait for it to drain.
void ShutdownFlush(benchmark::State& state) {
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope(main);
  Store store(freshPath("shutdown"));
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      store.enqueueWrite([i](SQLite::Database& db) { Store::writeMeta(db, QStringLiteral("k%1").arg(i), QStringLiteral("v")); });
    }
    auto done = store.awaitPending();
    main.runUntil([&] { return done.isDone(); }, std::chrono::minutes(5));
  }
}
WENDRIFT_BENCHMARK(ShutdownFlush)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(benchDir(), ignored);
  return 0;
}
