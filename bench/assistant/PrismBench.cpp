// The code highlighter on 20 KB of SQL: a miss (the script's tokenizer, its flattening into runs,
// their JSON and decoding, the hop to its executor) beside a direct `Prism.tokenize` call on the
// same text in an engine loaded with the same script (target: at most 1.5×, judged on rounds in
// turns: the direct call's time moves by a third from one second to the next on a shared machine);
// a cache hit beside a miss (target: at most 1/100).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QJSEngine>

#include <cstdio>

#include <WendriftKit/Executor.h>
#include <WendriftKit/Task.h>

#include "../AlternatedRounds.h"
#include "../RatioReporter.h"
#include "assistant/PrismHighlighter.h"
#include "../BenchGuard.h"

using namespace Wendrift;

namespace {

QString sqlOf(int bytes) {
  const QString statement = QStringLiteral(
      "SELECT o.id, o.placed_at, c.name AS customer, SUM(l.quantity * l.price) AS total -- per order\n"
      "FROM orders o JOIN customers c ON c.id = o.customer_id\n"
      "LEFT JOIN order_lines l ON l.order_id = o.id\n"
      "WHERE o.placed_at >= '2024-01-01' AND c.region IN ('north', 'south') /* regions */\n"
      "GROUP BY o.id, o.placed_at, c.name HAVING COUNT(*) > 3 ORDER BY total DESC LIMIT 100;\n");
  QString text;
  while (text.size() < bytes) text += statement;
  return text;
}

const QString& code() {
  static const QString text = sqlOf(20 * 1024);
  return text;
}

PrismAnswer waitFor(WendriftKit::ManualExecutor& home, WendriftKit::Task<PrismAnswer> task) {
  home.runUntil([&] { return task.isDone(); });
  return task.result();
}

// No room in the cache: every call is a miss.
void BM_HighlighterMiss(benchmark::State& state) {
  WendriftKit::ManualExecutor home;
  WendriftKit::ExecutorScope scope(home);
  PrismHighlighter highlighter(PrismHighlighter::Options{.cacheBytes = 0});
  waitFor(home, highlighter.tokenize(QStringLiteral("select 1"), QStringLiteral("sql")));  // loads the script
  for (auto _ : state) {
    benchmark::DoNotOptimize(waitFor(home, highlighter.tokenize(code(), QStringLiteral("sql"))));
  }
}
WENDRIFT_BENCHMARK(BM_HighlighterMiss)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// An engine of its own with the highlighter's script, and its tokenizer called directly.
struct DirectPrism {
  QJSEngine engine;
  QJSValue tokenize;
  DirectPrism() {
    QFile script(QStringLiteral(":/prism.js"));
    script.open(QIODevice::ReadOnly);
    engine.evaluate(QString::fromUtf8(script.readAll()));
    tokenize = engine.evaluate(QStringLiteral("(function (code) { return Prism.tokenize(code, Prism.languages.sql); })"));
  }
  QJSValue run() { return tokenize.call({QJSValue(code())}); }
};

void BM_DirectPrismTokenize(benchmark::State& state) {
  DirectPrism direct;
  for (auto _ : state) {
    benchmark::DoNotOptimize(direct.run());
  }
}
WENDRIFT_BENCHMARK(BM_DirectPrismTokenize)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_HighlighterHit(benchmark::State& state) {
  WendriftKit::ManualExecutor home;
  WendriftKit::ExecutorScope scope(home);
  PrismHighlighter highlighter;
  waitFor(home, highlighter.tokenize(code(), QStringLiteral("sql")));
  for (auto _ : state) {
    benchmark::DoNotOptimize(waitFor(home, highlighter.tokenize(code(), QStringLiteral("sql"))));
  }
}
WENDRIFT_BENCHMARK(BM_HighlighterHit)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void missAndDirectInTurns() {
  WendriftKit::ManualExecutor home;
  WendriftKit::ExecutorScope scope(home);
  PrismHighlighter highlighter(PrismHighlighter::Options{.cacheBytes = 0});
  waitFor(home, highlighter.tokenize(QStringLiteral("select 1"), QStringLiteral("sql")));
  DirectPrism direct;
  const Bench::Ratios ratios = Bench::inTurns(
      15, 5, [&] { benchmark::DoNotOptimize(waitFor(home, highlighter.tokenize(code(), QStringLiteral("sql")))); },
      [&] { benchmark::DoNotOptimize(direct.run()); });
  ratios.print("  highlighter miss / direct Prism.tokenize, in turns", 1.5);
}

// Both runs must be in one unit: the reporter keeps each in its own.
void ratio(const Bench::RatioReporter& r, const char* what, const char* run, const char* base, double target,
           bool atMost = true) {
  const double a = r.secondsOf(run);
  const double b = r.secondsOf(base);
  if (a <= 0 || b <= 0) return;
  const double x = a / b;
  std::printf("  %-44s %8.4fx  (target %s %.4gx) %s\n", what, x, atMost ? "<=" : ">=", target,
              (atMost ? x <= target : x >= target) ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  PrismHighlighter::shared();  // registers the script's resource for the direct run
  benchmark::Initialize(&argc, argv);
  Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nprism: ratios beside their targets\n");
  const double miss = reporter.secondsOf("BM_HighlighterMiss/min_time:1.000");
  const double direct = reporter.secondsOf("BM_DirectPrismTokenize/min_time:1.000");
  if (miss > 0 && direct > 0)
    std::printf("  %-44s %8.4fx  (one-sided; judged in turns below)\n", "highlighter miss / direct Prism.tokenize",
                miss / direct);
  ratio(reporter, "cache hit / miss", "BM_HighlighterHit/min_time:1.000", "BM_HighlighterMiss/min_time:1.000", 0.01);
  missAndDirectInTurns();
  benchmark::Shutdown();
  return 0;
}
