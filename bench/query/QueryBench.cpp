// The assistant's run_query end to end (read-only session setup, streaming into the assistant
// engine, promotion, registry, profile, 50-row page) beside a bare libpq single-row binary read
// of the same rows, and a run_query of "select 1" beside a bare connect and query.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <QCoreApplication>
#include <QUuid>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include "database/InMemorySecretStore.h"
#include "store/Store.h"
#include "model/AppModel.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"

namespace {

using namespace Wendrift;
using namespace std::chrono_literals;

std::int64_t rowCount() {
  const char* text = std::getenv("WENDRIFT_BENCH_ROWS");
  return text ? std::atoll(text) : 1000000;
}

bool haveServer() { return std::getenv("WENDRIFT_TEST_PG_PORT") != nullptr; }

std::string env(const char* name) { return std::getenv(name) ? std::getenv(name) : ""; }

std::string connInfo() {
  return "host=" + env("WENDRIFT_TEST_PG_HOST") + " port=" + env("WENDRIFT_TEST_PG_PORT") +
         " dbname=" + env("WENDRIFT_TEST_PG_DATABASE") + " user=" + env("WENDRIFT_TEST_PG_SCRAM_USER") +
         " password=" + env("WENDRIFT_TEST_PG_SCRAM_PASSWORD") + " sslmode=disable";
}

// One model over a manual executor with a query tab on the test server, tables on auto.
struct Setup {
  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope{executor};
  std::unique_ptr<AppModel> model;
  QString tab = QUuid::createUuid().toString(QUuid::WithoutBraces);
  int calls = 0;
  double profileSeconds = 0;

  Setup() {
    AppModel::Dependencies deps;
    deps.secretStore = std::make_shared<InMemorySecretStore>();
    deps.liveBackend = false;
    model = std::make_unique<AppModel>(std::move(deps));
    model->healthCheckEnabled.set(false);
    model->setSchemaRefreshEnabled(false);
    Connection c;
    c.id = "c1";
    c.name = "bench";
    c.host = QString::fromStdString(env("WENDRIFT_TEST_PG_HOST"));
    c.port = QString::fromStdString(env("WENDRIFT_TEST_PG_PORT"));
    c.database = QString::fromStdString(env("WENDRIFT_TEST_PG_DATABASE"));
    c.user = QString::fromStdString(env("WENDRIFT_TEST_PG_SCRAM_USER"));
    c.sslMode = SSLMode::disable;
    model->connections.set({c});
    (void)model->saveConnection(c, QString::fromStdString(env("WENDRIFT_TEST_PG_SCRAM_PASSWORD")), std::nullopt);
    SessionTab sessionTab;
    sessionTab.id = tab;
    sessionTab.kind = TabKind::query;
    sessionTab.connectionName = "c1";
    Profile profile;
    profile.id = "p";
    profile.name = "P";
    model->profiles.set({profile});
    model->tabsByProfile.set({{"p", {sessionTab}}});
    model->activeProfileID.set("p");
    model->activeTabByProfile.set({{"p", tab}});
    ConnectionPermissions open = ConnectionPermissions::defaultPermissions();
    open.tableDefault = ToolPermission::automatic;
    model->permissionsByConnection.set({{"c1", open}});
  }
  template <class T>
  T wait(const WendriftKit::Task<T>& task) {
    executor.runUntil([&] { return task.isDone(); }, std::chrono::hours(1));
    return task.result();
  }
  QString runQuery(const QString& sql) {
    return wait(model->runAdHocQuery(sql, ToolContext{tab, "bench-chat", QString::number(++calls)}));
  }
};

std::unique_ptr<Setup>& holder() {
  static std::unique_ptr<Setup> instance;
  return instance;
}

Setup& setup() {
  if (!holder()) holder() = std::make_unique<Setup>();
  return *holder();
}

void ensureTable() {
  static bool done = false;
  if (done) return;
  done = true;
  PGconn* conn = PQconnectdb(connInfo().c_str());
  const std::string rows = std::to_string(rowCount());
  PGresult* result = PQexec(
      conn, ("DROP TABLE IF EXISTS query_bench; CREATE TABLE query_bench AS SELECT g::int AS i, g::bigint AS b, "
             "g::float8 AS f, 'text ' || g AS t, timestamptz '2024-01-01' + g * interval '1 second' AS ts, "
             "g % 2 = 0 AS flag, (g / 100.0)::numeric(12,2) AS amount, 'second text ' || g AS t2, "
             "date '2024-01-01' + (g % 1000)::int AS d, md5(g::text)::uuid AS u FROM generate_series(1, " +
             rows + ") g; ANALYZE query_bench")
                .c_str());
  PQclear(result);
  PQfinish(conn);
}

// libpq alone: single-row mode, binary results, every value's bytes touched.
std::int64_t bareRead(PGconn* conn, const char* sql) {
  PQsendQueryParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 1);
  PQsetSingleRowMode(conn);
  std::int64_t rows = 0;
  unsigned checksum = 0;
  while (PGresult* result = PQgetResult(conn)) {
    if (PQresultStatus(result) == PGRES_SINGLE_TUPLE) {
      ++rows;
      for (int c = 0; c < PQnfields(result); ++c) {
        const char* value = PQgetvalue(result, 0, c);
        for (int i = 0, n = PQgetlength(result, 0, c); i < n; ++i) checksum += static_cast<unsigned char>(value[i]);
      }
    }
    PQclear(result);
  }
  benchmark::DoNotOptimize(checksum);
  return rows;
}

void BM_RunQueryTable(benchmark::State& state) {
  if (!haveServer()) return state.SkipWithError("no server: run bench/query/compare.sh");
  ensureTable();
  Setup& s = setup();
  for (auto _ : state) {
    const QString reply = s.runQuery("SELECT * FROM query_bench");
    if (!reply.startsWith(QStringLiteral("The query: %1 row(s)").arg(rowCount())))
      state.SkipWithError(reply.left(200).toStdString().c_str());
    state.PauseTiming();
    // The profile alone, on the table the reply names.
    const QString table = reply.section(QStringLiteral("DuckDB table "), 1).section(u' ', 0, 0);
    const auto engine = s.model->analysisStore().aiEngineByTab().value(s.tab);
    if (engine && !table.isEmpty()) {
      AnalysisEngine* raw = engine.get();
      const QString* name = &table;
      const auto start = std::chrono::steady_clock::now();
      s.wait([](AnalysisEngine* e, const QString* n) -> WendriftKit::Task<void> {
        co_await e->executor().run([e, n] { (void)e->columnAggregates(*n); });
      }(raw, name));
      s.profileSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RunQueryTable)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BareReadTable(benchmark::State& state) {
  if (!haveServer()) return state.SkipWithError("no server: run bench/query/compare.sh");
  ensureTable();
  PGconn* conn = PQconnectdb(connInfo().c_str());
  for (auto _ : state) {
    if (bareRead(conn, "SELECT * FROM query_bench") != rowCount()) state.SkipWithError("row count differs");
  }
  PQfinish(conn);
}
BENCHMARK(BM_BareReadTable)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RunQuerySelectOne(benchmark::State& state) {
  if (!haveServer()) return state.SkipWithError("no server: run bench/query/compare.sh");
  Setup& s = setup();
  for (auto _ : state) {
    if (!s.runQuery("select 1").startsWith("The query: 1 row(s)")) state.SkipWithError("select 1 failed");
  }
}
BENCHMARK(BM_RunQuerySelectOne)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_BareConnectSelectOne(benchmark::State& state) {
  if (!haveServer()) return state.SkipWithError("no server: run bench/query/compare.sh");
  for (auto _ : state) {
    PGconn* conn = PQconnectdb(connInfo().c_str());
    PQclear(PQexec(conn, "select 1"));
    PQfinish(conn);
  }
}
BENCHMARK(BM_BareConnectSelectOne)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto find = [&](const char* name) {
    const auto it = reporter.seconds.find(name);
    return it == reporter.seconds.end() ? 0.0 : it->second;
  };
  const double ours = find("BM_RunQueryTable/iterations:3/real_time");
  const double bare = find("BM_BareReadTable/iterations:3/real_time");
  if (ours > 0 && bare > 0) {
    const double ratio = ours / bare;
    std::printf("run_query of %lld x 10 rows: %.2fx bare libpq (target 1.25x): %s; profile %.0f ms\n",
                static_cast<long long>(rowCount()), ratio, ratio <= 1.25 ? "met" : "MISSED",
                holder() ? holder()->profileSeconds * 1000 : 0.0);
  }
  const double one = find("BM_RunQuerySelectOne/iterations:20/real_time");
  const double bareOne = find("BM_BareConnectSelectOne/iterations:20/real_time");
  if (one > 0 && bareOne > 0)
    std::printf("run_query of select 1: %.1f ms beside a bare connect and query of %.1f ms (%.2fx)\n", one, bareOne,
                one / bareOne);
  if (holder()) {
    Setup& s = *holder();
    s.wait(s.model->cancelAdHocRuns(s.tab));
    s.wait(s.model->analysisStore().closeEngines(s.tab));
    holder().reset();
  }
  return 0;
}
