#include <benchmark/benchmark.h>

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <WendriftKit/SQLText.h>
#include <WendriftSQL/SQLMasking.h>
#include <WendriftSQL/SQLRelations.h>
#include <WendriftSQL/SQLStatements.h>

#include "assistant/EditDiff.h"
#include "assistant/ReadOnlyQueryGuard.h"
#include "documents/versions/DocumentDiff.h"
#include "../BenchGuard.h"

namespace {

using namespace Wendrift;
using Clock = std::chrono::steady_clock;

// About 10 KB of one SELECT over many joins of known tables, with strings and comments.
QString guardStatement() {
  QString sql = QStringLiteral("SELECT t0.id, 'label -- not a comment' AS l /* note */\nFROM table_0 t0\n");
  for (int i = 1; sql.size() < 10000; ++i)
    sql += QStringLiteral("JOIN table_%1 t%1 ON t%1.id = t%2.id AND t%1.name <> 'x;y' -- join %1\n").arg(i).arg(i - 1);
  return sql + QStringLiteral("WHERE t0.id > 10");
}

QStringList knownTables() {
  QStringList tables;
  for (int i = 0; i < 10000; ++i) tables.append(QStringLiteral("table_%1").arg(i));
  return tables;
}

void guardOnce(const QString& sql, const QStringList& tables, const QMap<QString, TableAccessRule>& rules) {
  benchmark::DoNotOptimize(ReadOnlyQueryGuard::checkText(sql, tables, ToolPermission::automatic, rules,
                                                         ReadOnlyQueryGuard::Relations::fromText));
}

// What the toolkit reads of the same text anyway: its statements, the masked text and the
// relations it names.
void toolkitOnce(const QString& sql) {
  const std::u16string_view view = WendriftKit::sqlView(sql);
  benchmark::DoNotOptimize(WendriftSQL::SQLStatements::split(view));
  benchmark::DoNotOptimize(WendriftSQL::SQLMasking::mask(view));
  benchmark::DoNotOptimize(WendriftSQL::SQLRelations::referencedTables(view));
}

// 9,999 lines and the same with ten lines edited far apart.
std::pair<QString, QString> editedTexts() {
  QStringList lines;
  for (int i = 0; i < 9999; ++i) lines.append(QStringLiteral("SELECT col_%1, value_%2 FROM t WHERE id = %1").arg(i).arg(i % 97));
  QStringList edited = lines;
  for (int i = 0; i < 10; ++i) edited[500 + i * 950] = QStringLiteral("-- edited line %1").arg(i);
  return {lines.join(u'\n'), edited.join(u'\n')};
}

// One table rule, so that the guard's second pass (the toolkit's relations) runs.
QMap<QString, TableAccessRule> guardRules() { return {{QStringLiteral("other"), TableAccessRule{ToolPermission::ask}}}; }

void BM_Guard10KB(benchmark::State& state) {
  const QString sql = guardStatement();
  const QStringList tables = knownTables();
  const auto rules = guardRules();
  for (auto _ : state) guardOnce(sql, tables, rules);
}
WENDRIFT_BENCHMARK(BM_Guard10KB)->Unit(benchmark::kMillisecond);

void BM_ToolkitReadings10KB(benchmark::State& state) {
  const QString sql = guardStatement();
  for (auto _ : state) toolkitOnce(sql);
}
WENDRIFT_BENCHMARK(BM_ToolkitReadings10KB)->Unit(benchmark::kMillisecond);

void BM_EditDiff9999(benchmark::State& state) {
  const auto [a, b] = editedTexts();
  for (auto _ : state) benchmark::DoNotOptimize(EditDiff::segments(a, b));
}
WENDRIFT_BENCHMARK(BM_EditDiff9999)->Unit(benchmark::kMillisecond);

void BM_LineDiffRows9999(benchmark::State& state) {
  const auto [a, b] = editedTexts();
  for (auto _ : state) benchmark::DoNotOptimize(lineDiffRows(a, b));
}
WENDRIFT_BENCHMARK(BM_LineDiffRows9999)->Unit(benchmark::kMillisecond);

template <class F>
double bestMilliseconds(int runs, F&& run) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

int checkTargets() {
  int failures = 0;
  // The ratio is the median of the rounds' pairs, each side timed right after the other, so that
  // a busy machine's drift falls on both alike; the best times are shown beside it.
  const auto report = [&](const char* what, double ours, double theirs, std::vector<double> pairs, double target) {
    std::sort(pairs.begin(), pairs.end());
    const double ratio = pairs[pairs.size() / 2];
    std::printf("%-52s %s  %.2f ms / %.2f ms best, median of %zu pairs %.2fx (target <= %.1fx)\n", what,
                ratio <= target ? "met   " : "MISSED", ours, theirs, pairs.size(), ratio, target);
    failures += ratio > target;
  };
  std::printf("\nTargets (same run, 21 alternated rounds)\n");
  const QString sql = guardStatement();
  const QStringList tables = knownTables();
  const auto rules = guardRules();
  // The two are measured in alternation, so that a busy machine slows both alike.
  constexpr int kRounds = 21;
  double guard = 1e300, toolkit = 1e300;
  std::vector<double> guardPairs;
  for (int i = 0; i < kRounds; ++i) {
    const double ours = bestMilliseconds(1, [&] { guardOnce(sql, tables, rules); });
    const double theirs = bestMilliseconds(1, [&] { toolkitOnce(sql); });
    guard = std::min(guard, ours);
    toolkit = std::min(toolkit, theirs);
    guardPairs.push_back(ours / theirs);
  }
  report("guard, 10 KB, 10,000 known tables / toolkit readings", guard, toolkit, guardPairs, 1.5);
  const auto [a, b] = editedTexts();
  double diff = 1e300, rows = 1e300;
  std::vector<double> diffPairs;
  for (int i = 0; i < kRounds; ++i) {
    const double ours = bestMilliseconds(1, [&] { benchmark::DoNotOptimize(EditDiff::segments(a, b)); });
    const double theirs = bestMilliseconds(1, [&] { benchmark::DoNotOptimize(lineDiffRows(a, b)); });
    diff = std::min(diff, ours);
    rows = std::min(rows, theirs);
    diffPairs.push_back(ours / theirs);
  }
  report("edit diff, 9,999 lines, 10 edits / lineDiffRows", diff, rows, diffPairs, 1.5);
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  checkTargets();
  return 0;
}
