#include <benchmark/benchmark.h>
#include <duckdb.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUuid>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include "database/InMemorySecretStore.h"
#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "results/DuckDB.h"
#include "store/Store.h"

#include "../RatioReporter.h"

namespace {

using namespace Wendrift;
using namespace std::chrono_literals;

constexpr int kOptions = 100'000;
constexpr int kLiveElements = 10'000;

// One model over a manual executor with one tab, one connection and its results engine.
struct Setup {
  QTemporaryDir dir;
  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope{executor};
  WendriftKit::ManualClock clock;
  std::unique_ptr<AppModel> model;
  QString tab = QUuid::createUuid().toString(QUuid::WithoutBraces);
  DocumentParameter parameter{"p", "region", ParamType::multiSelect, {}, {}};
  QString key;
  std::shared_ptr<AnalysisEngine> engine;

  Setup() {
    AppModel::Dependencies deps;
    deps.secretStore = std::make_shared<InMemorySecretStore>();
    deps.liveBackend = false;
    deps.clock = &clock;
    model = std::make_unique<AppModel>(std::move(deps));
    Connection connection;
    connection.id = "c1";
    connection.name = "c1";
    model->connectionsService().connections.set({connection});
    SessionTab sessionTab;
    sessionTab.id = tab;
    sessionTab.kind = TabKind::query;
    sessionTab.connectionName = "c1";
    Profile profile;
    profile.id = "p";
    model->profiles.set({profile});
    model->tabsByProfile.set({{"p", {sessionTab}}});
    model->activeProfileID.set("p");
    parameter.config.optionSource = ParamConfig::OptionSource::query;
    parameter.config.querySQL = "SELECT region FROM regions";
    key = *model->parametersService().parameterOptionsCacheKey(parameter, tab);
    engine = wait(model->analysisStore().engineForTab(tab));
  }
  ~Setup() {
    engine.reset();
    wait(model->analysisStore().closeEngines(tab));
    model.reset();
    executor.runUntilIdle();
  }

  template <class T>
  T wait(const WendriftKit::Task<T>& task) {
    executor.runUntil([&] { return task.isDone(); }, 600s);
    return task.result();
  }
  duckdb_connection raw() const { return engine->connection().raw(); }
  void bare(const std::string& sql) {
    duckdb_result result;
    if (duckdb_query(raw(), sql.c_str(), &result) == ::DuckDBError) std::fprintf(stderr, "%s\n", duckdb_result_error(&result));
    duckdb_destroy_result(&result);
  }
  void makeRaw(const std::string& name) {
    bare("CREATE OR REPLACE TABLE \"" + name + "\" AS SELECT 'option ' || i AS region FROM range(" +
         std::to_string(kOptions) + ") t(i)");
  }
  std::string keyLiteral() const { return "'" + key.toStdString() + "'"; }
};

std::unique_ptr<Setup>& holder() {
  static std::unique_ptr<Setup> instance;
  return instance;
}

Setup& setup() {
  if (!holder()) holder() = std::make_unique<Setup>();
  return *holder();
}

void BM_StoreOptions(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    state.PauseTiming();
    s.makeRaw("raw_ours");
    state.ResumeTiming();
    benchmark::DoNotOptimize(s.wait(s.model->parametersService().cacheParameterOptions("raw_ours", s.key, s.tab, 300)));
  }
}

void BM_StoreOptionsBare(benchmark::State& state) {
  Setup& s = setup();
  const std::string k = s.keyLiteral();
  for (auto _ : state) {
    state.PauseTiming();
    s.makeRaw("raw_bare");
    state.ResumeTiming();
    s.bare("DELETE FROM __param_options WHERE key = " + k);
    s.bare("INSERT INTO __param_options SELECT " + k +
           ", row_number() OVER (ORDER BY rowid) - 1, CAST(\"region\" AS VARCHAR) FROM \"raw_bare\" WHERE \"region\" IS "
           "NOT NULL AND CAST(\"region\" AS VARCHAR) <> ''");
    s.bare("DROP TABLE IF EXISTS \"raw_bare\"");
    s.bare("DELETE FROM __param_options_meta WHERE key = " + k);
    s.bare("INSERT INTO __param_options_meta VALUES (" + k + ", 1.0, 300.0)");
    s.bare("SELECT count(*) FROM __param_options WHERE key = " + k);
  }
}

void BM_Page(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state)
    benchmark::DoNotOptimize(s.wait(s.model->parametersService().parameterOptionsPage(s.tab, s.parameter, "", state.range(0), 100)));
}

void BM_PageBare(benchmark::State& state) {
  Setup& s = setup();
  const std::string sql = "SELECT value FROM __param_options WHERE key = " + s.keyLiteral() +
                          " ORDER BY ord LIMIT 100 OFFSET " + std::to_string(state.range(0));
  for (auto _ : state) s.bare(sql);
}

void BM_SearchedCount(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) benchmark::DoNotOptimize(s.wait(s.model->parametersService().parameterOptionsCount(s.tab, s.parameter, "99")));
}

void BM_SearchedCountBare(benchmark::State& state) {
  Setup& s = setup();
  const std::string sql =
      "SELECT count(*) FROM __param_options WHERE key = " + s.keyLiteral() + " AND value ILIKE '%99%'";
  for (auto _ : state) s.bare(sql);
}

void BM_MirrorLiveValue(benchmark::State& state) {
  Setup& s = setup();
  QStringList values;
  for (int i = 0; i < kLiveElements; ++i) values.append(QStringLiteral("value %1").arg(i));
  for (auto _ : state) s.wait(s.model->documentStore().mirrorLiveValue("ids", values, s.tab));
}

void BM_MirrorLiveValueBare(benchmark::State& state) {
  Setup& s = setup();
  s.bare("CREATE TABLE IF NOT EXISTS bare_live (name VARCHAR, ord BIGINT, value VARCHAR)");
  for (auto _ : state) {
    state.PauseTiming();
    s.bare("DELETE FROM bare_live");
    state.ResumeTiming();
    duckdb_appender appender;
    duckdb_appender_create(s.raw(), nullptr, "bare_live", &appender);
    for (int i = 0; i < kLiveElements; ++i) {
      const std::string value = "value " + std::to_string(i);
      duckdb_append_varchar(appender, "ids");
      duckdb_append_int64(appender, i);
      duckdb_append_varchar(appender, value.c_str());
      duckdb_appender_end_row(appender);
    }
    duckdb_appender_destroy(&appender);
  }
}

BENCHMARK(BM_StoreOptions)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_StoreOptionsBare)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Page)->Arg(0)->Arg(99'900)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageBare)->Arg(0)->Arg(99'900)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchedCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchedCountBare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MirrorLiveValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MirrorLiveValueBare)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  Wendrift::Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  struct Target {
    const char* label;
    const char* ours;
    const char* bare;
    double limit;
  };
  const Target targets[] = {
      {"store 100,000 options", "BM_StoreOptions/iterations:10", "BM_StoreOptionsBare/iterations:10", 1.5},
      {"page at offset 0", "BM_Page/0", "BM_PageBare/0", 1.5},
      {"page at offset 99,900", "BM_Page/99900", "BM_PageBare/99900", 1.5},
      {"searched count", "BM_SearchedCount", "BM_SearchedCountBare", 1.5},
      {"mirror 10,000 live elements", "BM_MirrorLiveValue", "BM_MirrorLiveValueBare", 2.0},
  };
  bool allMet = true;
  for (const Target& target : targets) {
    const auto ours = reporter.seconds.find(target.ours);
    const auto bare = reporter.seconds.find(target.bare);
    if (ours == reporter.seconds.end() || bare == reporter.seconds.end() || bare->second <= 0) continue;
    const double ratio = ours->second / bare->second;
    const bool met = ratio <= target.limit;
    allMet = allMet && met;
    std::printf("%-30s %.2fx bare (target %.1fx): %s\n", target.label, ratio, target.limit, met ? "met" : "MISSED");
  }
  std::printf("%s\n", allMet ? "all targets met" : "some targets missed");
  holder().reset();
  return 0;
}
