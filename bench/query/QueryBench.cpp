// The assistant's run_query end to end (read-only session setup, streaming into the assistant
// engine, promotion, registry, profile, 50-row page) beside a bare libpq single-row binary read
// of the same rows, and a run_query of "select 1" beside a bare connect and query.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <QCoreApplication>
#include <QFile>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include "assistant/QueryCodeCheck.h"
#include "assistant/QueryPlanCheck.h"
#include "assistant/ReadOnlyQueryGuard.h"
#include "assistant/ReadOnlyQuerySession.h"
#include "database/DatabaseRunning.h"
#include "database/DatabaseSession.h"
#include "database/InMemorySecretStore.h"
#include "results/EngineResultSink.h"
#include "store/Store.h"
#include "model/AppModel.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"

#include "../RatioReporter.h"
#include "../database/PostgresBenchSupport.h"
#include "../BenchGuard.h"

namespace {

using namespace Wendrift;
using namespace BenchSupport;
using namespace std::chrono_literals;

std::int64_t rowCount() {
  return envCount("WENDRIFT_BENCH_ROWS", 1000000);
}

// One model over a manual executor with a query tab on the test server, tables on auto.
struct Setup {
  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope{executor};
  std::unique_ptr<AppModel> model;
  QString tab = QUuid::createUuid().toString(QUuid::WithoutBraces);
  int calls = 0;
  double profileSeconds = 0;
  std::string profileError;  // why the profile step failed, when it did

  Setup() {
    AppModel::Dependencies deps;
    deps.secretStore = std::make_shared<InMemorySecretStore>();
    deps.liveBackend = false;
    model = std::make_unique<AppModel>(std::move(deps));
    model->settingsService().healthCheckEnabled.set(false);
    model->schemaRefreshService().setSchemaRefreshEnabled(false);
    const Connection c = serverConnection(QStringLiteral("c1"), QStringLiteral("bench"));
    model->connectionsService().connections.set({c});
    (void)model->connectionsService().saveConnection(
        c, QString::fromStdString(env("WENDRIFT_TEST_PG_SCRAM_PASSWORD")), std::nullopt);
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
    return wait(model->assistantToolsService().runAdHocQuery(
        sql, ToolContext{tab, "bench-chat", QString::number(++calls)}));
  }
};

double (&memoryPeaks())[4] {
  static double peaks[4] = {-1, -1, -1, -1};
  return peaks;
}

// What stays resident over the set at rest once the run has replied.
double (&memoryKept())[4] {
  static double kept[4] = {-1, -1, -1, -1};
  return kept;
}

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
  PQclear(PQexec(conn, ("DROP TABLE IF EXISTS query_bench; CREATE TABLE query_bench AS " +
                        tenColumns(rowCount(), true) + "; ANALYZE query_bench")
                           .c_str()));
  PQfinish(conn);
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
      std::string* error = &s.profileError;
      const auto start = std::chrono::steady_clock::now();
      // The profile's own failure (the assistant engine's memory) is a figure of its own: the run's
      // time above still stands.
      auto profile = [raw, name, error] {
        try {
          (void)raw->columnAggregates(*name);
        } catch (const std::exception& failure) {
          *error = failure.what();
        }
      };
      s.wait([](AnalysisEngine* e, decltype(profile)* job) -> WendriftKit::Task<void> {
        co_await e->executor().run(*job);
      }(raw, &profile));
      s.profileSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.ResumeTiming();
  }
}
WENDRIFT_BENCHMARK(BM_RunQueryTable)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The streaming step of the road alone: the read-only session's statement into a staging table of
// the tab's assistant engine, which is dropped after each run.
WendriftKit::Task<std::int64_t> streamOnce(AppModel* model, QString tab) {
  const std::shared_ptr<AnalysisEngine> engine = co_await model->analysisStore().aiEngineForTab(tab);
  const ConnectionReadiness readiness = model->connectionsService().connectionReadiness(tab);
  const ConnectionConfig config = std::get<ConnectionReadiness::Ready>(readiness.value).config;
  auto session = co_await ReadOnlyQuerySession::open(model->connectionsService().database(), config, 60,
                                                     ConnectionLimiter::Lane::interactive);
  EngineResultSink sink(engine, QStringLiteral("bench_stream__s"));
  const auto summary = co_await session->stream(QStringLiteral("SELECT * FROM query_bench"), {}, &sink);
  co_await session->release();
  AnalysisEngine* raw = engine.get();
  auto job = [raw] { raw->dropTableIfExists(QStringLiteral("bench_stream__s")); };
  co_await raw->executor().run(std::move(job));
  co_return summary.rowCount;
}

void BM_StreamIntoAssistantEngine(benchmark::State& state) {
  if (!haveServer()) return state.SkipWithError("no server: run bench/query/compare.sh");
  ensureTable();
  Setup& s = setup();
  for (auto _ : state) {
    if (s.wait(streamOnce(s.model.get(), s.tab)) != rowCount()) state.SkipWithError("row count differs");
  }
}
WENDRIFT_BENCHMARK(BM_StreamIntoAssistantEngine)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The streaming step and the bare read in turns, pair by pair, so that a loaded machine's drift
// falls on both alike: the median of the pairs' ratios by wall time.
double& streamTurnsRatio() {
  static double ratio = 0;
  return ratio;
}

void BM_StreamAndBareReadInTurns(benchmark::State& state) {
  if (!haveServer()) return state.SkipWithError("no server: run bench/query/compare.sh");
  ensureTable();
  Setup& s = setup();
  PGconn* conn = PQconnectdb(connInfo().c_str());
  std::vector<double> ratios;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (s.wait(streamOnce(s.model.get(), s.tab)) != rowCount()) state.SkipWithError("row count differs");
    const auto middle = std::chrono::steady_clock::now();
    if (bareRead(conn, "SELECT * FROM query_bench") != rowCount()) state.SkipWithError("row count differs");
    const auto end = std::chrono::steady_clock::now();
    ratios.push_back(std::chrono::duration<double>(middle - start).count() /
                     std::chrono::duration<double>(end - middle).count());
  }
  PQfinish(conn);
  std::sort(ratios.begin(), ratios.end());
  streamTurnsRatio() = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  state.counters["median_ratio"] = streamTurnsRatio();
}
WENDRIFT_BENCHMARK(BM_StreamAndBareReadInTurns)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_BareReadTable(benchmark::State& state) {
  if (!haveServer()) return state.SkipWithError("no server: run bench/query/compare.sh");
  ensureTable();
  PGconn* conn = PQconnectdb(connInfo().c_str());
  for (auto _ : state) {
    if (bareRead(conn, "SELECT * FROM query_bench") != rowCount()) state.SkipWithError("row count differs");
  }
  PQfinish(conn);
}
WENDRIFT_BENCHMARK(BM_BareReadTable)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RunQuerySelectOne(benchmark::State& state) {
  if (!haveServer()) return state.SkipWithError("no server: run bench/query/compare.sh");
  Setup& s = setup();
  // The first call on a connection loads and caches its schema (seconds on a catalog of 10,000
  // tables) and opens a session on a backend with cold catalog caches: shown apart, so that the
  // figure is the cost of each later call, whichever benchmarks ran before.
  const auto start = std::chrono::steady_clock::now();
  if (!s.runQuery("select 1").startsWith("The query: 1 row(s)")) return state.SkipWithError("select 1 failed");
  state.counters["first_call_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  for (auto _ : state) {
    if (!s.runQuery("select 1").startsWith("The query: 1 row(s)")) state.SkipWithError("select 1 failed");
  }
}
WENDRIFT_BENCHMARK(BM_RunQuerySelectOne)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// The road's memory: the growth of the process's peak resident set over one run_query of each
// statement, measured from the set at rest (the kernel's peak is reset before each run).
const char* const kMemoryCases[] = {
    "SELECT repeat('x', 500000000)",
    "SELECT repeat('é', 200000000)",
    "SELECT repeat('x', 4000000) FROM generate_series(1, 250)",
    "SELECT %WIDE%",
};

void BM_RoadPeakMemory(benchmark::State& state) {
  if (!haveServer()) return state.SkipWithError("no server: run bench/query/compare.sh");
  Setup& s = setup();
  QString sql = QString::fromUtf8(kMemoryCases[state.range(0)]);
  QStringList columns;
  for (int i = 1; i <= 1600; ++i) columns.append(QStringLiteral("%1 AS c%1").arg(i));
  sql.replace(QStringLiteral("%WIDE%"), columns.join(QStringLiteral(", ")));
  double peak = 0;
  double kept = 0;
  for (auto _ : state) {
    Wendrift::Bench::resetPeakResident();
    const std::int64_t rest = Wendrift::Bench::residentKiB();
    const QString reply = s.runQuery(sql);
    peak = std::max(peak, double(Wendrift::Bench::peakResidentKiB() - rest) / 1024.0);
    kept = std::max(kept, double(Wendrift::Bench::residentKiB() - rest) / 1024.0);
    benchmark::DoNotOptimize(reply);
  }
  state.counters["peak_growth_MiB"] = peak;
  state.counters["kept_after_MiB"] = kept;
  memoryPeaks()[state.range(0)] = peak;
  memoryKept()[state.range(0)] = kept;
}
WENDRIFT_BENCHMARK(BM_RoadPeakMemory)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The guard's two filters on a 10 KB statement over 10,000 known tables: the text pass, then the
// plan of the statement and the catalog's answers about what it reads and calls, on an open
// read-only session.
constexpr int kGuardTables = 40;
constexpr int kKnownTables = 10000;

const std::string& guardStatement() {
  static const std::string statement = [] {
    std::string sql;
    for (int i = 0; sql.size() < 10 * 1024; ++i) {
      if (i > 0) sql += "\nUNION ALL\n";
      const int a = i % kGuardTables + 1;
      const int b = (i * 7 + 3) % kGuardTables + 1;
      sql += "SELECT x.id, lower(y.label) AS label, coalesce(x.amount, 0) + y.amount AS total FROM guard_bench_" +
             std::to_string(a) + " x JOIN guard_bench_" + std::to_string(b) +
             " y ON y.id = x.id WHERE x.amount > 5 AND y.label LIKE 'a%' AND x.created_at > now() - interval '1 day'";
    }
    return sql;
  }();
  return statement;
}

void ensureGuardTables() {
  static bool done = false;
  if (done) return;
  done = true;
  PGconn* conn = PQconnectdb(connInfo().c_str());
  std::string sql;
  for (int i = 1; i <= kGuardTables; ++i) {
    const std::string name = "guard_bench_" + std::to_string(i);
    sql += "DROP TABLE IF EXISTS " + name + "; CREATE TABLE " + name +
           " (id int PRIMARY KEY, label text, amount numeric, created_at timestamptz);";
  }
  PQclear(PQexec(conn, sql.c_str()));
  PQfinish(conn);
}

QueryPlanCheck::Rules guardRules() {
  QueryPlanCheck::Rules rules;
  for (int i = 1; i <= kGuardTables; ++i) rules.knownTables.append(QStringLiteral("guard_bench_%1").arg(i));
  for (int i = rules.knownTables.size(); i < kKnownTables; ++i) rules.knownTables.append(QStringLiteral("other_%1").arg(i));
  // A restricting rule, so that every relation of the plan is judged.
  rules.tableDefault = ToolPermission::automatic;
  rules.tableRules.insert(QStringLiteral("other_77"), TableAccessRule{ToolPermission::deny});
  return rules;
}

// The whole decision of the road: the text, the catalog's facts about the code it reaches, then
// the plan.
WendriftKit::Task<bool> guardOnce(DatabaseSession* session, const QString* sql, const QueryPlanCheck::Rules* rules) {
  ReadOnlyQueryGuard::TextCheck text =
      ReadOnlyQueryGuard::checkText(*sql, rules->knownTables, rules->tableDefault, rules->tableRules,
                                    ReadOnlyQueryGuard::Relations::fromPlan);
  const QueryCodeCheck::Road road = co_await QueryCodeCheck::judge(*session, std::move(text), *rules, std::nullopt);
  co_return road.planned && road.verdict.isAllowed() && road.verdict.askTables().isEmpty();
}

// A read-only session on the benchmark tab's connection, opened as the assistant's road opens one.
auto openGuardSession(Setup& s) {
  const ConnectionReadiness readiness = s.model->connectionsService().connectionReadiness(s.tab);
  const ConnectionConfig config = std::get<ConnectionReadiness::Ready>(readiness.value).config;
  return s.wait(ReadOnlyQuerySession::open(s.model->connectionsService().database(), config, 60,
                                           ConnectionLimiter::Lane::interactive));
}

void BM_GuardWithPlanCheck(benchmark::State& state) {
  if (!haveServer()) return state.SkipWithError("no server: run bench/query/compare.sh");
  ensureGuardTables();
  Setup& s = setup();
  const auto session = openGuardSession(s);
  const QString sql = QString::fromStdString(guardStatement());
  const QueryPlanCheck::Rules rules = guardRules();
  for (auto _ : state) {
    if (!s.wait(guardOnce(session.get(), &sql, &rules))) state.SkipWithError("the guard refused the statement");
  }
  s.wait(session->release());
}
WENDRIFT_BENCHMARK(BM_GuardWithPlanCheck)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

void BM_BareExplain(benchmark::State& state) {
  if (!haveServer()) return state.SkipWithError("no server: run bench/query/compare.sh");
  ensureGuardTables();
  PGconn* conn = PQconnectdb(connInfo().c_str());
  const std::string explain = QueryPlanCheck::explainStatement(QString::fromStdString(guardStatement())).toStdString();
  for (auto _ : state) {
    PGresult* result = PQexec(conn, explain.c_str());
    if (PQresultStatus(result) != PGRES_TUPLES_OK) state.SkipWithError(PQerrorMessage(conn));
    PQclear(result);
  }
  PQfinish(conn);
}
WENDRIFT_BENCHMARK(BM_BareExplain)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

// The same two in turns, pair by pair, so that a loaded machine's drift falls on both alike: the
// median of the pairs' ratios.
double& turnsRatio() {
  static double ratio = 0;
  return ratio;
}

void BM_GuardAndExplainInTurns(benchmark::State& state) {
  if (!haveServer()) return state.SkipWithError("no server: run bench/query/compare.sh");
  ensureGuardTables();
  Setup& s = setup();
  const auto session = openGuardSession(s);
  PGconn* conn = PQconnectdb(connInfo().c_str());
  const QString sql = QString::fromStdString(guardStatement());
  const std::string explain = QueryPlanCheck::explainStatement(sql).toStdString();
  const QueryPlanCheck::Rules rules = guardRules();
  std::vector<double> ratios;
  double guardTotal = 0;
  double explainTotal = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!s.wait(guardOnce(session.get(), &sql, &rules))) state.SkipWithError("the guard refused the statement");
    const auto middle = std::chrono::steady_clock::now();
    PQclear(PQexec(conn, explain.c_str()));
    const auto end = std::chrono::steady_clock::now();
    const double guard = std::chrono::duration<double>(middle - start).count();
    const double bare = std::chrono::duration<double>(end - middle).count();
    guardTotal += guard;
    explainTotal += bare;
    ratios.push_back(guard / bare);
  }
  PQfinish(conn);
  s.wait(session->release());
  std::sort(ratios.begin(), ratios.end());
  turnsRatio() = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  state.counters["guard_ms"] = guardTotal * 1000 / double(std::max<std::size_t>(1, ratios.size()));
  state.counters["explain_ms"] = explainTotal * 1000 / double(std::max<std::size_t>(1, ratios.size()));
  state.counters["median_ratio"] = turnsRatio();
}
WENDRIFT_BENCHMARK(BM_GuardAndExplainInTurns)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();

void BM_BareConnectSelectOne(benchmark::State& state) {
  if (!haveServer()) return state.SkipWithError("no server: run bench/query/compare.sh");
  for (auto _ : state) {
    PGconn* conn = PQconnectdb(connInfo().c_str());
    PQclear(PQexec(conn, "select 1"));
    PQfinish(conn);
  }
}
WENDRIFT_BENCHMARK(BM_BareConnectSelectOne)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  Wendrift::Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto find = [&](const std::string& name) { return reporter.secondsOf(name); };
  const double ours = find("BM_RunQueryTable/iterations:3/real_time");
  const double bare = find("BM_BareReadTable/iterations:3/real_time");
  if (ours > 0 && bare > 0) {
    const double ratio = ours / bare;
    std::printf("run_query of %lld x 10 rows: %.2fx bare libpq (target 1.25x): %s; ",
                static_cast<long long>(rowCount()), ratio, ratio <= 1.25 ? "met" : "MISSED");
    if (holder() && !holder()->profileError.empty())
      std::printf("profile failed after %.0f ms: %s\n", holder()->profileSeconds * 1000, holder()->profileError.c_str());
    else
      std::printf("profile %.0f ms\n", holder() ? holder()->profileSeconds * 1000 : 0.0);
  }
  const double streaming = find("BM_StreamIntoAssistantEngine/iterations:3/real_time");
  // The one-sided figures time ours and the twin seconds apart, so a burst of load lands on one
  // side only; each target is judged on the rounds run in turns, printed after it.
  if (streaming > 0 && bare > 0)
    std::printf("streaming into the assistant engine: %.2fx bare libpq (one-sided; judged in turns below)\n",
                streaming / bare);
  if (streamTurnsRatio() > 0)
    std::printf("streaming into the assistant engine and bare libpq in turns: median ratio of the pairs %.2fx "
                "(target 1.25x): %s\n",
                streamTurnsRatio(), streamTurnsRatio() <= 1.25 ? "met" : "MISSED");
  const double one = find("BM_RunQuerySelectOne/iterations:20/real_time");
  const double bareOne = find("BM_BareConnectSelectOne/iterations:20/real_time");
  if (one > 0 && bareOne > 0)
    std::printf("run_query of select 1: %.1f ms beside a bare connect and query of %.1f ms (%.2fx)\n", one, bareOne,
                one / bareOne);
  const double guard = find("BM_GuardWithPlanCheck/iterations:30/real_time");
  const double explain = find("BM_BareExplain/iterations:30/real_time");
  if (guard > 0 && explain > 0)
    std::printf("guard with the catalog and plan checks on a %zu-byte statement over %d known tables: %.1f ms beside a bare "
                "EXPLAIN round trip of %.1f ms: %.2fx (one-sided; judged in turns below)\n",
                guardStatement().size(), kKnownTables, guard, explain, guard / explain);
  if (turnsRatio() > 0)
    std::printf("guard and bare EXPLAIN in turns: median ratio of the pairs %.2fx (target 1.5x): %s\n", turnsRatio(),
                turnsRatio() <= 1.5 ? "met" : "MISSED");
  for (int i = 0; i < 4; ++i)
    if (memoryPeaks()[i] >= 0)
      std::printf("peak growth of run_query %s: %.0f MiB (goal 256 MiB): %s; %.0f MiB still resident after it\n",
                  i == 3 ? "of one row of 1,600 columns" : kMemoryCases[i], memoryPeaks()[i],
                  memoryPeaks()[i] <= 256 ? "met" : "MISSED", memoryKept()[i]);
  if (holder()) {
    Setup& s = *holder();
    s.wait(s.model->assistantToolsService().cancelAdHocRuns(s.tab));
    s.wait(s.model->analysisStore().closeEngines(s.tab));
    holder().reset();
  }
  return 0;
}
