#include <benchmark/benchmark.h>
#include <duckdb.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include "database/InMemorySecretStore.h"
#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "results/DuckDB.h"
#include "documents/run/BoundStatement.h"
#include "parameters/ParametersService.h"
#include "parameters/views/ParametersPanel.h"
#include "store/Store.h"
#include "ui/KitTiming.h"
#include "ui/PlainInputField.h"
#include "ui/ValidatedField.h"

#include <WendriftSQL/SQLParameters.h>

#include "../RatioReporter.h"
#include "../BenchGuard.h"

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
  QString smallTab = QUuid::createUuid().toString(QUuid::WithoutBraces);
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
    SessionTab small = sessionTab;
    small.id = smallTab;
    model->tabsByProfile.set({{"p", {sessionTab, small}}});
    model->activeProfileID.set("p");
    parameter.config.optionSource = ParamConfig::OptionSource::query;
    parameter.config.querySQL = "SELECT region FROM regions";
    key = *model->parametersService().parameterOptionsCacheKey(parameter, tab);
    engine = wait(model->analysisStore().engineForTab(tab));
  }
  ~Setup() {
    panels.clear();
    KitTiming::setClock(nullptr);
    engine.reset();
    wait(model->analysisStore().closeEngines(tab));
    wait(model->analysisStore().closeEngines(smallTab));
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
  std::string keyLiteral() const {
    // Appended piece by piece: GCC 12 misreads `"'" + std::string&&` as an unbounded copy.
    std::string literal(1, '\'');
    literal += key.toStdString();
    literal += '\'';
    return literal;
  }

  // A shown panel of `cards` text parameters on its own tab (200 on the main tab, 1 on the other).
  std::map<int, std::unique_ptr<ParametersPanel>> panels;
  ParametersPanel& panel(int cards) {
    auto& slot = panels[cards];
    if (slot) return *slot;
    KitTiming::setClock(&clock);
    model->parametersService().setDocumentRunner([](const QString&, bool) {});
    const QString tabID = cards == 1 ? smallTab : tab;
    QList<DocumentParameter> list;
    for (int i = 0; i < cards; ++i) list.append({QStringLiteral("t%1").arg(i), QStringLiteral("t%1").arg(i), ParamType::text, {}, {}});
    auto all = model->documentStore().parametersByTab.get();
    all.insert(tabID, list);
    model->documentStore().parametersByTab.set(all);
    slot = std::make_unique<ParametersPanel>(*model, tabID);
    slot->resize(900, 600);
    slot->show();
    QApplication::processEvents();
    return *slot;
  }
  // One keystroke in the first card's field, then the event loop's turn that redraws.
  void keystroke(ParametersPanel& view, int n) {
    auto* field = qobject_cast<ValidatedField*>(view.cards().first()->editor());
    const bool erase = n % 2 == 1;
    QKeyEvent press(QEvent::KeyPress, erase ? Qt::Key_Backspace : Qt::Key_A, Qt::NoModifier, erase ? QString() : "a");
    QApplication::sendEvent(field->input(), &press);
    QApplication::processEvents();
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

// The statement the service runs for a page without a search: a list's ords are 0, 1, 2, …
void BM_PageBare(benchmark::State& state) {
  Setup& s = setup();
  const std::string sql = "SELECT value FROM __param_options WHERE key = " + s.keyLiteral() + " AND ord >= " +
                          std::to_string(state.range(0)) + " AND ord < " + std::to_string(state.range(0) + 100) +
                          " ORDER BY ord";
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

QStringList liveList(const QString& prefix) {
  QStringList values;
  for (int i = 0; i < kLiveElements; ++i) values.append(prefix + QString::number(i));
  return values;
}

// Two lists that differ in every element, in turns: each mirror replaces every row of the name.
void BM_MirrorLiveValue(benchmark::State& state) {
  Setup& s = setup();
  const QStringList lists[2] = {liveList(QStringLiteral("value ")), liveList(QStringLiteral("other "))};
  int n = 0;
  for (auto _ : state) s.wait(s.model->documentStore().mirrorLiveValue("ids", lists[n++ % 2], s.tab));
}

// The common live update: one element of the 10,000 changes.
void BM_MirrorLiveValueOneChanged(benchmark::State& state) {
  Setup& s = setup();
  QStringList values = liveList(QStringLiteral("value "));
  s.wait(s.model->documentStore().mirrorLiveValue("ids", values, s.tab));
  int n = 0;
  for (auto _ : state) {
    values[(n * 7919) % kLiveElements] = QStringLiteral("changed ") + QString::number(n);
    ++n;
    s.wait(s.model->documentStore().mirrorLiveValue("ids", values, s.tab));
  }
}

void appendBareLive(Setup& s, const char* prefix) {
  duckdb_appender appender;
  duckdb_appender_create(s.raw(), nullptr, "bare_live", &appender);
  for (int i = 0; i < kLiveElements; ++i) {
    const std::string value = prefix + std::to_string(i);
    duckdb_append_varchar(appender, "ids");
    duckdb_append_int64(appender, i);
    duckdb_append_varchar(appender, value.c_str());
    duckdb_appender_end_row(appender);
  }
  duckdb_appender_destroy(&appender);
}

// 10,000 rows appended into a table emptied outside the timed part.
void BM_MirrorLiveValueBare(benchmark::State& state) {
  Setup& s = setup();
  s.bare("CREATE TABLE IF NOT EXISTS bare_live (name VARCHAR, ord BIGINT, value VARCHAR)");
  for (auto _ : state) {
    state.PauseTiming();
    s.bare("DELETE FROM bare_live");
    state.ResumeTiming();
    appendBareLive(s, "value ");
  }
}

// The least a crash-safe mirror of one row per element does when every element changes: the
// name's 10,000 old rows go and the new ones come in one transaction (the mirror now writes rows
// of many elements, so it deletes and appends far fewer rows).
void BM_MirrorLiveValueBareReplacing(benchmark::State& state) {
  Setup& s = setup();
  s.bare("CREATE TABLE IF NOT EXISTS bare_live (name VARCHAR, ord BIGINT, value VARCHAR)");
  s.bare("DELETE FROM bare_live");
  appendBareLive(s, "other ");
  const char* prefixes[2] = {"value ", "other "};
  int n = 0;
  for (auto _ : state) {
    s.bare("BEGIN TRANSACTION");
    s.bare("DELETE FROM bare_live WHERE name = 'ids'");
    appendBareLive(s, prefixes[n++ % 2]);
    s.bare("COMMIT");
  }
}

void keystrokes(benchmark::State& state, int cards) {
  Setup& s = setup();
  ParametersPanel& view = s.panel(cards);
  int n = 0;
  for (auto _ : state) {
    s.keystroke(view, n++);
    state.PauseTiming();
    s.executor.runUntilIdle();
    state.ResumeTiming();
  }
}
void BM_KeystrokeIn200Cards(benchmark::State& state) { keystrokes(state, 200); }
void BM_KeystrokeIn1Card(benchmark::State& state) { keystrokes(state, 1); }

// 1 MB of SQL with 10,000 markers of 100 multi-selects of 10 values each.
struct MarkerText {
  QString sql;
  QList<DocumentParameter> parameters;
  QHash<QString, QList<QString>> values;
  MarkerText() {
    for (int p = 0; p < 100; ++p) {
      const QString name = QStringLiteral("p%1").arg(p);
      parameters.append({name, name, ParamType::multiSelect, {}, {}});
      QList<QString> ten;
      for (int v = 0; v < 10; ++v) ten.append(QStringLiteral("value %1").arg(v));
      values.insert(name, ten);
    }
    const QString filler(64, u'x');
    for (int i = 0; i < 10'000; ++i) sql += QStringLiteral("and c%1 in (:p%2) and note = '%3'\n").arg(i).arg(i % 100).arg(filler);
    while (sql.size() < 1'000'000) sql += filler;
  }
};
const MarkerText& markerText() {
  static const MarkerText text;
  return text;
}

void BM_BindMarkers(benchmark::State& state) {
  const MarkerText& t = markerText();
  for (auto _ : state) benchmark::DoNotOptimize(bindParameterMarkers(t.sql, t.parameters, 1, t.values));
}

void BM_MarkersAlone(benchmark::State& state) {
  const MarkerText& t = markerText();
  const std::u16string_view text(reinterpret_cast<const char16_t*>(t.sql.utf16()), std::size_t(t.sql.size()));
  for (auto _ : state) benchmark::DoNotOptimize(WendriftSQL::SQLParameters::markers(text));
}

// The binding and its twin taken in turns, which goes first alternating, so that a change of the
// machine's load reaches both alike: the medians in seconds of `rounds` of each.
std::pair<double, double> bindInTurns(int rounds) {
  const MarkerText& t = markerText();
  const std::u16string_view text(reinterpret_cast<const char16_t*>(t.sql.utf16()), std::size_t(t.sql.size()));
  const auto timed = [](auto&& step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<double> bound, alone;
  for (int round = 0; round < rounds; ++round) {
    for (const bool bindTurn : {round % 2 == 0, round % 2 != 0}) {
      if (bindTurn)
        bound.push_back(timed([&] { benchmark::DoNotOptimize(bindParameterMarkers(t.sql, t.parameters, 1, t.values)); }));
      else
        alone.push_back(timed([&] { benchmark::DoNotOptimize(WendriftSQL::SQLParameters::markers(text)); }));
    }
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(bound), median(alone)};
}

WENDRIFT_BENCHMARK(BM_StoreOptions)->Unit(benchmark::kMillisecond)->Iterations(10);
WENDRIFT_BENCHMARK(BM_StoreOptionsBare)->Unit(benchmark::kMillisecond)->Iterations(10);
WENDRIFT_BENCHMARK(BM_Page)->Arg(0)->Arg(99'900)->Unit(benchmark::kMicrosecond);
WENDRIFT_BENCHMARK(BM_PageBare)->Arg(0)->Arg(99'900)->Unit(benchmark::kMicrosecond);
WENDRIFT_BENCHMARK(BM_SearchedCount)->Unit(benchmark::kMicrosecond);
WENDRIFT_BENCHMARK(BM_SearchedCountBare)->Unit(benchmark::kMicrosecond);
WENDRIFT_BENCHMARK(BM_MirrorLiveValue)->Unit(benchmark::kMillisecond);
WENDRIFT_BENCHMARK(BM_MirrorLiveValueBare)->Unit(benchmark::kMillisecond);
WENDRIFT_BENCHMARK(BM_MirrorLiveValueBareReplacing)->Unit(benchmark::kMillisecond);
WENDRIFT_BENCHMARK(BM_MirrorLiveValueOneChanged)->Unit(benchmark::kMillisecond);
WENDRIFT_BENCHMARK(BM_KeystrokeIn200Cards)->Unit(benchmark::kMicrosecond);
WENDRIFT_BENCHMARK(BM_KeystrokeIn1Card)->Unit(benchmark::kMicrosecond);
WENDRIFT_BENCHMARK(BM_BindMarkers)->Unit(benchmark::kMillisecond);
WENDRIFT_BENCHMARK(BM_MarkersAlone)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The panel benchmarks draw widgets; without a display they draw offscreen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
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
      {"mirror 10,000, replacing twin", "BM_MirrorLiveValue", "BM_MirrorLiveValueBareReplacing", 2.0},
      {"mirror 1 of 10,000 changed", "BM_MirrorLiveValueOneChanged", "BM_MirrorLiveValueBare", 2.0},
      {"keystroke, 200 cards vs 1", "BM_KeystrokeIn200Cards", "BM_KeystrokeIn1Card", 1.5},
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
  {
    const auto [bound, alone] = bindInTurns(40);
    const double ratio = bound / alone;
    const bool met = ratio <= 2.0;
    allMet = allMet && met;
    std::printf("%-30s %.2fx bare (target %.1fx): %s (in turns, medians %.2f ms and %.2f ms)\n",
                "bind 10,000 markers, 1 MB", ratio, 2.0, met ? "met" : "MISSED", bound * 1e3, alone * 1e3);
  }
  std::printf("%s\n", allMet ? "all targets met" : "some targets missed");
  // What 100 fast keystrokes in one text card write into "__param_live": a mirror still waiting
  // is skipped when a newer one of the same name follows.
  {
    Setup& s = setup();
    ParametersPanel& view = s.panel(200);
    s.executor.runUntilIdle();
    s.executor.runUntil([&] { return !s.model->documentStore().paramLiveWriteChain.isBusy(s.tab); }, 60s);
    const std::uint64_t before = s.model->documentStore().liveMirrorsWritten;
    for (int i = 0; i < 100; ++i) s.keystroke(view, 2 * i);
    s.executor.runUntil([&] { return !s.model->documentStore().paramLiveWriteChain.isBusy(s.tab); }, 60s);
    std::printf("__param_live writes for 100 fast keystrokes: %llu\n",
                static_cast<unsigned long long>(s.model->documentStore().liveMirrorsWritten - before));
  }
  holder().reset();
  return 0;
}
