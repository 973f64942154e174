// Every toolkit entry point over the shapes that once crashed the parser or grew with the square
// of their size, each grown to 16 MiB of text. Each call runs in a child process of its own, so
// `peak_MiB` is that call's own peak (the child's largest resident set beyond an idle child's)
// and a crash shows as an error. Target: at most 2 s and 256 MiB for every call.
#include <WendriftSQL/SQLCompare.h>
#include <WendriftSQL/SQLCompletionEngine.h>
#include <WendriftSQL/SQLFormatter.h>
#include <WendriftSQL/SQLMasking.h>
#include <WendriftSQL/SQLParameters.h>
#include <WendriftSQL/SQLRelations.h>
#include <WendriftSQL/SQLStatementAnalyzer.h>
#include <WendriftSQL/SQLStatementScanner.h>
#include <WendriftSQL/SQLStatements.h>
#include <WendriftSQL/SQLSyntax.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "LargeSQLShapes.h"
#include "../BenchGuard.h"

namespace {

using namespace WendriftSQL;

constexpr std::size_t kUnits = std::size_t(16) << 20;

const std::vector<LargeSQLShape>& grownShapes() {
  static const std::vector<LargeSQLShape> shapes = largeSQLShapes(kUnits);
  return shapes;
}

struct EntryPoint {
  const char* name;
  std::function<void(const std::u16string&)> call;
};

const std::vector<EntryPoint>& entryPoints() {
  static const std::vector<EntryPoint> entries = {
      {"tokenize", [](const std::u16string& t) { benchmark::DoNotOptimize(SQLStatementScanner::tokenize(t)); }},
      {"split", [](const std::u16string& t) { benchmark::DoNotOptimize(SQLStatements::split(t)); }},
      {"startLines", [](const std::u16string& t) { benchmark::DoNotOptimize(SQLStatements::startLines(t)); }},
      {"statementRange",
       [](const std::u16string& t) {
         benchmark::DoNotOptimize(SQLStatementScanner::statementRange(t, std::ptrdiff_t(t.size())));
       }},
      {"mask", [](const std::u16string& t) { benchmark::DoNotOptimize(SQLMasking::mask(t)); }},
      {"markers", [](const std::u16string& t) { benchmark::DoNotOptimize(SQLParameters::markers(t)); }},
      {"format", [](const std::u16string& t) { benchmark::DoNotOptimize(SQLFormatter::format(t)); }},
      {"highlights", [](const std::u16string& t) { benchmark::DoNotOptimize(SQLSyntax::highlights(t)); }},
      {"isEquivalent", [](const std::u16string& t) { benchmark::DoNotOptimize(SQLCompare::isEquivalent(t, t)); }},
      {"referencedTables", [](const std::u16string& t) { benchmark::DoNotOptimize(SQLRelations::referencedTables(t)); }},
      {"fallbackTables", [](const std::u16string& t) { benchmark::DoNotOptimize(SQLRelations::fallbackTables(t)); }},
      {"analyze",
       [](const std::u16string& t) {
         SQLStatementAnalyzer analyzer;
         benchmark::DoNotOptimize(analyzer.analyze(t, std::ptrdiff_t(t.size())));
       }},
      {"complete",
       [](const std::u16string& t) {
         SQLSchema schema;
         schema.tables.push_back({u"t", {{u"id", u"integer"}}, {}});
         SQLCompletionEngine engine;
         benchmark::DoNotOptimize(engine.complete(t, std::ptrdiff_t(t.size()), schema));
       }},
  };
  return entries;
}

// Runs `call` in a child; its wall seconds and its peak resident set in KiB, or a failure.
struct ChildRun {
  bool ok = false;
  double seconds = 0;
  long peakKiB = 0;
};

ChildRun inChild(const std::function<void()>& call) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    call();
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return {};
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0,
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), usage.ru_maxrss};
}

void BM_LargeInput(benchmark::State& state, std::size_t shape, std::size_t entry) {
  const LargeSQLShape& s = grownShapes()[shape];
  const EntryPoint& e = entryPoints()[entry];
  const long idle = inChild([] {}).peakKiB;
  for (auto _ : state) {
    const ChildRun run = inChild([&] { e.call(s.text); });
    if (!run.ok) {
      state.SkipWithError("the call crashed");
      return;
    }
    state.SetIterationTime(run.seconds);
    state.counters["peak_MiB"] = double(run.peakKiB - idle) / 1024.0;
    state.counters["seconds"] = run.seconds;
  }
}

const bool kRegistered = [] {
  const std::vector<LargeSQLShape> named = largeSQLShapes(1);  // names only; tiny texts
  for (std::size_t s = 0; s < named.size(); ++s) {
    for (std::size_t e = 0; e < entryPoints().size(); ++e) {
      const std::string name = std::string("BM_LargeInput/") + entryPoints()[e].name + "/" + named[s].name;
      Wendrift::Bench::registerGuarded(name, [s, e](benchmark::State& state) { BM_LargeInput(state, s, e); })
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
